// Exports driven against a scripted device attached to the library's one
// instance: the whole path from the C entry point to the bytes on the wire.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fake_device.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhftest {

// Device is the scripted device the exports talk to: FakeDevice, or one
// that also records what the engine asked of it.
template <typename Device>
class ExportFixture : public testing::Test {
 protected:
  void SetUp() override { uhf::Proto().AttachDevice(&dev); }
  void TearDown() override { uhf::Proto().AttachDevice(nullptr); }
  // Queues the reader's reply: a response frame with this code and payload
  // (status first).
  void ReplyWith(uint16_t code, const Bytes& payload) { dev.Feed(Response(code, payload)); }
  // The request bytes of the last command written (after the length byte).
  Bytes LastRequest() const {
    const Bytes& f = dev.writes.back();
    return Bytes(f.begin() + 5, f.end() - 2);
  }
  uint16_t LastCode() const { return uhf::GetU16(&dev.writes.back()[2]); }

  static constexpr DeviceHandle h = FakeDevice::kHandle;
  Device dev;
};

using ExportTest = ExportFixture<FakeDevice>;

// One export's failing argument check, and where the entry-check order puts
// it: before the connection checks (step 2) or in the engine, after them.
struct ArgumentCase {
  const char* name;
  std::function<int32_t(DeviceHandle)> call;
  bool beforeConnection = true;
};

// Runs each case the four ways that tell the check's place: with no
// connection (-252 before the connection checks, -255 after them), with
// the all-ones handle (-255 first of all), and with dev attached, given its
// handle (-252 either way) and another handle (as with no connection).
// Nothing may reach the wire.  Leaves no device attached.
inline void ExpectEntryCheckOrder(const std::vector<ArgumentCase>& cases, FakeDevice& dev) {
  const DeviceHandle h = FakeDevice::kHandle;
  const size_t writes = dev.writes.size();
  for (const ArgumentCase& c : cases) {
    const int32_t early = c.beforeConnection ? UHF_RFID_ERR_PARAM : UHF_RFID_ERR_HANDLE;
    uhf::Proto().AttachDevice(nullptr);
    EXPECT_EQ(c.call(h), early) << c.name;
    EXPECT_EQ(c.call(UHF_RFID_INVALID_HANDLE), UHF_RFID_ERR_HANDLE) << c.name;
    uhf::Proto().AttachDevice(&dev);
    EXPECT_EQ(c.call(h), UHF_RFID_ERR_PARAM) << c.name;
    EXPECT_EQ(c.call(h + 1), early) << c.name;
  }
  uhf::Proto().AttachDevice(nullptr);
  EXPECT_EQ(dev.writes.size(), writes) << "an argument check let a command out";
}

}  // namespace uhftest
