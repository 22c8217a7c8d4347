// The air-interface settings: Query, Select, Sort, the per-selector
// configurations, RF parameters, coils and S parameters.
#include "bindings.h"

namespace uhfpy {

// Registers methods on the Python reader class that turn Python arguments into the library's
// parameter structs, make one reader call through s.r(), and turn the result back into tuples,
// lists or bytes. The reader calls run with the GIL released, so other Python threads go on while
// the reader is awaited. Bindings that handle only C++ values leave this to the Release guard;
// those that touch Python objects release it by hand or through Released, around the reader call
// alone. Where a binding takes the flag gb, it chooses the GB call over its ISO counterpart.
// Arguments are checked before anything is sent.
void BindAirInterface(py::class_<NativeReader>& r) {
  // Air-interface filters.
  r.def(
       "get_query",
       [](NativeReader& s, bool gb) {
         const auto q = gb ? s.r().GbGetQuery() : s.r().IsoGetQuery();
         // A std::tuple, not a py::tuple, because the Release guard still holds the GIL off here;
         // pybind11 converts the returned value after the guard has ended.
         return std::make_tuple(q.sel, q.session, q.target);
       },
       Release())
      .def(
          "set_query",
          [](NativeReader& s, bool gb, uint8_t sel, uint8_t session, uint8_t target) {
            uhf::QueryParams q{};
            q.sel = sel;
            q.session = session;
            q.target = target;
            if (gb)
              s.r().GbSetQuery(q);
            else
              s.r().IsoSetQuery(q);
          },
          Release())
      .def("get_select",
           [](NativeReader& s) {
             // No Release guard on this binding: the second lambda creates Python objects and must
             // hold the GIL, so Released gives it up for the first lambda only.
             return Released([&] { return s.r().IsoGetSelect(); },
                             [&](const uhf::IsoSelectParams& p) {
                               // maskLen counts bits, so the byte count is rounded up: 12 bits
                               // give (12 + 7) / 8 = 2 bytes. The cap of 32 bounds the read of
                               // p.mask whatever length the reader reports.
                               return py::make_tuple(
                                   p.selectOption, p.truncate, p.target, p.action, p.memBank,
                                   p.maskPtr, p.maskLen,
                                   FromBytes(p.mask, std::min<size_t>(32, (p.maskLen + 7) / 8)));
                             });
           })
      .def("set_select",
           [](NativeReader& s, uint8_t option, uint8_t truncate, uint8_t target, uint8_t action,
              uint8_t bank, uint16_t ptr, uint8_t bits, const py::bytes& mask) {
             // Copied while the GIL is still held, since reading a Python bytes object needs it.
             const Bytes m = ToBytes(mask);
             // A mask longer than its bits is accepted up to 32 bytes, a shorter one is not: 9
             // bits need 2 bytes, 255 bits need 32, and 0 bits may come with an empty mask. The
             // upper limit also keeps the copy into p.mask in bounds.
             if (m.size() > 32 || m.size() < (bits + 7u) / 8u)
               throw py::value_error("the mask must hold the mask bits (at most 32 bytes)");
             uhf::IsoSelectParams p{};
             p.selectOption = option;
             p.truncate = truncate;
             p.target = target;
             p.action = action;
             p.memBank = bank;
             p.maskPtr = ptr;
             p.maskLen = bits;
             std::copy(m.begin(), m.end(), p.mask);
             // From here on only C++ data is used. The GIL is taken back when this object goes out
             // of scope, also when the call throws, so pybind11 can raise the error in Python.
             py::gil_scoped_release release;
             s.r().IsoSetSelect(p);
           })
      .def("get_sort",
           [](NativeReader& s) {
             return Released([&] { return s.r().GbGetSort(); },
                             [&](const uhf::GbSortParams& p) {
                               return py::make_tuple(
                                   p.target, p.rule, p.memBank, p.maskPtr, p.maskLen,
                                   FromBytes(p.mask, std::min<size_t>(32, (p.maskLen + 7) / 8)));
                             });
           })
      .def("set_sort",
           [](NativeReader& s, uint8_t target, uint8_t rule, uint8_t bank, uint16_t ptr,
              uint8_t bits, const py::bytes& mask) {
             const Bytes m = ToBytes(mask);
             // Same rule as in set_select: enough bytes for the bits, and no more than the 32 that
             // are copied.
             if (m.size() > 32 || m.size() < (bits + 7u) / 8u)
               throw py::value_error("the mask must hold the mask bits (at most 32 bytes)");
             uhf::GbSortParams p{};
             p.target = target;
             p.rule = rule;
             p.memBank = bank;
             p.maskPtr = ptr;
             p.maskLen = bits;
             std::copy(m.begin(), m.end(), p.mask);
             py::gil_scoped_release release;
             s.r().GbSetSort(p);
           })
      .def(
          "get_query_config",
          [](NativeReader& s, uint8_t selector) {
            const auto c = s.r().GetQueryConfig(selector);
            return std::make_tuple(c.queryParam1, c.queryParam2, c.queryParam3);
          },
          Release())
      .def(
          "set_query_config",
          [](NativeReader& s, uint8_t selector, uint8_t a, uint8_t b, uint8_t c) {
            uhf::QueryConfig q{};
            q.queryParam1 = a;
            q.queryParam2 = b;
            q.queryParam3 = c;
            s.r().SetQueryConfig(selector, q);
          },
          Release())
      .def("get_select_or_sort",
           [](NativeReader& s, uint8_t selector) {
             return Released([&] { return s.r().GetSelectOrSort(selector); },
                             [&](const uhf::SelectOrSortConfig& c) {
                               // Here the length is already in bytes, so nothing is rounded; it is
                               // only capped at 32.
                               return py::make_tuple(
                                   c.selParam1, c.selParam2, c.selParam3, c.selParam4, c.maskPtr,
                                   FromBytes(c.mask, std::min<size_t>(c.maskByteCount, 32)));
                             });
           })
      .def("set_select_or_sort",
           [](NativeReader& s, uint8_t selector, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t p4,
              uint16_t ptr, const py::bytes& mask) {
             const Bytes m = ToBytes(mask);
             // The limit for writing is lower than the 32 bytes get_select_or_sort may return, so
             // a full 32-byte mask that was read cannot be written back.
             if (m.size() > UHF_RFID_SELECT_MASK_WRITE_MAX)
               throw py::value_error("the mask is at most 31 bytes");
             uhf::SelectOrSortConfig c{};
             c.selParam1 = p1;
             c.selParam2 = p2;
             c.selParam3 = p3;
             c.selParam4 = p4;
             c.maskPtr = ptr;
             // The count comes from the mask itself, as the caller passes no length; the check
             // above keeps it small enough for the cast.
             c.maskByteCount = static_cast<uint8_t>(m.size());
             std::copy(m.begin(), m.end(), c.mask);
             py::gil_scoped_release release;
             s.r().SetSelectOrSort(selector, c);
           })
      .def(
          "get_iso_rf_param", [](NativeReader& s, uint8_t id) { return s.r().IsoGetRFParam(id); },
          Release())
      .def(
          "set_iso_rf_param",
          [](NativeReader& s, uint8_t id, uint8_t v) { s.r().IsoSetRFParam(id, v); }, Release())
      .def(
          "get_coil",
          [](NativeReader& s, bool gb) {
            if (gb) {
              const auto c = s.r().GbGetCoil();
              // The list has three values for GB and two for ISO, the same shapes set_coil
              // accepts.
              return std::vector<uint8_t>{c.first, c.second, c.third};
            }
            const auto c = s.r().IsoGetCoil();
            return std::vector<uint8_t>{c.first, c.second};
          },
          Release())
      .def(
          "set_coil",
          [](NativeReader& s, bool gb, const std::vector<uint8_t>& c) {
            // Flag and length must agree: three values with gb false are refused as well, before
            // any reader call. pybind11 raises std::invalid_argument as ValueError.
            if (gb && c.size() == 3)
              s.r().GbSetCoil(c[0], c[1], c[2]);
            else if (!gb && c.size() == 2)
              s.r().IsoSetCoil(c[0], c[1]);
            else
              throw std::invalid_argument("the coil is 2 bytes (ISO) or 3 bytes (GB)");
          },
          Release())
      .def(
          "get_gb_rf_param",
          [](NativeReader& s) {
            const auto p = s.r().GbGetRFParam();
            return std::vector<uint8_t>{p.rfByte1, p.rfByte2, p.rfByte3, p.rfByte4, p.rfByte5};
          },
          Release())
      .def(
          "set_gb_rf_param",
          [](NativeReader& s, const std::vector<uint8_t>& b) {
            // Must come before the indexing below, which does not check bounds.
            if (b.size() != 5) throw std::invalid_argument("the GB RF parameters are 5 bytes");
            uhf::GbRfParams p{};
            p.rfByte1 = b[0];
            p.rfByte2 = b[1];
            p.rfByte3 = b[2];
            p.rfByte4 = b[3];
            p.rfByte5 = b[4];
            s.r().GbSetRFParam(p);
          },
          Release())
      .def("sparm",
           [](NativeReader& s, bool gb) {
             // The choice between GB and ISO is made inside the call lambda, so both run without
             // the GIL and share one conversion.
             return Released([&] { return gb ? s.r().GbSparm() : s.r().IsoSparm(); },
                             [&](const uhf::Sparm& p) {
                               return py::make_tuple(FromBytes(p.block1.data(), p.block1.size()),
                                                     FromBytes(p.block2.data(), p.block2.size()));
                             });
           })
      .def(
          "save_air_settings",
          [](NativeReader& s, bool gb) {
            // None of the setters above calls this, so saving is a separate step for the Python
            // caller.
            if (gb)
              s.r().GbSaveSettings();
            else
              s.r().IsoSaveSettings();
          },
          Release());
}

}  // namespace uhfpy
