// The firmware update's block layout (reader/xmodem.h) and uhf::Reader's
// sender, against a scripted receiver on loopback TCP that answers each
// block as the test says: retries, giving up, transport failures, the
// image read one block at a time, and the reader's reports with the step
// that a failure names.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_device.h"
#include "firmware_receiver.h"
#include "raw_peer.h"
#include "reader/xmodem.h"
#include "uhf_rfid/reader.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Kind = uhf::FirmwareEvent::Kind;
using uhf::FirmwareStep;

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kStray = 0x58;  // "X": neither ACK nor NAK
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kPad = 0x1A;
constexpr uint16_t kUpdateCode = 0x12;

// ---- The block layout --------------------------------------------------------

TEST(Crc16Xmodem, CheckValue) {
  // The catalogue check value of CRC-16/XMODEM over the ASCII digits 1-9.
  const std::string digits = "123456789";
  EXPECT_EQ(uhf::xmodem::Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()),
            0x31C3);
  EXPECT_EQ(uhf::xmodem::Crc16(nullptr, 0), 0x0000);
}

TEST(XmodemBlock, LayoutAndPadding) {
  const uint8_t data[] = {0x10, 0x20, 0x30};
  const struct Case {
    size_t dataSize;
    uhf::xmodem::Check check;
    uint8_t head;
  } cases[] = {
      {128, uhf::xmodem::Check::kCrc16, 0x01},
      {1024, uhf::xmodem::Check::kCrc16, 0x02},
      {128, uhf::xmodem::Check::kSum, 0x01},
      {1024, uhf::xmodem::Check::kSum, 0x02},
  };
  Bytes block(7, 0xEE);  // a reused buffer: its old bytes must not show through
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataSize) +
                 (c.check == uhf::xmodem::Check::kSum ? " sum" : " CRC"));
    uhf::xmodem::BuildBlock(7, data, sizeof data, c.dataSize, c.check, &block);
    const bool sum = c.check == uhf::xmodem::Check::kSum;
    ASSERT_EQ(block.size(), 3 + c.dataSize + (sum ? 1 : 2));
    EXPECT_EQ(block.size(), uhf::xmodem::BlockLength(c.dataSize, c.check));
    EXPECT_EQ(block[0], c.head);
    EXPECT_EQ(block[1], 7);
    EXPECT_EQ(block[2], 0xF8);
    EXPECT_EQ(Bytes(block.begin() + 3, block.begin() + 6), Bytes(data, data + 3));
    for (size_t i = 6; i < 3 + c.dataSize; ++i) ASSERT_EQ(block[i], kPad) << "byte " << i;
    if (sum) {
      // The data's sum modulo 256, padding included.
      EXPECT_EQ(block.back(),
                static_cast<uint8_t>(0x10 + 0x20 + 0x30 + (c.dataSize - 3) * kPad));
    } else {
      // The simulator's own CRC-16/XMODEM, high byte first.
      const uint16_t crc = uhfsim::Crc16Xmodem(block.data() + 3, c.dataSize);
      EXPECT_EQ(block[3 + c.dataSize], crc >> 8);
      EXPECT_EQ(block[4 + c.dataSize], crc & 0xFF);
    }
  }
}

// ---- A scripted receiver -----------------------------------------------------

// How the receiver answers one block (or EOT) it has taken whole.
// kCancel: CAN CAN, the receiver's end of the transfer; kLoneCan: one CAN.
enum class Answer { kAck, kNak, kSilence, kStray, kHangUp, kCancel, kLoneCan };

struct Script {
  // UpdateFirmware: the start sub-command frame comes first and is
  // answered with status 0.
  bool start = false;
  Bytes startRequest = {'C'};  // sent when the blocks may come; empty: nothing
  size_t checkLength = 2;      // 2: CRC-16, 1: sum
  std::deque<Answer> answers;  // one per block or EOT taken, in turn; then ACK
  // Report payloads sent after the EOT's ACK, each followed by the host's
  // acknowledgement; then silence.
  std::vector<Bytes> reports;
};

// Plays the reader's side of a transfer on a thread of its own, for one
// connection.  What it saw is read after Finish().
class ScriptedReceiver {
 public:
  explicit ScriptedReceiver(Script script) : script_(std::move(script)) {}
  ~ScriptedReceiver() {
    if (thread_.joinable()) thread_.join();
  }

