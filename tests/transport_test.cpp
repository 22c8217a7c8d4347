// The two transports against real peers: loopback TCP sockets and a
// pseudo-terminal with termios, through the open exports.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "open_descriptors.h"
#include "protocol/uhf_rfid_proto.h"
#include "raw_peer.h"
#include "sim_fixture.h"
#include "transport/com_port.h"
#include "transport/tcp_client.h"

namespace {

using uhftest::Link;
using uhftest::SimConnection;

uint32_t ElapsedSince(uint32_t start) { return uhf::TickMs() - start; }

using uhftest::RawPeer;
using uhftest::FreePort;
using uhftest::OpenDescriptors;

// A port with nothing listening: bind, read the port, close.
TEST(Tcp, RefusedConnectionFailsTheOpen) {
  DeviceHandle h = 5;
  EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", FreePort(), 1000), UHF_RFID_ERR_TRANSPORT);
  EXPECT_EQ(h, 5u);
  EXPECT_EQ(uhf::Proto().ActiveDevice(), nullptr);
}

TEST(Tcp, MalformedAddressFailsAtOnce) {
  DeviceHandle h = 5;
  for (const char* a : {"not-an-address", "256.1.1.1", "1.2.3", "", "255.255.255.255x"}) {
    const uint32_t start = uhf::TickMs();
    EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, a, 4000, 3000), UHF_RFID_ERR_TRANSPORT) << a;
    EXPECT_LT(ElapsedSince(start), 100u) << a;
  }
}

TEST(Tcp, OpenCloseReopenAndSecondOpenToTheSameReaderKeepsTheConnection) {
  SimConnection c(Link::kTcp);
  ASSERT_EQ(c.Open(), 0);
  const DeviceHandle first = c.handle();
  DeviceHandle again = 0;
  // A second open to the same reader returns the same connection; a failed
  // open to another leaves it as it was.
  EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(&again, "127.0.0.1", c.port(), 100), 0);
  EXPECT_EQ(again, first);
  again = 7;
  EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(&again, "127.0.0.1", FreePort(), 1000), UHF_RFID_ERR_TRANSPORT);
  EXPECT_EQ(again, 7u);
  uint8_t t1, t2;
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(first, &t1, &t2), 0);
  c.Close();
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(first, &t1, &t2), UHF_RFID_ERR_HANDLE);
  ASSERT_EQ(c.Open(), 0);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(c.handle(), &t1, &t2), 0);
  EXPECT_EQ(c.sim().Connections(), 2u);
}

TEST(Tcp, SilentReaderHonoursTheCallersTimeout) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_GE(peer.Accept(), 0);
  int32_t len = 0;
  const uint32_t start = uhf::TickMs();
  EXPECT_EQ(uhf::Proto().ReceiveResponse(h, &len, 100, 0x61), UHF_RFID_ERR_TIMEOUT);
  const uint32_t took = ElapsedSince(start);
  EXPECT_GE(took, 100u);
  EXPECT_LT(took, 400u);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

