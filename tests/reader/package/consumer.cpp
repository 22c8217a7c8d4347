// Links against the installed libuhf_rfid_reader and checks that its
// errors cross the library boundary: uhf::Error is caught by type here and
// its code compares through the library's error category.
#include <uhf_rfid/reader.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>

int main() {
  uhf::Reader closed;
  try {
    closed.GetRFPower();
    std::puts("FAIL: a closed reader answered");
    return 1;
  } catch (const uhf::Error& e) {
    if (e.code() != UHF_RFID_ERR_HANDLE || std::strcmp(e.name(), "UHF_RFID_ERR_HANDLE") != 0) {
      std::printf("FAIL: %s\n", e.what());
      return 1;
    }
  }
  std::error_code ec;
  uhf::Reader r = uhf::Reader::Tcp("127.0.0.1", 4001, std::chrono::milliseconds(-1), ec);
  if (ec != uhf::MakeErrorCode(UHF_RFID_ERR_PARAM) || r.IsOpen()) {
    std::printf("FAIL: %s\n", ec.message().c_str());
    return 1;
  }
  std::puts("reader consumer OK");
  return 0;
}