  // Connects a reader to it and starts the script.
  uhf::Reader Connect() {
    uhf::Reader reader = uhf::Reader::Tcp("127.0.0.1", peer_.port(), 2s);
    if (peer_.AcceptWithin(2000) < 0) throw std::runtime_error("the reader did not connect");
    thread_ = std::thread([this] { Run(); });
    return reader;
  }
  // Closes the reader and waits for the script's end.
  void Finish(uhf::Reader& reader) {
    reader.Close();
    if (thread_.joinable()) thread_.join();
  }

  std::vector<Bytes> units;  // every block and EOT taken, in order
  Bytes startFrame;          // the start sub-command's payload (action, data)
  Bytes reportAnswers;       // the host's answer byte to each report
  std::string error;         // what went wrong on the receiver's side

 private:
  // Reads n bytes; false when the host closed, or nothing came for 5 s.
  bool ReadExactly(size_t n, Bytes* out) { return uhftest::ReadExactly(peer_.conn(), n, out); }
  void Send(const Bytes& b) {
    if (send(peer_.conn(), b.data(), b.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(b.size())) {
      error = "a send failed";
    }
  }

  void Run() {
    Bytes b;
    if (script_.start) {
      // The start frame: header (5), payload, CRC (2).
      if (!ReadExactly(5, &b)) return void(error = "no start sub-command");
      Bytes rest;
      if (!ReadExactly(b[4] + 2u, &rest)) return void(error = "a start frame cut short");
      startFrame.assign(rest.begin(), rest.end() - 2);
      Send(uhftest::Response(kUpdateCode, {0x00}));
    }
    if (!script_.startRequest.empty()) Send(script_.startRequest);
    for (;;) {
      if (!ReadExactly(1, &b)) return;  // the host is done
      Bytes unit = b;
      if (b[0] == 0x01 || b[0] == 0x02) {
        Bytes rest;
        if (!ReadExactly(2 + (b[0] == 0x01 ? 128 : 1024) + script_.checkLength, &rest)) {
          return void(error = "a block cut short");
        }
        unit.insert(unit.end(), rest.begin(), rest.end());
      }
      units.push_back(unit);
      Answer a = Answer::kAck;
      if (!script_.answers.empty()) {
        a = script_.answers.front();
        script_.answers.pop_front();
      }
      switch (a) {
        case Answer::kAck: Send({kAck}); break;
        case Answer::kNak: Send({kNak}); break;
        case Answer::kStray: Send({kStray}); break;
        case Answer::kSilence: break;
        case Answer::kCancel: Send({kCan, kCan}); break;
        case Answer::kLoneCan: Send({kCan}); break;
        case Answer::kHangUp: shutdown(peer_.conn(), SHUT_RDWR); return;
      }
      if (unit == Bytes{0x04} && a == Answer::kAck) break;
    }
    for (const Bytes& payload : script_.reports) {
      Send(uhftest::Response(kUpdateCode, payload));
      if (!ReadExactly(7, &b)) return void(error = "a report was not acknowledged");
      reportAnswers.push_back(b[5]);
    }
    ReadExactly(1, &b);  // silence until the host closes
  }

  uhftest::RawPeer peer_;
  Script script_;
  std::thread thread_;
};

// An image of n bytes that is not one byte repeated.
Bytes Image(size_t n) {
  Bytes image(n);
  for (size_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(i * 31 + 7);
  return image;
}

// Options that keep timeouts short; events are collected.
struct Trial {
  uhf::FirmwareOptions options;
  std::vector<uhf::FirmwareEvent> events;
  Trial() {
    options.startTimeout = 150ms;
    options.blockTimeout = 80ms;
    options.reportTimeout = 150ms;
    options.onEvent = [this](const uhf::FirmwareEvent& e) { events.push_back(e); };
  }
};

// ---- The sender --------------------------------------------------------------

TEST(XmodemSender, SendsEveryBlockThenEndOfTransfer) {
  const struct Case {
    const char* name;
    size_t size;
    size_t blockSize;
    bool checksum;
    size_t blocks;
  } cases[] = {
      {"last block padded", 200, 128, false, 2},
      {"whole blocks, no extra one", 256, 128, false, 2},
      {"1024-byte blocks with the sum", 3000, 1024, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = Image(c.size);
    Script script;
    script.checkLength = c.checksum ? 1 : 2;
    ScriptedReceiver rx(script);
    uhf::Reader reader = rx.Connect();
    Trial run;
    run.options.blockSize = c.blockSize;
    run.options.checksum = c.checksum;
    auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
    std::vector<size_t> progress;
    const uhf::FirmwareResult result =
        reader.SendFirmwareBlocks(*source, run.options, [&](const uhf::FirmwareProgress& p) {
          EXPECT_EQ(p.blocksTotal, c.blocks);
          EXPECT_EQ(p.bytesTotal, c.size);
          progress.push_back(p.blocksDone);
        });
    rx.Finish(reader);
    EXPECT_EQ(rx.error, "");
    EXPECT_EQ(result.blocks, c.blocks);
    EXPECT_EQ(result.bytes, c.size);
    EXPECT_EQ(result.retries, 0u);
    EXPECT_EQ(result.reports, 0u);
    EXPECT_TRUE(run.events.empty());
    std::vector<size_t> expectProgress;
    for (size_t i = 0; i <= c.blocks; ++i) expectProgress.push_back(i);
    EXPECT_EQ(progress, expectProgress);

    ASSERT_EQ(rx.units.size(), c.blocks + 1);
    EXPECT_EQ(rx.units.back(), Bytes{0x04});
    // The blocks as the simulator's receiver checks them: header, number,
    // complement, the image then padding, CRC-16/XMODEM or the sum.
    for (size_t k = 0; k < c.blocks; ++k) {
      SCOPED_TRACE("block " + std::to_string(k + 1));
      const Bytes& u = rx.units[k];
      ASSERT_EQ(u.size(), 3 + c.blockSize + (c.checksum ? 1 : 2));
      EXPECT_EQ(u[0], c.blockSize == 1024 ? 0x02 : 0x01);
      EXPECT_EQ(u[1], k + 1);
      EXPECT_EQ(u[2], 0xFF - (k + 1));
      for (size_t i = 0; i < c.blockSize; ++i) {
        const size_t at = k * c.blockSize + i;
        ASSERT_EQ(u[3 + i], at < c.size ? image[at] : kPad) << "data byte " << i;
      }
      if (c.checksum) {
        uint8_t sum = 0;
        for (size_t i = 0; i < c.blockSize; ++i) sum = static_cast<uint8_t>(sum + u[3 + i]);
        EXPECT_EQ(u.back(), sum);
      } else {
        const uint16_t crc = uhfsim::Crc16Xmodem(u.data() + 3, c.blockSize);
        EXPECT_EQ(u[3 + c.blockSize], crc >> 8);
        EXPECT_EQ(u[4 + c.blockSize], crc & 0xFF);
      }
    }
  }
}

TEST(XmodemSender, NumbersStartAtOneAndWrap) {
  const Bytes image = Image(300 * 128 + 1);
  ScriptedReceiver rx({});
  uhf::Reader reader = rx.Connect();
  auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
  EXPECT_EQ(reader.SendFirmwareBlocks(*source).blocks, 301u);
  rx.Finish(reader);
  ASSERT_EQ(rx.units.size(), 302u);
  EXPECT_EQ(rx.units[0][1], 1);
  EXPECT_EQ(rx.units[254][1], 255);
  EXPECT_EQ(rx.units[255][1], 0);
  EXPECT_EQ(rx.units[255][2], 0xFF);
  EXPECT_EQ(rx.units[256][1], 1);
  EXPECT_EQ(rx.units[300][1], 45);  // 301 modulo 256
  EXPECT_EQ(rx.units[300][3], image.back());
  EXPECT_EQ(rx.units[300][4], kPad);
}

TEST(XmodemSender, NoRequestForTheTransferSendsNothing) {
  const struct Case {
    const char* name;
    Bytes request;
    int32_t code;
  } cases[] = {
      {"silence", {}, UHF_RFID_ERR_TIMEOUT},
      {"another byte than C", {kNak}, UHF_RFID_ERR_RESPONSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.startRequest = c.request;
    ScriptedReceiver rx(script);
    uhf::Reader reader = rx.Connect();
    Trial run;
    const Bytes image = Image(300);
    auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
    bool progressed = false;
    try {
      reader.SendFirmwareBlocks(*source, run.options,
                                [&](const uhf::FirmwareProgress&) { progressed = true; });
      ADD_FAILURE() << "the transfer went on without a C";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.step(), FirmwareStep::kWaitStart);
      EXPECT_EQ(e.detail(), "waiting for the reader to ask for the transfer (\"C\")");
      EXPECT_EQ(e.blocks(), 3u);
      EXPECT_EQ(e.result().blocks, 0u);
    }
    rx.Finish(reader);
    EXPECT_FALSE(progressed);
    EXPECT_TRUE(rx.units.empty());
  }
}

// A timeout or a stray answer makes the sender try the block again, up to
// the retries; a transport failure ends the transfer at the first try.  A
// NAK is the receiver's own request: the engine resends, and that is no
// retry.
TEST(XmodemSender, TriesABlockAgainOnlyAfterATimeoutOrAStrayAnswer) {
  using A = Answer;
  const struct Case {
    const char* name;
    size_t size;
    std::deque<Answer> answers;
    // Expected: the block numbers taken (0x04: EOT), the blocks retried
    // (with their codes), and how it ended.
    std::vector<int> taken;
    std::vector<std::pair<size_t, int32_t>> retried;
    int32_t code;  // 0: success
    FirmwareStep step;
    size_t failedBlock;
    size_t blocksDone;  // acknowledged before the failure
    const char* detail;
  } cases[] = {
      {"timeout, stray answer, then ACK",
       256,
       {A::kAck, A::kSilence, A::kStray, A::kAck},
       {1, 2, 2, 2, 0x04},
       {{2, UHF_RFID_ERR_TIMEOUT}, {2, UHF_RFID_ERR_RESPONSE}},
       UHF_RFID_OK, FirmwareStep::kBlock, 0, 2, ""},
      {"a NAK is resent by the engine and not counted",
       128,
       {A::kNak, A::kNak, A::kAck},
       {1, 1, 1, 0x04},
       {},
       UHF_RFID_OK, FirmwareStep::kBlock, 0, 1, ""},
      {"gives up after the retries and names the block",
       3 * 128,
       {A::kAck, A::kSilence, A::kSilence, A::kSilence, A::kSilence},
       {1, 2, 2, 2, 2, kCan, kCan},
       {{2, UHF_RFID_ERR_TIMEOUT}, {2, UHF_RFID_ERR_TIMEOUT}, {2, UHF_RFID_ERR_TIMEOUT}},
       UHF_RFID_ERR_TIMEOUT, FirmwareStep::kBlock, 2, 1,
       "sending block 2 of 3 (after 4 tries)"},
      {"the end of transfer is tried again like a block",
       128,
       {A::kAck, A::kStray, A::kStray, A::kStray, A::kStray},
       {1, 0x04, 0x04, 0x04, 0x04, kCan, kCan},
       {{2, UHF_RFID_ERR_RESPONSE}, {2, UHF_RFID_ERR_RESPONSE}, {2, UHF_RFID_ERR_RESPONSE}},
       UHF_RFID_ERR_RESPONSE, FirmwareStep::kEndOfTransfer, 0, 1,
       "ending the transfer (EOT)"},
      {"a transport failure ends it at once",
       3 * 128,
       {A::kHangUp},
       {1},
       {},
       UHF_RFID_ERR_RECEIVE, FirmwareStep::kBlock, 1, 0,
       "sending block 1 of 3 (after 1 try)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.answers = c.answers;
    ScriptedReceiver rx(script);
    uhf::Reader reader = rx.Connect();
    Trial run;
    run.options.retries = 3;
    const Bytes image = Image(c.size);
    auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
    uhf::FirmwareResult result;
    try {
      result = reader.SendFirmwareBlocks(*source, run.options);
      EXPECT_EQ(c.code, UHF_RFID_OK) << "the transfer succeeded";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.step(), c.step);
      EXPECT_EQ(e.block(), c.failedBlock);
      EXPECT_EQ(e.detail(), c.detail);
      result = e.result();
    }
    EXPECT_EQ(result.blocks, c.blocksDone);
    rx.Finish(reader);
    std::vector<int> taken;
    for (const Bytes& u : rx.units) taken.push_back(u.size() == 1 ? u[0] : u[1]);
    EXPECT_EQ(taken, c.taken);
    // The resends are the same bytes.
    for (size_t i = 1; i < rx.units.size(); ++i) {
      if (taken[i] == taken[i - 1]) {
        EXPECT_EQ(rx.units[i], rx.units[i - 1]) << "unit " << i;
      }
    }
    std::vector<std::pair<size_t, int32_t>> retried;
    for (const auto& e : run.events) {
      EXPECT_EQ(e.kind, Kind::kBlockRetried);
      EXPECT_EQ(e.blocks, c.size / 128);
      retried.emplace_back(e.block, e.code);
    }
    EXPECT_EQ(retried, c.retried);
    EXPECT_EQ(result.retries, c.retried.size());
  }
}

// The receiver's CAN CAN ends the transfer at once: the block is not
// tried again into a reader that has left its transfer.  A lone CAN is
// line noise, a stray answer like any other.
TEST(XmodemSender, TheReadersCancelEndsTheTransferAtOnce) {
  using A = Answer;
  const struct Case {
    const char* name;
    size_t size;
    std::deque<Answer> answers;
    FirmwareStep step;
    size_t failedBlock;
    const char* detail;
  } cases[] = {
      {"among the blocks", 3 * 128, {A::kAck, A::kCancel}, FirmwareStep::kBlock, 2,
       "the reader cancelled the transfer at block 2 of 3 (CAN)"},
      {"at the end of transfer", 128, {A::kAck, A::kCancel}, FirmwareStep::kEndOfTransfer, 0,
       "the reader cancelled the transfer at its end (CAN)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.answers = c.answers;
    ScriptedReceiver rx(script);
    uhf::Reader reader = rx.Connect();
    Trial run;
    const Bytes image = Image(c.size);
    auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
    const auto start = std::chrono::steady_clock::now();
    try {
      reader.SendFirmwareBlocks(*source, run.options);
      ADD_FAILURE() << "the transfer went on after the reader cancelled it";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), UHF_RFID_ERR_RESPONSE) << e.what();
      EXPECT_EQ(e.step(), c.step);
      EXPECT_EQ(e.block(), c.failedBlock);
      EXPECT_EQ(e.detail(), c.detail);
      EXPECT_EQ(e.result().blocks, 1u);
      EXPECT_EQ(e.result().retries, 0u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, run.options.blockTimeout);
    rx.Finish(reader);
    EXPECT_EQ(rx.units.size(), 2u) << "sent again after the cancel";
    EXPECT_TRUE(run.events.empty());
  }

  // One CAN alone: a stray answer, and the block is tried again.
  Script script;
  script.answers = {A::kAck, A::kLoneCan};
  ScriptedReceiver rx(script);
  uhf::Reader reader = rx.Connect();
  Trial run;
  const Bytes image = Image(2 * 128);
  auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
  EXPECT_EQ(reader.SendFirmwareBlocks(*source, run.options).blocks, 2u);
  rx.Finish(reader);
  std::vector<int> taken;
  for (const Bytes& u : rx.units) taken.push_back(u.size() == 1 ? u[0] : u[1]);
  EXPECT_EQ(taken, (std::vector<int>{1, 2, 2, 0x04}));
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].code, UHF_RFID_ERR_RESPONSE);
}

// A source that records what it is asked for; it can fail or come back
// short at one block.
class RecordingSource : public uhf::FirmwareSource {
 public:
  enum class Fault { kNone, kThrowsError, kShort, kThrowsOther };
  RecordingSource(size_t size, Fault fault = Fault::kNone, size_t faultyBlock = 0)
      : size_(size), fault_(fault), faultyBlock_(faultyBlock) {}
  size_t Size() const override { return size_; }
  size_t Read(size_t offset, uint8_t* buffer, size_t capacity) override {
    asked.emplace_back(offset, capacity);
    const size_t block = offset / 128 + 1;
    if (block == faultyBlock_) {
      if (fault_ == Fault::kThrowsError) throw uhf::Error(UHF_RFID_ERR_RECEIVE, "the image store");
      if (fault_ == Fault::kShort) return capacity - 1;
      if (fault_ == Fault::kThrowsOther) throw std::runtime_error("not an Error");
    }
    const size_t n = std::min(capacity, size_ - offset);
    std::fill_n(buffer, n, static_cast<uint8_t>(block));
    return n;
  }
  std::vector<std::pair<size_t, size_t>> asked;

