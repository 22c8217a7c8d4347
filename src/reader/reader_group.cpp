// ReaderGroup: the inventories of many readers on one thread.  The loop
// waits on a LinkPoller, lets input gather for the drain interval, reads
// each ready link into that reader's buffer (again only when a read filled
// it) and parses the whole frames there (ReportScan, DecodeTagUii); every
// result goes through the reader's InventoryRun, the same steps as the
// blocking loop's.  The silence check of an empty field runs on the loop
// too: its commands are written from there and their replies are found
// among the reports.  The exchanges that end an inventory (the stop, the
// stop after a failure) run on a thread of their own while the link is
// out of the loop.
#include "uhf_rfid/reader_group.hpp"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "commands/tag_common.h"
#include "protocol/frame_scan.h"
#include "reader/inventory_run.h"
#include "reader/link_poller.h"
#include "reader/reader_impl.h"
#include "reader/report_scan.h"

namespace uhf {

namespace {

using Clock = std::chrono::steady_clock;

// Room for what a reader sends in a drain at far more than the serial line
// rate (105 bytes per 10 ms); a reader that sends more is read again at
// the next drain (its link keeps the rest).  A partial frame left at the
// end is at most kMaxFrame bytes.
constexpr size_t kBufferSize = 16 * 1024;
constexpr int kMaxReadsPerDrain = 64;

enum class Job { kFinish, kAbort };

// The group whose loop runs on this thread, if any.
thread_local const void* tLoopOf = nullptr;

}  // namespace

struct GroupMember {
  ReaderGroup::Id id = 0;
  Reader reader;
  Reader::Impl* impl = nullptr;
  InventoryOptions options;
  ReaderGroup::ReadsCallback onReads;
  ReaderGroup::EndCallback onEnd;
  InventoryStats stats;
  TagCallback onTag;
  std::unique_ptr<InventoryRun> run;
  DeviceHandle handle = UHF_RFID_INVALID_HANDLE;
  // The loop thread's, while the member streams.
  ReportScan scan;
  std::vector<TagRead> batch;
  Clock::time_point lastTick;  // the last drain with a frame, or the last idle tick
  Clock::time_point lastByte;  // the last read that brought bytes
  // The silence check in progress: the code of the reply awaited (0: no
  // check), whether it is the stop's, and until when.
  uint16_t awaited = 0;
  bool awaitingStop = false;
  Clock::time_point awaitedUntil;
  // Guarded by the group's lock.
  enum class State { kStreaming, kExchanging, kEnded } state = State::kStreaming;
  bool endAsked = false;
  bool exchangeDone = false;
  bool endTold = false;
  std::thread exchange;
  std::error_code endCode;  // written before the end, read by the loop after
};

class ReaderGroup::Impl {
 public:
  explicit Impl(const Options& o) : options_(o) {
    (void)TimeoutMs(o.drainInterval, kMaxTimeout16, "ReaderGroup drain interval");
    int32_t error = UHF_RFID_OK;
    poller_ = LinkPoller::Create(&error);
    if (!poller_) throw Error(error, "ReaderGroup: no poller");
    loop_ = std::thread([this] { Loop(); });
  }

