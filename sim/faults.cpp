// The fault injector: decides per frame what goes wrong, then writes the
// damaged frame through the session's raw output.
#include "faults.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "protocol/frame.h"
#include "simulator.h"

namespace uhfsim {

namespace {
// Flood frames are made in batches of about this many bytes, so that the
// reader's own frames wait behind one batch at most; on a paced line, a
// batch is what it carries in 50 ms.
constexpr size_t kFloodBatch = 65536;
size_t FloodBatch(uint32_t bytesPerSecond) {
  return bytesPerSecond == 0 ? kFloodBatch : std::max<size_t>(512, bytesPerSecond / 20);
}
constexpr size_t kFloodMaxData = 12;
}  // namespace

void FaultInjector::Configure(const FaultOptions& options) {
  options_ = options;
  counts_ = FaultCounts{};
  rng_.seed(options.seed);
  floodRng_.seed(options.seed ^ 0x9E3779B97F4A7C15ull);
  // A flood under way ends; what it queued still goes out, in order.
  floodEnd_ = std::chrono::steady_clock::now();
  if (options.lingerRate <= 0) lingering_ = nullptr;
}

bool FaultInjector::Flooding(const Session& session) const {
  return floodSession_ == &session && std::chrono::steady_clock::now() < floodEnd_;
}

void FaultInjector::EndFlood() {
  // The flood's memory goes back, as a reader's would.
  floodSession_ = nullptr;
  std::vector<uint8_t>().swap(queued_);
  std::vector<uint8_t>().swap(floodBlock_);
  floodBlockFrames_ = 0;
}

void FaultInjector::Attach(Session& session) {
  if (!lingering_) return;
  // The reader kept streaming while no host was connected: the new host
  // finds the stream running.
  session.StartStream(lingeringInterval_, std::move(lingering_));
  lingering_ = nullptr;
  ++counts_.lingers;
}

void FaultInjector::Detach(Session& session) {
  if (floodSession_ == &session) EndFlood();
  if (!session.IsPty() && session.StreamActive() && Chance(options_.lingerRate)) {
    lingering_ = session.Stream();
    lingeringInterval_ = session.StreamInterval();
  }
}

bool FaultInjector::Pump(Session& session, uint32_t bytesPerSecond) {
  if (floodSession_ != &session) return false;
  const size_t batch = FloodBatch(bytesPerSecond);
  if (Flooding(session) && queued_.size() < batch) {
    if (floodBlock_.empty()) {
      // One batch of frames, made once per flood and sent again and again:
      // making frames must not be what slows the flood down.
      while (floodBlock_.size() < batch) {
        std::vector<uint8_t> payload(1 + floodRng_() % (kFloodMaxData + 1));
        payload[0] = 0;
        for (size_t i = 1; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(floodRng_());
        const std::vector<uint8_t> f = EncodeResponsePayload(options_.floodCode, payload);
        floodBlock_.insert(floodBlock_.end(), f.begin(), f.end());
        ++floodBlockFrames_;
      }
    }
    queued_.insert(queued_.end(), floodBlock_.begin(), floodBlock_.end());
    counts_.floodFrames += floodBlockFrames_;
  }
  const size_t sent = session.TrySendRaw(queued_.data(), queued_.size());
  queued_.erase(queued_.begin(), queued_.begin() + static_cast<long>(sent));
  if (Flooding(session)) return true;
  if (queued_.empty()) EndFlood();
  return !queued_.empty();
}

bool FaultInjector::Chance(double rate) {
  if (rate <= 0) return false;
  // 53 random bits as a fraction in [0, 1): the same on every platform,
  // unlike the standard distributions.
  const double u = static_cast<double>(rng_() >> 11) * (1.0 / 9007199254740992.0);
  return u < rate;
}

size_t FaultInjector::CorruptiblePosition(const std::vector<uint8_t>& frame, uint64_t draw) {
  if (frame.size() >= uhf::FrameLength(0) && frame[uhf::kOffStart] == uhf::kStartByte &&
      frame[uhf::kOffDir] == uhf::kDirResponse &&
      frame.size() == uhf::FrameLength(frame[uhf::kOffLength])) {
    // Covered payload bytes are 5 .. N+3 (the last payload byte, N+4, is
    // outside the reader's CRC range: damage there goes unnoticed), then
    // the two CRC bytes N+5 and N+6.  The header is left alone: a damaged
    // header makes the host skip the frame instead of failing its CRC.
    const size_t n = frame[uhf::kOffLength];
    const size_t coveredPayload = n > 0 ? n - 1 : 0;
    const size_t choice = static_cast<size_t>(draw % (coveredPayload + uhf::kCrcLen));
    return choice < coveredPayload ? uhf::kOffPayload + choice
                                   : uhf::kOffPayload + n + (choice - coveredPayload);
  }
  return frame.empty() ? 0 : static_cast<size_t>(draw % frame.size());
}

void FaultInjector::Reboot(Session& session) {
  // The reboot command's handlers do what a reboot does to every part of
  // the reader; their reply is swallowed.
  constexpr uint16_t kRebootCode = 0x52;
  muted_ = true;
  session.Execute(Command{kRebootCode, {}});
  muted_ = false;
  ++counts_.reboots;
  std::this_thread::sleep_for(std::chrono::milliseconds(options_.rebootMs));
  session.DiscardInput();
}

void FaultInjector::Deliver(Session& session, const std::vector<uint8_t>& bytes) {
  if (muted_) return;
  ++counts_.frames;
  if (floodSession_ == &session) {
    // Behind the flood frames already made, whole.
    queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    return;
  }
  if (floodSession_ == nullptr && Chance(options_.floodRate)) {
    // This frame goes first, the flood right behind it.
    floodSession_ = &session;
    floodEnd_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.floodMs);
    queued_.assign(bytes.begin(), bytes.end());
    ++counts_.floods;
    return;
  }
  if (session.StreamActive() && Chance(options_.rebootRate)) {
    Reboot(session);
    return;
  }
  if (Chance(options_.noiseRate)) {
    std::vector<uint8_t> noise(1 + Below(options_.noiseMaxBytes == 0 ? 1 : options_.noiseMaxBytes));
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng_());
    session.SendRaw(noise);
    ++counts_.noise;
  }
  std::vector<uint8_t> frame = bytes;
  if (Chance(options_.crcRate)) {
    const size_t pos = CorruptiblePosition(frame, rng_());
    frame[pos] ^= static_cast<uint8_t>(1u << Below(8));
    ++counts_.crcErrors;
  }
  if (frame.size() >= 2 && Chance(options_.dropRate)) {
    const size_t cut = 1 + Below(frame.size() - 1);
    session.SendRaw(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(cut)));
    if (!session.IsPty()) session.Close();
    ++counts_.drops;
    return;
  }
  if (frame.size() >= 2 && Chance(options_.stallRate)) {
    const size_t cut = 1 + Below(frame.size() - 1);
    session.SendRaw(std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<long>(cut)));
    std::this_thread::sleep_for(std::chrono::milliseconds(options_.stallMs));
    session.SendRaw(std::vector<uint8_t>(frame.begin() + static_cast<long>(cut), frame.end()));
    ++counts_.stalls;
  } else {
    session.SendRaw(frame);
  }
  if (Chance(options_.duplicateRate)) {
    session.SendRaw(frame);
    ++counts_.duplicates;
  }
}

}  // namespace uhfsim