 private:
  size_t size_;
  Fault fault_;
  size_t faultyBlock_;
};

TEST(XmodemSender, AsksForTheImageOneBlockAtATime) {
  ScriptedReceiver rx({});
  uhf::Reader reader = rx.Connect();
  RecordingSource source(300);
  EXPECT_EQ(reader.SendFirmwareBlocks(source).bytes, 300u);
  rx.Finish(reader);
  EXPECT_EQ(source.asked,
            (std::vector<std::pair<size_t, size_t>>{{0, 128}, {128, 128}, {256, 44}}));
  ASSERT_EQ(rx.units.size(), 4u);
  EXPECT_EQ(rx.units[2][3], 3);
  EXPECT_EQ(rx.units[2][3 + 43], 3);
  EXPECT_EQ(rx.units[2][3 + 44], kPad);
}

TEST(XmodemSender, AnImageThatCannotBeReadStopsBeforeTheEnd) {
  using F = RecordingSource::Fault;
  const struct Case {
    const char* name;
    F fault;
    int32_t code;
    std::string detail;
  } cases[] = {
      {"the source throws an Error", F::kThrowsError, UHF_RFID_ERR_RECEIVE,
       uhf::Error(UHF_RFID_ERR_RECEIVE, "the image store").what() +
           std::string(" (stopped before block 2; no end of transfer sent)")},
      {"the source comes back short", F::kShort, UHF_RFID_ERR_PARAM,
       "the image source ended before its size (stopped before block 2; no end of transfer sent)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReceiver rx({});
    uhf::Reader reader = rx.Connect();
    RecordingSource source(3 * 128, c.fault, 2);
    try {
      reader.SendFirmwareBlocks(source);
      ADD_FAILURE() << "an image that could not be read was sent";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), c.code);
      EXPECT_EQ(e.step(), FirmwareStep::kImageRead);
      EXPECT_EQ(e.block(), 2u);
      EXPECT_EQ(e.blocks(), 3u);
      EXPECT_EQ(e.detail(), c.detail);
      EXPECT_EQ(e.result().blocks, 1u);
      EXPECT_EQ(e.result().bytes, 128u);
    }
    rx.Finish(reader);
    // Block 1, then the host's cancel, and no EOT.
    ASSERT_EQ(rx.units.size(), 3u);
    EXPECT_EQ(rx.units[0][1], 1);
    EXPECT_EQ(rx.units[1], Bytes{kCan});
    EXPECT_EQ(rx.units[2], Bytes{kCan});
  }

