// Tag access: on every tag, and on one tag by UII.
#include "bindings.h"

namespace uhfpy {

namespace {

// An access on every tag that answers (uii None) or on the one tag with
// that UII (the filter narrowed and put back): access() sends the command
// and collects the reports, with the GIL released.
template <typename Access>
py::list Reports(NativeReader& s, const std::optional<py::bytes>& uii, bool gb, Access&& access) {
  // The UII is copied while the GIL is still held, because the code below runs without it. An
  // empty bytes object gives the same empty u as None, so the branch further down tests uii and
  // not u.
  const Bytes u = uii ? ToBytes(*uii) : Bytes{};
  // The first callable works on C++ data alone. ReportList makes Python objects, which needs the
  // GIL, so it is handed over separately instead of being called inside.
  return Released(
      [&] {
        std::vector<uhf::AccessReport> reports;
        // The result leaves through the captured reports, so one body serves both the narrowed and
        // the plain call.
        auto body = [&] { reports = access(); };
        // Testing the optional reads its flag and touches no Python object, so it may happen
        // without the GIL.
        if (uii)
          s.r().WithTagSelected(View(u), gb, body);
        else
          body();
        return reports;
      },
      ReportList);
}

}  // namespace

// The methods are defined without argument names or defaults, so Python passes every argument by
// position, and None must be written out for uii. pybind11 refuses an integer that doesn't fit its
// parameter, such as 256 for bank or 65536 for ptr, before the lambda is entered.
void BindTagAccess(py::class_<NativeReader>& r) {
  // Tag access: on every tag that answers (uii None) or on the one tag
  // with that UII (the filter narrowed and put back).  Each returns
  // the reports of the tags that answered.
  r.def("read",
        [](NativeReader& s, bool gb, uint8_t bank, uint16_t ptr, uint8_t count,
           const py::bytes& pwd, std::optional<py::bytes> uii, uint8_t option, double wait) {
          // The password is converted here and not in the callback, which runs without the GIL and
          // so must not touch pwd.
          const uhf::Password p = ToPassword(pwd);
          const milliseconds w = Ms(wait);
          return Reports(s, uii, gb, [&] {
            const auto b = static_cast<uhf::MemBank>(bank);
            if (gb)
              s.r().GbReadTag(option, p, b, ptr, count);
            else
              s.r().IsoReadTag(option, p, b, ptr, count);
            // Collecting belongs inside the callback: with a UII given, the filter must stay
            // narrowed until the reports are in, not just until the command is sent.
            return s.r().CollectReadReports(gb, w);
          });
        })
      .def("write",
           [](NativeReader& s, bool gb, uint8_t bank, uint16_t ptr, const py::bytes& data,
              const py::bytes& pwd, std::optional<py::bytes> uii, uint8_t option, double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             // This copy lives until Reports returns, so the callback can take a View of it while
             // the Python object stays untouched.
             const Bytes d = ToBytes(data);
             return Reports(s, uii, gb, [&] {
               const auto b = static_cast<uhf::MemBank>(bank);
               if (gb)
                 s.r().GbWriteTag(option, p, b, ptr, View(d));
               else
                 s.r().IsoWriteTag(option, p, b, ptr, View(d));
               // The code has to match the command sent above: 0x003F goes with GbWriteTag, 0x0004
               // with IsoWriteTag. Change one and the other must follow; the same holds for lock
               // and kill.
               return s.r().CollectAccessReports(gb, gb ? 0x003F : 0x0004, w);
             });
           })
      .def("erase",
           [](NativeReader& s, uint8_t bank, uint16_t ptr, uint8_t count, const py::bytes& pwd,
              std::optional<py::bytes> uii, uint8_t option, double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             // There is no gb argument because the command is GbEraseTag; the fixed true keeps the
             // tag selection and the collector on the same protocol. block_erase below is the ISO
             // counterpart.
             return Reports(s, uii, true, [&] {
               s.r().GbEraseTag(option, p, static_cast<uhf::MemBank>(bank), ptr, count);
               return s.r().CollectAccessReports(true, 0x0040, w);
             });
           })
      .def("lock",
           [](NativeReader& s, bool gb, uint8_t l1, uint8_t l2, uint8_t l3, const py::bytes& pwd,
              std::optional<py::bytes> uii, double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             return Reports(s, uii, gb, [&] {
               // l3 reaches only the GB command. With gb false the caller still has to pass it,
               // but its value has no effect.
               if (gb)
                 s.r().GbLockTag(p, l1, l2, l3);
               else
                 s.r().IsoLockTag(p, l1, l2);
               return s.r().CollectAccessReports(gb, gb ? 0x0041 : 0x0005, w);
             });
           })
      .def("kill",
           [](NativeReader& s, bool gb, const py::bytes& pwd, std::optional<py::bytes> uii,
              double wait) {
             const uhf::Password p = ToPassword(pwd);
             const milliseconds w = Ms(wait);
             // With uii None nothing narrows the filter, so the kill command is aimed at every tag
             // that answers, and a killed tag can't be brought back. kill_tag below requires a
             // UII.
             return Reports(s, uii, gb, [&] {
               if (gb)
                 s.r().GbKillTag(p);
               else
                 s.r().IsoKillTag(p);
               return s.r().CollectAccessReports(gb, gb ? 0x0042 : 0x0006, w);
             });
           })
      // Tag access aimed at one tag by UII, as uhf::Reader does it: the
      // filter narrowed and put back, no answer UHF_RFID_ERR_TIMEOUT, the
      // tag's error its UHF_RFID_ERR_TAG_* code.
      .def("read_tag",
           [](NativeReader& s, const py::bytes& uii, bool gb, uint8_t bank, uint16_t ptr,
              uint8_t count, const py::bytes& pwd) {
             const Bytes u = ToBytes(uii);
             const uhf::Password p = ToPassword(pwd);
             Bytes data;
             {
               // The inner scope ends before FromBytes, which needs the GIL to build its result.
               // If ReadTagData throws, the destructor also takes the GIL back before pybind11
               // turns the exception into a Python one.
               py::gil_scoped_release release;
               // Only gb is set; the other access options keep their defaults, which is why this
               // method takes neither option nor wait.
               uhf::AccessOptions o;
               o.gb = gb;
               data = s.r().ReadTagData(View(u), static_cast<uhf::MemBank>(bank), ptr, count, p, o);
             }
             return FromBytes(data);
           })
      .def("write_tag",
           [](NativeReader& s, const py::bytes& uii, bool gb, uint8_t bank, uint16_t ptr,
              const py::bytes& data, const py::bytes& pwd) {
             const Bytes u = ToBytes(uii), d = ToBytes(data);
             const uhf::Password p = ToPassword(pwd);
             // Nothing is returned, so the release can last to the end of the lambda. It must stay
             // below the conversions above, which read Python objects.
             py::gil_scoped_release release;
             uhf::AccessOptions o;
             o.gb = gb;
             s.r().WriteTagData(View(u), static_cast<uhf::MemBank>(bank), ptr, View(d), p, o);
           })
      .def("lock_tag",
           [](NativeReader& s, const py::bytes& uii, bool gb, uint8_t l1, uint8_t l2, uint8_t l3,
              const py::bytes& pwd) {
             const Bytes u = ToBytes(uii);
             const uhf::Password p = ToPassword(pwd);
             py::gil_scoped_release release;
             uhf::AccessOptions o;
             o.gb = gb;
             // Unlike lock, this passes l3 on whatever gb says.
             s.r().LockTagByUii(View(u), l1, l2, l3, p, o);
           })
      .def("kill_tag",
           [](NativeReader& s, const py::bytes& uii, bool gb, const py::bytes& pwd) {
             const Bytes u = ToBytes(uii);
             const uhf::Password p = ToPassword(pwd);
             py::gil_scoped_release release;
             uhf::AccessOptions o;
             o.gb = gb;
             s.r().KillTagByUii(View(u), p, o);
           })
      .def("block_write",
           [](NativeReader& s, uint8_t bank, uint16_t ptr, const py::bytes& data,
              const py::bytes& pwd, std::optional<py::bytes> uii, uint8_t option) {
             const uhf::Password p = ToPassword(pwd);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             const Bytes d = ToBytes(data);
             py::gil_scoped_release release;
             // A block command yields one BlockResult and not a list of reports, so this method
             // can't go through Reports and repeats its choice between narrowed and plain.
             uhf::BlockResult res;
             auto body = [&] {
               res = s.r().IsoBlockWrite(option, p, static_cast<uhf::MemBank>(bank), ptr, View(d));
             };
             // The selection is made with gb false, since the block commands here are ISO ones.
             if (uii)
               s.r().WithTagSelected(View(u), false, body);
             else
               body();
             // count is read as a plain C++ number; pybind11 makes the Python int after the lambda
             // has returned and the GIL is held again.
             return res.count;
           })
      .def("block_erase",
           [](NativeReader& s, uint8_t bank, uint16_t ptr, uint16_t count, const py::bytes& pwd,
              std::optional<py::bytes> uii, uint8_t option) {
             const uhf::Password p = ToPassword(pwd);
             const Bytes u = uii ? ToBytes(*uii) : Bytes{};
             py::gil_scoped_release release;
             uhf::BlockResult res;
             auto body = [&] {
               // count is 16 bits wide here, where erase takes 8.
               res = s.r().IsoBlockErase(option, p, static_cast<uhf::MemBank>(bank), ptr, count);
             };
             if (uii)
               s.r().WithTagSelected(View(u), false, body);
             else
               body();
             return res.count;
           })
      .def("block_permalock", [](NativeReader& s, const py::bytes& pwd, bool permalock,
                                 uint8_t bank, uint16_t blockPtr, uint8_t blockRange,
                                 const py::bytes& mask, std::optional<py::bytes> uii) {
        const uhf::Password p = ToPassword(pwd);
        const Bytes u = uii ? ToBytes(*uii) : Bytes{};
        const Bytes mk = ToBytes(mask);
        // Declared outside the scope below, so that the result outlives the GIL release and can be
        // converted after it.
        uhf::PermalockResult res;
        {
          py::gil_scoped_release release;
          auto body = [&] {
            res = s.r().IsoBlockPermalock(p, permalock, static_cast<uhf::MemBank>(bank), blockPtr,
                                          blockRange, View(mk));
          };
          if (uii)
            s.r().WithTagSelected(View(u), false, body);
          else
            body();
        }
        return py::make_tuple(res.count, FromBytes(res.bits));
      });
}

}  // namespace uhfpy
