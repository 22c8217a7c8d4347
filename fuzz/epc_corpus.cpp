// Writes the seed corpus of epc_fuzzer: the EPC bits of one tag URI of
// every scheme, with the PC word first in a second copy, a few TIDs, and
// the URIs themselves as text.
//   epc_corpus DIR
#include <cstdio>
#include <string>
#include <vector>

#include "uhf_rfid/epc.hpp"

namespace {

// An empty vector counts as success and leaves an empty file, because 0 bytes written equals its
// size. fclose comes first in the last expression so that it runs even after a short write, and
// its result counts because buffered bytes may fail only when flushed.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// Exits with 2 for wrong usage, with 1 when a URI does not encode or a file cannot be written, and
// with 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: epc_corpus DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  // The 14 schemes are those of kSchemes in epc_fuzzer.cpp; a new scheme belongs in both lists.
  const char* const uris[] = {
      "urn:epc:tag:sgtin-96:3.0614141.812345.6789",
      "urn:epc:tag:sgtin-198:3.0614141.812345.A%22%25%26%2F%3C%3E%3Fz!'()*+,-.:;",
      "urn:epc:tag:sscc-96:3.0614141.1234567890",
      "urn:epc:tag:sgln-96:0.012345678901..0",
      "urn:epc:tag:sgln-195:3.0614141.12345.32a%2Fb",
      "urn:epc:tag:grai-96:3.0614141.12345.400",
      "urn:epc:tag:grai-170:2.000001.000009.ABCDEFGHIJKLMNOP",
      "urn:epc:tag:giai-96:6.000001.4611686018427387903",
      "urn:epc:tag:giai-202:0.012345678901.%3C10%25%3E%26%3F%22%2Fx.y-z_A!B",
      "urn:epc:tag:gid-96:31415.271828.1414",
      "urn:epc:tag:gdti-96:3.0614141.12345.400",
      "urn:epc:tag:gdti-174:3.0614141.12345.ABCDEFGHIJKLMNOPQ",
      "urn:epc:tag:gsrn-96:3.0614141.1234567890",
      "urn:epc:tag:gsrnp-96:0.012345678901.00001",
  };
  int n = 0;
  bool ok = true;
  for (const char* uri : uris) {
    const uhf::epc::Encoding e = uhf::epc::EncodeUri(uri);
    if (!e.ok()) {
      std::fprintf(stderr, "epc_corpus: %s: %s\n", uri, e.error.c_str());
      return 1;
    }
    // The word goes in high byte first, as the fuzzer reads it back. There the top five bits count
    // 16-bit words, so a 12-byte EPC corresponds to a count of 6.
    const uint16_t pc = uhf::epc::PcWord(e.epc.size());
    std::vector<uint8_t> withPc = {static_cast<uint8_t>(pc >> 8), static_cast<uint8_t>(pc)};
    withPc.insert(withPc.end(), e.epc.begin(), e.epc.end());
    const std::string text(uri);
    // Once ok is false the && skips further writes, while the loop goes on checking that the
    // remaining URIs encode. The write error is reported once, at the end.
    ok = ok && WriteFile(dir + "/epc-" + std::to_string(n), e.epc) &&
         WriteFile(dir + "/pc-" + std::to_string(n), withPc) &&
         WriteFile(dir + "/uri-" + std::to_string(n),
                   std::vector<uint8_t>(text.begin(), text.end()));
    ++n;
  }
  // The lengths are 4, 12, 24 and 8 bytes; 4 is the shortest input for which the fuzzer expects a
  // TID to be ok.
  const std::vector<std::vector<uint8_t>> tids = {
      {0xE2, 0x00, 0x34, 0x12},
      {0xE2, 0x80, 0x11, 0x05, 0x20, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB},
      {0xE2, 0x80, 0x11, 0x05, 0xE0, 0x00, 0,  1,  2,  3,  4,  5,
       6,    7,    8,    9,    10,   11,   12, 13, 14, 15, 16, 17},
      {0xE0, 0x04, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB},
  };
  for (size_t i = 0; i < tids.size(); ++i) {
    ok = ok && WriteFile(dir + "/tid-" + std::to_string(i), tids[i]);
  }
  if (!ok) {
    std::fprintf(stderr, "epc_corpus: cannot write into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