  Id Add(Reader&& reader, const InventoryOptions& options, ReadsCallback onReads,
         EndCallback onEnd) {
    Reader::Impl* impl = reader.impl_.get();
    if (impl == nullptr) throw Error(UHF_RFID_ERR_HANDLE, "ReaderGroup::Add: the reader is closed");
    if (!onReads) throw Error(UHF_RFID_ERR_PARAM, "ReaderGroup::Add: no reads callback");
    if (impl->backgroundActive) {
      throw Error(kErrBusy, impl->Context("ReaderGroup::Add") + " (a background inventory runs)");
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) throw Error(UHF_RFID_ERR_HANDLE, "ReaderGroup::Add: the group was stopped");
    }
    auto m = std::make_unique<GroupMember>();
    GroupMember* mp = m.get();
    m->impl = impl;
    m->options = options;
    m->onReads = std::move(onReads);
    m->onEnd = std::move(onEnd);
    m->onTag = [mp](const TagRead& t) {
      mp->batch.push_back(t);
      return true;
    };
    m->run = std::make_unique<InventoryRun>(*impl, m->options, m->onTag, true, m->stats);
    impl->stopRequested = false;
    m->run->Start();
    m->handle = impl->engine.ActiveHandle();
    m->reader = std::move(reader);
    m->scan.Reserve(kBufferSize);
    std::unique_lock<std::mutex> lock(mu_);
    if (stopping_) {  // stopped meanwhile: the inventory ends here, the reader goes back
      lock.unlock();
      try {
        m->run->Finish();
      } catch (const Error&) {
        // The group's refusal is the error to tell.
      }
      reader = std::move(m->reader);
      throw Error(UHF_RFID_ERR_HANDLE, "ReaderGroup::Add: the group was stopped");
    }
    m->id = nextId_++;
    added_.push_back(mp);
    members_[m->id] = std::move(m);
    poller_->Wake();
    return mp->id;
  }

  Reader Remove(Id id) {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = members_.find(id);
    if (it == members_.end()) {
      throw Error(UHF_RFID_ERR_PARAM, "ReaderGroup::Remove: no reader " + std::to_string(id));
    }
    GroupMember* m = it->second.get();
    if (OnLoopThread()) {
      if (m->state != GroupMember::State::kEnded) {
        throw Error(kErrBusy, "ReaderGroup::Remove from a callback: the inventory of reader " +
                                  std::to_string(id) + " still runs");
      }
    } else {
      if (m->state != GroupMember::State::kEnded) AskEnd(m);
      // Found again after each wake: another Remove of the same reader
      // may have taken it meanwhile.
      cv_.wait(lock, [&] {
        it = members_.find(id);
        return it == members_.end() ||
               (it->second->state == GroupMember::State::kEnded && it->second->endTold);
      });
      if (it == members_.end()) {
        throw Error(UHF_RFID_ERR_PARAM, "ReaderGroup::Remove: reader " + std::to_string(id) +
                                            " was removed meanwhile");
      }
      m = it->second.get();
    }
    Reader reader = std::move(m->reader);
    members_.erase(it);
    cv_.notify_all();
    return reader;
  }

