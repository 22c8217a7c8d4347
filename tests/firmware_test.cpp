// Firmware update: the framed sub-command, the wait for "C", block
// sending with NAK resends, report collection with its XOR-check
// acknowledgement; then whole updates against the simulator's receiver.
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <thread>
#include <vector>

#include "fake_device.h"
#include "firmware_receiver.h"
#include "base/clock.h"
#include "protocol/uhf_rfid_proto.h"
#include "raw_peer.h"
#include "sim_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::FakeDevice;

constexpr uint8_t kC = 0x43;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kEot = 0x04;

const Bytes kAccepted{0xCF, 0xFF, 0x00, 0x12, 0x01, 0x00, 0x23};
const Bytes kRejected{0xCF, 0xFF, 0x00, 0x12, 0x01, 0x01, 0x22};

// The scripted device, with a pause before chosen reads (to put a byte
// past a deadline) and writes that fail from a chosen one on.
class PacedDevice : public FakeDevice {
 public:
  std::deque<uint32_t> pausesMs;  // before each read in turn
  size_t failWritesFrom = SIZE_MAX;

  uint32_t ReadByte(DeviceHandle h, uint8_t* byte, int32_t* dwError, uint32_t maxWaitMs) override {
    if (!pausesMs.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pausesMs.front()));
      pausesMs.pop_front();
    }
    return FakeDevice::ReadByte(h, byte, dwError, maxWaitMs);
  }
  uint32_t Write(DeviceHandle h, const uint8_t* bytes, uint32_t count, int32_t* dwError) override {
    uint32_t n = FakeDevice::Write(h, bytes, count, dwError);
    if (writes.size() > failWritesFrom) {
      *dwError = UHF_RFID_ERR_CONN_RESET;
      return 0;
    }
    return n;
  }
};

class FirmwareTest : public testing::Test {
 protected:
  void SetUp() override { uhf::Proto().AttachDevice(&dev); }
  void TearDown() override { uhf::Proto().AttachDevice(nullptr); }
  int32_t Update(uint8_t action, const Bytes& data, uint16_t timeoutMs = 1000) {
    return UHF_RFID_GRL_Update(h, action, static_cast<uint16_t>(data.size()),
                               data.empty() ? nullptr : data.data(), timeoutMs);
  }
  static uint32_t Since(uint32_t start) { return uhf::TickMs() - start; }

  static constexpr DeviceHandle h = FakeDevice::kHandle;
  PacedDevice dev;
};

// ---- Framed sub-commands ----

TEST_F(FirmwareTest, FramedSubCommandReturnsTheRawStatus) {
  struct Case { uint8_t action; Bytes data; Bytes reply; int32_t result; };
  const Case cases[] = {
      {0xA0, {}, {0x00}, 0},
      {0x31, {0x01, 0x02, 0x03}, {0x00, 0x09, 0x09, 0x09}, 0},  // length not examined
      {0x31, {}, {0x03}, 3},                                     // not mapped to -251
      {0x31, {}, {0x01}, 1},                                     // not mapped to -252
      {0x31, {}, {0xFF}, 255},
      {0x31, {}, {}, -241},  // no status byte at all
  };
  for (const Case& c : cases) {
    dev.writes.clear();
    dev.Feed(uhftest::Response(0x12, c.reply));
    EXPECT_EQ(Update(c.action, c.data, 1234), c.result);
    ASSERT_EQ(dev.writes.size(), 1u);
    const Bytes& f = dev.writes[0];
    EXPECT_EQ(uhf::GetU16(&f[2]), 0x12);
    Bytes request{c.action};
    request.insert(request.end(), c.data.begin(), c.data.end());
    EXPECT_EQ(Bytes(f.begin() + 5, f.end() - 2), request);
    EXPECT_LE(dev.lastMaxWait, 1234u);
    EXPECT_GE(dev.lastMaxWait, 1184u);
  }
}

