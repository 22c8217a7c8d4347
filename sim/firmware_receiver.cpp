/*
 * Takes a firmware image from the host in XMODEM style, then sends two reports that the host must
 * accept. HandleFirmwareSubCommand answers the start command and hooks one Receiver into the
 * session twice: as raw receiver, so that Take gets the incoming bytes, and as stream, so that
 * Tick can time out a stalled block. Take buffers the bytes and works through blocks first and
 * acknowledgements after them. Counters, test switches and the finished image live in
 * c.model.firmware, and Finish removes both hooks.
 */
#include "firmware_receiver.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace uhfsim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEot = 0x04;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kCan = 0x18;
constexpr uint8_t kStartRequest = 0x43;  // "C"

constexpr uint8_t kOk = 0x00;
constexpr uint8_t kBadParam = 0x01;

constexpr size_t kQueryCfgWriteLength = 4;
constexpr size_t kBlockHead = 3;  // SOH/STX, number, complement
constexpr size_t kXorAckLength = 7;
constexpr size_t kReportLength = 16;
constexpr size_t kWrongReportLength = 20;
constexpr int kMaxRejections = 3;
constexpr auto kTickInterval = std::chrono::milliseconds(100);
constexpr auto kPartialBlockLimit = std::chrono::seconds(1);

class Receiver {
 public:
  explicit Receiver(bool checksum) : checksum_(checksum) {}

  // Raw receiver: takes every byte and works through what it can.
  size_t Take(Context& c, const uint8_t* bytes, size_t count) {
    if (done_) return count;
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    lastByte_ = Clock::now();
    // A silent reader still consumes the bytes, so they never reach the frame parser, but it
    // neither answers nor advances.
    if (c.model.firmware.silent) {
      buffer_.clear();
      return count;
    }
    // One chunk may hold several blocks, or only part of one. The phase is looked up on each turn
    // because Block switches it at the end of the data.
    while (!done_ && !buffer_.empty()) {
      const bool progressed = phase_ == Phase::kBlocks ? Block(c) : Acknowledgement(c);
      if (!progressed) break;
    }
    // Update mode is over: what came behind its last byte (a command sent
    // right after the last acknowledgement) goes back to the frame parser.
    if (done_) return count - std::min(left_, count);
    return count;
  }

  // Stream tick: a block left incomplete too long is dropped and NAKed, as
  // an XMODEM receiver does when the line goes quiet.
  bool Tick(Context& c) {
    if (done_) return false;
    if (phase_ == Phase::kBlocks && !buffer_.empty() &&
        Clock::now() - lastByte_ > kPartialBlockLimit) {
      buffer_.clear();
      if (!c.model.firmware.silent) Nak(c);
    }
    return true;
  }

 private:
  enum class Phase { kBlocks, kReports };

  void Answer(Context& c, uint8_t byte) { c.Send(Bytes{byte}); }
  void Nak(Context& c) {
    ++c.model.firmware.naks;
    Answer(c, kNak);
  }

  // Leaves update mode: the frame parser takes the stream again.
  void Finish(Context& c) {
    done_ = true;
    // Counted before the buffer is cleared, for Take's return value. If 9 bytes arrive and the
    // first 7 are the final acknowledgement, left_ is 2 and Take reports 7 as taken.
    left_ = buffer_.size();
    buffer_.clear();
    c.model.firmware.active = false;
    c.session.SetRawReceiver(nullptr);
    c.session.StopStream();
  }

  // One step in the block phase; false when more bytes are needed.
  bool Block(Context& c) {
    const uint8_t head = buffer_[0];
    if (head == kEot) {
      buffer_.erase(buffer_.begin());
      Answer(c, kAck);
      phase_ = Phase::kReports;
      report_ = 1;
      SendReport(c);
      return true;
    }
    if (head == kCan) {  // the host gives up
      Answer(c, kAck);
      Finish(c);
      return true;
    }
    // Stray bytes are dropped singly, so a block start right behind them is still found.
    if (head != kSoh && head != kStx) {
      buffer_.erase(buffer_.begin());
      return true;
    }
    const size_t dataLength = head == kSoh ? 128 : 1024;
    // A 128-byte block takes 132 bytes with the checksum and 133 with the CRC; a 1024-byte one
    // 1028 or 1029.
    const size_t total = kBlockHead + dataLength + (checksum_ ? 1 : 2);
    if (buffer_.size() < total) return false;
    const uint8_t number = buffer_[1];
    const uint8_t* data = buffer_.data() + kBlockHead;
    // The number and its complement must add up to 0xFF: block 5 arrives as 05 FA.
    bool good = static_cast<uint8_t>(number + buffer_[2]) == 0xFF;
    if (checksum_) {
      uint8_t sum = 0;
      for (size_t i = 0; i < dataLength; ++i) sum = static_cast<uint8_t>(sum + data[i]);
      good = good && sum == buffer_[kBlockHead + dataLength];
    } else {
      good = good && Crc16Xmodem(data, dataLength) ==
                         ((buffer_[kBlockHead + dataLength] << 8) |
                          buffer_[kBlockHead + dataLength + 1]);
    }
    if (!good) {
      // Whatever else is buffered belongs to the damaged block: discard it
      // and let the host send the block again.
      buffer_.clear();
      Nak(c);
      return true;
    }
    auto& fw = c.model.firmware;
    if (number == expected_) {
      // An injected NAK refuses a good block before it is stored. expected_ stays put, so the
      // host's repeat is taken as new.
      if (fw.injectNaks > 0) {
        --fw.injectNaks;
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
        Nak(c);
        return true;
      }
      image_.insert(image_.end(), data, data + dataLength);
      // Wraps from 255 to 0, so the 256th block carries number 0.
      ++expected_;
      ++fw.blocks;
      Answer(c, kAck);
    } else if (fw.blocks > 0 && number == static_cast<uint8_t>(expected_ - 1)) {
      // The data isn't stored again. The test on fw.blocks keeps a number 0 from passing as a
      // repeat before the first block has come.
      Answer(c, kAck);  // a repeat of the block already taken
    } else {
      c.Send(Bytes{kCan, kCan});
      Finish(c);
      return true;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(total));
    return true;
  }