TEST(Tcp, PeerCloseGivesReceiveErrorAndNoSignal) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_GE(peer.Accept(), 0);
  close(peer.conn());
  uhf::IDevice* dev = uhf::Proto().ActiveDevice();
  uint8_t b = 0;
  int32_t err = 0;
  EXPECT_EQ(dev->ReadByte(h, &b, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_RECEIVE);
  // Writing to the dead connection must fail with a code, not SIGPIPE.
  const uint8_t frame[7] = {0xCF, 0xFF, 0, 0x61, 0, 0xA8, 0x5C};
  int32_t result = 0;
  for (int i = 0; i < 5 && result == 0; ++i) {
    dev->Write(h, frame, 7, &result);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(result == -233 || result == -253 || result == -234) << result;
  dev->PurgeInput();  // returns, does not spin on the closed connection
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

TEST(Tcp, PurgeDiscardsWaitingBytesAndCancelStopsWrites) {
  RawPeer peer;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", peer.port(), 1000), 0);
  ASSERT_GE(peer.Accept(), 0);
  const uint8_t junk[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(send(peer.conn(), junk, 10, 0), 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  uhf::IDevice* dev = uhf::Proto().ActiveDevice();
  uint8_t b = 0;
  int32_t err = 0;
  ASSERT_EQ(dev->ReadByte(h, &b, &err), 1u);  // one read, the rest buffered
  EXPECT_EQ(b, 1);
  dev->PurgeInput();
  EXPECT_EQ(dev->ReadByte(h, &b, &err, 50), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(dev->Cancel(), 0);
  const uint8_t frame[7] = {0xCF, 0xFF, 0, 0x61, 0, 0xA8, 0x5C};
  EXPECT_EQ(dev->Write(h, frame, 7, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TRANSPORT);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

TEST(Tcp, ClientWithoutSocket) {
  uhf::CTcpClient client;
  EXPECT_EQ(client.Cancel(), UHF_RFID_ERR_HANDLE);
  client.Close();
  client.Close();
  EXPECT_EQ(client.GetHandle(), 0xFFFFFFFFu);
  uint8_t b;
  int32_t err = 0;
  EXPECT_EQ(client.ReadByte(0, &b, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_HANDLE);
}

// ---- Serial port on a pseudo-terminal ----

TEST(Serial, OpensRawAt115200With8N2AndExclusively) {
  SimConnection c(Link::kPty);
  ASSERT_EQ(c.Open(), 0);
  termios tio{};
  ASSERT_EQ(tcgetattr(static_cast<int>(c.handle()), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B115200);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(tio.c_cflag & CSTOPB);
  EXPECT_FALSE(tio.c_cflag & PARENB);
  EXPECT_FALSE(tio.c_cflag & CRTSCTS);
  EXPECT_FALSE(tio.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(tio.c_iflag & (IXON | IXOFF));
  // A second open of the held port fails and the first handle keeps working.
  DeviceHandle second = 77;
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&second, "COM1"), UHF_RFID_ERR_OPEN_PORT);
  EXPECT_EQ(second, 77u);
  uint8_t t1, t2;
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(c.handle(), &t1, &t2), 0);
  // Another process is kept out as well (advisory lock, root included).
  const int fd = open(uhftest::PtyPath().c_str(), O_RDWR | O_NOCTTY);
  if (fd >= 0) {
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
  }
}

TEST(Serial, ReopenAfterCloseAndMissingPorts) {
  SimConnection c(Link::kPty);
  ASSERT_EQ(c.Open(), 0);
  c.Close();
  ASSERT_EQ(c.Open(), 0);
  uint8_t t1, t2;
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(c.handle(), &t1, &t2), 0);
  DeviceHandle h = 0;
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM2"), UHF_RFID_ERR_OPEN_PORT);  // no mapping in this test
  uhf::SetComPathResolver(nullptr);
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM97"), UHF_RFID_ERR_OPEN_PORT);  // beyond the mapping
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM64"), UHF_RFID_ERR_OPEN_PORT);  // /dev/ttyUSB31: absent
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(c.handle(), &t1, &t2), 0);
}

// COM1 and COM2 on two pseudo-terminals of one simulator.
std::string g_ptys[2];
bool ResolveTwo(unsigned number, char* path, size_t capacity) {
  if (number < 1 || number > 2 || g_ptys[number - 1].size() + 1 > capacity) return false;
  std::memcpy(path, g_ptys[number - 1].c_str(), g_ptys[number - 1].size() + 1);
  return true;
}

TEST(Serial, OpeningAnotherPortReleasesTheFirst) {
  uhfsim::Simulator sim;
  g_ptys[0] = sim.OpenPty();
  g_ptys[1] = sim.OpenPty();
  uhf::SetComPathResolver(&ResolveTwo);
  DeviceHandle first = 0, second = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&first, "COM1"), 0);
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&second, "COM2"), 0);
  uint8_t t1, t2;
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(second, &t1, &t2), 0);
  // The first port is no longer held: another opener can lock it.
  const int fd = open(g_ptys[0].c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  close(fd);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(second), 0);
  uhf::SetComPathResolver(nullptr);
}

