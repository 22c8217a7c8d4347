// The real transports (loopback TCP and a pseudo-terminal with termios)
// against a hostile reader: floods of frames of another code or of random
// bytes, a stream that was running before the host connected, a trickle, a
// reset and a hang-up.  Each case checks how long the calls take, what they
// return, and that the link recovers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "protocol/frame.h"
#include "raw_peer.h"
#include "sim_fixture.h"
#include "transport/com_port.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Link;
using Bytes = std::vector<uint8_t>;

// A call may last its timeout, plus the documented 200 ms pause of code
// 0x0002, plus this margin.
constexpr uint32_t kMarginMs = 50;

Bytes Frame(uint16_t code, const Bytes& payload) {
  Bytes f{0xCF, 0x00, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code),
          static_cast<uint8_t>(payload.size())};
  for (uint8_t b : payload) f.push_back(b);
  const uint16_t crc = uhf::CalcCrc16(f.data(), uhf::ResponseCrcSpan(payload.size()));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

enum class Flood { kNone, kOtherCode, kRandom, kInventoryUntilStop };

// The hostile reader: one thread that serves one descriptor (an accepted
// socket or a pseudo-terminal's master side).  It answers every command it
// can parse (unless told to stay silent) and between answers floods as told.
// Frames it sends are never cut by an answer.
class HostileReader {
 public:
  explicit HostileReader(int fd) : fd_(fd) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL, 0) | O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~HostileReader() {
    running_ = false;
    thread_.join();
  }
  void SetFlood(Flood f) { flood_ = f; }
  void SetAnswering(bool on) { answering_ = on; }
  bool StopSeen() const { return stopSeen_; }

 private:
  void Run() {
    const Bytes other = Frame(0x00E0, Bytes(20, 0x5A));
    const Bytes report = Frame(0x0001, {0x00, 0x30, 0x00, 0xC8, 0x01, 0x0C, 1, 2, 3, 4, 5, 6, 7,
                                        8, 9, 10, 11, 12});
    std::mt19937 rng(7);
    Bytes in, out;
    size_t outAt = 0;
    while (running_) {
      const Flood flood = flood_;
      const bool flooding = flood != Flood::kNone;
      pollfd p{fd_, static_cast<short>(POLLIN | (flooding || outAt < out.size() ? POLLOUT : 0)),
               0};
      if (poll(&p, 1, 2) < 0) break;
      if (p.revents & POLLIN) {
        uint8_t buf[4096];
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) in.insert(in.end(), buf, buf + n);
      }
      // Parse whole commands; queue the answers.
      Bytes answers;
      size_t at = 0;
      while (in.size() - at >= 7) {
        if (in[at] != 0xCF || in[at + 1] != 0xFF) {
          ++at;
          continue;
        }
        const size_t total = uhf::FrameLength(in[at + 4]);
        if (in.size() - at < total) break;
        const uint16_t code = static_cast<uint16_t>((in[at + 2] << 8) | in[at + 3]);
        if (code == 0x0002) stopSeen_ = true;
        if (answering_) {
          const Bytes reply = code == 0x61     ? Frame(code, {0x00, 0x19, 0x05})
                              : code == 0x0002 ? Frame(code, {0x00, 0x00, 0x00})
                                               : Frame(code, {0x00});
          answers.insert(answers.end(), reply.begin(), reply.end());
        }
        at += total;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
      if (stopSeen_ && flood == Flood::kInventoryUntilStop) flood_ = Flood::kNone;
      if (outAt == out.size()) {
        out.clear();
        outAt = 0;
        if (!answers.empty()) {
          out = answers;
        } else if (flood == Flood::kOtherCode || flood == Flood::kInventoryUntilStop) {
          const Bytes& f = flood == Flood::kOtherCode ? other : report;
          for (int i = 0; i < 2048; ++i) out.insert(out.end(), f.begin(), f.end());
        } else if (flood == Flood::kRandom) {
          out.resize(65536);
          for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
        }
      } else if (!answers.empty()) {
        out.insert(out.end(), answers.begin(), answers.end());
      }
      while (outAt < out.size()) {
        const ssize_t n = write(fd_, out.data() + outAt, out.size() - outAt);
        if (n <= 0) break;
        outAt += static_cast<size_t>(n);
      }
    }
  }

  int fd_;
  std::atomic<bool> running_{true};
  std::atomic<Flood> flood_{Flood::kNone};
  std::atomic<bool> answering_{true};
  std::atomic<bool> stopSeen_{false};
  std::thread thread_;
};

