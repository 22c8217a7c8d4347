// The engine's two ways through ReceiveResponse must agree: one byte at a
// time through ReadByte (a device without a buffer of its own, as the
// fuzzers check against the exchange rules), and whole buffered runs at
// once (a device that reads ahead, as both transports do).  Random streams
// of frames, noise, doubled start bytes, cut frames, bad CRCs, gaps and
// transport errors go through both; result, frame, how far they read,
// purges and the trace must be the same.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "fake_device.h"
#include "base/trace.h"
#include "protocol/uhf_rfid_proto.h"

namespace {

using uhftest::Bytes;
using uhftest::Response;

struct Item {
  enum Kind { kByte, kGap, kFail } kind;
  uint8_t byte;
};

// Plays a script of items.  With chunk 0 it has no buffer (one byte per
// ReadByte); otherwise each fill takes up to `chunk` bytes (never past an
// event) into a buffer, served through ReadByte and PeekBuffered alike.
// The script's end is a transport failure, so no call waits on a clock.
class ScriptedStream final : public uhf::IDevice {
 public:
  ScriptedStream(const std::vector<Item>& items, std::vector<size_t> chunks)
      : items_(items), chunks_(std::move(chunks)) {}
  int purges = 0;
  // Items taken from the script and not left in the buffer.
  size_t Position() const { return pos_ - (buffer_.size() - at_); }

  void Close() override {}
  int32_t Cancel() override { return 0; }
  void PurgeInput() override {
    ++purges;
    buffer_.clear();
    at_ = 0;
    while (pos_ < items_.size() && items_[pos_].kind == Item::kByte) ++pos_;
  }
  DeviceHandle GetHandle() const override { return 1; }
  uint32_t Write(DeviceHandle, const uint8_t*, uint32_t count, int32_t* e) override {
    *e = 0;
    return count;
  }
  uint32_t ReadByte(DeviceHandle, uint8_t* byte, int32_t* e, uint32_t) override {
    *e = 0;
    if (at_ == buffer_.size() && !Fill(e)) return 0;
    *byte = buffer_[at_++];
    return 1;
  }
  uint32_t Read(DeviceHandle h, uint8_t* b, uint32_t cap, int32_t* e, uint32_t w) override {
    return cap == 0 ? 0 : ReadByte(h, b, e, w);
  }
  bool HasBufferedInput() const override { return at_ < buffer_.size(); }
  const uint8_t* PeekBuffered(size_t* count) const override {
    *count = Buffered() ? buffer_.size() - at_ : 0;
    return buffer_.data() + at_;
  }
  void ConsumeBuffered(size_t n) override { at_ += n; }
  bool WaitBuffered(DeviceHandle, int32_t* e, uint32_t) override {
    *e = 0;
    if (!Buffered()) return false;
    return at_ < buffer_.size() || Fill(e);
  }

 private:
  bool Buffered() const { return !chunks_.empty(); }
  bool Fill(int32_t* e) {
    buffer_.clear();
    at_ = 0;
    if (pos_ >= items_.size()) {
      *e = UHF_RFID_ERR_RECEIVE;
      return false;
    }
    if (items_[pos_].kind == Item::kGap) {
      ++pos_;
      *e = UHF_RFID_ERR_TIMEOUT;
      return false;
    }
    if (items_[pos_].kind == Item::kFail) {
      ++pos_;
      *e = UHF_RFID_ERR_CONN_RESET;
      return false;
    }
    const size_t chunk = Buffered() ? chunks_[fills_++ % chunks_.size()] : 1;
    while (buffer_.size() < chunk && pos_ < items_.size() && items_[pos_].kind == Item::kByte) {
      buffer_.push_back(items_[pos_++].byte);
    }
    return true;
  }