  void Stop() noexcept {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      for (auto& [id, m] : members_) {
        if (m->state != GroupMember::State::kEnded) AskEnd(m.get());
      }
      poller_->Wake();
    }
    if (OnLoopThread()) return;
    std::lock_guard<std::mutex> join(joinMu_);
    if (loop_.joinable()) loop_.join();
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return members_.size();
  }

 private:
  bool OnLoopThread() const { return tLoopOf == this; }
  // mu_ held.
  void AskEnd(GroupMember* m) {
    m->endAsked = true;
    m->impl->stopRequested = true;
    poller_->Wake();
  }

  // The bytes the reader's own transport had read ahead (after an
  // exchange) come first.
  void TakeOver(GroupMember* m) {
    m->scan.Clear();
    IDevice* device = m->impl->engine.ActiveDevice();
    if (device == nullptr) return;
    size_t n = 0;
    const uint8_t* p = device->PeekBuffered(&n);
    if (n > m->scan.Room()) n = m->scan.Room();
    if (n > 0) std::memcpy(m->scan.Space(), p, n);
    device->ConsumeBuffered(n);
    m->scan.Added(n);
  }

  void Watch(GroupMember* m) {
    TakeOver(m);
    m->lastTick = m->lastByte = Clock::now();
    if (poller_->Add(m->handle, m->id) != UHF_RFID_OK) {
      // A link the poller refuses is a failed link.
      End(m, Job::kAbort, FailStep(m, UHF_RFID_ERR_TRANSPORT));
      return;
    }
    watched_[m->id] = m;
    if (!m->scan.Empty()) Parse(m);
  }

  // Takes the link out of the loop and runs an exchange step on a thread
  // of its own.
  void End(GroupMember* m, Job job, std::error_code ec) {
    m->endCode = ec;
    StartExchange(m, job);
  }

  void StartExchange(GroupMember* m, Job job) {
    if (watched_.erase(m->id) > 0) poller_->Remove(m->handle);
    m->scan.Clear();  // the exchange's command discards the unread input anyway
    m->awaited = 0;
    {
      std::lock_guard<std::mutex> lock(mu_);
      m->state = GroupMember::State::kExchanging;
    }
    auto body = [m, job] {
      try {
        if (job == Job::kFinish) {
          m->run->Finish();
        } else {
          m->run->Abort();
        }
      } catch (const Error& e) {
        m->endCode = e.error_code();
      } catch (...) {
        m->endCode = MakeErrorCode(UHF_RFID_ERR_RESPONSE);
      }
    };
    try {
      m->exchange = std::thread([this, m, body] {
        body();
        std::lock_guard<std::mutex> lock(mu_);
        m->exchangeDone = true;
        poller_->Wake();
      });
    } catch (const std::system_error&) {
      // No thread to be had: the exchange runs here, holding up the others
      // for its length.
      body();
      std::lock_guard<std::mutex> lock(mu_);
      m->exchangeDone = true;
    }
  }

  // A failed step's end reason and code (the run sets the end).
  std::error_code FailStep(GroupMember* m, int32_t code) {
    try {
      (void)m->run->Take(code, UHF_RFID_TagUii{});
    } catch (const Error& e) {
      return e.error_code();
    }
    return MakeErrorCode(code);
  }

  // Reads what has arrived and parses it; a read that fills the buffer is
  // followed by another (a reader that floods its link is drained at up
  // to kMaxReadsPerDrain buffers per drain, not one).
  void Drain(GroupMember* m) {
    for (int k = 0; k < kMaxReadsPerDrain; ++k) {
      const size_t room = m->scan.Room();
      size_t got = 0;
      const int32_t r = poller_->ReadAvailable(m->handle, m->scan.Space(), room, &got);
      if (r != UHF_RFID_OK) {
        // While a reply is awaited, a failed link is a reader that does
        // not answer, as in the blocking check.
        End(m, Job::kAbort, m->awaited != 0 ? Unanswered(m, r) : FailStep(m, r));
        return;
      }
      m->scan.Added(got);
      if (got > 0) m->lastByte = Clock::now();
      Parse(m);
      if (got < room || watched_.count(m->id) == 0) return;
    }
  }

  // Parses the whole frames of m's buffer and keeps the partial one.
  void Parse(GroupMember* m) {
    const TagFamily& family = m->options.gb ? kGbFamily : kIsoFamily;
    // Without a trace the passed-over bytes are not looked at again.
    ITraceSink* const sink = m->impl->trace ? m->impl : nullptr;
    bool goOn = true;
    bool heard = false;
    m->batch.clear();
    std::error_code failed;
    bool threw = false;
    try {
      while (goOn) {
        // A limit reached ends the run before the next frame is taken.
        if (m->run->LimitReached()) {
          goOn = false;
          break;
        }
        const ReportScan::Found f = m->scan.Next(family.inventoryStart, sink, m->awaited);
        if (f.kind == ReportScan::Found::Kind::kNone) break;
        if (m->awaited != 0 && f.code == m->awaited) {
          Answered(m, f);
          continue;
        }
        heard = true;
        if (f.kind == ReportScan::Found::Kind::kFrame) {
          UHF_RFID_TagUii rec{};
          const int32_t d = DecodeTagUii(family, f.frame + kOffPayload, f.frame[kOffLength], &rec);
          goOn = m->run->Take(d, rec);
        } else {
          goOn = m->run->Take(UHF_RFID_ERR_CRC, UHF_RFID_TagUii{});
        }
      }
    } catch (const Error& e) {
      failed = e.error_code();
      threw = true;
    } catch (...) {  // an onStatus or trace callback
      failed = MakeErrorCode(UHF_RFID_ERR_RESPONSE);
      threw = true;
    }
    // What is left: a partial frame (at most one frame long), kept.
    m->scan.Compact();
    if (heard) m->lastTick = Clock::now();
    if (!m->batch.empty()) {
      try {
        m->onReads(m->id, m->batch);
      } catch (...) {
        if (!threw) failed = MakeErrorCode(UHF_RFID_ERR_RESPONSE);
        threw = true;
      }
    }
    if (threw) {
      End(m, Job::kAbort, failed);
    } else if (!goOn) {
      End(m, Job::kFinish, {});
    }
  }

  // The silence check's steps on the loop: the probe is written, its reply
  // (or its absence) leads to the stop, the stop's to the restart.  A step
  // that throws ends the run (its end says why).
  void StartSilenceCheck(GroupMember* m, Clock::time_point now) {
    try {
      Await(m, m->run->SendProbe(), false, now);
    } catch (const Error& e) {
      End(m, Job::kAbort, e.error_code());
    }
  }

  void Await(GroupMember* m, const InventoryRun::Awaited& a, bool stop, Clock::time_point now) {
    m->awaited = a.code;
    m->awaitingStop = stop;
    m->awaitedUntil = now + a.wait;
  }

  // A frame of the awaited code (throws as the steps do; Parse ends the run).
  void Answered(GroupMember* m, const ReportScan::Found& f) {
    const bool damaged = f.kind == ReportScan::Found::Kind::kDamaged;
    if (!m->awaitingStop) {
      Await(m, m->run->ProbeAnswered(damaged ? UHF_RFID_ERR_CRC : UHF_RFID_OK), true,
            Clock::now());
      return;
    }
    m->awaited = 0;
    // As the stop exchange judges its reply: any length, its status mapped.
    const uint8_t n = damaged ? 0 : f.frame[kOffLength];
    const int32_t r = damaged  ? UHF_RFID_ERR_CRC
                      : n == 0 ? UHF_RFID_ERR_RESPONSE
                               : CUHFRFIDProto::MapStatus(f.frame[kOffPayload]);
    m->run->StopAnswered(r, n);
    m->lastTick = Clock::now();
  }

  // The awaited reply did not come (code: the timeout, or the link's error).
  std::error_code Unanswered(GroupMember* m, int32_t code) {
    const bool stop = m->awaitingStop;
    m->awaited = 0;
    try {
      if (stop) {
        m->run->StopAnswered(code, 0);
      } else {
        (void)m->run->ProbeAnswered(code);
      }
    } catch (const Error& e) {
      return e.error_code();
    }
    return MakeErrorCode(code);
  }

  // The limits and the idle tick of a streaming member.
  void Tick(GroupMember* m, Clock::time_point now) {
    if (m->run->LimitReached()) {
      End(m, Job::kFinish, {});
      return;
    }
    // A frame that nothing has been added to for a fetch wait is given up
    // at its start byte, and what it claimed is parsed.
    if (now - m->lastByte >= m->options.fetchWait &&
        m->scan.GiveUpPartial(m->impl->trace ? m->impl : nullptr)) {
      m->lastByte = now;
      Parse(m);
      if (watched_.count(m->id) == 0) return;  // the parse ended the run
    }
    if (m->awaited != 0) {
      if (now >= m->awaitedUntil) End(m, Job::kAbort, Unanswered(m, UHF_RFID_ERR_TIMEOUT));
      return;
    }
    if (now - m->lastTick < m->options.fetchWait) return;
    m->lastTick = now;
    bool due = false;
    try {
      due = m->run->Idle();
    } catch (...) {  // onIdle threw
      End(m, Job::kAbort, MakeErrorCode(UHF_RFID_ERR_RESPONSE));
      return;
    }
    if (due) StartSilenceCheck(m, now);
  }

  void Loop() {
    tLoopOf = this;
    std::vector<uint64_t> ready;
    std::vector<GroupMember*> streaming;
    for (;;) {
      // Members added, exchanges done, ends asked.
      std::vector<GroupMember*> watch;
      struct Ended {
        Id id;
        EndCallback onEnd;
        std::error_code ec;
        InventoryStats stats;
      };
      std::vector<Ended> ended;
      bool exit = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        watch.swap(added_);
        for (auto& [id, m] : members_) {
          if (!m->exchangeDone) continue;
          if (m->exchange.joinable()) m->exchange.join();
          m->exchangeDone = false;
          m->state = GroupMember::State::kEnded;
          ended.push_back({id, m->onEnd, m->endCode, m->stats});
        }
        if (stopping_) {
          exit = true;
          for (auto& [id, m] : members_) {
            if (m->state != GroupMember::State::kEnded || !m->endTold) exit = false;
          }
          exit = exit && ended.empty() && watch.empty();
        }
      }
      for (GroupMember* m : watch) Watch(m);
      for (const Ended& e : ended) {
        const Id id = e.id;
        if (e.onEnd) {
          try {
            e.onEnd(id, e.ec, e.stats);
          } catch (...) {
            // Nowhere to report it: the inventory has ended already.
          }
        }
        std::lock_guard<std::mutex> lock(mu_);
        auto it = members_.find(id);  // Remove may have taken it meanwhile
        if (it != members_.end()) it->second->endTold = true;
        cv_.notify_all();
      }
      if (exit) return;

      const Clock::time_point woke = Clock::now();
      ready.clear();
      poller_->Wait(static_cast<int>(options_.drainInterval.count()), ready);
      for (uint64_t key : ready) {
        auto it = watched_.find(key);
        if (it != watched_.end()) Drain(it->second);
      }
      const Clock::time_point now = Clock::now();
      streaming.clear();
      for (auto& [id, m] : watched_) streaming.push_back(m);
      for (GroupMember* m : streaming) Tick(m, now);
      // Let input gather for the rest of the interval, unless woken.
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - woke);
      if (spent < options_.drainInterval && !ready.empty()) {
        (void)poller_->WaitForWake(static_cast<int>((options_.drainInterval - spent).count()));
      }
    }
  }

  const Options options_;
  std::unique_ptr<LinkPoller> poller_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<Id, std::unique_ptr<GroupMember>> members_;  // mu_
  std::vector<GroupMember*> added_;                     // mu_
  bool stopping_ = false;                               // mu_
  Id nextId_ = 1;                                       // mu_
  // The loop thread's own.
  std::unordered_map<Id, GroupMember*> watched_;
  std::mutex joinMu_;
  std::thread loop_;
};

ReaderGroup::ReaderGroup() : ReaderGroup(Options{}) {}
ReaderGroup::ReaderGroup(const Options& options) : impl_(std::make_unique<Impl>(options)) {}
ReaderGroup::~ReaderGroup() { Stop(); }

ReaderGroup::Id ReaderGroup::Add(Reader&& reader, const InventoryOptions& options,
                                 ReadsCallback onReads, EndCallback onEnd) {
  return impl_->Add(std::move(reader), options, std::move(onReads), std::move(onEnd));
}

ReaderGroup::Id ReaderGroup::Add(const std::string& host, uint16_t port,
                                 const InventoryOptions& options, ReadsCallback onReads,
                                 EndCallback onEnd, std::chrono::milliseconds connectTimeout) {
  Reader reader = Reader::Tcp(host, port, connectTimeout);
  return Add(std::move(reader), options, std::move(onReads), std::move(onEnd));
}

Reader ReaderGroup::Remove(Id reader) { return impl_->Remove(reader); }
void ReaderGroup::Stop() noexcept { impl_->Stop(); }
std::size_t ReaderGroup::Size() const { return impl_->Size(); }

}  // namespace uhf