TEST_F(FirmwareTest, FramedSubCommandLimits) {
  // 254 data bytes fill the frame: length byte 255, 262 bytes in all.
  dev.Feed(uhftest::Response(0x12, {0x00}));
  EXPECT_EQ(Update(0x31, Bytes(254, 0x5A)), 0);
  ASSERT_EQ(dev.writes.size(), 1u);
  EXPECT_EQ(dev.writes[0][4], 255);
  EXPECT_EQ(dev.writes[0].size(), 262u);
  // One more cannot be framed: refused before anything is written.
  dev.writes.clear();
  EXPECT_EQ(Update(0x31, Bytes(255, 0x5A)), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(Update(0x31, Bytes(1000, 0x5A)), UHF_RFID_ERR_PARAM);
  EXPECT_TRUE(dev.writes.empty());
  // Timeout 0: the frame goes out, the receive refuses to wait.
  const int readsBefore = dev.reads;
  EXPECT_EQ(Update(0x31, {0x01}, 0), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(dev.writes.size(), 1u);
  EXPECT_EQ(dev.reads, readsBefore);
}

TEST_F(FirmwareTest, NullDataIsRefusedUnlessThereIsNone) {
  dev.Feed({kC});
  EXPECT_EQ(UHF_RFID_GRL_Update(h, 0xC0, 0, nullptr, 100), 0);
  for (uint8_t action : {0xC0, 0xC1, 0x31}) {
    EXPECT_EQ(UHF_RFID_GRL_Update(h, action, 5, nullptr, 100), UHF_RFID_ERR_PARAM) << int{action};
    EXPECT_EQ(UHF_RFID_GRL_Update(7, action, 5, nullptr, 100), UHF_RFID_ERR_PARAM) << int{action};
    EXPECT_EQ(UHF_RFID_GRL_Update(UHF_RFID_INVALID_HANDLE, action, 5, nullptr, 100), UHF_RFID_ERR_HANDLE);
  }
  EXPECT_EQ(UHF_RFID_GRL_Update(7, 0xC0, 0, nullptr, 100), UHF_RFID_ERR_HANDLE);
  EXPECT_TRUE(dev.writes.empty());
}

// ---- Waiting for "C" ----

TEST_F(FirmwareTest, WaitStartTakesOnlyTheFirstByte) {
  struct Case { const char* name; std::function<void(PacedDevice&)> script; int32_t result; };
  const Case cases[] = {
      {"C", [](PacedDevice& d) { d.Feed({kC}); }, 0},
      {"after gaps", [](PacedDevice& d) { d.Gap(3); d.Feed({kC}); }, 0},
      {"NAK first", [](PacedDevice& d) { d.Feed({kNak, kC}); }, -241},
      {"noise first", [](PacedDevice& d) { d.Feed({0x00, kC}); }, -241},
      {"read failure", [](PacedDevice& d) { d.Fail(UHF_RFID_ERR_CONN_RESET); }, -233},
  };
  for (const Case& c : cases) {
    PacedDevice fresh;
    uhf::Proto().AttachDevice(&fresh);
    c.script(fresh);
    EXPECT_EQ(Update(0xC0, {}, 500), c.result) << c.name;
    EXPECT_TRUE(fresh.writes.empty()) << c.name;
    if (c.result == -241) {
      EXPECT_EQ(fresh.Pending(), 1u) << c.name;  // the "C" is left unread
    }
  }
}

// No read waits past the time left, even on a device whose own per-read
// wait is long (TCP waits up to 4 s).
TEST_F(FirmwareTest, RawPrimitivesEndAtTheirTimeout) {
  dev.readWait = std::chrono::milliseconds(4000);
  const Bytes block(133, 0x11);
  for (uint8_t action : {0xC0, 0xC1}) {
    const uint32_t start = uhf::TickMs();
    EXPECT_EQ(Update(action, action == 0xC1 ? block : Bytes{}, 100), UHF_RFID_ERR_TIMEOUT) << int{action};
    const uint32_t took = Since(start);
    EXPECT_GE(took, 100u) << int{action};
    EXPECT_LT(took, 400u) << int{action};
    EXPECT_LE(dev.lastMaxWait, 100u) << int{action};
  }
}

// ---- Sending a block ----

TEST_F(FirmwareTest, SendBlockAnswers) {
  const Bytes block{0x01, 0x01, 0xFE, 0x10, 0x20, 0x30};
  struct Case { const char* name; Bytes answers; int32_t result; size_t writes; };
  const Case cases[] = {
      {"ACK", {kAck}, 0, 1},
      {"NAK NAK ACK", {kNak, kNak, kAck}, 0, 3},
      {"CAN", {kCan}, -241, 1},
      {"C", {kC}, -241, 1},
  };
  for (const Case& c : cases) {
    PacedDevice fresh;
    uhf::Proto().AttachDevice(&fresh);
    for (uint8_t a : c.answers) fresh.Feed({a});  // each answers the block before it
    EXPECT_EQ(Update(0xC1, block), c.result) << c.name;
    ASSERT_EQ(fresh.writes.size(), c.writes) << c.name;
    for (const Bytes& w : fresh.writes) EXPECT_EQ(w, block) << c.name;  // as given, nothing added
  }
}

TEST_F(FirmwareTest, SendBlockFailures) {
  const Bytes block(10, 0x42);
  EXPECT_EQ(UHF_RFID_GRL_Update(h, 0xC1, 0, block.data(), 100), UHF_RFID_ERR_PARAM);
  EXPECT_TRUE(dev.writes.empty());
  // A failed first write, a short one, and a failed resend.
  dev.failWritesFrom = 0;
  EXPECT_EQ(Update(0xC1, block), UHF_RFID_ERR_CONN_RESET);
  EXPECT_EQ(dev.writes.size(), 1u);
  dev.failWritesFrom = SIZE_MAX;
  dev.writes.clear();
  dev.FailWrites(3, UHF_RFID_ERR_SEND);
  EXPECT_EQ(Update(0xC1, block), UHF_RFID_ERR_SEND);
  dev.FailWrites(0, 0);
  dev.writes.clear();
  dev.failWritesFrom = 1;
  dev.Feed({kNak});
  dev.Feed({kAck});
  EXPECT_EQ(Update(0xC1, block), UHF_RFID_ERR_CONN_RESET);
  EXPECT_EQ(dev.writes.size(), 2u);
  // A read failure ends the call with its code.
  PacedDevice fresh;
  uhf::Proto().AttachDevice(&fresh);
  fresh.Fail(UHF_RFID_ERR_RECEIVE);
  EXPECT_EQ(Update(0xC1, block), UHF_RFID_ERR_RECEIVE);
}

TEST_F(FirmwareTest, SendBlockTimeLimitRunsFromTheFirstWrite) {
  const Bytes block(6, 0x42);
  struct Case { const char* name; uint32_t pause; uint8_t answer; int32_t result; };
  // An answer that arrives after 60 ms of a 30 ms limit.
  const Case late[] = {
      {"late ACK is taken", 60, kAck, 0},
      {"late NAK is not resent", 60, kNak, -238},
      {"late other byte", 60, 0x00, -238},
  };
  for (const Case& c : late) {
    PacedDevice fresh;
    uhf::Proto().AttachDevice(&fresh);
    fresh.pausesMs = {c.pause};
    fresh.Feed({c.answer});
    EXPECT_EQ(Update(0xC1, block, 30), c.result) << c.name;
    EXPECT_EQ(fresh.writes.size(), 1u) << c.name;
  }
  // Two NAKs 100 ms apart, then silence: a 250 ms limit ends about 250 ms
  // after the first write, not 250 ms after the last resend.
  PacedDevice fresh;
  uhf::Proto().AttachDevice(&fresh);
  fresh.pausesMs = {100, 100};
  fresh.Feed({kNak});
  fresh.Feed({kNak});
  const uint32_t start = uhf::TickMs();
  EXPECT_EQ(Update(0xC1, block, 250), UHF_RFID_ERR_TIMEOUT);
  const uint32_t took = Since(start);
  EXPECT_EQ(fresh.writes.size(), 3u);
  EXPECT_GE(took, 250u);
  EXPECT_LT(took, 400u);
}

// ---- Reports ----

TEST_F(FirmwareTest, ReportsAreMeasuredAndAcknowledged) {
  auto report = [](size_t n, uint8_t first) {
    Bytes p(n, 0x33);
    p[0] = first;
    return p;
  };
  struct Case { Bytes report; int32_t result; uint8_t length; uint8_t value; Bytes ack; };
  const Case cases[] = {
      {report(16, 0x07), 0, 16, 0, kAccepted},    // 16 bytes: result 0 whatever byte 0 holds
      {report(17, 0x05), 0, 17, 5, kAccepted},
      {report(17, 0x01), 0, 17, 1, kAccepted},    // not mapped to a code
      {report(20, 0x00), -241, 20, 0xEE, kRejected},
      {report(15, 0x00), -241, 15, 0xEE, kRejected},
      {report(1, 0x00), -241, 1, 0xEE, kRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report.size());
    dev.writes.clear();
    // A frame of another code before the report is passed over.
    dev.Feed(uhftest::Response(0x61, {0x00, 0x19, 0x05}));
    dev.Feed(uhftest::Response(0x12, c.report));
    uint8_t length = 0xEE, result = 0xEE;
    EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(h, &length, &result, 500), c.result);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(result, c.value);
    ASSERT_EQ(dev.writes.size(), 1u);  // no request, only the acknowledgement
    EXPECT_EQ(dev.writes[0], c.ack);
  }
}

TEST_F(FirmwareTest, ReportFailures) {
  uint8_t length = 0xEE, result = 0xEE;
  // Nothing arrives.
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(h, &length, &result, 30), UHF_RFID_ERR_TIMEOUT);
  // Timeout 0 refuses to wait.
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(h, &length, &result, 0), UHF_RFID_ERR_PARAM);
  // A report with a bad CRC.
  dev.Feed(uhftest::WithBadCrc(uhftest::Response(0x12, Bytes(16, 0x00))));
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(h, &length, &result, 500), UHF_RFID_ERR_CRC);
  EXPECT_EQ(length, 0xEE);
  EXPECT_EQ(result, 0xEE);
  EXPECT_TRUE(dev.writes.empty());
  // Null outputs, with or without a connection.
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(h, nullptr, &result, 100), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(7, &length, nullptr, 100), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(7, &length, &result, 100), UHF_RFID_ERR_HANDLE);
  // An acknowledgement that cannot be written does not change the result.
  dev.Feed(uhftest::Response(0x12, Bytes(17, 0x04)));
  dev.failWritesFrom = 0;
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(h, &length, &result, 500), 0);
  EXPECT_EQ(length, 17);
  EXPECT_EQ(result, 4);
}

