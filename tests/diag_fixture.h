// Fixtures shared by the CP and test-family tests: the export fixture over a
// scripted device that also records how long the engine let its first read
// wait (which shows the reply timeout a command used), UTF-16 path
// conversion, and the simulator fixture instantiated over both links.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "export_fixture.h"
#include "fake_device.h"
#include "protocol/uhf_rfid_proto.h"
#include "sim_fixture.h"

namespace uhftest {

class WaitRecordingDevice : public FakeDevice {
 public:
  // The wait the engine allowed the first read after each write.
  uint32_t firstWait = 0;
  uint32_t Write(DeviceHandle h, const uint8_t* bytes, uint32_t count, int32_t* dwError) override {
    readsSinceWrite_ = 0;
    return FakeDevice::Write(h, bytes, count, dwError);
  }
  uint32_t ReadByte(DeviceHandle h, uint8_t* byte, int32_t* dwError, uint32_t maxWaitMs) override {
    if (readsSinceWrite_++ == 0) firstWait = maxWaitMs;
    return FakeDevice::ReadByte(h, byte, dwError, maxWaitMs);
  }

 private:
  int readsSinceWrite_ = 0;
};

// The engine lets its first read wait the command's timeout less the time
// already spent since sending: a few ms at most, more on a loaded machine.
constexpr uint32_t kWaitSlackMs = 20;

// Whether the first read after the last write was allowed `timeoutMs`.
inline testing::AssertionResult WaitedFor(const WaitRecordingDevice& dev, uint32_t timeoutMs) {
  if (dev.firstWait <= timeoutMs && dev.firstWait + kWaitSlackMs >= timeoutMs) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "first read could wait " << dev.firstWait
                                     << " ms, expected " << timeoutMs << " ms";
}

// The export fixture over the wait-recording device.
using DiagExportTest = ExportFixture<WaitRecordingDevice>;

// A zero-terminated UTF-16 string from UTF-8 text (tests use ASCII, or
// give surrogates explicitly).
inline std::u16string Utf16(const std::string& ascii) {
  return std::u16string(ascii.begin(), ascii.end());
}
inline const uint16_t* Wide(const std::u16string& s) {
  return reinterpret_cast<const uint16_t*>(s.c_str());
}

// The simulator suite of these families, over TCP and a pseudo-terminal.
class DiagSimTest : public SimTest {};

}  // namespace uhftest
