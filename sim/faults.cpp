// The fault injector: decides per frame what goes wrong, then writes the
// damaged frame through the session's raw output.
#include "faults.h"

#include <chrono>
#include <thread>

#include "protocol/frame.h"
#include "simulator.h"

namespace uhfsim {

void FaultInjector::Configure(const FaultOptions& options) {
  options_ = options;
  counts_ = FaultCounts{};
  rng_.seed(options.seed);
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
