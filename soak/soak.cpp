// uhf_rfid_soak: a mixed workload against a simulated reader that injects
// faults, over loopback TCP and a pseudo-terminal, for a bounded time.
//
// It checks, for every call, that the result is a defined result code and
// that the call returned within its timeout plus 50 ms (and the 200 ms
// pause of code 0x0002); after
// every failure, that the connection is still usable (or, once the reader
// dropped a TCP connection, that it can be opened again); that no write is
// reported done unless the reader confirmed it, and that what a read
// returns is what the reader holds; and at the end that the process holds
// no more descriptors and no more heap than after its warm-up.
//
//   uhf_rfid_soak [--seconds N] [--seed S] [--link tcp|pty|both] [--fault-scale K]
//                 [--no-floods] [--verbose]
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "uhf_rfid_names.h"
#include "base/clock.h"
#include "simulator.h"
#include "soak.h"
#include "transport/com_port.h"
#include "transport/tcp_client.h"
#include "uhf_rfid.h"

extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace uhfsoak {

namespace {

std::string g_ptyPath;
bool ResolvePty(unsigned number, char* path, size_t capacity) {
  if (number != 1 || g_ptyPath.size() + 1 > capacity) return false;
  std::memcpy(path, g_ptyPath.c_str(), g_ptyPath.size() + 1);
  return true;
}

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n > 0 ? n - 1 : 0;  // less the directory being read
}

size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) {
    return __sanitizer_get_current_allocated_bytes();
  }
  const struct mallinfo2 m = ::mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The shortest timeout of any operation in the workload.
constexpr uint32_t kShortestTimeoutMs = 800;
// How far past its timeout (and pause) a call may return.
constexpr uint32_t kMarginMs = 50;

// Resident memory in KiB (printed, not judged: the allocator keeps what
// it was given).
size_t ResidentKiB() {
  size_t pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%zu %zu", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

bool LinkLost(int32_t r) {
  return r == UHF_RFID_ERR_RECEIVE || r == UHF_RFID_ERR_CONN_RESET ||
         r == UHF_RFID_ERR_NOT_CONNECTED || r == UHF_RFID_ERR_TRANSPORT ||
         r == UHF_RFID_ERR_SEND;
}

}  // namespace

bool DefinedResult(int32_t r) {
  if (r == UHF_RFID_OK) return true;
  if (r > 1 && r < 255) return true;  // a reader status passed through
  return UHF_RFID_FindResult(r) != nullptr;
}

Soak::Soak(Link link, const Settings& settings)
    : link_(link), settings_(settings), rng_(settings.seed + (link == Link::kTcp ? 0 : 1)) {
  uhfsim::Options options;
  sim_ = std::make_unique<uhfsim::Simulator>(options);
  if (link == Link::kTcp) {
    port_ = sim_->ListenTcp(0);
  } else {
    g_ptyPath = sim_->OpenPty();
    uhf::SetComPathResolver(&ResolvePty);
  }
}

Soak::~Soak() {
  if (h_ != UHF_RFID_INVALID_HANDLE) UHF_RFID_GRL_CloseDevice(h_);
  sim_->Stop();
  uhf::SetComPathResolver(nullptr);
}

const char* Soak::LinkName() const { return link_ == Link::kTcp ? "tcp" : "pty"; }

uhfsim::FaultOptions Soak::Faults() const {
  uhfsim::FaultOptions f;
  f.seed = settings_.seed * 7919 + (link_ == Link::kTcp ? 1 : 2);
  f.crcRate = 0.03;
  f.noiseRate = 0.03;
  f.noiseMaxBytes = 8;
  f.duplicateRate = 0.03;
  f.rebootRate = 0.02;
  f.rebootMs = 100;
  if (link_ == Link::kTcp) {
    // A stall beyond the 4 s per-read wait outlasts every call: rare.
    f.dropRate = 0.005;
    f.stallRate = 0.001;
    f.stallMs = uhf::kTcpReadWaitMs + 200;
  } else {
    // Each of these costs a whole timeout (up to 10 s) on the serial line.
    f.dropRate = 0.003;
    f.stallRate = 0.003;
    f.stallMs = uhf::kComReadWaitMs * 2 + 20;
  }
  if (settings_.floods) {
    // A flood of two seconds now and then (some tens of frames go out a
    // second), and every host that leaves an inventory running over TCP
    // hands it to the next.
    f.floodRate = 0.003;
    f.floodMs = 2000;
    f.lingerRate = 1;
  }
  // --fault-scale: every rate times the factor (stress runs).
  const double k = settings_.faultScale;
  for (double* rate : {&f.crcRate, &f.noiseRate, &f.duplicateRate, &f.rebootRate, &f.dropRate,
                       &f.stallRate, &f.floodRate}) {
    *rate = std::min(1.0, *rate * k);
  }
  return f;
}