  // Any other exception of the source is its own and propagates as it is.
  ScriptedReceiver rx({});
  uhf::Reader reader = rx.Connect();
  RecordingSource source(3 * 128, F::kThrowsOther, 2);
  EXPECT_THROW(reader.SendFirmwareBlocks(source), std::runtime_error);
  rx.Finish(reader);
  EXPECT_EQ(rx.units.size(), 3u);  // block 1, CAN CAN
}

// A Close on another thread while a block is being tried again (a reader
// that stopped answering) ends the transfer before the next try, instead of
// holding Close through every try that is left.
TEST(XmodemSender, CloseFromAnotherThreadEndsTheTriesOfABlock) {
  Script script;
  script.answers = {Answer::kAck};
  for (int i = 0; i < 30; ++i) script.answers.push_back(Answer::kSilence);
  ScriptedReceiver rx(script);
  uhf::Reader reader = rx.Connect();
  uhf::FirmwareOptions options;
  options.blockTimeout = 200ms;
  options.retries = 20;  // 4 s of tries in all
  std::atomic<bool> retrying{false};
  options.onEvent = [&](const uhf::FirmwareEvent& e) {
    if (e.kind == Kind::kBlockRetried) retrying = true;
  };
  const Bytes image = Image(3 * 128);
  auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
  auto transfer = std::async(std::launch::async, [&]() -> std::string {
    try {
      reader.SendFirmwareBlocks(*source, options);
      return "the transfer finished";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), UHF_RFID_ERR_HANDLE);
      EXPECT_EQ(e.step(), FirmwareStep::kBlock);
      EXPECT_EQ(e.block(), 2u);
      return e.detail();
    }
  });
  for (int i = 0; i < 500 && !retrying; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(retrying);
  const auto start = std::chrono::steady_clock::now();
  reader.Close();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(transfer.get(),
            "the reader was closed (stopped while block 2 was tried again; no end of transfer sent)");
  EXPECT_LT(took, 1s) << "Close waited for every try of the block: "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  rx.Finish(reader);
}

