// Fixtures shared by the CP and test-family tests: the export fixture over
// the scripted device, whose first read after a write shows the reply
// timeout a command used, UTF-16 path conversion, and the simulator fixture
// instantiated over both links.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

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

// A command whose reply is its status byte alone.
struct PlainCommand {
  const char* name;
  std::function<int32_t(DeviceHandle)> call;
  uint16_t code;
  Bytes request;
  uint32_t timeout;
  bool anyLength;  // status 0 succeeds whatever the reply length
};

class DiagExportTest : public ExportFixture<FakeDevice> {
 protected:
  // Each command against the replies it can get: status 0 (with its code,
  // its request and the reply timeout it allowed), status 0 and one or two
  // bytes more (-241 unless any length goes), statuses the engine maps
  // (0x01, 0x21) and one it passes on (0x05), and a frame without a status
  // byte.
  void ExpectPlainCommands(const std::vector<PlainCommand>& cases) {
    for (const PlainCommand& c : cases) {
      SCOPED_TRACE(c.name);
      ReplyWith(c.code, {0x00});
      ASSERT_EQ(c.call(h), 0);
      EXPECT_EQ(LastCode(), c.code);
      EXPECT_EQ(LastRequest(), c.request);
      EXPECT_TRUE(WaitedFor(dev, c.timeout));
      for (const Bytes& longer : {Bytes{0x00, 0x42}, Bytes{0x00, 0x99, 0x98}}) {
        ReplyWith(c.code, longer);
        EXPECT_EQ(c.call(h), c.anyLength ? 0 : -241) << longer.size() << " bytes";
      }
      ReplyWith(c.code, {0x01});
      EXPECT_EQ(c.call(h), UHF_RFID_ERR_PARAM);
      ReplyWith(c.code, {0x21});
      EXPECT_EQ(c.call(h), UHF_RFID_ERR_STATUS_21);
      ReplyWith(c.code, {0x05, 0x00});
      EXPECT_EQ(c.call(h), 5);
      ReplyWith(c.code, {});
      EXPECT_EQ(c.call(h), UHF_RFID_ERR_RESPONSE) << "a frame without a status byte";
    }
  }
};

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
