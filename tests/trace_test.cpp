// The engine's wire trace: every frame written or accepted and every byte
// passed over or purged reaches the sink once, with its reason; the
// engine's other hooks for owners of their own engine (opening a serial
// device by path, closing on destruction).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_device.h"
#include "base/trace.h"
#include "open_descriptors.h"
#include "protocol/uhf_rfid_proto.h"
#include "raw_peer.h"
#include "simulator.h"

namespace {

using uhf::DiscardReason;
using uhf::TraceDirection;
using uhftest::Bytes;
using uhftest::FakeDevice;
using uhftest::OpenDescriptors;
using uhftest::Response;

// One trace event: 'S' sent, 'R' received, or the discard reason's letter:
// 'n' noise, 'c' bad CRC, 'w' wrong code, 'p' purge.
struct Event {
  char kind;
  Bytes bytes;
  bool operator==(const Event& o) const { return kind == o.kind && bytes == o.bytes; }
};

std::ostream& operator<<(std::ostream& os, const Event& e) {
  os << e.kind << "{";
  for (uint8_t b : e.bytes) os << ' ' << std::hex << int(b) << std::dec;
  return os << " }";
}

class Recorder final : public uhf::ITraceSink {
 public:
  std::vector<Event> events;
  void OnFrame(TraceDirection d, const uint8_t* f, size_t n) override {
    events.push_back({d == TraceDirection::kSent ? 'S' : 'R', Bytes(f, f + n)});
  }
  void OnDiscard(DiscardReason r, const uint8_t* b, size_t n) override {
    static const char kLetters[] = {'n', 'c', 'w', 'p'};
    events.push_back({kLetters[static_cast<int>(r)], Bytes(b, b + n)});
  }
  // Every byte of the given kinds, in order.
  Bytes Joined(const std::string& kinds) const {
    Bytes all;
    for (const Event& e : events) {
      if (kinds.find(e.kind) != std::string::npos) all.insert(all.end(), e.bytes.begin(), e.bytes.end());
    }
    return all;
  }
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

const Bytes kTemp = Response(0x61, {0x00, 0x19, 0x05});
const Bytes kOther = Response(0x01, {0x00});

TEST(TraceEngine, StreamsThroughTheScriptedDevice) {
  Bytes badCrc = kTemp;
  badCrc.back() ^= 0x01;
  struct Case {
    const char* name;
    Bytes stream;
    int32_t result;
    std::vector<Event> want;
  };
  const Case cases[] = {
      {"frame", kTemp, 0, {{'R', kTemp}}},
      {"noise, doubled start", Cat({{0x55, 0xCF}, kTemp}), 0,
       {{'n', {0x55, 0xCF}}, {'R', kTemp}}},
      {"header given up at each step",
       Cat({{0xCF, 0x01, 0xCF, 0x00, 0x01, 0xCF, 0x00, 0x00, 0x62}, kTemp}), 0,
       {{'n', {0xCF, 0x01, 0xCF, 0x00, 0x01, 0xCF, 0x00, 0x00, 0x62}}, {'R', kTemp}}},
      {"bad CRC", badCrc, -232, {{'c', badCrc}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uhf::CUHFRFIDProto proto;
    FakeDevice dev;
    Recorder rec;
    proto.SetTraceSink(&rec);
    proto.AttachDevice(&dev);
    dev.Feed(c.stream);
    int32_t len = 0;
    EXPECT_EQ(proto.ReceiveResponse(dev.kHandle, &len, 100, 0x61), c.result);
    EXPECT_EQ(rec.events, c.want);
  }
}

TEST(TraceEngine, GapsAbandonPartialFramesAndEveryByteIsReportedOnce) {
  uhf::CUHFRFIDProto proto;
  FakeDevice dev;
  Recorder rec;
  proto.SetTraceSink(&rec);
  proto.AttachDevice(&dev);
  // A lone start byte, a doubled one (kept across the gap), a header and a
  // half frame, each cut by a gap; then the frame.
  dev.Feed({0xCF});
  dev.Gap();
  dev.Feed({0x77, 0xCF, 0xCF});
  dev.Gap();
  dev.Feed({0x00, 0x00, 0x61});
  dev.Gap();
  dev.Feed(Bytes(kTemp.begin(), kTemp.begin() + 7));
  dev.Gap();
  dev.Feed(kTemp);
  int32_t len = 0;
  ASSERT_EQ(proto.ReceiveResponse(dev.kHandle, &len, 1000, 0x61), 0);
  // What one burst gives up is one report; a frame begun in one burst and
  // given up after the next is reported when it is given up.
  const std::vector<Event> want = {
      {'n', {0xCF}}, {'n', {0x77, 0xCF}}, {'n', {0xCF, 0x00, 0x00, 0x61}},
      {'n', Bytes(kTemp.begin(), kTemp.begin() + 7)}, {'R', kTemp}};
  EXPECT_EQ(rec.events, want);
}

TEST(TraceEngine, SentFramesIncludingTheXorClosedOne) {
  uhf::CUHFRFIDProto proto;
  FakeDevice dev;
  Recorder rec;
  proto.SetTraceSink(&rec);
  proto.AttachDevice(&dev);
  proto.PrepareCommand(0x61, 0);
  ASSERT_EQ(proto.SendCommand(dev.kHandle), 0);
  proto.PrepareCommand(0x12, 1)[0] = 0x06;
  ASSERT_EQ(proto.SendXorCommand(dev.kHandle), 0);
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0], (Event{'S', {0xCF, 0xFF, 0x00, 0x61, 0x00, 0xA8, 0x5C}}));
  EXPECT_EQ(rec.events[1], (Event{'S', dev.writes[1]}));
  EXPECT_EQ(dev.writes[1].size(), 7u);
  // A frame that did not go out whole is not traced as sent.
  dev.FailWrites(3, -237);
  proto.PrepareCommand(0x61, 0);
  EXPECT_EQ(proto.SendCommand(dev.kHandle), UHF_RFID_ERR_SEND);
  EXPECT_EQ(rec.events.size(), 2u);
  // Off again: nothing more is reported.
  proto.SetTraceSink(nullptr);
  dev.FailWrites(0, 0);
  dev.Feed(kTemp);
  int32_t len = 0;
  EXPECT_EQ(proto.SendAndReceive(dev.kHandle, 100), 0);
  EXPECT_EQ(rec.events.size(), 2u);
  (void)len;
}

// ---- Over the real transports ----

using uhftest::RawPeer;

TEST(TraceTcp, PurgedBytesAreReportedOnceAndTheExchangeIsWhole) {
  RawPeer peer;
  uhf::CUHFRFIDProto proto;
  Recorder rec;
  proto.SetTraceSink(&rec);
  ASSERT_EQ(proto.OpenTcp("127.0.0.1", peer.port(), 1000), 0);
  ASSERT_GE(peer.Accept(), 0);
  const DeviceHandle h = proto.ActiveHandle();
  // Stale bytes waiting before the command are purged by its write.
  const Bytes stale = Cat({{0x11, 0x22}, kTemp});
  peer.Send(stale);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  proto.PrepareCommand(0x61, 0);
  ASSERT_EQ(proto.SendCommand(h), 0);
  peer.Send(Cat({{0x55}, kTemp}));
  int32_t len = 0;
  ASSERT_EQ(proto.ReceiveResponse(h, &len, 1000, 0x61), 0);
  EXPECT_EQ(rec.Joined("p"), stale);
  EXPECT_EQ(rec.Joined("S"), (Bytes{0xCF, 0xFF, 0x00, 0x61, 0x00, 0xA8, 0x5C}));
  EXPECT_EQ(rec.Joined("nw"), Bytes{0x55});
  EXPECT_EQ(rec.Joined("R"), kTemp);
  // The order: purge, sent, skipped, received.
  ASSERT_GE(rec.events.size(), 4u);
  EXPECT_EQ(rec.events.front().kind, 'p');
  EXPECT_EQ(rec.events.back().kind, 'R');
  proto.CloseConnection();
}

// ---- Engines that own their connection ----

TEST(EngineOwnership, CloseAllOnDestroyClosesBothTransportsDefaultClosesNothing) {
  uhfsim::Simulator sim;
  const std::string pty = sim.OpenPty();
  RawPeer peer;
  for (bool closeAll : {true, false}) {
    SCOPED_TRACE(closeAll ? "close all" : "default");
    const size_t before = OpenDescriptors();
    int tcpFd = -1;
    int serialFd = -1;
    {
      uhf::CUHFRFIDProto proto;
      proto.SetCloseAllOnDestroy(closeAll);
      ASSERT_EQ(proto.OpenTcp("127.0.0.1", peer.port(), 1000), 0);
      tcpFd = static_cast<int>(proto.ActiveHandle());
      ASSERT_GE(peer.Accept(), 0);
      ASSERT_EQ(proto.OpenSerialPath(pty.c_str()), 0);
      serialFd = static_cast<int>(proto.ActiveHandle());
      EXPECT_EQ(OpenDescriptors(), before + 3);  // the socket, the port, the accepted end
    }
    if (closeAll) {
      EXPECT_EQ(OpenDescriptors(), before + 1);  // only the peer's end
      uint8_t b;
      EXPECT_EQ(recv(peer.conn(), &b, 1, 0), 0);  // the peer sees the close
    } else {
      EXPECT_EQ(OpenDescriptors(), before + 3);
      close(tcpFd);
      close(serialFd);
    }
    close(peer.conn());
  }
}

TEST(EngineOwnership, OpenSerialPathTalksAndKeepsTheOpenRules) {
  uhfsim::Simulator sim;
  const std::string pty = sim.OpenPty();
  uhf::CUHFRFIDProto proto;
  proto.SetCloseAllOnDestroy(true);
  EXPECT_EQ(proto.OpenSerialPath(nullptr), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(proto.OpenSerialPath(""), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(proto.OpenSerialPath("/dev/nonexistent-tty"), UHF_RFID_ERR_OPEN_PORT);
  EXPECT_EQ(proto.ActiveDevice(), nullptr);
  ASSERT_EQ(proto.OpenSerialPath(pty.c_str()), 0);
  const DeviceHandle h = proto.ActiveHandle();
  uint8_t t1 = 0, t2 = 0;
  EXPECT_EQ(proto.GetTemperature(h, &t1, &t2), 0);
  // Held exclusively: a second engine cannot open it, by path or otherwise.
  uhf::CUHFRFIDProto other;
  EXPECT_EQ(other.OpenSerialPath(pty.c_str()), UHF_RFID_ERR_OPEN_PORT);
  // A regular file is not a terminal.
  char name[] = "/tmp/uhf-not-a-tty-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(other.OpenSerialPath(name), UHF_RFID_ERR_OPEN_PORT);
  unlink(name);
}

}  // namespace
