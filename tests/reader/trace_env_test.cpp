// The C face's wire trace, switched on by UHF_RFID_TRACE (set by the test
// runner before this process starts): a short session through the C
// functions against an in-process simulator must leave one readable line
// per frame in the named file, with the kill password masked.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "simulator.h"
#include "uhf_rfid.h"

namespace {

int Fail(const std::string& why, const std::string& log) {
  std::fprintf(stderr, "FAIL: %s\n--- trace ---\n%s", why.c_str(), log.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s TRACE_FILE (the file UHF_RFID_TRACE names)\n", argv[0]);
    return 2;
  }
  // The file is appended to: only what this run adds counts.
  std::ifstream before(argv[1], std::ios::binary | std::ios::ate);
  const std::streamoff start = before ? static_cast<std::streamoff>(before.tellg()) : 0;

  uhfsim::Simulator sim;
  const uint16_t port = sim.ListenTcp(0);
  DeviceHandle h = UHF_RFID_INVALID_HANDLE;
  if (UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", port, 1000) != 0) {
    return Fail("cannot connect to the simulator", "");
  }
  uint8_t t1 = 0, t2 = 0;
  const int32_t temp = UHF_RFID_GRL_GetTemperature(h, &t1, &t2);
  const uint8_t pwd[4] = {0x5E, 0xC7, 0xE7, 0x01};
  const int32_t kill = UHF_RFID_ISO_KillTag(h, pwd);
  UHF_RFID_GRL_CloseDevice(h);
  sim.Stop();
  if (temp != 0 || kill != 0) return Fail("the C calls failed", "");

  std::ifstream in(argv[1], std::ios::binary);
  in.seekg(start);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const char* const expected[] = {
      "TX GetTemperature code=0x0061 len=0 crc=ok\n",
      "RX GetTemperature code=0x0061 len=3 status=00 data=19 05 crc=ok\n",
      "TX IsoKillTag code=0x0006 len=4 pwd=** crc=ok\n",
  };
  for (const char* line : expected) {
    if (log.find(line) == std::string::npos) return Fail(std::string("missing: ") + line, log);
  }
  if (log.find("5E C7 E7 01") != std::string::npos) return Fail("the password is in the trace", log);
  std::printf("environment trace OK\n");
  return 0;
}
