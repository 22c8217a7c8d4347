// Fuzzes the UTF-16 path of the sensitivity test's data file: the input's
// byte pairs (little-endian) are the path's code units, zero-terminated,
// given to UHF_RFID_TEST_TestSensitivity.  The harness stands in for the
// data file (DataFile): it records the path it is asked to open and
// refuses it, so nothing is written and nothing is sent.
//
// Each path is also converted by a plain transcription of UTF-16 to UTF-8.
// Aborts unless a path with an unpaired surrogate, or one whose UTF-8 form
// does not fit the library's 4096 bytes with its terminator, is refused
// with -252 before any file is opened, and every other path is opened
// once, under exactly its UTF-8 form.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/data_file.h"
#include "protocol/uhf_rfid_proto.h"
#include "script_device.h"
#include "uhf_rfid.h"

namespace {

int g_opens = 0;
std::string g_path;

// The library's limit: UTF-8 bytes of the path with its terminator.
constexpr size_t kMaxPathBytes = 4096;

// UTF-16 to UTF-8; false for an unpaired surrogate.
bool ToUtf8(const std::vector<uint16_t>& units, std::string* out) {
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t c = units[i];
    if (c >= 0xD800 && c < 0xDC00) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] >= 0xE000) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c < 0xE000) {
      return false;
    }
    if (c < 0x80) {
      *out += static_cast<char>(c);
    } else if (c < 0x800) {
      *out += static_cast<char>(0xC0 | (c >> 6));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out += static_cast<char>(0xE0 | (c >> 12));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (c >> 18));
      *out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return true;
}

[[noreturn]] void Fail(const char* what, int32_t r) {
  std::fprintf(stderr, "path_fuzzer: %s (result %d)\n", what, r);
  std::abort();
}

}  // namespace

// The data file, replaced: linked ahead of the library's own, which the
// linker then leaves out.
namespace uhf {
int32_t DataFile::Open(const char* path) {
  ++g_opens;
  g_path = path;
  return UHF_RFID_ERR_TRANSPORT;
}
int32_t DataFile::Write(const uint8_t*, uint32_t) { return UHF_RFID_ERR_TRANSPORT; }
void DataFile::Close() { handle_ = -1; }
}  // namespace uhf

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint16_t u = static_cast<uint16_t>(data[i] | (data[i + 1] << 8));
    if (u == 0) break;
    units.push_back(u);
  }
  std::vector<uint16_t> path(units);
  path.push_back(0);

  uhffuzz::ScriptDevice dev(nullptr, 0, 50, false);
  uhf::Proto().AttachDevice(&dev);
  g_opens = 0;
  g_path.clear();
  const int32_t r = UHF_RFID_TEST_TestSensitivity(uhffuzz::ScriptDevice::kHandle, 1, 16, 800,
                                                  path.data());
  uhf::Proto().AttachDevice(nullptr);

  if (!dev.writes.empty()) Fail("sent a command although the file was refused", r);
  if (r != UHF_RFID_ERR_PARAM) Fail("a refused path is not -252", r);
  std::string utf8;
  if (!ToUtf8(units, &utf8)) {
    if (g_opens != 0) Fail("opened a path with an unpaired surrogate", r);
    return 0;
  }
  if (utf8.size() + 1 > kMaxPathBytes) {
    if (g_opens != 0) Fail("opened a path longer than its limit", r);
    return 0;
  }
  if (g_opens != 1) Fail("a valid path was not opened exactly once", r);
  if (g_path != utf8) Fail("the path opened is not the UTF-8 form of the one given", r);
  return 0;
}