TEST(Serial, DefaultMapping) {
  struct Case { unsigned n; const char* path; };
  for (const Case& c : {Case{1, "/dev/ttyS0"}, Case{32, "/dev/ttyS31"}, Case{33, "/dev/ttyUSB0"},
                        Case{64, "/dev/ttyUSB31"}, Case{65, "/dev/ttyACM0"},
                        Case{96, "/dev/ttyACM31"}}) {
    char path[64];
    ASSERT_TRUE(uhf::DefaultComPath(c.n, path, sizeof path));
    EXPECT_STREQ(path, c.path);
  }
  char path[64];
  EXPECT_FALSE(uhf::DefaultComPath(0, path, sizeof path));
  EXPECT_FALSE(uhf::DefaultComPath(97, path, sizeof path));
}

TEST(Serial, IdleReadWaitsAbout50msAndWritePurgesLateInput) {
  SimConnection c(Link::kPty);
  ASSERT_EQ(c.Open(), 0);
  uhf::IDevice* dev = uhf::Proto().ActiveDevice();
  uint8_t b = 0;
  int32_t err = 0;
  const uint32_t start = uhf::TickMs();
  EXPECT_EQ(dev->ReadByte(c.handle(), &b, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TIMEOUT);
  EXPECT_GE(ElapsedSince(start), 45u);
  EXPECT_LT(ElapsedSince(start), 300u);
  // A late reply left unread is discarded by the next write.
  c.sim().ScriptNext(0x61, {uhfsim::Reply(0x61, 0, {0x01, 0x02})});
  c.sim().ScriptNext(0x61, {uhfsim::Reply(0x61, 0, {0x03, 0x04})});
  uhf::Proto().PrepareCommand(0x61, 0);
  ASSERT_EQ(uhf::Proto().SendCommand(c.handle()), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  uint8_t t1 = 0, t2 = 0;
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(c.handle(), &t1, &t2), 0);
  EXPECT_EQ(t1, 0x03);
  EXPECT_EQ(t2, 0x04);
  const uint8_t frame[7] = {0xCF, 0xFF, 0, 0x61, 0, 0xA8, 0x5C};
  EXPECT_EQ(dev->Write(c.handle(), frame, 7, &err), 7u);
  EXPECT_EQ(err, 0);
}

TEST(Serial, ClosedPort) {
  uhf::CComPort port;
  EXPECT_EQ(port.Cancel(), UHF_RFID_ERR_HANDLE);
  port.Close();
  port.Close();
  EXPECT_EQ(port.GetHandle(), 0xFFFFFFFFu);
  uint8_t b;
  int32_t err = 0;
  EXPECT_EQ(port.ReadByte(UHF_RFID_INVALID_HANDLE, &b, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(port.Write(UHF_RFID_INVALID_HANDLE, &b, 1, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_HANDLE);
}

}  // namespace

namespace {

// A pseudo-terminal pair of the test's own, so that the test can hang the
// line up by closing the master side, as an unplugged USB adapter would.
class OwnPty {
 public:
  OwnPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      char name[128];
      if (ptsname_r(master_, name, sizeof name) == 0) uhftest::PtyPath() = name;
    }
    uhf::SetComPathResolver(&uhftest::ResolveToPty);
  }
  ~OwnPty() {
    HangUp();
    uhf::SetComPathResolver(nullptr);
  }
  void HangUp() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  int master() const { return master_; }

 private:
  int master_ = -1;
};

TEST(Serial, HangUpIsAReceiveFailureAtOnce) {
  OwnPty pty;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM1"), 0);
  // The line works: a reply written by the far end is received.
  const uint8_t reply[] = {0xCF, 0x00, 0x00, 0x61, 0x03, 0x00, 0x19, 0x05, 0xCC, 0x1B};
  ASSERT_EQ(write(pty.master(), reply, sizeof reply), static_cast<ssize_t>(sizeof reply));
  int32_t len = 0;
  ASSERT_EQ(uhf::Proto().ReceiveResponse(h, &len, 1000, 0x61), 0);
  pty.HangUp();
  // Each call fails with the receive code well before its timeout, however
  // often it is repeated: no per-read wait is taken for the hang-up.
  for (int i = 0; i < 3; ++i) {
    const uint32_t start = uhf::TickMs();
    EXPECT_EQ(uhf::Proto().ReceiveResponse(h, &len, 2000, 0x61), UHF_RFID_ERR_RECEIVE);
    EXPECT_LT(ElapsedSince(start), 200u);
  }
  uint8_t t1, t2;
  const int32_t r = UHF_RFID_GRL_GetTemperature(h, &t1, &t2);
  EXPECT_TRUE(r == -236 || r == -237) << r;
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

// ---- Waits and writes of the serial port on a line of the test's own ----

// A call may end this much after its deadline (the same margin as the
// hostile-peer tests).
constexpr uint32_t kMarginMs = 50;

// The far end reads everything the library wrote, so that the next send
// has room, then writes bytes.
void DrainAndWrite(int master, const uint8_t* bytes, size_t n) {
  fcntl(master, F_SETFL, fcntl(master, F_GETFL, 0) | O_NONBLOCK);
  uint8_t sink[4096];
  while (read(master, sink, sizeof sink) > 0) {
  }
  ASSERT_EQ(write(master, bytes, n), static_cast<ssize_t>(n));
}

const uint8_t kTemperatureReply[] = {0xCF, 0x00, 0x00, 0x61, 0x03, 0x00, 0x19, 0x05, 0xCC, 0x1B};

// A far end that never reads: the line's buffers fill, and then a write
// gives up at its bound with the part that went out.  A write that blocked
// would hold the caller until the line is hung up, which the watchdog
// below does.
TEST(Serial, WritesToAPeerThatNeverReadsEndWithinTheirBound) {
  OwnPty pty;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM1"), 0);
  uhf::IDevice* dev = uhf::Proto().ActiveDevice();
  struct Outcome {
    bool shortWrite = false;
    int32_t err = 0;
    uint32_t longest = 0;    // the longest call
    uint32_t shortTook = 0;  // the call that came back short
  };
  auto writes = std::async(std::launch::async, [&] {
    Outcome o;
    const std::vector<uint8_t> frame(262, 0x55);
    for (int i = 0; i < 10000 && !o.shortWrite; ++i) {
      int32_t err = 0;
      const uint32_t start = uhf::TickMs();
      const uint32_t n = dev->Write(h, frame.data(), static_cast<uint32_t>(frame.size()), &err);
      const uint32_t took = ElapsedSince(start);
      o.longest = std::max(o.longest, took);
      if (n < frame.size()) {
        o.shortWrite = true;
        o.err = err;
        o.shortTook = took;
      }
    }
    return o;
  });
  if (writes.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "a write to the stalled line did not return";
    pty.HangUp();  // fails the blocked write, so that the thread ends
    writes.wait();
    return;
  }
  const Outcome o = writes.get();
  ASSERT_TRUE(o.shortWrite);
  EXPECT_EQ(o.err, UHF_RFID_ERR_SEND);
  EXPECT_GE(o.shortTook + 1, uhf::kComWriteTimeoutMs);  // it waited out its bound ...
  EXPECT_LE(o.longest, uhf::kComWriteTimeoutMs + kMarginMs);  // ... and no call more
  // Once the far end reads again, the line works.
  DrainAndWrite(pty.master(), kTemperatureReply, sizeof kTemperatureReply);
  int32_t len = 0;
  EXPECT_EQ(uhf::Proto().ReceiveResponse(h, &len, 1000, 0x61), 0);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

// The line hangs up while the library waits for the reply to a command it
// has sent: the wait ends with the receive code at once, not at its
// timeout.
TEST(Serial, HangUpWhileWaitingForTheReplyIsAReceiveFailureAtOnce) {
  OwnPty pty;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM1"), 0);
  uhf::Proto().PrepareCommand(0x61, 0);
  ASSERT_EQ(uhf::Proto().SendCommand(h), 0);
  constexpr uint32_t kHangUpAfterMs = 40;
  std::thread hangUp([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(kHangUpAfterMs));
    pty.HangUp();
  });
  int32_t len = 0;
  const uint32_t start = uhf::TickMs();
  EXPECT_EQ(uhf::Proto().ReceiveResponse(h, &len, 2000, 0x61), UHF_RFID_ERR_RECEIVE);
  EXPECT_LT(ElapsedSince(start), kHangUpAfterMs + 150);
  hangUp.join();
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

// A line that stays silent: every call ends at its own deadline, also when
// that is shorter than the per-read wait or not a multiple of it.
TEST(Serial, SilentLineEndsEachCallAtItsDeadline) {
  OwnPty pty;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM1"), 0);
  for (uint32_t timeout : {1u, 20u, 60u, 99u, 100u, 129u, 130u, 131u, 180u, 250u, 420u}) {
    SCOPED_TRACE(timeout);
    int32_t len = 0;
    const uint32_t start = uhf::TickMs();
    EXPECT_EQ(uhf::Proto().ReceiveResponse(h, &len, static_cast<int32_t>(timeout), 0x61), UHF_RFID_ERR_TIMEOUT);
    const uint32_t took = ElapsedSince(start);
    EXPECT_GE(took, timeout);
    EXPECT_LE(took, timeout + kMarginMs);
  }
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

// Replies that begin before, at and after the moments a wait ends and the
// next begins, some cut in two with a gap shorter than the per-read wait
// across such a moment: each is read whole, none is lost or abandoned.
TEST(Serial, RepliesAcrossTheWaitsArriveWhole) {
  SimConnection c(Link::kPty);
  ASSERT_EQ(c.Open(), 0);
  struct Row {
    uint32_t delayMs;  // from the command to the reply's first bytes
    size_t cut;        // bytes sent before the gap (0: none)
    uint32_t gapMs;
  };
  const Row rows[] = {
      {0, 0, 0},    {0, 3, 30},   {60, 0, 0},   {85, 3, 30},  {95, 6, 20},  {100, 0, 0},
      {100, 1, 40}, {104, 0, 0},  {108, 5, 10}, {115, 0, 0},  {190, 6, 30}, {205, 0, 0},
      {300, 2, 45},
  };
  uint8_t value = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.delayMs << " ms, cut " << row.cut << ", gap "
                                    << row.gapMs << " ms");
    const uhfsim::Bytes reply = uhfsim::EncodeResponse(0x61, 0, {value, 0x42});
    uhfsim::Script script{uhfsim::Delay(row.delayMs)};
    if (row.cut == 0) {
      script.push_back(uhfsim::SendBytes(reply));
    } else {
      script.push_back(uhfsim::SendBytes(uhfsim::Bytes(reply.begin(), reply.begin() + row.cut)));
      script.push_back(uhfsim::Delay(row.gapMs));
      script.push_back(uhfsim::SendBytes(uhfsim::Bytes(reply.begin() + row.cut, reply.end())));
    }
    c.sim().ScriptNext(0x61, script);
    uint8_t t1 = 0, t2 = 0;
    ASSERT_EQ(UHF_RFID_GRL_GetTemperature(c.handle(), &t1, &t2), 0);
    EXPECT_EQ(t1, value);
    EXPECT_EQ(t2, 0x42);
    ++value;
  }
}

// Signals that interrupt the wait, whether their handler asks for the
// call to be restarted or not: a reply still arrives, and a silent line
// still ends the call at its deadline, neither sooner nor (because a
// restarted wait starts its timer again) later.
std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1); }

TEST(Serial, SignalsThatInterruptTheWaitChangeNoResult) {
  OwnPty pty;
  DeviceHandle h = 0;
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM1"), 0);
  struct sigaction count {};
  struct sigaction before {};
  count.sa_handler = &CountSignal;
  sigemptyset(&count.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &count, &before), 0);
  const pthread_t caller = pthread_self();
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    while (!done) {
      pthread_kill(caller, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  const struct {
    int flags;
    bool answered;
  } cases[] = {{0, false}, {0, true}, {SA_RESTART, false}, {SA_RESTART, true}};
  for (const auto& c : cases) {
    const bool answered = c.answered;
    SCOPED_TRACE(testing::Message() << (c.flags ? "SA_RESTART, " : "no SA_RESTART, ")
                                    << (answered ? "a reply after 150 ms" : "silence"));
    count.sa_flags = c.flags;
    ASSERT_EQ(sigaction(SIGUSR1, &count, nullptr), 0);
    g_signals = 0;
    std::thread far;
    if (answered) {
      far = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        (void)!write(pty.master(), kTemperatureReply, sizeof kTemperatureReply);
      });
    }
    int32_t len = 0;
    const uint32_t start = uhf::TickMs();
    const int32_t r = uhf::Proto().ReceiveResponse(h, &len, 300, 0x61);
    const uint32_t took = ElapsedSince(start);
    if (far.joinable()) far.join();
    EXPECT_GT(g_signals.load(), 5);  // the wait was interrupted, often
    if (answered) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(len, static_cast<int32_t>(sizeof kTemperatureReply));
    } else {
      EXPECT_EQ(r, UHF_RFID_ERR_TIMEOUT);
      EXPECT_GE(took, 300u);
      EXPECT_LE(took, 300u + kMarginMs);
    }
  }
  done = true;
  signaller.join();
  sigaction(SIGUSR1, &before, nullptr);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
}

}  // namespace