  // One step in the report phase: the host's XOR-check acknowledgement.
  bool Acknowledgement(Context& c) {
    if (buffer_[0] != 0xCF) {
      buffer_.erase(buffer_.begin());
      return true;
    }
    if (buffer_.size() < kXorAckLength) return false;
    uint8_t check = 0;
    for (size_t i = 0; i + 1 < kXorAckLength; ++i) check ^= buffer_[i];
    // The acknowledgement is CF FF 00, the firmware code, 01, the answer and the XOR of those six
    // bytes.
    const bool frame = buffer_[1] == 0xFF && buffer_[2] == 0x00 && buffer_[3] == kFirmwareCode &&
                       buffer_[4] == 0x01 && buffer_[6] == check;
    if (!frame) {
      buffer_.erase(buffer_.begin());
      return true;
    }
    const uint8_t answer = buffer_[5];
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(kXorAckLength));
    auto& fw = c.model.firmware;
    if (answer != 0x00) {
      ++fw.rejectedReports;
      // The count restarts when a report is accepted. Each report can thus be sent again three
      // times; the fourth rejection in a row ends update mode without storing the image.
      if (++rejections_ > kMaxRejections) {
        Finish(c);
      } else {
        SendReport(c);
      }
      return true;
    }
    rejections_ = 0;
    if (report_ == 1) {
      report_ = 2;
      SendReport(c);
      return true;
    }
    // The model gets the image only now, so an update broken off earlier leaves the previous one
    // in place.
    fw.image = image_;
    ++fw.completed;
    Finish(c);
    return true;
  }

  // Numbers go high byte first. Three 1024-byte blocks give 00 03 for the count and 00 00 0C 00
  // for the size of 3072. The CRC covers the whole image, including any padding in the last block.
  void SendReport(Context& c) {
    auto& fw = c.model.firmware;
    Bytes payload(kReportLength, 0x00);
    payload[1] = static_cast<uint8_t>(fw.blocks >> 8);
    payload[2] = static_cast<uint8_t>(fw.blocks);
    const uint32_t size = static_cast<uint32_t>(image_.size());
    for (int i = 0; i < 4; ++i) payload[3 + i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    const uint16_t crc = Crc16Xmodem(image_.data(), image_.size());
    payload[7] = static_cast<uint8_t>(crc >> 8);
    payload[8] = static_cast<uint8_t>(crc);
    // The second report has the flash result in front, which moves every other field up by one
    // byte and makes it 17 bytes long.
    if (report_ == 2) payload.insert(payload.begin(), fw.flashResult);
    if (fw.injectBadReports > 0) {
      --fw.injectBadReports;
      payload.resize(kWrongReportLength, 0x00);
    }
    c.Send(EncodeResponsePayload(kFirmwareCode, payload));
  }

  bool checksum_;
  bool done_ = false;
  size_t left_ = 0;  // bytes not taken when update mode ended
  Phase phase_ = Phase::kBlocks;
  Bytes buffer_;
  Bytes image_;
  uint8_t expected_ = 1;
  int report_ = 0;
  int rejections_ = 0;
  Clock::time_point lastByte_ = Clock::now();
};

}  // namespace

// Works bit by bit from the high end, starting at zero. The single byte 0x01 becomes 0x0100,
// reaches 0x8000 after seven shifts, and the eighth gives 0x1021.
uint16_t Crc16Xmodem(const uint8_t* data, size_t count) {
  uint16_t crc = 0;
  for (size_t i = 0; i < count; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

bool HandleFirmwareSubCommand(Context& c) {
  const Bytes& p = c.cmd.payload;
  // Nothing has been changed or answered yet, so on false the caller can still handle this payload
  // itself.
  if (p.size() == kQueryCfgWriteLength) return false;
  const bool start = !p.empty() && p[0] == kFirmwareStart &&
                     (p.size() == 1 || (p.size() == 2 && p[1] <= kFirmwareCheckSum));
  if (!start) {
    c.Reply(kBadParam);
    return true;
  }
  auto& fw = c.model.firmware;
  fw.active = true;
  // Block relies on this being zero at the start to tell a repeat from a wrong first number.
  fw.blocks = 0;
  auto receiver = std::make_shared<Receiver>(p.size() == 2 && p[1] == kFirmwareCheckSum);
  // The reply goes out before the start request, so the host sees the framed answer first and the
  // raw byte after it.
  c.Reply(kOk);
  c.session.SetRawReceiver([receiver](Context& ctx, const uint8_t* bytes, size_t count) {
    return receiver->Take(ctx, bytes, count);
  });
  c.session.StartStream(kTickInterval, [receiver](Context& ctx) { return receiver->Tick(ctx); });
  if (!fw.silent) c.Send(Bytes{kStartRequest});
  return true;
}

}  // namespace uhfsim