int32_t Soak::Open() {
  h_ = UHF_RFID_INVALID_HANDLE;
  if (link_ == Link::kTcp) return UHF_RFID_GRL_OpenNetConnection(&h_, "127.0.0.1", port_, 1000);
  return UHF_RFID_GRL_OpenDevice(&h_, "COM1");
}

void Soak::Violation(const std::string& what) {
  ++violations_;
  if (violationLog_.size() < 20) violationLog_.push_back(what);
  if (settings_.verbose) std::fprintf(stderr, "soak %s: VIOLATION %s\n", LinkName(), what.c_str());
}

bool Soak::Reconnect() {
  UHF_RFID_GRL_CloseDevice(h_);
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Open() == UHF_RFID_OK) {
      ++reconnects_;
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Violation("cannot open the link again after closing it");
  return false;
}

bool Soak::InSync() const {
  // No call has timed out lately: the reader has no backlog of replies to
  // commands the host gave up on, so a reply can be matched to its command.
  // Only a stall longer than a call's timeout leaves such a backlog.
  const uint32_t stall = Faults().stallMs;
  const uint32_t window = stall >= kShortestTimeoutMs ? stall + 500 : 300;
  return uhf::TickMs() - lastTimeoutAt_ > window;
}

int32_t Soak::Timed(const Operation& op) {
  ++perOp_[op.name];
  // An operation of several calls times each of them itself.
  if (op.timeoutMs == 0) return op.run(*this);
  return Step(op.name, op.timeoutMs, op.paused, [&] { return op.run(*this); });
}

void Soak::Account(const char* name, uint32_t timeoutMs, bool paused, bool fetch, int32_t r,
                   uint32_t elapsed) {
  ++calls_;
  ++results_[r];
  if (!DefinedResult(r)) Violation(std::string(name) + " returned undefined " + std::to_string(r));
  // Its timeout, the pause after code 0x0002, and 50 ms: the per-read wait
  // of a transport must not carry a call past its deadline.
  const uint32_t bound = timeoutMs + (paused ? 200u : 0u) + kMarginMs;
  if (elapsed > bound) {
    Violation(std::string(name) + " took " + std::to_string(elapsed) + " ms, bound " +
              std::to_string(bound) + " ms (result " + std::to_string(r) + ")");
  }
  const uint32_t allowed = timeoutMs + (paused ? 200u : 0u);
  maxLateMs_ = std::max(maxLateMs_, static_cast<int32_t>(elapsed) - static_cast<int32_t>(allowed));
  if (r == UHF_RFID_ERR_TIMEOUT) {
    if (!fetch) lastTimeoutAt_ = uhf::TickMs();
    maxOverrunMs_ = std::max(maxOverrunMs_,
                             static_cast<int32_t>(elapsed) - static_cast<int32_t>(allowed));
  }
}

