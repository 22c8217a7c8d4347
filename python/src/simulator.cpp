// The bundled simulator, for tests and examples.
#include "simulator.h"

#include "bindings.h"

namespace uhfpy {

namespace {

// ---- The simulator ------------------------------------------------------------

uhfsim::FaultOptions FaultsFrom(const py::dict& d) {
  // Starts from the default options, not from those in force. After {"drop_rate": 0.1}, a later
  // {"crc_rate": 0.2} puts the drop rate back to its default.
  uhfsim::FaultOptions f;
  for (auto item : d) {
    const std::string k = py::str(item.first);
    py::handle v = item.second;
    // An unknown key falls through to the last else and raises ValueError. Since f is still local,
    // a running simulator keeps the faults it had.
    if (k == "seed")
      f.seed = v.cast<uint64_t>();
    else if (k == "drop_rate")
      f.dropRate = v.cast<double>();
    else if (k == "stall_rate")
      f.stallRate = v.cast<double>();
    else if (k == "stall_ms")
      f.stallMs = v.cast<uint32_t>();
    else if (k == "crc_rate")
      f.crcRate = v.cast<double>();
    else if (k == "noise_rate")
      f.noiseRate = v.cast<double>();
    else if (k == "noise_max_bytes")
      f.noiseMaxBytes = v.cast<uint32_t>();
    else if (k == "duplicate_rate")
      f.duplicateRate = v.cast<double>();
    else if (k == "reboot_rate")
      f.rebootRate = v.cast<double>();
    else if (k == "reboot_ms")
      f.rebootMs = v.cast<uint32_t>();
    else if (k == "flood_rate")
      f.floodRate = v.cast<double>();
    else if (k == "flood_ms")
      f.floodMs = v.cast<uint32_t>();
    else if (k == "linger_rate")
      f.lingerRate = v.cast<double>();
    else
      throw py::value_error("unknown fault option: " + k);
  }
  return f;
}

// Owns one simulator and lets Python script, refill and inspect it. Where a method releases the
// GIL, it converts Python arguments before that and builds Python results after, since the
// released part may touch C++ values only.
class NativeSimulator {
 public:
  NativeSimulator(uint32_t bytesPerSecond, const py::dict& faults) {
    uhfsim::Options o;
    o.bytesPerSecond = bytesPerSecond;
    // Parsed before the simulator is made, so a bad option throws with nothing to tear down.
    o.faults = FaultsFrom(faults);
    sim_ = std::make_unique<uhfsim::Simulator>(o);
  }
  // Runs even after an explicit stop(), because Stop() leaves sim_ set; the simulator's own Stop
  // has to accept a second call.
  ~NativeSimulator() { Stop(); }
  uint16_t ListenTcp(uint16_t port) { return sim_->ListenTcp(port); }
  std::string OpenPty() { return sim_->OpenPty(); }
  void Stop() {
    if (!sim_) return;
    // Released here and not by a guard in the binding, so that the destructor, which passes
    // through no binding, releases it too.
    py::gil_scoped_release release;
    sim_->Stop();
  }
  void SetFaults(const py::dict& d) {
    // Reading the dict needs the GIL, so this has to stay ahead of the release.
    const uhfsim::FaultOptions f = FaultsFrom(d);
    py::gil_scoped_release release;
    sim_->SetFaults(f);
  }
  py::dict FaultCounts() {
    uhfsim::FaultCounts c;
    {
      py::gil_scoped_release release;
      c = sim_->Faults();
    }
    py::dict d;
    d["frames"] = c.frames;
    d["drops"] = c.drops;
    d["stalls"] = c.stalls;
    d["crc_errors"] = c.crcErrors;
    d["noise"] = c.noise;
    d["duplicates"] = c.duplicates;
    d["reboots"] = c.reboots;
    d["floods"] = c.floods;
    d["lingers"] = c.lingers;
    return d;
  }
  // The ISO tags in the field that an inventory can report: (uii, pc,
  // rssi, antenna, killed).
  py::list Tags() {
    std::vector<uhfsim::IsoTag> tags;
    {
      py::gil_scoped_release release;
      // The lambda returns the tags by value, so the list is built from a snapshot and later
      // changes in the model do not show in it.
      tags = sim_->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.tags; });
    }
    py::list out;
    for (const uhfsim::IsoTag& t : tags) {
      out.append(py::make_tuple(FromBytes(t.Uii()), t.Pc(), t.rssi, t.antenna, t.killed));
    }
    return out;
  }
  // The words of a bank of tag index (for checking what a write did).
  std::vector<uint16_t> Bank(size_t index, uint8_t bank) {
    py::gil_scoped_release release;
    return sim_->WithModel([&](uhfsim::ReaderModel& m) -> std::vector<uint16_t> {
      // The index is checked before it is used. It counts from 0 in the model's tag order, the
      // order tags() lists: with two tags, 1 is the last and 2 raises IndexError. Banks run from 0
      // to 3.
      if (index >= m.isoField.tags.size() || bank > 3) throw py::index_error("no such tag or bank");
      return m.isoField.tags[index].banks[bank];
    });
  }
  void SetTags(const py::list& tags) {
    // Filled completely before the model is touched, so a malformed tuple throws and leaves the
    // old tags in place. The new list replaces the field, and an empty one clears it.
    std::vector<uhfsim::IsoTag> made;
    for (auto item : tags) {
      auto t = item.cast<py::tuple>();
      made.push_back(uhfsim::MakeIsoTag(ToBytes(t[0].cast<py::bytes>()),
                                        ToBytes(t[1].cast<py::bytes>()), t[2].cast<size_t>(),
                                        t[3].cast<uint32_t>(), t[4].cast<uint32_t>()));
    }
    py::gil_scoped_release release;
    sim_->WithModel([&](uhfsim::ReaderModel& m) { m.isoField.tags = std::move(made); });
  }
  void DemoTags() {
    py::gil_scoped_release release;
    sim_->WithModel([](uhfsim::ReaderModel& m) { m.isoField.tags = uhfsim::DemoIsoTags(); });
  }
  void SetReportInterval(uint32_t us, uint32_t perTick) {
    py::gil_scoped_release release;
    sim_->WithModel([&](uhfsim::ReaderModel& m) {
      m.isoField.reportIntervalUs = us;
      // Zero is raised to 1, so a tick is never set to carry no reports; other values pass
      // unchanged.
      m.isoField.reportsPerTick = perTick == 0 ? 1 : perTick;
    });
  }
  // The next command of this code is answered with one bare status frame
  // (a reader that refuses it), or the link is dropped (close = true).
  void ReplyStatus(uint16_t code, uint8_t status) {
    sim_->ScriptNext(code, {uhfsim::Reply(code, status)});
  }
  void ReplyBadCrc(uint16_t code) { sim_->ScriptNext(code, {uhfsim::ReplyBadCrc(code, 0)}); }
  // The script holds a delay and no reply frame, unlike the scripts above, which answer.
  void ReplySilence(uint16_t code) { sim_->ScriptNext(code, {uhfsim::Delay(1)}); }
  void DropOn(uint16_t code) { sim_->ScriptNext(code, {uhfsim::CloseLink()}); }
  py::list Received() {
    std::vector<uhfsim::Command> cmds;
    {
      py::gil_scoped_release release;
      cmds = sim_->Received();
    }
    py::list out;
    for (const auto& c : cmds) out.append(py::make_tuple(c.code, FromBytes(c.payload)));
    return out;
  }
  void ClearReceived() { sim_->ClearReceived(); }
  size_t Connections() const { return sim_->Connections(); }
  py::bytes LastFirmware() {
    // The image is returned by value, so the bytes object is made from a private copy after
    // WithModel is done.
    Bytes image = sim_->WithModel([](uhfsim::ReaderModel& m) { return m.firmware.image; });
    return FromBytes(image);
  }

