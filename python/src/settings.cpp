// Information, state and the reader settings (RF configuration, network).
#include "bindings.h"

namespace uhfpy {

// Exposes device information, state and the RF, duty, sleep and network settings as methods of the
// Python Reader class. The lambdas pass numbers through and flatten structs into tuples; they keep
// no copy of a setting and check no ranges beyond the width of the argument types. All but info
// run their whole body under Release(), so those bodies must handle C++ values only. info has to
// build bytes objects, and so splits its work in two through Released.
void BindSettings(py::class_<NativeReader>& r) {
  // Information and state.
  r.def("info",
        [](NativeReader& s) {
          return Released([&] { return s.r().Info(); },
                          [&](const uhf::DeviceInfo& i) {
                            // sizeof takes the full length of each array, so the four byte strings
                            // have fixed lengths and keep any trailing zeros.
                            return py::make_tuple(FromBytes(i.infoA, sizeof i.infoA),
                                                  FromBytes(i.infoB, sizeof i.infoB),
                                                  FromBytes(i.infoC, sizeof i.infoC),
                                                  FromBytes(i.infoD, sizeof i.infoD));
                          });
        })
      .def(
          "get_device_state", [](NativeReader& s) { return s.r().GetDeviceState(); }, Release())
      .def(
          "get_temperature",
          [](NativeReader& s) {
            const auto t = s.r().GetTemperature();
            // A C++ pair, not a py::tuple, because this body runs without the GIL; pybind11
            // converts it after the guard has ended.
            return std::make_pair(t.first, t.second);
          },
          Release())
      .def(
          "set_temperature",
          [](NativeReader& s, uint8_t a, uint8_t b) { s.r().SetTemperature(a, b); }, Release())
      .def(
          "reboot", [](NativeReader& s) { s.r().Reboot(); }, Release())
      .def(
          "save_settings", [](NativeReader& s) { s.r().SaveSettings(); }, Release())
      .def(
          "restore_settings", [](NativeReader& s) { s.r().RestoreSettings(); }, Release())
      .def(
          "get_rfid_type", [](NativeReader& s) { return s.r().GetRFIDType(); }, Release())
      .def(
          "set_rfid_type", [](NativeReader& s, uint8_t t) { s.r().SetRFIDType(t); }, Release())
      // RF configuration.
      .def(
          "get_rf_power",
          [](NativeReader& s) {
            const auto p = s.r().GetRFPower();
            return std::make_pair(p.first, p.second);
          },
          Release())
      .def(
          "set_rf_power", [](NativeReader& s, uint8_t a, uint8_t b) { s.r().SetRFPower(a, b); },
          Release())
      .def(
          "get_freq",
          [](NativeReader& s) {
            const auto f = s.r().GetFreq();
            // Same order as the parameters of set_freq, so set_freq(*reader.get_freq()) writes
            // back what was read. Change the two together.
            return std::make_tuple(f.freqByte1, f.freqWord1, f.freqWord2, f.freqWord3, f.freqByte2);
          },
          Release())
      .def(
          "set_freq",
          [](NativeReader& s, uint8_t b1, uint16_t w1, uint16_t w2, uint16_t w3, uint8_t b2) {
            // The argument types set the limits: 0 to 255 for b1 and b2, 0 to 65535 for the words.
            // A b1 of 256 raises TypeError before this body runs.
            uhf::FreqConfig f{};
            f.freqByte1 = b1;
            f.freqWord1 = w1;
            f.freqWord2 = w2;
            f.freqWord3 = w3;
            f.freqByte2 = b2;
            s.r().SetFreq(f);
          },
          Release())
      .def(
          "get_antenna", [](NativeReader& s) { return s.r().GetAntenna(); }, Release())
      .def(
          "set_antenna", [](NativeReader& s, uint8_t a) { return s.r().SetAntenna(a); }, Release())
      .def(
          "get_modu", [](NativeReader& s) { return s.r().GetModu(); }, Release())
      .def(
          "set_modu", [](NativeReader& s, uint8_t v) { s.r().SetModu(v); }, Release())
      .def(
          "get_duty",
          [](NativeReader& s) {
            const auto d = s.r().GetDuty();
            return std::make_pair(d.duty1, d.duty2);
          },
          Release())
      .def(
          "set_duty", [](NativeReader& s, uint8_t a, uint32_t b) { s.r().SetDuty(a, b); },
          Release())
      .def(
          "get_sleep_time", [](NativeReader& s) { return s.r().GetSleepTime(); }, Release())
      .def(
          "set_sleep_time",
          [](NativeReader& s, uint16_t t, uint8_t e) { s.r().SetSleepTime(t, e); }, Release())
      .def(
          "get_network",
          [](NativeReader& s) {
            const auto n = s.r().GetNetworkInfo();
            // The addresses are plain 32-bit integers in both directions; no dotted text is made
            // or parsed here.
            return std::make_tuple(n.ip1, n.ip2, n.ip3, n.port);
          },
          Release())
      .def(
          "set_network",
          [](NativeReader& s, uint32_t a, uint32_t b, uint32_t c, uint16_t port) {
            // All four values are sent together. To change the port alone, a caller takes the
            // three addresses from get_network and passes them back.
            uhf::NetworkInfo n;
            n.ip1 = a;
            n.ip2 = b;
            n.ip3 = c;
            n.port = port;
            s.r().SetNetworkInfo(n);
          },
          Release());
}

}  // namespace uhfpy