void Soak::Recover(int32_t failed) {
  ++failures_;
  if (link_ == Link::kTcp && LinkLost(failed)) {
    // The reader dropped the connection: the application closes and opens
    // it again.
    UHF_RFID_GRL_CloseDevice(h_);
    for (int attempt = 0;; ++attempt) {
      const int32_t r = Open();
      if (r == UHF_RFID_OK) break;
      if (attempt == 5) {
        Violation("cannot reopen after a dropped connection: " + std::to_string(r));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ++reconnects_;
    return;
  }
  // Anything else: the same connection must work again within a few calls
  // (each of which may meet a fault of its own).
  const Operation& probe = Probe();
  for (int attempt = 0; attempt < 12; ++attempt) {
    const int32_t r = Timed(probe);
    if (r == UHF_RFID_OK) return;
    if (link_ == Link::kTcp && LinkLost(r)) return Recover(r);
  }
  Violation("connection unusable after " + std::to_string(failed));
}

void Soak::ConfirmWrite(const char* name, int32_t r, bool rejected,
                        const std::function<bool(uhfsim::ReaderModel&)>& applied) {
  if (r != UHF_RFID_OK) return;
  if (rejected) {
    Violation(std::string(name) + " reported done although the reader refused it");
    return;
  }
  // The reader applies a write before it confirms it; allow the model a
  // moment in case the confirmation overtook the check.
  for (int i = 0; i < 50; ++i) {
    if (sim_->WithModel(applied)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (sim_->WithModel([](uhfsim::ReaderModel& m) { return m.reboots; }) != rebootsSeen_) return;
  Violation(std::string(name) + " reported done but the reader never applied it");
}

bool Soak::RejectNext(uint16_t code, uint8_t status) {
  if (!faultsOn_ || !InSync() || !Chance(rejectRate)) return false;
  sim_->ScriptNext(code, {uhfsim::Reply(code, status)});
  ++rejections_;
  return true;
}

bool Soak::Chance(double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
}

uint8_t Soak::RandomByte() { return static_cast<uint8_t>(rng_()); }

void Soak::CheckRead(const char* name, int32_t r,
                     const std::function<bool(uhfsim::ReaderModel&)>& matches) {
  if (r != UHF_RFID_OK || !InSync()) return;
  if (sim_->WithModel([](uhfsim::ReaderModel& m) { return m.reboots; }) != rebootsSeen_) return;
  if (!sim_->WithModel(matches)) Violation(std::string(name) + " returned what the reader does not hold");
}

bool Soak::Run(double seconds) {
  if (Open() != UHF_RFID_OK) {
    std::fprintf(stderr, "soak %s: cannot open the link\n", LinkName());
    return false;
  }
  const std::vector<Operation>& ops = Workload();
  uint32_t totalWeight = 0;
  for (const Operation& op : ops) totalWeight += op.weight;
  auto pick = [&]() -> const Operation& {
    uint32_t w = static_cast<uint32_t>(rng_() % totalWeight);
    for (const Operation& op : ops) {
      if (w < op.weight) return op;
      w -= op.weight;
    }
    return ops.back();
  };

  // Warm-up without faults: every operation once, then the baseline.
  for (int round = 0; round < 3; ++round) {
    for (const Operation& op : ops) {
      rebootsSeen_ = sim_->WithModel([](uhfsim::ReaderModel& m) { return m.reboots; });
      const int32_t r = Timed(op);
      if (r != UHF_RFID_OK && !op.mayFailClean) {
        Violation(std::string(op.name) + " failed without faults: " + std::to_string(r));
      }
    }
  }
  sim_->ClearReceived();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t fdsBefore = OpenDescriptors();
  const size_t heapBefore = HeapInUse();
  const size_t rssBefore = ResidentKiB();
  const uint64_t callsBefore = calls_;

  sim_->SetFaults(Faults());
  faultsOn_ = true;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  while (std::chrono::steady_clock::now() < end) {
    const Operation& op = pick();
    rebootsSeen_ = sim_->WithModel([](uhfsim::ReaderModel& m) { return m.reboots; });
    const int32_t r = Timed(op);
    if (r != UHF_RFID_OK && !(op.okFailures && op.okFailures(r))) Recover(r);
    if (calls_ % 256 == 0) sim_->ClearReceived();  // the simulator's own log
  }
  const uhfsim::FaultCounts faults = sim_->Faults();

  // Faults off: the link must work, then the resources must be as before.
  sim_->SetFaults({});
  faultsOn_ = false;
  std::this_thread::sleep_for(std::chrono::milliseconds(Faults().stallMs + 300));
  EndOfRun(*this);
  bool usable = false;
  for (int attempt = 0; attempt < 3 && !usable; ++attempt) {
    const int32_t r = Timed(Probe());
    usable = r == UHF_RFID_OK;
    if (!usable && link_ == Link::kTcp && LinkLost(r)) Recover(r);
  }
  if (!usable) Violation("link unusable after the faults stopped");
  sim_->ClearReceived();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const size_t fdsAfter = OpenDescriptors();
  const size_t heapAfter = HeapInUse();
  const size_t rssAfter = ResidentKiB();

  std::printf("soak %s: %.0f s, %llu calls, %llu failed and recovered, %llu reconnects, "
              "%llu refused writes\n",
              LinkName(), seconds, static_cast<unsigned long long>(calls_ - callsBefore),
              static_cast<unsigned long long>(failures_),
              static_cast<unsigned long long>(reconnects_),
              static_cast<unsigned long long>(rejections_));
  std::printf("soak %s: %llu frames, faults injected: %llu drops, %llu stalls, %llu CRC errors, "
              "%llu noise bursts, %llu duplicates, %llu reboots, %llu floods (%llu frames), "
              "%llu lingering streams (%llu in all)\n",
              LinkName(), static_cast<unsigned long long>(faults.frames),
              static_cast<unsigned long long>(faults.drops),
              static_cast<unsigned long long>(faults.stalls),
              static_cast<unsigned long long>(faults.crcErrors),
              static_cast<unsigned long long>(faults.noise),
              static_cast<unsigned long long>(faults.duplicates),
              static_cast<unsigned long long>(faults.reboots),
              static_cast<unsigned long long>(faults.floods),
              static_cast<unsigned long long>(faults.floodFrames),
              static_cast<unsigned long long>(faults.lingers),
              static_cast<unsigned long long>(faults.Total()));
  std::printf("soak %s: results:", LinkName());
  for (const auto& [code, count] : results_) {
    const UHF_RFID_ResultInfo* n = UHF_RFID_FindResult(code);
    std::printf(" %s=%llu", n != nullptr ? n->name + 9 : std::to_string(code).c_str(),
                static_cast<unsigned long long>(count));
  }
  std::printf("\nsoak %s: longest timed-out call: its timeout + %d ms; longest call of any "
              "result: its timeout %+d ms; descriptors %zu -> %zu; heap %zu -> %zu bytes; "
              "resident %zu -> %zu KiB\n",
              LinkName(), maxOverrunMs_, maxLateMs_, fdsBefore, fdsAfter, heapBefore, heapAfter, rssBefore,
              rssAfter);
  if (settings_.verbose) {
    for (const auto& [name, count] : perOp_) {
      std::printf("soak %s:   %s x%llu\n", LinkName(), name.c_str(),
                  static_cast<unsigned long long>(count));
    }
  }
  if (fdsAfter > fdsBefore) {
    Violation("descriptors grew from " + std::to_string(fdsBefore) + " to " +
              std::to_string(fdsAfter));
  }
  // The simulator's threads and logs use the heap too; the library itself
  // allocates nothing.  Allow it a little.
  if (heapAfter > heapBefore + 128 * 1024) {
    Violation("heap grew from " + std::to_string(heapBefore) + " to " + std::to_string(heapAfter));
  }
  for (const std::string& v : violationLog_) std::printf("soak %s: VIOLATION %s\n", LinkName(), v.c_str());
  return violations_ == 0;
}

}  // namespace uhfsoak

int main(int argc, char** argv) {
  uhfsoak::Settings settings;
  std::string links = "both";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) {
      settings.seconds = std::atof(argv[++i]);
    } else if (a == "--seed" && i + 1 < argc) {
      settings.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--link" && i + 1 < argc) {
      links = argv[++i];
    } else if (a == "--fault-scale" && i + 1 < argc) {
      settings.faultScale = std::atof(argv[++i]);
    } else if (a == "--no-floods") {
      settings.floods = false;
    } else if (a == "--verbose") {
      settings.verbose = true;
    } else {
      std::fprintf(stderr,
                   "usage: uhf_rfid_soak [--seconds N] [--seed S] [--link tcp|pty|both] "
                   "[--fault-scale K] [--no-floods] [--verbose]\n"
                   "  N seconds in all (default 60), split between the links;\n"
                   "  K multiplies every fault rate (default 1);\n"
                   "  --no-floods leaves out floods and inventories that stream on into\n"
                   "  the next connection.\n");
      return 2;
    }
  }
  std::vector<uhfsoak::Link> run;
  if (links == "tcp" || links == "both") run.push_back(uhfsoak::Link::kTcp);
  if (links == "pty" || links == "both") run.push_back(uhfsoak::Link::kPty);
  if (run.empty()) return 2;
  bool ok = true;
  for (uhfsoak::Link link : run) {
    uhfsoak::Soak soak(link, settings);
    ok = soak.Run(settings.seconds / static_cast<double>(run.size())) && ok;
  }
  std::printf("soak: %s\n", ok ? "passed" : "FAILED");
  return ok ? 0 : 1;
}