TEST_F(FirmwareTest, XorCheckFrame) {
  uhf::CUHFRFIDProto& p = uhf::Proto();
  uint8_t* payload = p.PrepareCommand(0x0134, 3);
  payload[0] = 0x10;
  payload[1] = 0x20;
  payload[2] = 0x40;
  EXPECT_EQ(p.SendXorCommand(h), 0);
  const uint8_t check = 0xCF ^ 0xFF ^ 0x01 ^ 0x34 ^ 0x03 ^ 0x10 ^ 0x20 ^ 0x40;
  EXPECT_EQ(dev.writes.back(), (Bytes{0xCF, 0xFF, 0x01, 0x34, 0x03, 0x10, 0x20, 0x40, check}));
  dev.FailWrites(2, UHF_RFID_ERR_NOT_CONNECTED);
  EXPECT_EQ(p.SendXorCommand(h), UHF_RFID_ERR_NOT_CONNECTED);
  p.AttachDevice(nullptr);
  EXPECT_EQ(p.SendXorCommand(h), UHF_RFID_ERR_SEND);
}

// ---- Against the simulator's receiver ----

using uhftest::Link;
using uhftest::SimTest;
using uhfsim::ReaderModel;

// CRC-16/XMODEM, written out here independently of the simulator's.
uint16_t XmodemCrc(const Bytes& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) {
    for (int i = 7; i >= 0; --i) {
      const bool top = ((crc >> 15) & 1) != (((b >> i) & 1) != 0);
      crc = static_cast<uint16_t>(crc << 1);
      if (top) crc ^= 0x1021;
    }
  }
  return crc;
}

