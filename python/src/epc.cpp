// The EPC and TID codec.
#include "uhf_rfid/epc.hpp"

#include "bindings.h"

namespace uhfpy {

namespace {

// Turns byte strings, hex text and field lists from Python into codec calls, and the codec's
// result structs into plain dicts and tuples. The three EPC decoders end in the same dict, so its
// keys do not depend on the entry point. Errors the codec reports travel as values beside the
// data, and callers have to look at them. No reader takes part, and nothing here releases the GIL.
py::dict EpcResultDict(const uhf::epc::Result& r) {
  py::dict d;
  d["scheme"] = r.scheme;
  d["uri"] = r.uri;
  d["tag_uri"] = r.tag_uri;
  d["element_string"] = r.element_string;
  py::list fields;
  for (const auto& f : r.fields) fields.append(py::make_tuple(f.name, f.value));
  d["fields"] = fields;
  d["error"] = r.error;
  d["error_field"] = r.error_field;
  d["hex"] = r.hex;
  d["raw_uri"] = r.raw_uri;
  d["header_scheme"] = r.header_scheme;
  return d;
}

// Gives the same three-part tuple on success and failure, so a caller checks the error before
// using the bytes.
py::tuple EncodingTuple(const uhf::epc::Encoding& e) {
  return py::make_tuple(FromBytes(e.epc), e.error, e.error_field);
}

}  // namespace

void BindEpc(py::module_& m) {
  m.def("epc_decode",
        [](const py::bytes& b) { return EpcResultDict(uhf::epc::Decode(ToBytes(b))); });
  m.def("epc_decode_hex",
        [](const std::string& s) { return EpcResultDict(uhf::epc::Decode(std::string_view(s))); });
  m.def("epc_decode_with_pc", [](uint16_t pc, const py::bytes& b) {
    const Bytes u = ToBytes(b);
    return EpcResultDict(uhf::epc::DecodeWithPc(pc, u.data(), u.size()));
  });
  m.def("epc_encode_uri",
        [](const std::string& uri) { return EncodingTuple(uhf::epc::EncodeUri(uri)); });
  m.def("epc_encode",
        [](const std::string& scheme, const std::vector<std::pair<std::string, std::string>>& f) {
          // Pairs are copied one for one, so the order and any repeated names of the Python list
          // reach Encode.
          std::vector<uhf::epc::Field> fields;
          for (const auto& p : f) fields.push_back({p.first, p.second});
          return EncodingTuple(uhf::epc::Encode(scheme, fields));
        });
  m.def("epc_pc_word", &uhf::epc::PcWord, py::arg("epc_bytes"), py::arg("user_memory") = false);
  m.def("epc_decode_tid", [](const py::bytes& b) {
    const Bytes t = ToBytes(b);
    const uhf::epc::Tid r = uhf::epc::DecodeTid(t.data(), t.size());
    py::dict d;
    // Each key is set whether or not ok is true, so a failed decode yields a dict of the same
    // shape.
    d["ok"] = r.ok;
    d["error"] = r.error;
    d["hex"] = r.hex;
    d["allocation_class"] = r.allocation_class;
    d["allocation_name"] = r.allocation_name;
    d["xtid"] = r.xtid;
    d["security"] = r.security;
    d["file"] = r.file;
    d["mask_designer"] = r.mask_designer;
    d["maker"] = r.maker;
    d["model"] = r.model;
    d["xtid_header"] = r.xtid_header;
    d["serial_bits"] = r.serial_bits;
    d["serial"] = r.serial;
    d["manufacturer"] = r.manufacturer;
    return d;
  });
}

}  // namespace uhfpy