// A transfer that stops among its blocks for the host's own reason (a
// callback that throws, an image that cannot be read, a block the reader
// never takes) tells the reader with CAN CAN, so that it leaves its
// transfer; one the link ended sends nothing more.
TEST(XmodemSender, StoppingAmongTheBlocksCancelsTheTransfer) {
  using A = Answer;
  using F = RecordingSource::Fault;
  const struct Case {
    const char* name;
    std::deque<Answer> answers;
    F fault;
    bool throwingProgress;
    std::vector<int> taken;
  } cases[] = {
      {"a progress callback that throws", {}, F::kNone, true, {1, kCan, kCan}},
      {"an image that cannot be read", {}, F::kThrowsError, false, {1, kCan, kCan}},
      {"a block never acknowledged",
       {A::kAck, A::kSilence, A::kSilence},
       F::kNone,
       false,
       {1, 2, 2, kCan, kCan}},
      {"the link ended", {A::kHangUp}, F::kNone, false, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.answers = c.answers;
    ScriptedReceiver rx(script);
    uhf::Reader reader = rx.Connect();
    Trial run;
    run.options.retries = 1;
    RecordingSource source(3 * 128, c.fault, 2);
    EXPECT_ANY_THROW(
        reader.SendFirmwareBlocks(source, run.options, [&](const uhf::FirmwareProgress& p) {
          if (c.throwingProgress && p.blocksDone == 1) throw std::runtime_error("enough");
        }));
    rx.Finish(reader);
    std::vector<int> taken;
    for (const Bytes& u : rx.units) taken.push_back(u.size() == 1 ? u[0] : u[1]);
    EXPECT_EQ(taken, c.taken);
  }
}

// ---- The whole update: start, reports --------------------------------------

Bytes Report(size_t length, uint8_t result = 0) {
  Bytes payload(length, 0x00);
  payload[0] = result;
  return payload;
}

TEST(FirmwareUpdateSteps, ReportsAreToldAndTheirFailuresNamed) {
  struct Told {
    Kind kind;
    uint8_t length;
    uint8_t result;
    bool operator==(const Told& o) const {
      return kind == o.kind && length == o.length && result == o.result;
    }
  };
  const Told received{Kind::kReport, 16, 0}, written{Kind::kReport, 17, 0},
      rejected{Kind::kReportRejected, 20, 0};
  const struct Case {
    const char* name;
    std::vector<Bytes> reports;
    int32_t code;  // 0: success
    FirmwareStep step;
    const char* detail;
    std::vector<Told> told;  // the events after kStarted
    Bytes answers;           // the host's answer to each report
    size_t reportsTaken;
  } cases[] = {
      {"transfer received, then written",
       {Report(16), Report(17)},
       UHF_RFID_OK, FirmwareStep::kReport, "",
       {received, written},
       {0x00, 0x00},
       2},
      {"a report of another length is rejected and awaited again",
       {Report(16), Report(20), Report(17)},
       UHF_RFID_OK, FirmwareStep::kReport, "",
       {received, rejected, written},
       {0x00, 0x01, 0x00},
       2},
      {"the sixth rejected report ends the update",
       {Report(20), Report(20), Report(20), Report(20), Report(20), Report(20)},
       UHF_RFID_ERR_RESPONSE, FirmwareStep::kReport, "waiting for the reader's report",
       {rejected, rejected, rejected, rejected, rejected},
       {0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
       0},
      {"the transfer received, again and again, without an outcome",
       {Report(16), Report(16), Report(16), Report(16), Report(16), Report(16)},
       UHF_RFID_ERR_RESPONSE, FirmwareStep::kReport,
       "the reader repeats that the transfer arrived without a final report",
       {received, received, received, received, received, received},
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       6},
      {"no final report",
       {Report(16)},
       UHF_RFID_ERR_TIMEOUT, FirmwareStep::kReport, "waiting for the reader's final report",
       {received},
       {0x00},
       1},
      {"the reader could not write",
       {Report(16), Report(17, 0x03)},
       0x03, FirmwareStep::kOutcome, "the reader could not write the new firmware: result 0x03",
       {received, {Kind::kReport, 17, 0x03}},
       {0x00, 0x00},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.start = true;
    script.reports = c.reports;
    ScriptedReceiver rx(script);
    uhf::Reader reader = rx.Connect();
    Trial run;
    const Bytes image = Image(200);
    auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
    uhf::FirmwareResult result;
    try {
      result = reader.UpdateFirmware(*source, run.options);
      EXPECT_EQ(c.code, UHF_RFID_OK) << "the update succeeded";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.step(), c.step);
      EXPECT_EQ(e.detail(), c.detail);
      result = e.result();
    }
    rx.Finish(reader);
    EXPECT_EQ(rx.error, "");
    EXPECT_EQ(rx.startFrame, Bytes{0xA0});
    EXPECT_EQ(rx.reportAnswers, c.answers);
    EXPECT_EQ(result.blocks, 2u);
    EXPECT_EQ(result.bytes, 200u);
    EXPECT_EQ(result.reports, c.reportsTaken);
    EXPECT_EQ(result.outcome, c.step == FirmwareStep::kOutcome ? 0x03 : 0x00);

    ASSERT_FALSE(run.events.empty());
    EXPECT_EQ(run.events[0].kind, Kind::kStarted);
    std::vector<Told> told;
    for (size_t i = 1; i < run.events.size(); ++i) {
      const uhf::FirmwareEvent& e = run.events[i];
      EXPECT_EQ(e.blocks, 2u);
      told.push_back({e.kind, e.length, e.result});
    }
    EXPECT_TRUE(told == c.told) << told.size() << " events after the start";
  }
}

TEST(FirmwareUpdateSteps, OptionsAndTheImageAreRefusedBeforeAnythingIsSent) {
  struct Empty : uhf::FirmwareSource {
    size_t Size() const override { return 0; }
    size_t Read(size_t, uint8_t*, size_t) override { return 0; }
  } empty;
  const Bytes image = Image(200);
  const struct Case {
    const char* name;
    std::function<void(uhf::FirmwareOptions&)> set;
    bool emptyImage;
  } cases[] = {
      {"block size", [](uhf::FirmwareOptions& o) { o.blockSize = 512; }, false},
      {"retries", [](uhf::FirmwareOptions& o) { o.retries = 101; }, false},
      {"start timeout", [](uhf::FirmwareOptions& o) { o.startTimeout = 0ms; }, false},
      {"report timeout", [](uhf::FirmwareOptions& o) { o.reportTimeout = 65536ms; }, false},
      {"start data", [](uhf::FirmwareOptions& o) { o.startData = Bytes(255, 0); }, false},
      {"a raw step as the start action",
       [](uhf::FirmwareOptions& o) { o.startAction = UHF_RFID_UPDATE_SEND_BLOCK; }, false},
      {"an empty image", [](uhf::FirmwareOptions&) {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.start = true;
    ScriptedReceiver rx(script);
    uhf::Reader reader = rx.Connect();
    uhf::FirmwareOptions o;
    c.set(o);
    auto bytes = uhf::FirmwareFromBytes({image.data(), image.size()});
    try {
      reader.UpdateFirmware(c.emptyImage ? empty : *bytes, o);
      ADD_FAILURE() << "accepted";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_TRUE(c.emptyImage) << e.what();
      EXPECT_EQ(e.step(), FirmwareStep::kImage);
      EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
      EXPECT_EQ(e.detail(), "the image is empty");
    } catch (const uhf::Error& e) {
      EXPECT_FALSE(c.emptyImage) << e.what();
      EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
    }
    rx.Finish(reader);
    // The receiver waited for the start sub-command in vain.
    EXPECT_TRUE(rx.startFrame.empty());
    EXPECT_EQ(rx.error, "no start sub-command");
  }
}

}  // namespace