TEST(Xmodem, CrcCheckValue) {
  // The catalogue check value of CRC-16/XMODEM over "123456789".
  const Bytes digits{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(XmodemCrc(digits), 0x31C3);
  EXPECT_EQ(uhfsim::Crc16Xmodem(digits.data(), digits.size()), 0x31C3);
}

// One XMODEM block: SOH for 128 data bytes, STX for 1024.
Bytes MakeBlock(uint8_t number, Bytes data, bool checksum = false) {
  Bytes b{static_cast<uint8_t>(data.size() == 1024 ? 0x02 : 0x01), number,
          static_cast<uint8_t>(0xFF - number)};
  b.insert(b.end(), data.begin(), data.end());
  if (checksum) {
    uint8_t sum = 0;
    for (uint8_t x : data) sum = static_cast<uint8_t>(sum + x);
    b.push_back(sum);
  } else {
    const uint16_t crc = XmodemCrc(data);
    b.push_back(static_cast<uint8_t>(crc >> 8));
    b.push_back(static_cast<uint8_t>(crc));
  }
  return b;
}

class FirmwareSimTest : public SimTest {
 protected:
  int32_t Update(uint8_t action, const Bytes& data, uint16_t timeoutMs = 2000) {
    return UHF_RFID_GRL_Update(h(), action, static_cast<uint16_t>(data.size()),
                               data.empty() ? nullptr : data.data(), timeoutMs);
  }
  ReaderModel::FirmwareUpdate Firmware() {
    return sim().WithModel([](ReaderModel& m) { return m.firmware; });
  }
};

TEST_P(FirmwareSimTest, WholeUpdateWithNakResendAndRejectedReport) {
  sim().WithModel([](ReaderModel& m) {
    m.firmware.injectNaks = 2;        // the first block twice: NAK, NAK, ACK
    m.firmware.injectBadReports = 1;  // the first report comes with 20 bytes
    m.firmware.flashResult = 0x05;
  });
  // A 1300-byte image: one 1024-byte block, then 128-byte blocks, the last
  // padded with 0x1A.
  Bytes image(1300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 256);
  std::vector<Bytes> blocks;
  Bytes padded;
  size_t at = 0;
  for (uint8_t number = 1; at < image.size(); ++number) {
    const size_t size = number == 1 ? 1024 : 128;
    Bytes data(image.begin() + static_cast<long>(at),
               image.begin() + static_cast<long>(std::min(at + size, image.size())));
    data.resize(size, 0x1A);
    padded.insert(padded.end(), data.begin(), data.end());
    blocks.push_back(MakeBlock(number, data));
    at += size;
  }
  ASSERT_EQ(blocks.size(), 4u);

  ASSERT_EQ(Update(uhfsim::kFirmwareStart, {}), 0);
  ASSERT_EQ(Update(0xC0, {}), 0);
  for (const Bytes& b : blocks) ASSERT_EQ(Update(0xC1, b), 0);
  ASSERT_EQ(Update(0xC1, {kEot}), 0);

  uint8_t length = 0, result = 0xEE;
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(h(), &length, &result, 2000), UHF_RFID_ERR_RESPONSE);
  EXPECT_EQ(length, 20);
  EXPECT_EQ(result, 0xEE);
  // The rejected report is sent again, right.
  ASSERT_EQ(UHF_RFID_GRL_RecvUpdate(h(), &length, &result, 2000), 0);
  EXPECT_EQ(length, 16);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(UHF_RFID_GRL_RecvUpdate(h(), &length, &result, 2000), 0);
  EXPECT_EQ(length, 17);
  EXPECT_EQ(result, 0x05);

  // The receiver leaves update mode once its last report is accepted.
  for (int i = 0; i < 100 && Firmware().active; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const ReaderModel::FirmwareUpdate fw = Firmware();
  EXPECT_FALSE(fw.active);
  EXPECT_EQ(fw.completed, 1u);
  EXPECT_EQ(fw.naks, 2u);
  EXPECT_EQ(fw.blocks, 4u);
  EXPECT_EQ(fw.rejectedReports, 1u);
  EXPECT_EQ(fw.image, padded);
  uint8_t t1 = 0, t2 = 0;
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), 0);
}

