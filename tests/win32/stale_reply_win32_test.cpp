// Winsock transport under wine: input that nobody read before a command (a
// late reply, a repeated frame) is discarded by the command's write, so it
// cannot stand for the new command's reply.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_device.h"
#include "protocol/uhf_rfid_proto.h"
#include "wine_env.h"

namespace {

using uhftest::Bytes;
using uhftest::Response;
using uhfwine::RawPeer;

TEST(TcpWin32Stale, ALateConfirmationDoesNotAnswerTheNextWrite) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_TRUE(peer.Accept());
  // A confirmation of an earlier temperature write, arriving late.
  const Bytes stale = Response(0x60, {0x00});
  ASSERT_TRUE(peer.Send(stale.data(), static_cast<int>(stale.size())));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The reader refuses the next write, once it has had time to read it.
  const Bytes refusal = Response(0x60, {0x17});
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    peer.Send(refusal.data(), static_cast<int>(refusal.size()));
  });
  const int32_t r = UHF_RFID_GRL_SetTemperature(h, 0x31, 0x32);
  reader.join();
  EXPECT_EQ(r, UHF_RFID_ERR_STATUS_17);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

}  // namespace
