// Error causes over real links: a refused connection, a reader that resets
// the connection, one that closes it, and a serial line whose far end hangs
// up each give their result code unchanged and name their cause in words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "protocol/uhf_rfid_proto.h"
#include "raw_peer.h"

namespace {

using uhftest::FreePort;
using uhftest::RawPeer;

// What the peer does once it has read the first command frame.
enum class Ending { kReset, kClose };

struct Outcome {
  int32_t result;
  std::string cause;
};

// Opens an engine on a loopback peer that ends the connection its way after
// the first command, and runs one exchange.
Outcome ExchangeWithPeerThat(Ending ending) {
  RawPeer peer;
  std::thread reader([&] {
    if (peer.AcceptWithin(5000) < 0) return;
    std::vector<uint8_t> frame;
    (void)uhftest::ReadCommandFrame(peer.conn(), &frame);
    peer.End(ending == Ending::kReset);
  });
  uhf::CUHFRFIDProto engine;
  engine.SetCloseAllOnDestroy(true);
  Outcome o{};
  o.result = engine.OpenTcp("127.0.0.1", peer.port(), 1000);
  if (o.result == UHF_RFID_OK) {
    engine.PrepareCommand(0x0061, 0);
    o.result = engine.Transact(engine.ActiveHandle(), 2000);
    o.cause = engine.LastCauseText();
  }
  reader.join();
  return o;
}

TEST(LinkCause, RefusedConnectionIsNamed) {
  uhf::CUHFRFIDProto engine;
  EXPECT_EQ(engine.OpenTcp("127.0.0.1", FreePort(), 1000), UHF_RFID_ERR_TRANSPORT);
  EXPECT_STREQ(engine.LastCauseText(), "connection refused");
  // A malformed address is no refusal: nothing more to say.
  EXPECT_EQ(engine.OpenTcp("1.2.3", 4000, 1000), UHF_RFID_ERR_TRANSPORT);
  EXPECT_STREQ(engine.LastCauseText(), "");
}

TEST(LinkCause, ResetAndCloseByTheReaderAreTold) {
  const Outcome reset = ExchangeWithPeerThat(Ending::kReset);
  EXPECT_EQ(reset.result, UHF_RFID_ERR_CONN_RESET);
  EXPECT_EQ(reset.cause, "reset by the reader");
  const Outcome closed = ExchangeWithPeerThat(Ending::kClose);
  EXPECT_EQ(closed.result, UHF_RFID_ERR_RECEIVE);
  EXPECT_EQ(closed.cause, "closed by the reader");
}

TEST(LinkCause, SuccessfulExchangeClearsTheCause) {
  RawPeer peer;
  std::thread reader([&] {
    if (peer.AcceptWithin(5000) < 0) return;
    std::vector<uint8_t> frame;
    (void)uhftest::ReadCommandFrame(peer.conn(), &frame);
    // GetTemperature's reply: status 0, two bytes.
    const std::vector<uint8_t> reply{0xCF, 0x00, 0x00, 0x61, 0x03, 0x00, 0x19, 0x05, 0xCC, 0x1B};
    peer.Send(reply);
    (void)uhftest::ReadCommandFrame(peer.conn(), &frame);
  });
  uhf::CUHFRFIDProto engine;
  engine.SetCloseAllOnDestroy(true);
  ASSERT_EQ(engine.OpenTcp("127.0.0.1", FreePort(), 1000), UHF_RFID_ERR_TRANSPORT);
  ASSERT_EQ(engine.OpenTcp("127.0.0.1", peer.port(), 1000), UHF_RFID_OK);
  EXPECT_STREQ(engine.LastCauseText(), "");
  engine.PrepareCommand(0x0061, 0);
  EXPECT_EQ(engine.Transact(engine.ActiveHandle(), 2000), UHF_RFID_OK);
  EXPECT_STREQ(engine.LastCauseText(), "");
  engine.PrepareCommand(0x0061, 0);
  EXPECT_EQ(engine.SendCommand(engine.ActiveHandle()), UHF_RFID_OK);
  reader.join();
}

TEST(LinkCause, SerialLineHungUpIsClosedByTheReader) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string path = ptsname(master);
  uhf::CUHFRFIDProto engine;
  engine.SetCloseAllOnDestroy(true);
  ASSERT_EQ(engine.OpenSerialPath(path.c_str()), UHF_RFID_OK);
  close(master);
  int32_t length = 0;
  EXPECT_EQ(engine.ReceiveResponse(engine.ActiveHandle(), &length, 500, 0x0061),
            UHF_RFID_ERR_RECEIVE);
  EXPECT_STREQ(engine.LastCauseText(), "closed by the reader");
}

}  // namespace
