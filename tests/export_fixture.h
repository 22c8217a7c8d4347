// Exports driven against a scripted device attached to the library's one
// instance: the whole path from the C entry point to the bytes on the wire.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace uhftest
