// The Winsock transport under wine: against the native simulator, and
// against a bare loopback peer that stays silent, sends on its own or
// closes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "protocol/uhf_rfid_proto.h"
#include "transport/tcp_client.h"
#include "wine_env.h"

namespace {

using uhfwine::ElapsedSince;
using uhfwine::kGetTemperatureFrame;
using uhfwine::RawPeer;

// The device behind the open connection, for tests that read and write below the protocol layer.
// It is null while nothing is open, so it is to be used only after a successful open.
uhf::IDevice* Active() { return uhf::Proto().ActiveDevice(); }

TEST(TcpWin32, OpenRefusesBadArgumentsAndBadAddressesAtOnce) {
  struct Case {
    bool nullOut;
    const char* address;
    uint16_t port;
    int32_t expected;
  };
  const uint16_t closed = uhfwine::ClosedPort();
  // Bad arguments (no output pointer, no address, port 0) give -255; text that is not a full
  // dotted address gives -253, as does a refused connection. "1.2.3" is included because inet_addr
  // and its relatives accept such short forms.
  const Case cases[] = {
      {true, "127.0.0.1", 4000, -255},
      {false, nullptr, 4000, -255},
      {false, "127.0.0.1", 0, -255},
      {false, "not-an-address", 4000, -253},
      {false, "256.1.1.1", 4000, -253},
      {false, "1.2.3", 4000, -253},
      {false, "", 4000, -253},
      {false, "255.255.255.255x", 4000, -253},
      // Refused: the open fails instead of handing out a dead connection.
      {false, "127.0.0.1", closed, -253},
  };
  for (const Case& c : cases) {
    // An arbitrary value that a failed open must leave untouched.
    DeviceHandle h = 5;
    const uint32_t start = uhfwine::NowMs();
    EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(c.nullOut ? nullptr : &h, c.address, c.port, 3000),
              c.expected)
        << (c.address ? c.address : "(null)") << ":" << c.port;
    // Well below the 3000 ms passed in, so a failure that merely waited out the timeout would not
    // pass.
    EXPECT_LT(ElapsedSince(start), 1000u) << (c.address ? c.address : "(null)");
    EXPECT_EQ(h, 5u);
    EXPECT_EQ(Active(), nullptr);
  }
}

TEST(TcpWin32, ExchangesWithTheSimulatorAndReopens) {
  UHF_REQUIRE_SIM();
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", uhfwine::SimTcpPort(), 1000), 0);
  // The handle is the Winsock socket itself.
  sockaddr_in peer{};
  int len = sizeof peer;
  // getpeername succeeds only on a connected socket, so this shows that the handle can be passed
  // to Winsock directly. The port comes back in network byte order.
  ASSERT_EQ(getpeername(static_cast<SOCKET>(h), reinterpret_cast<sockaddr*>(&peer), &len), 0);
  EXPECT_EQ(ntohs(peer.sin_port), uhfwine::SimTcpPort());

  // A second open to the same reader keeps the connection.
  DeviceHandle again = 0;
  // The same handle comes back, so one CloseDevice further down ends the connection for both
  // opens.
  EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(&again, "127.0.0.1", uhfwine::SimTcpPort(), 100), 0);
  EXPECT_EQ(again, h);

  ASSERT_EQ(UHF_RFID_GRL_SetTemperature(h, 0x21, 0x43), 0);
  uint8_t t1 = 0, t2 = 0;
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h, &t1, &t2), 0);
  EXPECT_EQ(t1, 0x21);
  EXPECT_EQ(t2, 0x43);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(UHF_RFID_INVALID_HANDLE, &t1, &t2), UHF_RFID_ERR_HANDLE);
  // Windows handle values are multiples of four, so h + 4 looks like a real handle but is not the
  // open one.
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h + 4, &t1, &t2), UHF_RFID_ERR_HANDLE);

  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
  // A closed handle is refused by a second close and by commands alike, until a new open hands out
  // a handle.
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h, &t1, &t2), UHF_RFID_ERR_HANDLE);
  DeviceHandle fresh = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&fresh, "127.0.0.1", uhfwine::SimTcpPort(), 1000), 0);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(fresh, &t1, &t2), 0);
  EXPECT_EQ(UHF_RFID_GRL_RestoreSetting(fresh), 0);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(fresh), 0);
}