 private:
  std::unique_ptr<uhfsim::Simulator> sim_;
};

}  // namespace

// Only listen_tcp and open_pty carry Release(). Putting it on methods that take or build dicts,
// lists or bytes would have them touch Python objects without the GIL. The default faults dict is
// one object shared by all constructor calls, which works because FaultsFrom only reads it.
void BindSimulator(py::module_& m) {
  py::class_<NativeSimulator>(m, "Simulator")
      .def(py::init<uint32_t, py::dict>(), py::arg("bytes_per_second") = 0,
           py::arg("faults") = py::dict())
      .def("listen_tcp", &NativeSimulator::ListenTcp, py::arg("port") = 0, Release())
      .def("open_pty", &NativeSimulator::OpenPty, Release())
      .def("stop", &NativeSimulator::Stop)
      .def("set_faults", &NativeSimulator::SetFaults)
      .def("fault_counts", &NativeSimulator::FaultCounts)
      .def("tags", &NativeSimulator::Tags)
      .def("bank", &NativeSimulator::Bank)
      .def("set_tags", &NativeSimulator::SetTags)
      .def("demo_tags", &NativeSimulator::DemoTags)
      .def("set_report_interval", &NativeSimulator::SetReportInterval)
      .def("reply_status", &NativeSimulator::ReplyStatus)
      .def("reply_bad_crc", &NativeSimulator::ReplyBadCrc)
      .def("reply_silence", &NativeSimulator::ReplySilence)
      .def("drop_on", &NativeSimulator::DropOn)
      .def("received", &NativeSimulator::Received)
      .def("clear_received", &NativeSimulator::ClearReceived)
      .def("connections", &NativeSimulator::Connections)
      .def("last_firmware", &NativeSimulator::LastFirmware);
}

}  // namespace uhfpy