// The far end of one link: a listening socket, or a pseudo-terminal whose
// slave side "COM1" resolves to.
class FarEnd {
 public:
  explicit FarEnd(Link link) : link_(link) {
    if (link == Link::kTcp) {
      listen_ = uhftest::ListenLoopback(&port_);
    } else {
      peer_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      grantpt(peer_);
      unlockpt(peer_);
      char name[128];
      ptsname_r(peer_, name, sizeof name);
      uhftest::PtyPath() = name;
      uhf::SetComPathResolver(&uhftest::ResolveToPty);
    }
  }
  ~FarEnd() {
    reader_.reset();
    if (peer_ >= 0) close(peer_);
    if (listen_ >= 0) close(listen_);
    uhf::SetComPathResolver(nullptr);
  }
  // Opens the library's side; on TCP accepts it.  The reader starts with
  // the given flood.
  int32_t Open(DeviceHandle* h, Flood flood = Flood::kNone) {
    if (link_ == Link::kPty) {
      if (!reader_) StartReader(flood);
      return UHF_RFID_GRL_OpenDevice(h, "COM1");
    }
    const int32_t r = UHF_RFID_GRL_OpenNetConnection(h, "127.0.0.1", port_, 1000);
    if (r != 0) return r;
    reader_.reset();
    if (peer_ >= 0) close(peer_);
    peer_ = accept(listen_, nullptr, nullptr);
    StartReader(flood);
    return 0;
  }
  HostileReader& reader() { return *reader_; }
  // Drops the link from the far side: a reset (TCP only) or a close.
  void Drop(bool reset) {
    reader_.reset();
    if (reset) {
      linger l{1, 0};
      setsockopt(peer_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    close(peer_);
    peer_ = -1;
  }
  int peer() const { return peer_; }

 private:
  void StartReader(Flood flood) {
    reader_ = std::make_unique<HostileReader>(peer_);
    reader_->SetFlood(flood);
  }
  Link link_;
  int listen_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
  std::unique_ptr<HostileReader> reader_;
};

// One export call with its time bound.
struct Call {
  const char* name;
  uint32_t boundMs;  // timeout + pause
  std::function<int32_t(DeviceHandle)> run;
};

std::vector<Call> FamilyCalls() {
  return {
      {"GRL_GetTemperature", 2000,
       [](DeviceHandle h) {
         uint8_t a, b;
         return UHF_RFID_GRL_GetTemperature(h, &a, &b);
       }},
      {"GRL_GetDeviceSta", 200 + 800,
       [](DeviceHandle h) {
         uint16_t s;
         return UHF_RFID_GRL_GetDeviceSta(h, &s);
       }},
      {"ISO_InventoryStop", 200 + 500, [](DeviceHandle h) { return UHF_RFID_ISO_InventoryStop(h, 500); }},
      {"GB_InventoryStop", 200 + 500, [](DeviceHandle h) { return UHF_RFID_GB_InventoryStop(h, 500); }},
      {"CP_Init", 1500, [](DeviceHandle h) { return UHF_RFID_CP_Init(h); }},
      {"TEST_SetLogLen", 800, [](DeviceHandle h) { return UHF_RFID_TEST_SetLogLen(h, 16); }},
      {"ISO_GetTagUii", 300,
       [](DeviceHandle h) {
         UHF_RFID_TagUii r;
         return UHF_RFID_ISO_GetTagUii(h, &r, 300);
       }},
      {"GB_GetTagUii", 300,
       [](DeviceHandle h) {
         UHF_RFID_TagUii r;
         return UHF_RFID_GB_GetTagUii(h, &r, 300);
       }},
  };
}

// Runs c and checks its time; returns its result.
int32_t Timed(const Call& c, DeviceHandle h, uint32_t* worstOverrun) {
  const uint32_t start = uhf::TickMs();
  const int32_t r = c.run(h);
  const uint32_t took = uhf::TickMs() - start;
  EXPECT_LE(took, c.boundMs + kMarginMs) << c.name << " took " << took << " ms";
  if (took > c.boundMs && took - c.boundMs > *worstOverrun) *worstOverrun = took - c.boundMs;
  return r;
}

class Hostile : public testing::TestWithParam<Link> {
 protected:
  void TearDown() override {
    if (h_ != UHF_RFID_INVALID_HANDLE) UHF_RFID_GRL_CloseDevice(h_);
  }
  // The link works: a temperature read is answered.
  void ExpectRecovered() {
    uint8_t a = 0, b = 0;
    EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h_, &a, &b), 0);
    EXPECT_EQ(a, 0x19);
  }
  DeviceHandle h_ = UHF_RFID_INVALID_HANDLE;
  uint32_t worst_ = 0;
};