  std::vector<Item> items_;
  std::vector<size_t> chunks_;
  size_t pos_ = 0;
  size_t fills_ = 0;
  Bytes buffer_;
  size_t at_ = 0;
};

class Joiner final : public uhf::ITraceSink {
 public:
  Bytes all;       // every byte reported, in order
  int wrongCode = 0;
  void OnFrame(uhf::TraceDirection, const uint8_t* f, size_t n) override { all.insert(all.end(), f, f + n); }
  void OnDiscard(uhf::DiscardReason r, const uint8_t* b, size_t n) override {
    if (r == uhf::DiscardReason::kWrongCode) ++wrongCode;
    all.insert(all.end(), b, b + n);
  }
};

struct Outcome {
  int32_t result;
  int32_t packLen;
  Bytes frame;
  size_t position;
  int purges;
  Bytes traced;
};

Outcome Receive(const std::vector<Item>& items, std::vector<size_t> chunks, uint16_t code) {
  uhf::CUHFRFIDProto proto;
  ScriptedStream dev(items, std::move(chunks));
  Joiner trace;
  proto.SetTraceSink(&trace);
  proto.AttachDevice(&dev);
  Outcome o{};
  o.packLen = -1;
  o.result = proto.ReceiveResponse(1, &o.packLen, 100000, code);
  if (o.result == 0) o.frame.assign(proto.RxFrame(), proto.RxFrame() + o.packLen);
  o.position = dev.Position();
  o.purges = dev.purges;
  o.traced = trace.all;
  return o;
}

// A random stream made of the pieces the exchange rules care about.
std::vector<Item> RandomStream(std::mt19937& rng) {
  std::vector<Item> items;
  auto bytes = [&](const Bytes& b) {
    for (uint8_t x : b) items.push_back({Item::kByte, x});
  };
  const Bytes good = Response(0x0061, {0x00, 0x19, 0x05});
  const int pieces = 1 + static_cast<int>(rng() % 12);
  for (int i = 0; i < pieces; ++i) {
    switch (rng() % 11) {
      case 0: bytes(good); break;
      case 1: bytes(Response(0x00E0, Bytes(rng() % 30, 0x5A))); break;        // another code
      case 2: bytes(Response(0x0161, {0x00})); break;                          // other high byte
      case 3: { Bytes b = good; b[rng() % b.size()] ^= 0x10; bytes(b); break; }  // damaged
      case 4: bytes(Bytes(1 + rng() % 3, 0xCF)); break;                        // start bytes
      case 5: { Bytes b = good; b.resize(1 + rng() % (b.size() - 1)); bytes(b); break; }  // cut
      case 6: items.push_back({Item::kGap, 0}); break;
      case 7: if (rng() % 4 == 0) items.push_back({Item::kFail, 0}); break;
      case 8: { Bytes b(1 + rng() % 8); for (auto& x : b) x = static_cast<uint8_t>(rng()); bytes(b); break; }
      case 9: bytes({0xCF, 0x00, 0x00}); break;
      default: bytes(Response(0x0061, Bytes(rng() % 40, 0x33))); break;  // awaited, other length
    }
  }
  return items;
}

TEST(ReadPaths, BufferedRunsAgreeWithByteWiseReads) {
  std::mt19937 rng(12345);
  int frames = 0, wrongCodeStreams = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::vector<Item> items = RandomStream(rng);
    std::vector<size_t> chunks;
    for (int c = 0; c < 4; ++c) chunks.push_back(1 + rng() % 64);
    const Outcome want = Receive(items, {}, 0x0061);
    const Outcome got = Receive(items, chunks, 0x0061);
    ASSERT_EQ(got.result, want.result) << "case " << i;
    ASSERT_EQ(got.packLen, want.packLen) << "case " << i;
    ASSERT_EQ(got.frame, want.frame) << "case " << i;
    ASSERT_EQ(got.position, want.position) << "case " << i;
    ASSERT_EQ(got.purges, want.purges) << "case " << i;
    // Both trace every byte they took, once (what a purge dropped aside).
    ASSERT_EQ(got.traced, want.traced) << "case " << i;
    if (want.result == 0) ++frames;
  }
  // The streams reach every outcome often enough to mean something.
  EXPECT_GT(frames, 5000);
  (void)wrongCodeStreams;
}

TEST(ReadPaths, WholeFramesOfAnotherCodeAreTracedAsSuch) {
  const Bytes other = Response(0x00E0, {0x00, 0x01});
  const Bytes good = Response(0x0061, {0x00, 0x19, 0x05});
  std::vector<Item> items;
  for (const Bytes* b : {&other, &other, &good}) {
    for (uint8_t x : *b) items.push_back({Item::kByte, x});
  }
  uhf::CUHFRFIDProto proto;
  ScriptedStream dev(items, {512});
  struct Kinds final : uhf::ITraceSink {
    std::vector<std::pair<int, size_t>> events;
    void OnFrame(uhf::TraceDirection, const uint8_t*, size_t n) override { events.push_back({-1, n}); }
    void OnDiscard(uhf::DiscardReason r, const uint8_t*, size_t n) override {
      events.push_back({static_cast<int>(r), n});
    }
  } kinds;
  proto.SetTraceSink(&kinds);
  proto.AttachDevice(&dev);
  int32_t len = 0;
  ASSERT_EQ(proto.ReceiveResponse(1, &len, 1000, 0x0061), 0);
  const int wrong = static_cast<int>(uhf::DiscardReason::kWrongCode);
  const std::vector<std::pair<int, size_t>> want = {
      {wrong, other.size()}, {wrong, other.size()}, {-1, good.size()}};
  EXPECT_EQ(kinds.events, want);
}

}  // namespace
