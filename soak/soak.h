// The soak run: one link, one simulated reader with faults, one workload.
#pragma once

#include <cstdint>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/clock.h"
#include "simulator.h"
#include "uhf_rfid.h"

namespace uhfsoak {

enum class Link { kTcp, kPty };

struct Settings {
  double seconds = 60;
  uint64_t seed = 1;
  double faultScale = 1;
  // Floods of frames of another code, and inventories that stream on into
  // the next connection (--no-floods turns them off).
  bool floods = true;
  bool verbose = false;
};

class Soak;

// One kind of call in the workload.
struct Operation {
  const char* name;
  uint32_t weight;     // how often it is picked, relative to the others
  uint32_t timeoutMs;  // the call's own timeout; 0: several calls, each timed by Step
  bool paused;         // code 0x0002: the reply is read after a 200 ms pause
  int32_t (*run)(Soak&);
  // It may fail even without faults (warm-up does not hold it against it).
  bool mayFailClean = false;
  // Results that are an answer, not a failure (a report fetch that finds
  // none); null when only 0 is.
  bool (*okFailures)(int32_t) = nullptr;
};

// The operations (workload.cpp), and the call that checks a link works.
const std::vector<Operation>& Workload();
const Operation& Probe();
// Brings the reader back to rest (no inventory running) before the final
// checks; faults are off by then.
void EndOfRun(Soak& s);

bool DefinedResult(int32_t r);

class Soak {
 public:
  Soak(Link link, const Settings& settings);
  ~Soak();
  bool Run(double seconds);

  // ---- for the operations ----
  DeviceHandle h() const { return h_; }
  uhfsim::Simulator& sim() { return *sim_; }
  bool Chance(double p);
  uint8_t RandomByte();
  // Scripts the reader to refuse the next command with this code (status),
  // now and then, when replies can be matched to their commands.  True when
  // it did.
  bool RejectNext(uint16_t code, uint8_t status);
  // A write returned r: when 0, the reader must not have refused it and
  // must hold what was written.
  void ConfirmWrite(const char* name, int32_t r, bool rejected,
                    const std::function<bool(uhfsim::ReaderModel&)>& applied);
  // A read returned r: when 0, what it returned must be what the reader
  // holds.
  void CheckRead(const char* name, int32_t r,
                 const std::function<bool(uhfsim::ReaderModel&)>& matches);
  void Violation(const std::string& what);
  // One timed call inside an operation (an inventory's start, fetches and
  // stop), checked as a whole operation is.
  template <typename F>
  int32_t Step(const char* name, uint32_t timeoutMs, bool paused, F&& call) {
    const uint32_t start = uhf::TickMs();
    const int32_t r = call();
    Account(name, timeoutMs, paused, false, r, uhf::TickMs() - start);
    return r;
  }
  // A receive-only call (a report fetch): timing out is its normal end,
  // not a sign of replies coming late.
  template <typename F>
  int32_t Fetch(const char* name, uint32_t timeoutMs, F&& call) {
    const uint32_t start = uhf::TickMs();
    const int32_t r = call();
    Account(name, timeoutMs, false, true, r, uhf::TickMs() - start);
    return r;
  }
  // Replies can be matched to their commands (no backlog of late ones).
  bool InSync() const;
  bool LinkIsTcp() const { return link_ == Link::kTcp; }
  // The host goes and a new one connects: close, then open again.  False
  // (and a violation) when the open fails.
  bool Reconnect();

  // How often RejectNext refuses (when replies can be matched).
  static constexpr double kRejectRate = 0.15;
  double rejectRate = kRejectRate;

  // Per-run state of the workload (a running inventory and the like).
  std::map<std::string, int64_t> state;

 private:
  const char* LinkName() const;
  uhfsim::FaultOptions Faults() const;
  int32_t Open();
  int32_t Timed(const Operation& op);
  void Recover(int32_t failed);
  void Account(const char* name, uint32_t timeoutMs, bool paused, bool fetch, int32_t r,
               uint32_t elapsed);

  Link link_;
  Settings settings_;
  std::mt19937_64 rng_;
  std::unique_ptr<uhfsim::Simulator> sim_;
  uint16_t port_ = 0;
  DeviceHandle h_ = UHF_RFID_INVALID_HANDLE;
  uint32_t lastTimeoutAt_ = 0;
  uint32_t rebootsSeen_ = 0;
  bool faultsOn_ = false;

  uint64_t calls_ = 0;
  uint64_t failures_ = 0;
  uint64_t reconnects_ = 0;
  uint64_t rejections_ = 0;
  uint64_t violations_ = 0;
  int32_t maxOverrunMs_ = 0;
  int32_t maxLateMs_ = INT32_MIN;  // elapsed less timeout and pause, any result
  std::map<int32_t, uint64_t> results_;
  std::map<std::string, uint64_t> perOp_;
  std::vector<std::string> violationLog_;
};

}  // namespace uhfsoak
