// Fixtures shared by the CP and test-family tests: the export fixture over
// the scripted device, whose first read after a write shows the reply
// timeout a command used, UTF-16 path conversion, and the simulator fixture
// instantiated over both links.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "export_fixture.h"
#include "fake_device.h"
#include "protocol/uhf_rfid_proto.h"
#include "sim_fixture.h"

namespace uhftest {

// The engine lets its first read wait the command's timeout less the time
// already spent since sending: a few ms at most, more on a loaded machine.
constexpr uint32_t kWaitSlackMs = 20;

// Whether the first read after the last write was allowed `timeoutMs`.
inline testing::AssertionResult WaitedFor(const FakeDevice& dev, uint32_t timeoutMs) {
  if (dev.firstWait <= timeoutMs && dev.firstWait + kWaitSlackMs >= timeoutMs) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "first read could wait " << dev.firstWait
                                     << " ms, expected " << timeoutMs << " ms";
}

using DiagExportTest = ExportFixture<FakeDevice>;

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