namespace {

// True when another opener can lock the serial device: the library let it go.
bool SerialReleased() {
  const int fd = open(uhftest::PtyPath().c_str(), O_RDWR | O_NOCTTY);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return locked;
}

// True when the peer's end reads end-of-stream: the library closed it.
bool PeerSeesClose(int conn) {
  pollfd p{conn, POLLIN, 0};
  uint8_t b;
  return poll(&p, 1, 500) == 1 && recv(conn, &b, 1, MSG_DONTWAIT) == 0;
}

// What a second open does while connected.  Every row ends with no
// descriptor of the library left open and the serial port free to open.
TEST(OpenWhileConnected, EachRowKeepsOrClosesWhatItShould) {
  enum Call { kTcpA, kTcpB, kSerial };
  struct Row {
    const char* name;
    bool serialActiveFirst;  // TCP to A, then the serial port opened
    Call call;
    bool handleIsA;   // the open returns A's old handle
    bool aConnected;  // A still connected afterwards
    bool serialOpen;  // the serial port still held afterwards
  };
  const Row rows[] = {
      {"TCP to A, open TCP to A", false, kTcpA, true, true, false},
      {"TCP to A, open TCP to B", false, kTcpB, false, false, false},
      {"TCP to A, open serial", false, kSerial, false, true, true},
      {"serial active and A connected, open TCP to A", true, kTcpA, true, true, false},
      {"serial active and A connected, open TCP to B", true, kTcpB, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OwnPty pty;
    RawPeer a, b;
    const size_t base = OpenDescriptors();
    DeviceHandle hA = 0, hSerial = 0, h = 0;
    ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&hA, "127.0.0.1", a.port(), 1000), 0);
    ASSERT_GE(a.AcceptWithin(1000), 0);
    if (row.serialActiveFirst) {
      ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&hSerial, "COM1"), 0);
    }
    size_t accepted = 1;
    switch (row.call) {
      case kTcpA:
        ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", a.port(), 1000), 0);
        break;
      case kTcpB:
        ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", b.port(), 1000), 0);
        ASSERT_GE(b.AcceptWithin(1000), 0);
        accepted = 2;
        break;
      case kSerial:
        ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&h, "COM1"), 0);
        break;
    }
    EXPECT_EQ(h == hA, row.handleIsA);
    EXPECT_EQ(!PeerSeesClose(a.conn()), row.aConnected);
    EXPECT_EQ(!SerialReleased(), row.serialOpen);
    const size_t held = (row.aConnected ? 1 : 0) + (row.call == kTcpB ? 1 : 0) +
                        (row.serialOpen ? 1 : 0);
    EXPECT_EQ(OpenDescriptors(), base + accepted + held);
    // The new handle reaches the peer it names; every other handle fails.
    uint8_t t1, t2;
    if (row.call != kSerial) {
      EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h, &t1, &t2), UHF_RFID_ERR_TIMEOUT);  // the peer stays silent
      char got[7];
      const int conn = row.call == kTcpA ? a.conn() : b.conn();
      EXPECT_EQ(recv(conn, got, sizeof got, MSG_DONTWAIT), 7);
    }
    if (h != hA) {
      EXPECT_EQ(UHF_RFID_GRL_GetTemperature(hA, &t1, &t2), UHF_RFID_ERR_HANDLE);
    }
    if (row.serialActiveFirst) {
      EXPECT_EQ(UHF_RFID_GRL_GetTemperature(hSerial, &t1, &t2), UHF_RFID_ERR_HANDLE);
    }
    // Close everything: what stays connected is reached by opening it again.
    EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
    if (row.call == kSerial) {
      DeviceHandle back = 0;
      ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&back, "127.0.0.1", a.port(), 1000), 0);
      EXPECT_EQ(back, hA);
      EXPECT_EQ(UHF_RFID_GRL_CloseDevice(back), 0);
    }
    EXPECT_EQ(OpenDescriptors(), base + accepted);
    EXPECT_TRUE(SerialReleased());
    DeviceHandle again = 0;
    ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&again, "COM1"), 0);
    EXPECT_EQ(UHF_RFID_GRL_CloseDevice(again), 0);
  }
}

}  // namespace