TEST_P(Hostile, FloodOfFramesOfAnotherCode) {
  FarEnd end(GetParam());
  ASSERT_EQ(end.Open(&h_, Flood::kOtherCode), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the flood fill the buffers
  for (const Call& c : FamilyCalls()) {
    const int32_t r = Timed(c, h_, &worst_);
    // Commands are answered in the flood; fetchers find no report of theirs.
    const bool fetcher = std::strstr(c.name, "GetTagUii") != nullptr;
    // Code 0x0002 waits 200 ms after its write, while the flood fills the
    // socket's whole buffer in front of the answer: whether the engine reads
    // through it before the deadline depends on the machine (a sanitizer
    // build may not).  Its time is bounded all the same.
    const bool paused = std::strstr(c.name, "InventoryStop") != nullptr ||
                        std::strstr(c.name, "GetDeviceSta") != nullptr;
    if (paused) {
      EXPECT_TRUE(r == 0 || r == -238) << c.name << " " << r;
    } else {
      EXPECT_EQ(r, fetcher ? -238 : 0) << c.name;
    }
  }
  end.reader().SetFlood(Flood::kNone);
  ExpectRecovered();
  std::printf("[ figures  ] %s flood of other frames: worst overrun %u ms\n",
              GetParam() == Link::kTcp ? "TCP" : "pty", worst_);
}

TEST_P(Hostile, FloodOfRandomBytes) {
  FarEnd end(GetParam());
  ASSERT_EQ(end.Open(&h_, Flood::kRandom), 0);
  end.reader().SetAnswering(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const Call& c : FamilyCalls()) {
    if (std::strcmp(c.name, "GRL_GetTemperature") == 0) continue;  // GRL: GetDeviceSta
    const int32_t r = Timed(c, h_, &worst_);
    // Random bytes may hold a frame by chance, or one with a bad CRC.
    EXPECT_TRUE(r == -238 || r == -232 || r == 0) << c.name << " " << r;
  }
  end.reader().SetFlood(Flood::kNone);
  end.reader().SetAnswering(true);
  ExpectRecovered();
  std::printf("[ figures  ] %s flood of random bytes: worst overrun %u ms\n",
              GetParam() == Link::kTcp ? "TCP" : "pty", worst_);
}

TEST_P(Hostile, InventoryStillStreamingWhenTheHostConnects) {
  FarEnd end(GetParam());
  // The reader streams reports from before the open on.
  ASSERT_EQ(end.Open(&h_, Flood::kInventoryUntilStop), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Call stop{"ISO_InventoryStop", 200 + 1000,
                  [](DeviceHandle h) { return UHF_RFID_ISO_InventoryStop(h, 1000); }};
  EXPECT_EQ(Timed(stop, h_, &worst_), 0);
  EXPECT_TRUE(end.reader().StopSeen());
  // The stream has ended: what was in flight went with the stop's reply.
  UHF_RFID_TagUii r;
  EXPECT_EQ(UHF_RFID_ISO_GetTagUii(h_, &r, 300), UHF_RFID_ERR_TIMEOUT);
  ExpectRecovered();
}

TEST_P(Hostile, TrickleOfAReplyAndOfNoise) {
  FarEnd end(GetParam());
  ASSERT_EQ(end.Open(&h_), 0);
  end.reader().SetAnswering(false);
  // One byte every 40 ms: a whole reply arrives within the timeout, and a
  // trickle of noise ends the call at its deadline.
  const Bytes reply = Frame(0x61, {0x00, 0x19, 0x05});
  std::atomic<bool> noise{false};
  std::thread trickler([&] {
    for (size_t i = 0; i < reply.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      (void)!write(end.peer(), &reply[i], 1);
    }
    for (int i = 0; i < 40 && noise; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      const uint8_t b = 0x55;
      (void)!write(end.peer(), &b, 1);
    }
  });
  const Call temp = FamilyCalls()[0];
  EXPECT_EQ(Timed(temp, h_, &worst_), 0);
  trickler.join();
  noise = true;
  std::thread noiser([&] {
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      const uint8_t b = 0x55;
      (void)!write(end.peer(), &b, 1);
    }
  });
  const Call fetch = FamilyCalls()[6];
  EXPECT_EQ(Timed(fetch, h_, &worst_), UHF_RFID_ERR_TIMEOUT);
  noiser.join();
  end.reader().SetAnswering(true);
  ExpectRecovered();
}

TEST_P(Hostile, ResetOrHangUpFailsAtOnceAndAReopenRecovers) {
  for (bool reset : {true, false}) {
    if (reset && GetParam() == Link::kPty) continue;  // a line can only hang up
    SCOPED_TRACE(reset ? "reset" : "hang-up");
    FarEnd end(GetParam());
    ASSERT_EQ(end.Open(&h_), 0);
    ExpectRecovered();
    end.Drop(reset);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    UHF_RFID_TagUii r;
    const uint32_t start = uhf::TickMs();
    const int32_t got = UHF_RFID_ISO_GetTagUii(h_, &r, 2000);
    EXPECT_LT(uhf::TickMs() - start, 200u);
    EXPECT_EQ(got, reset ? -233 : -236);
    EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h_), 0);
    h_ = UHF_RFID_INVALID_HANDLE;
    if (GetParam() == Link::kTcp) {
      ASSERT_EQ(end.Open(&h_), 0);
      ExpectRecovered();
      EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h_), 0);
      h_ = UHF_RFID_INVALID_HANDLE;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Links, Hostile, testing::Values(Link::kTcp, Link::kPty),
                         uhftest::LinkName);

}  // namespace
