// Fault injection on the simulator's output: what a noisy serial line, a
// flaky network or a reader that resets does to the frames on their way to
// the host.  Every frame the simulator sends passes through FaultInjector;
// with all rates at zero it goes out unchanged.
//
// Faults are drawn from a seeded generator, so a given seed and a given
// sequence of frames always gives the same faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace uhfsim {

class Session;
struct Context;

// Rates are probabilities per frame sent, from 0 to 1.
struct FaultOptions {
  uint64_t seed = 1;
  // Cut the frame short and drop the connection.  On a pseudo-terminal,
  // which has no connection to drop, the rest of the frame is lost.
  double dropRate = 0;
  // Pause inside the frame for stallMs (make it longer than the host's
  // per-read wait: 50 ms on the serial port, 4 s on TCP).
  double stallRate = 0;
  uint32_t stallMs = 120;
  // Flip one bit that the CRC covers (a payload byte or a CRC byte), so that
  // the host sees a frame with the right code and a wrong CRC.
  double crcRate = 0;
  // Send 1..noiseMaxBytes random bytes before the frame.
  double noiseRate = 0;
  uint32_t noiseMaxBytes = 8;
  // Send the frame twice.
  double duplicateRate = 0;
  // While a stream (an inventory) runs: reboot in place of sending the
  // frame.  The reader does what its reboot command does (the stream ends,
  // the saved settings are reloaded) without answering, is silent for
  // rebootMs and forgets the commands that came meanwhile.
  double rebootRate = 0;
  uint32_t rebootMs = 100;
  // After a frame: start a flood on its connection.  For floodMs, frames of
  // floodCode (status 0 and up to 12 random bytes, a good CRC) go out as
  // fast as the link takes them.  The reader keeps answering meanwhile: its
  // own frames queue behind the flood frames already made, never inside
  // one, and the other faults leave them alone until the flood has drained.
  // A flood ends with its connection.
  double floodRate = 0;
  uint32_t floodMs = 2000;
  uint16_t floodCode = 0x00F0;
  // A reader that keeps streaming after its host has gone: when a TCP
  // connection ends while a stream (an inventory) runs, the next connection
  // finds that stream still running.  The chance per such ending.  (A
  // pseudo-terminal has no connection to end: a stream the host leaves
  // running there goes on anyway.)
  double lingerRate = 0;

  bool Any() const {
    return dropRate > 0 || stallRate > 0 || crcRate > 0 || noiseRate > 0 ||
           duplicateRate > 0 || rebootRate > 0 || floodRate > 0 || lingerRate > 0;
  }
};

// How many frames went through and what was done to them.
struct FaultCounts {
  uint64_t frames = 0;
  uint64_t drops = 0;
  uint64_t stalls = 0;
  uint64_t crcErrors = 0;
  uint64_t noise = 0;
  uint64_t duplicates = 0;
  uint64_t reboots = 0;
  uint64_t floods = 0;
  uint64_t floodFrames = 0;  // frames sent by the floods
  uint64_t lingers = 0;      // streams handed on to the next connection

  uint64_t Total() const {
    return drops + stalls + crcErrors + noise + duplicates + reboots + floods + lingers;
  }
};

// Not thread-safe by itself: the simulator calls it with its model mutex
// held, as it does every handler.  A stall or a reboot therefore holds the
// whole simulator for its length, as a hung reader would.
class FaultInjector {
 public:
  explicit FaultInjector(const FaultOptions& options = {}) { Configure(options); }

  // New rates and a new seed; the counts start again from zero.
  void Configure(const FaultOptions& options);
  const FaultOptions& options() const { return options_; }
  // Also while a flood's bytes are still queued, so that nothing overtakes them.
  bool Active() const { return options_.Any() || floodSession_ != nullptr; }
  const FaultCounts& counts() const { return counts_; }

  // Sends bytes (normally one whole frame) on the session, with whatever
  // faults the generator draws.
  void Deliver(Session& session, const std::vector<uint8_t>& bytes);

  // The session's own loop calls these (model mutex held): Attach when a
  // connection starts, Pump on every turn, Detach when it ends.  Pump sends
  // what a flood has queued, without waiting for the link; it returns true
  // while a flood runs or its bytes are queued, so that the loop comes back
  // as soon as the link takes more.
  void Attach(Session& session);
  bool Pump(Session& session, uint32_t bytesPerSecond);
  void Detach(Session& session);

  // The position of the bit that a CRC fault flips in a response frame of
  // the given length: a covered payload byte or one of the CRC bytes.  Any
  // other byte string gets any of its bytes.  Exposed for tests.
  static size_t CorruptiblePosition(const std::vector<uint8_t>& frame, uint64_t draw);

 private:
  bool Chance(double rate);
  uint64_t Below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  void Reboot(Session& session);
  bool Flooding(const Session& session) const;
  void EndFlood();

  FaultOptions options_;
  FaultCounts counts_;
  bool muted_ = false;  // rebooting: nothing goes out
  std::mt19937_64 rng_;

  // The flood: its connection, its end, and the bytes queued for it (flood
  // frames and the reader's own frames, in order).
  const Session* floodSession_ = nullptr;
  std::chrono::steady_clock::time_point floodEnd_;
  std::vector<uint8_t> queued_;
  std::vector<uint8_t> floodBlock_;  // the flood's frames, sent over and over
  uint64_t floodBlockFrames_ = 0;
  std::mt19937_64 floodRng_;  // payloads, apart from the fault draws
  // A stream left running by a connection that ended, for the next one.
  std::function<bool(Context&)> lingering_;
  std::chrono::microseconds lingeringInterval_{0};
};

}  // namespace uhfsim