namespace {

// The number each open asked the resolver for (0: not asked).
unsigned g_asked = 0;
bool RecordNumber(unsigned number, char*, size_t) {
  g_asked = number;
  return false;  // no device: the open fails with -254 after the number is read
}

TEST(Serial, PortNamesAreReadExactly) {
  struct Case {
    std::string name;
    int32_t result;
    unsigned asked;  // the port number the name stands for, 0 when none
  };
  const Case cases[] = {
      {"COM1", -254, 1},
      {"COM96", -254, 96},
      {"COM4294967295", -254, 4294967295u},  // the largest number there is
      {"COM4294967296", -254, 0},            // 2^32: not truncated to COM0 ...
      {"COM4294967297", -254, 0},            // ... nor to COM1
      {"COM18446744073709551617", -254, 0},  // 2^64 + 1
      {"COM" + std::string(120, '9'), -254, 0},
      {"COM01", -254, 0},  // a leading zero is another name, not COM1
      {"COM0001", -254, 0},
      {"COM3x", -254, 0},  // nothing may follow the digits
      {"COM3 ", -254, 0},
      {"COM", -255, 0},
      {"COM0", -255, 0},
      {"COM00", -255, 0},
      {"COM-1", -255, 0},
      {"COM+1", -255, 0},
      {"com3", -255, 0},
      {"LPT1", -255, 0},
      {"COM" + std::string(121, '1'), -255, 0},  // longer than 123 characters
  };
  uhf::SetComPathResolver(&RecordNumber);
  for (const Case& c : cases) {
    g_asked = 0;
    DeviceHandle h = 77;
    EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&h, c.name.c_str()), c.result) << c.name;
    EXPECT_EQ(g_asked, c.asked) << c.name;
    EXPECT_EQ(h, 77u) << c.name;
  }
  uhf::SetComPathResolver(nullptr);
  EXPECT_EQ(uhf::Proto().ActiveDevice(), nullptr);
}

}  // namespace
