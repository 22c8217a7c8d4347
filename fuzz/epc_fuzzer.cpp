// Fuzzes the EPC and TID codec (uhf::epc, src/epc/).
//
// Each input runs through every entry point: as EPC bits (Decode), as a PC
// word and its UII (DecodeWithPc), as a TID (DecodeTid), and as text (the
// hex overloads and EncodeUri).  The bytes are copied into a buffer of
// exactly their size, so AddressSanitizer stops any read past the input.
//
// Aborts when a result breaks the codec's promises: a decoded EPC whose
// fields or tag URI do not encode back to the same bits, an "invalid"
// without the field named, "unknown" with fields, hex that is not the
// input, or a URI that encodes to bits that do not decode.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uhf_rfid/epc.hpp"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "epc_fuzzer: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::string Hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

bool Known(const std::string& scheme) {
  static const char* const kSchemes[] = {"sgtin-96", "sgtin-198", "sscc-96", "sgln-96",  "sgln-195",
                                         "grai-96",  "grai-170",  "giai-96", "giai-202", "gid-96",
                                         "gdti-96",  "gdti-174",  "gsrn-96", "gsrnp-96"};
  for (const char* s : kSchemes) {
    if (scheme == s) return true;
  }
  return false;
}

// The promises of one decode of epc[0..n).
void CheckResult(const uhf::epc::Result& r, const uint8_t* epc, size_t n) {
  if (r.hex != Hex(epc, n)) Fail("hex is not the input", r.hex);
  if (r.scheme == "unknown") {
    if (!r.fields.empty() || !r.uri.empty() || !r.error_field.empty()) {
      Fail("unknown with fields, a URI or a field named", r.hex);
    }
    return;
  }
  if (r.scheme == "invalid") {
    if (r.error_field.empty() || r.error.empty() || !Known(r.header_scheme) || !r.uri.empty() ||
        !r.fields.empty()) {
      Fail("invalid without its field, error or scheme", r.hex + " " + r.error);
    }
    return;
  }
  if (!Known(r.scheme) || !r.ok() || r.tag_uri.empty() || r.fields.empty() || !r.error.empty()) {
    Fail("a decoded EPC lacks its scheme, URIs or fields", r.hex + " " + r.scheme);
  }
  // Back to bits, from the fields and from the tag URI: the same as the
  // input, whose bits past the encoding the decoder found zero.
  const uhf::epc::Encoding fromFields = uhf::epc::Encode(r.scheme, r.fields);
  const uhf::epc::Encoding fromUri = uhf::epc::EncodeUri(r.tag_uri);
  if (!fromFields.ok()) Fail("decoded fields do not encode", r.tag_uri + ": " + fromFields.error);
  if (!fromUri.ok()) Fail("decoded tag URI does not encode", r.tag_uri + ": " + fromUri.error);
  if (fromFields.epc != fromUri.epc) Fail("fields and tag URI encode differently", r.tag_uri);
  const std::vector<uint8_t>& e = fromUri.epc;
  for (size_t i = 0; i < e.size() || i < n; ++i) {
    const uint8_t want = i < n ? epc[i] : 0;
    const uint8_t got = i < e.size() ? e[i] : 0;
    if (want != got) Fail("encoding differs from the decoded bits", r.hex + " " + r.tag_uri);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly sized copies: a read past the end is a heap overflow.
  std::vector<uint8_t> epc(data, data + size);
  CheckResult(uhf::epc::Decode(epc.data(), epc.size()), epc.data(), epc.size());

  if (size >= 2) {
    const uint16_t pc = static_cast<uint16_t>(data[0] << 8 | data[1]);
    std::vector<uint8_t> uii(data + 2, data + size);
    const uhf::epc::Result r = uhf::epc::DecodeWithPc(pc, uii.data(), uii.size());
    const size_t claimed = static_cast<size_t>(pc >> 11) * 2;
    const size_t used = claimed < uii.size() ? claimed : uii.size();
    if (r.hex != Hex(uii.data(), used)) Fail("DecodeWithPc hex is not the PC-sized UII", r.hex);
    if (r.ok() && ((pc & 0x0100) || claimed > uii.size())) {
      Fail("DecodeWithPc decoded past its PC word", r.hex);
    }
    if (r.ok()) CheckResult(r, uii.data(), used);
  }

  const uhf::epc::Tid t = uhf::epc::DecodeTid(epc.data(), epc.size());
  if (t.ok != (size >= 4)) Fail("TID ok does not follow its length", t.hex);
  if (t.serial.size() * 4 > (size > 6 ? (size - 6) * 8 : 0) && t.allocation_class == 0xE2) {
    Fail("TID serial longer than the bytes after the XTID header", t.hex);
  }

  // The same bytes as text: hex for the decoders, a URI for the encoder.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uhf::epc::Result fromHex = uhf::epc::Decode(std::string_view(text));
  if (fromHex.scheme != "invalid" && fromHex.scheme != "unknown" && !fromHex.ok()) {
    Fail("hex decode left no result", text);
  }
  uhf::epc::DecodeTid(std::string_view(text));
  const uhf::epc::Encoding e = uhf::epc::EncodeUri(text);
  if (e.ok()) {
    if (e.epc.empty() || e.epc.size() % 2) Fail("encoding not in whole words", text);
    const uhf::epc::Result back = uhf::epc::Decode(e.epc);
    if (!back.ok()) Fail("an encoded URI does not decode", text + ": " + back.error);
    CheckResult(back, e.epc.data(), e.epc.size());
  } else if (e.error_field.empty() || !e.epc.empty()) {
    Fail("an encoding error without its field, or with bits", text + ": " + e.error);
  }
  return 0;
}
