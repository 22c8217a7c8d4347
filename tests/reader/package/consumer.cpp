// Links against the installed libuhf_rfid_reader and checks that its
// errors cross the library boundary: uhf::Error is caught by type here and
// its code compares through the library's error category.
#include <uhf_rfid/epc.hpp>
#include <uhf_rfid/reader.hpp>
#include <uhf_rfid/reader_group.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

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
  // The reader group too: a closed reader is refused and stays the caller's.
  {
    uhf::ReaderGroup group;
    try {
      group.Add(std::move(closed), {}, [](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>&) {});
      std::puts("FAIL: the group took a closed reader");
      return 1;
    } catch (const uhf::Error& e) {
      if (e.code() != UHF_RFID_ERR_HANDLE || group.Size() != 0) {
        std::printf("FAIL: %s\n", e.what());
        return 1;
      }
    }
  }
  // The EPC codec ships inside the same library.
  const uhf::epc::Result epc = uhf::epc::Decode(std::string_view("3074257BF7194E4000001A85"));
  if (epc.uri != "urn:epc:id:sgtin:0614141.812345.6789") {
    std::printf("FAIL: EPC decoded as %s\n", epc.uri.c_str());
    return 1;
  }
  std::puts("reader consumer OK");
  return 0;
}