TEST(TcpWin32, StateWordWaitsForTheReaderOtherCodesDoNot) {
  UHF_REQUIRE_SIM();
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", uhfwine::SimTcpPort(), 1000), 0);
  uint16_t state = 0;
  uint32_t start = uhfwine::NowMs();
  ASSERT_EQ(UHF_RFID_GRL_GetDeviceSta(h, &state), 0);
  // The bound is 5 ms below the pause to allow for the coarse system tick.
  EXPECT_GE(ElapsedSince(start), 195u);  // the 200 ms pause after code 0x0002
  uint8_t t1, t2;
  start = uhfwine::NowMs();
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h, &t1, &t2), 0);
  // Less than the pause itself, so a pause applied to each command would fail here.
  EXPECT_LT(ElapsedSince(start), 150u);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

TEST(TcpWin32, SilentReaderHonoursTheCallersTimeout) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_TRUE(peer.Accept());
  int32_t len = 0;
  uint32_t start = uhfwine::NowMs();
  // Waits for a reply with code 0x61 without having sent a command; the peer sends nothing, so
  // only the 100 ms limit can end the call.
  EXPECT_EQ(uhf::Proto().ReceiveResponse(h, &len, 100, 0x61), UHF_RFID_ERR_TIMEOUT);
  uint32_t took = ElapsedSince(start);
  EXPECT_GE(took, 80u);  // the deadline is on the 10-16 ms tick
  EXPECT_LT(took, 600u);  // not the 4 s per-read wait
  // A single read is bounded by its maximum wait as well.
  uint8_t b = 0;
  int32_t err = 0;
  start = uhfwine::NowMs();
  // The returned count of 0 says that nothing was read, and err gives the reason.
  EXPECT_EQ(Active()->ReadByte(h, &b, &err, 30), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TIMEOUT);
  EXPECT_LT(ElapsedSince(start), 500u);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

TEST(TcpWin32, ReadAheadKeepsTheByteStreamInOrder) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_TRUE(peer.Accept());
  // Noise, the temperature reply and three more bytes in one segment.
  const uint8_t stream[] = {0x55, 0xCF, 0xCF, 0x00, 0x00, 0x61, 0x03, 0x00,
                            0x19, 0x05, 0xCC, 0x1B, 0xA1, 0xA2, 0xA3};
  ASSERT_TRUE(peer.Send(stream, sizeof stream));
  int32_t len = 0;
  // The doubled 0xCF is part of the test: the frame starts at the second one. Counted from there
  // it has 10 bytes, up to 0x1B, and the temperatures 0x19 and 0x05 are at index 6 and 7. The
  // parser must drop 0x55 and the first 0xCF without losing the real start.
  ASSERT_EQ(uhf::Proto().ReceiveResponse(h, &len, 1000, 0x61), 0);
  EXPECT_EQ(len, 10);
  const uint8_t* rx = uhf::Proto().RxFrame();
  EXPECT_EQ(rx[6], 0x19);
  EXPECT_EQ(rx[7], 0x05);
  uint8_t rest[8] = {};
  int32_t err = 0;
  uint8_t b = 0;
  // The three bytes behind the frame arrived together with it. Whatever the transport has read
  // ahead must be handed out by later reads, in order and without loss.
  ASSERT_EQ(Active()->ReadByte(h, &b, &err, 100), 1u);
  EXPECT_EQ(b, 0xA1);
  // Eight bytes are asked for but two are left: the read returns what it has instead of failing
  // for want of the rest.
  ASSERT_EQ(Active()->Read(h, rest, sizeof rest, &err, 100), 2u);
  EXPECT_EQ(rest[0], 0xA2);
  EXPECT_EQ(rest[1], 0xA3);
  // Zero bytes requested gives count 0 with err 0, unlike a failed read, which also returns 0 but
  // sets err.
  EXPECT_EQ(Active()->Read(h, rest, 0, &err, 100), 0u);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

TEST(TcpWin32, PeerCloseGivesReceiveErrorThenWriteErrors) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_TRUE(peer.Accept());
  peer.CloseConnection();
  uint8_t b = 0;
  int32_t err = 0;
  EXPECT_EQ(Active()->ReadByte(h, &b, &err), 0u);
  // An orderly close by the peer is told apart from silence, which would be a timeout.
  EXPECT_EQ(err, UHF_RFID_ERR_RECEIVE);
  int32_t result = 0;
  // The first write after the peer has closed can still succeed, because the system merely queues
  // the bytes; the reset that answers them makes a later write fail. Hence up to five tries, 20 ms
  // apart.
  for (int i = 0; i < 5 && result == 0; ++i) {
    Active()->Write(h, kGetTemperatureFrame, 7, &result);
    Sleep(20);
  }
  // Which of the three codes appears depends on how far the connection has broken down by then.
  EXPECT_TRUE(result == -233 || result == -234 || result == -253) << result;
  const uint32_t start = uhfwine::NowMs();
  Active()->PurgeInput();  // returns, does not spin on the closed connection
  EXPECT_LT(ElapsedSince(start), 500u);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

