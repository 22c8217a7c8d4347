// Fuzzes the serial port name: the input is a name handed to the engine's
// OpenSerial, as UHF_RFID_GRL_OpenDevice hands it on.  The path resolver is
// replaced by one that records the port number it is asked for and opens
// nothing, so the whole path from name to number runs and no device is
// touched.
//
// Aborts when the number asked for is not the exact value of the digits
// after "COM" (a name of 2^32 or more must never reach a port), when a name
// that does not begin with "COM" followed by a non-zero number or that is
// longer than the device path allows reaches the resolver, or when the
// result is not -255 or -254.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "protocol/uhf_rfid_proto.h"
#include "transport/com_port.h"
#include "uhf_rfid.h"

namespace {

int g_calls = 0;
unsigned g_number = 0;

bool Record(unsigned number, char*, size_t) {
  ++g_calls;
  g_number = number;
  return false;  // no such port: nothing is opened
}

[[noreturn]] void Fail(const std::string& name, const char* what) {
  std::fprintf(stderr, "port_name_fuzzer: \"%s\": %s\n", name.c_str(), what);
  std::abort();
}

// The value of the decimal digits at the start of s, or -1 when it is
// 2^32 or more.  No digits give 0.
int64_t LeadingNumber(const char* s) {
  int64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + (*s - '0');
    if (v > 0xFFFFFFFFll) {
      // Leading zeros never get here: v only grows once non-zero.
      return -1;
    }
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The name ends at its first zero byte, as a C string does.
  const std::string name(reinterpret_cast<const char*>(data), size);
  const char* c = name.c_str();
  uhf::SetComPathResolver(&Record);
  g_calls = 0;
  const int32_t r = uhf::Proto().OpenSerial(c);
  uhf::SetComPathResolver(nullptr);

  const std::string shown(c);
  if (r != UHF_RFID_ERR_HANDLE && r != UHF_RFID_ERR_OPEN_PORT) Fail(shown, "unexpected result");
  const bool com = shown.compare(0, 3, "COM") == 0;
  const int64_t number = com ? LeadingNumber(c + 3) : 0;
  if (!com || number == 0) {
    if (g_calls != 0) Fail(shown, "a name without a port number reached the resolver");
    if (r != UHF_RFID_ERR_HANDLE) Fail(shown, "a name without a port number is not -255");
    return 0;
  }
  if (shown.size() > uhf::kComMaxNameLength && g_calls != 0) {
    Fail(shown, "a name longer than the device path allows reached the resolver");
  }
  if (g_calls > 1) Fail(shown, "the resolver was asked twice");
  if (g_calls == 1 && (number < 0 || g_number != static_cast<uint64_t>(number))) {
    std::fprintf(stderr, "port_name_fuzzer: asked for port %u\n", g_number);
    Fail(shown, "the port asked for is not the number in the name");
  }
  return 0;
}