TEST_P(FirmwareSimTest, ChecksumBlocksAndADamagedBlock) {
  ASSERT_EQ(Update(uhfsim::kFirmwareStart, {uhfsim::kFirmwareCheckSum}), 0);
  ASSERT_EQ(Update(0xC0, {}), 0);
  Bytes data(128);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(255 - i);
  Bytes damaged = MakeBlock(1, data, true);
  damaged.back() ^= 0xFF;
  // A damaged block is NAKed on every resend until the limit passes.
  EXPECT_EQ(Update(0xC1, damaged, 200), UHF_RFID_ERR_TIMEOUT);
  EXPECT_GE(Firmware().naks, 2u);
  EXPECT_EQ(Firmware().blocks, 0u);
  ASSERT_EQ(Update(0xC1, MakeBlock(1, data, true)), 0);
  // A repeated block is acknowledged and not stored twice.
  ASSERT_EQ(Update(0xC1, MakeBlock(1, data, true)), 0);
  ASSERT_EQ(Update(0xC1, {kEot}), 0);
  uint8_t length = 0, result = 0xEE;
  ASSERT_EQ(UHF_RFID_GRL_RecvUpdate(h(), &length, &result, 2000), 0);
  ASSERT_EQ(UHF_RFID_GRL_RecvUpdate(h(), &length, &result, 2000), 0);
  EXPECT_EQ(length, 17);
  EXPECT_EQ(result, 0);
  for (int i = 0; i < 100 && Firmware().active; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Firmware().image, data);
}