TEST(TcpWin32, PurgeDiscardsWaitingBytesAndCancelStopsWrites) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_TRUE(peer.Accept());
  const uint8_t junk[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_TRUE(peer.Send(junk, sizeof junk));
  // Gives all ten bytes time to arrive, so that the purge has something to discard.
  Sleep(50);
  uint8_t b = 0;
  int32_t err = 0;
  ASSERT_EQ(Active()->ReadByte(h, &b, &err), 1u);  // the rest is buffered
  EXPECT_EQ(b, 1);
  // Nine bytes are still waiting. The purge has to clear those already read ahead as well as those
  // still in the socket, or the next read would return 2.
  Active()->PurgeInput();
  EXPECT_EQ(Active()->ReadByte(h, &b, &err, 50), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TIMEOUT);
  const uint8_t later = 0x77;
  ASSERT_TRUE(peer.Send(&later, 1));
  // A byte sent after the purge still arrives: only old input is dropped and the link stays
  // usable.
  ASSERT_EQ(Active()->ReadByte(h, &b, &err, 500), 1u);
  EXPECT_EQ(b, 0x77);

  // After Cancel a write sends nothing and reports a transport error, but the handle remains valid
  // for CloseDevice.
  EXPECT_EQ(Active()->Cancel(), 0);
  EXPECT_EQ(Active()->Write(h, kGetTemperatureFrame, 7, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TRANSPORT);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

// A reader that floods the link without end: a purge takes what has
// arrived and no more, so every call still ends within its time.
TEST(TcpWin32, FloodCannotHoldACommandUp) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_TRUE(peer.Accept());
  std::atomic<bool> flooding{true};
  std::thread flooder([&] {
    // Frames of code 0x00E0, 64 KiB at a time.
    const uint8_t frame[8] = {0xCF, 0x00, 0x00, 0xE0, 0x01, 0x00, 0x12, 0x34};
    std::vector<uint8_t> block;
    // 8192 frames of 8 bytes make 65536 bytes.
    for (int i = 0; i < 8192; ++i) block.insert(block.end(), frame, frame + sizeof frame);
    while (flooding) {
      if (!peer.Send(block.data(), static_cast<int>(block.size()))) break;
    }
  });
  // Lets the flood pile up before the first command, so that its purge meets a full input buffer.
  Sleep(200);
  for (int i = 0; i < 3; ++i) {
    uint16_t state = 0;
    const uint32_t start = uhfwine::NowMs();
    // The state word: 200 ms pause, 800 ms timeout.
    EXPECT_EQ(UHF_RFID_GRL_GetDeviceSta(h, &state), UHF_RFID_ERR_TIMEOUT);
    EXPECT_LE(ElapsedSince(start), 200u + 800u + 50u);
  }
  // The order matters: nobody reads any more, so the flooder may be blocked in Send and not see
  // the flag. Closing the connection makes that send fail; joining before the close could wait
  // forever.
  flooding = false;
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);  // the flooder's send fails now
  flooder.join();
}

// Winsock is started once for the process, whichever thread connects first.
TEST(TcpWin32, ConnectsFromSeveralThreadsAtOnce) {
  // Nobody accepts here, so the eight connections are completed by the system and wait in the
  // peer's listen queue.
  RawPeer peer(16);
  std::vector<std::thread> threads;
  std::atomic<int> connected{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // Each thread has a client of its own, so the Winsock start-up is what they share.
      uhf::CTcpClient client;
      if (client.Connect("127.0.0.1", peer.port(), 2000) == 0) ++connected;
      client.Close();
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(connected.load(), 8);
}

// A client that never connected must answer each call with a handle error or do nothing, and
// closing it twice is allowed.
TEST(TcpWin32, ClientWithoutSocket) {
  uhf::CTcpClient client;
  EXPECT_EQ(client.Cancel(), UHF_RFID_ERR_HANDLE);
  client.PurgeInput();
  client.Close();
  client.Close();
  // All ones is the value of an invalid handle.
  EXPECT_EQ(client.GetHandle(), 0xFFFFFFFFu);
  uint8_t b = 0;
  int32_t err = 0;
  EXPECT_EQ(client.ReadByte(0, &b, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(client.Write(0, &b, 1, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_HANDLE);
}

}  // namespace