TEST_P(FirmwareSimTest, BrokenNumberingCancelsTheTransfer) {
  ASSERT_EQ(Update(uhfsim::kFirmwareStart, {}), 0);
  ASSERT_EQ(Update(0xC0, {}), 0);
  EXPECT_EQ(Update(0xC1, MakeBlock(2, Bytes(128, 0x00))), UHF_RFID_ERR_RESPONSE);  // CAN
  for (int i = 0; i < 100 && Firmware().active; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(Firmware().active);
  // The second CAN still waiting on the line is passed over as noise.
  uint8_t t1 = 0, t2 = 0;
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), 0);
}

TEST_P(FirmwareSimTest, SilentReaderTimesOutPromptly) {
  sim().WithModel([](ReaderModel& m) { m.firmware.silent = true; });
  ASSERT_EQ(Update(uhfsim::kFirmwareStart, {}), 0);
  // Each primitive ends at its own limit, also on TCP, whose per-read wait
  // is 4 s.
  const uint32_t start = uhf::TickMs();
  EXPECT_EQ(Update(0xC0, {}, 150), UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(Update(0xC1, MakeBlock(1, Bytes(128, 0x00)), 150), UHF_RFID_ERR_TIMEOUT);
  uint8_t length = 0xEE, result = 0xEE;
  EXPECT_EQ(UHF_RFID_GRL_RecvUpdate(h(), &length, &result, 150), UHF_RFID_ERR_TIMEOUT);
  EXPECT_LT(uhf::TickMs() - start, 1500u);
  EXPECT_EQ(length, 0xEE);
  EXPECT_EQ(result, 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Links, FirmwareSimTest, testing::Values(Link::kTcp, Link::kPty),
                         uhftest::LinkName);


// The host may send its next command right behind the acknowledgement of
// the last report, in the same write: the receiver leaves update mode with
// that acknowledgement and the command still reaches the frame parser.
TEST(FirmwareSimRaw, ACommandRightBehindTheLastAcknowledgementIsAnswered) {
  uhfsim::Simulator sim;
  const uint16_t port = sim.ListenTcp();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  auto send = [&](const Bytes& b) {
    ASSERT_EQ(::send(fd, b.data(), b.size(), 0), static_cast<ssize_t>(b.size()));
  };
  // Exactly n bytes, each part within a second (fewer when they did not come).
  auto receive = [&](size_t n) {
    Bytes got;
    uhftest::ReadExactly(fd, n, &got, 1000);
    return got;
  };
  auto acknowledgement = [] {
    Bytes ack{0xCF, 0xFF, 0x00, 0x12, 0x01, 0x00};
    uint8_t x = 0;
    for (uint8_t b : ack) x ^= b;
    ack.push_back(x);
    return ack;
  };
  const size_t reportFrame = uhf::kHeaderLen + 16 + uhf::kCrcLen;

  send(uhfsim::EncodeCommand(uhfsim::kFirmwareCode, {uhfsim::kFirmwareStart}));
  Bytes started = uhfsim::EncodeResponse(uhfsim::kFirmwareCode, 0x00);
  started.push_back(0x43);  // "C"
  ASSERT_EQ(receive(started.size()), started);
  send(MakeBlock(1, Bytes(128, 0x5A)));
  ASSERT_EQ(receive(1), Bytes{0x06});
  send(Bytes{kEot});
  ASSERT_EQ(receive(1 + reportFrame).size(), 1 + reportFrame);  // ACK, the first report
  send(acknowledgement());
  ASSERT_EQ(receive(reportFrame + 1).size(), reportFrame + 1);  // the final report

  Bytes both = acknowledgement();
  const Bytes temperature = uhfsim::EncodeCommand(0x0061, {});
  both.insert(both.end(), temperature.begin(), temperature.end());
  send(both);
  const Bytes reply = receive(10);
  ASSERT_EQ(reply.size(), 10u) << "the command behind the acknowledgement went unanswered";
  EXPECT_EQ(reply[3], 0x61);
  EXPECT_EQ(sim.WithModel([](ReaderModel& m) { return m.firmware.completed; }), 1u);
  close(fd);
}

}  // namespace
