// Implements the reader pool: the loops (uhf::ReaderGroup), the openers'
// schedule, and each reader's phases:
//
//   waiting --(due)--> opening --> adding --(in a loop)--> reading
//      ^                  |           |                       |
//      +----- backoff ----+-----------+-------(onEnd)---------+
//
// A stop sets the reader's stopping flag and takes it to stopped from
// whatever phase it is in: at once while it waits, after the open while it
// opens, through the loop's Remove while it reads.  The reader's mutex
// guards its phase; its state changes in GatewayState are made under it,
// so that "stopped" is always the last one.
#include "reader_pool.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <uhf_rfid/reader.hpp>
#include <uhf_rfid/reader_group.hpp>

#include "log.h"

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;

// The wait for a reader's reply to the stop of its inventory, at each of
// the stop's three tries.  A reader answers a stop in a few ms on any
// link; one that does not answer at all (hung, or its machine gone
// without a word) holds the gateway's stop, and a reload's removal, for
// about three of these (plus the stop's own pause of 200 ms), not three of
// the library's 2 s: that fits within the shutdown bound.
constexpr std::chrono::milliseconds kStopTimeout{500};

// What ended an inventory, for the log and the status's error text.
const char* EndText(uhf::InventoryEnd end) {
  switch (end) {
    case uhf::InventoryEnd::kNotStarted:
      return "the inventory was refused";
    case uhf::InventoryEnd::kCompleted:
      return "the inventory ended on its own";
    case uhf::InventoryEnd::kStartFailed:
      return "the reader did not start the inventory";
    case uhf::InventoryEnd::kLinkFailed:
      return "the link failed while reading";
    case uhf::InventoryEnd::kReaderSilent:
      return "the reader went silent and does not answer";
    case uhf::InventoryEnd::kInventoryEnded:
      return "the inventory ended in the reader";
    case uhf::InventoryEnd::kFetchFailed:
      return "a report fetch failed";
    case uhf::InventoryEnd::kStopFailed:
      return "the reader did not confirm the stop";
    case uhf::InventoryEnd::kCallbackThrew:
      return "the gateway's read handler failed";
  }
  return "the inventory ended";
}

// Tasks due at a time, run by at most kMaxOpeners threads, started as
// work comes and none is idle.
class Schedule {
 public:
  explicit Schedule(size_t maxThreads) : maxThreads_(maxThreads) {}
  ~Schedule() { Stop(); }

  void At(Clock::time_point due, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) return;
    tasks_.emplace(due, std::move(task));
    if (idle_ == 0 && threads_.size() < maxThreads_) {
      threads_.emplace_back([this] { Run(); });
    } else {
      cv_.notify_one();
    }
  }

  // Drops the tasks not yet begun and joins the threads.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
      tasks_.clear();
    }
    cv_.notify_all();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  size_t Threads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_.size();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
      if (tasks_.empty()) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
        continue;
      }
      const auto due = tasks_.begin()->first;
      if (due > Clock::now()) {
        ++idle_;
        cv_.wait_until(lock, due);
        --idle_;
        continue;
      }
      std::function<void()> task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      // More is due than this thread takes: another one looks.
      if (!tasks_.empty() && idle_ > 0) cv_.notify_one();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  const size_t maxThreads_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

struct Loop {
  uhf::ReaderGroup group;
  size_t readers = 0;  // assigned to it (the pool's lock)
};

struct Member {
  enum class Phase { kWaiting, kOpening, kAdding, kReading, kRemoving, kStopped };

  ReaderConfig config;
  std::shared_ptr<ReaderEntry> entry;
  std::shared_ptr<ReaderEvents> events;
  Loop* loop = nullptr;  // for its life in the pool

  std::mutex mu;
  std::condition_variable cv;
  Phase phase = Phase::kWaiting;
  bool stopping = false;
  bool first = true;
  bool openFailed = false;  // its last open failed: it is tried on the retry lane
  std::chrono::milliseconds delay{0};
  uhf::ReaderGroup::Id id = 0;  // while reading

  // The loop thread's, while reading.
  uint64_t reads = 0;
  Read read;  // reused: its UII keeps its capacity
};

class UhfReaderPool : public ReaderPool {
 public:
  UhfReaderPool(GatewayState& state, Backoff backoff)
      : state_(state), backoff_(backoff), schedule_(kMaxOpeners), retry_(kMaxOpeners) {}
  ~UhfReaderPool() override { Stop(); }

  void Add(const ReaderConfig& config, std::shared_ptr<ReaderEntry> entry,
           std::shared_ptr<ReaderEvents> events) override {
    auto m = std::make_shared<Member>();
    m->config = config;
    m->entry = std::move(entry);
    m->events = std::move(events);
    m->delay = backoff_.min;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      m->loop = PickLoop();
      ++m->loop->readers;
      members_[config.name] = m;
    }
    schedule_.At(Clock::now(), [this, m] { Open(m); });
  }

  void Remove(const std::vector<std::string>& names) override {
    std::vector<std::shared_ptr<Member>> gone;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const std::string& name : names) {
        auto it = members_.find(name);
        if (it == members_.end()) continue;
        gone.push_back(it->second);
        --it->second->loop->readers;
        members_.erase(it);
      }
    }
    // All at once: a reader that does not confirm its stop holds up only
    // itself.  One thread per reader, for the stop only.
    std::vector<std::thread> stops;
    for (auto& m : gone) {
      try {
        stops.emplace_back([this, m] { StopMember(*m); });
      } catch (const std::system_error&) {
        StopMember(*m);
      }
    }
    for (auto& t : stops) t.join();
  }

  void Stop() override {
    std::map<std::string, std::shared_ptr<Member>> all;
    std::vector<std::unique_ptr<Loop>> loops;  // no reader is added to one any more
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      all.swap(members_);
      loops.swap(loops_);
    }
    // No reader opens any more once its open in progress is done.
    for (auto& [name, m] : all) {
      std::unique_lock<std::mutex> lock(m->mu);
      m->stopping = true;
      if (m->phase == Member::Phase::kWaiting) ToStopped(*m);
    }
    // Every loop's inventories end at once (one stop per reader, the
    // loops' stops side by side: a loop's Stop returns only when its last
    // reader has answered or given up), while the opens in progress end
    // (a connect to a machine that is gone waits out its timeout): the
    // stop takes the longer of the two, not both.  An open that ends
    // after its loop has stopped is refused there and closed.
    std::vector<std::thread> loopStops;
    for (auto& l : loops) {
      try {
        loopStops.emplace_back([&group = l->group] { group.Stop(); });
      } catch (const std::system_error&) {
        l->group.Stop();
      }
    }
    for (auto& [name, m] : all) {
      std::unique_lock<std::mutex> lock(m->mu);
      m->cv.wait(lock, [&] {
        return m->phase != Member::Phase::kOpening && m->phase != Member::Phase::kAdding;
      });
    }
    for (auto& t : loopStops) t.join();
    schedule_.Stop();
    retry_.Stop();
    // Then each reader is taken out and closed.
    for (auto& [name, m] : all) StopMember(*m);
    loops.clear();
  }

  size_t Loops() const override {
    std::lock_guard<std::mutex> lock(mu_);
    return loops_.size();
  }

 private:
  // The loop for a new reader: a new one while fewer than the rule asks
  // for run, else the one with the fewest readers.  mu_ held.
  Loop* PickLoop() {
    size_t readers = 1;
    for (auto& l : loops_) readers += l->readers;
    const size_t wanted = std::min(kMaxLoops, (readers + kReadersPerLoop - 1) / kReadersPerLoop);
    if (loops_.size() < wanted) {
      loops_.push_back(std::make_unique<Loop>());
      return loops_.back().get();
    }
    Loop* best = loops_.front().get();
    for (auto& l : loops_)
      if (l->readers < best->readers) best = l.get();
    return best;
  }

  // m.mu held.
  void ToStopped(Member& m) {
    m.phase = Member::Phase::kStopped;
    state_.SetState(*m.entry, ReaderState::kStopped);
    Log(Level::kInfo, "reader " + m.config.name) << "stopped";
    m.cv.notify_all();
  }

  // Takes m to stopped from any phase; returns when it is there.
  void StopMember(Member& m) {
    std::unique_lock<std::mutex> lock(m.mu);
    m.stopping = true;
    for (;;) {
      switch (m.phase) {
        case Member::Phase::kStopped:
          return;
        case Member::Phase::kWaiting:
          ToStopped(m);
          return;
        case Member::Phase::kOpening:
        case Member::Phase::kAdding:
        case Member::Phase::kRemoving:
          m.cv.wait(lock);
          break;
        case Member::Phase::kReading: {
          m.phase = Member::Phase::kRemoving;
          const auto id = m.id;
          lock.unlock();
          try {
            uhf::Reader reader = m.loop->group.Remove(id);
            reader.Close();
          } catch (const uhf::Error& e) {
            Log(Level::kWarn, "reader " + m.config.name) << "stopping: " << e.what();
          }
          lock.lock();
          ToStopped(m);
          return;
        }
      }
    }
  }

  void Open(const std::shared_ptr<Member>& mp) {
    Member& m = *mp;
    {
      std::lock_guard<std::mutex> lock(m.mu);
      if (m.stopping || m.phase != Member::Phase::kWaiting) return;
      m.phase = Member::Phase::kOpening;
      // The entry starts out connecting: the first attempt needs no change.
      if (!m.first) {
        state_.CountReconnect(*m.entry);
        state_.SetState(*m.entry, ReaderState::kConnecting);
      }
      m.first = false;
    }
    const ReaderConfig& c = m.config;
    uhf::Reader reader;
    try {
      reader = c.IsTcp() ? uhf::Reader::Tcp(c.tcpHost, c.tcpPort) : uhf::Reader::Serial(c.serial);
      if (c.power) {
        const auto p = static_cast<uint8_t>(*c.power);
        reader.SetRFPower(p, p);
      }
      if (c.antenna) reader.SetAntenna(static_cast<uint8_t>(*c.antenna));
    } catch (const uhf::Error& e) {
      reader.Close();
      {
        std::lock_guard<std::mutex> lock(m.mu);
        m.openFailed = true;
      }
      Failed(mp, e.name(), e.what());
      return;
    }
    {
      std::lock_guard<std::mutex> lock(m.mu);
      if (m.stopping) {
        reader.Close();
        ToStopped(m);
        return;
      }
      m.phase = Member::Phase::kAdding;
      m.openFailed = false;
      Log(Level::kInfo, "reader " + c.name) << "connected (" << c.Link() << "), reading";
      state_.SetState(*m.entry, ReaderState::kReading);
    }
    uhf::InventoryOptions options;
    options.gb = c.air == Air::kGb;
    options.stopTimeout = kStopTimeout;
    m.reads = 0;  // the loop's only once Add has taken the reader
    uhf::ReaderGroup::Id id = 0;
    try {
      id = m.loop->group.Add(
          std::move(reader), options,
          [this, mp](uhf::ReaderGroup::Id, const std::vector<uhf::TagRead>& reads) {
            OnReads(*mp, reads);
          },
          [this, mp](uhf::ReaderGroup::Id rid, std::error_code ec,
                     const uhf::InventoryStats& stats) { OnEnd(mp, rid, ec, stats); });
    } catch (const uhf::Error& e) {
      reader.Close();
      std::unique_lock<std::mutex> lock(m.mu);
      if (m.stopping) {
        ToStopped(m);
        return;
      }
      m.phase = Member::Phase::kOpening;
      m.openFailed = true;
      lock.unlock();
      Failed(mp, e.name(), e.what());
      return;
    }
    std::lock_guard<std::mutex> lock(m.mu);
    // onEnd may have come first and taken the reader on to its backoff.
    if (m.phase == Member::Phase::kAdding) {
      m.phase = Member::Phase::kReading;
      m.id = id;
    }
    m.cv.notify_all();
  }

  // On the loop's thread: one drain's reads of one reader.
  void OnReads(Member& m, const std::vector<uhf::TagRead>& reads) {
    if (reads.empty()) return;
    if (m.reads == 0) {
      std::lock_guard<std::mutex> lock(m.mu);
      m.delay = backoff_.min;  // the reader works again
    }
    m.reads += reads.size();
    Read& r = m.read;
    r.steady = Clock::now();  // one drain's reads were taken together
    for (const uhf::TagRead& t : reads) {
      r.uii.assign(t.uii.begin(), t.uii.end());
      r.pc = t.pc;
      r.rssi = t.rssi;
      r.antenna = t.antenna;
      r.time = t.time;
      state_.CountRead(*m.entry, r);
      m.events->OnRead(r);
    }
  }

  // On the loop's thread: the inventory ended.  A stop in progress takes
  // the reader out itself; anything else is a failure.
  void OnEnd(const std::shared_ptr<Member>& mp, uhf::ReaderGroup::Id id, std::error_code ec,
             const uhf::InventoryStats& stats) {
    Member& m = *mp;
    std::unique_lock<std::mutex> lock(m.mu);
    if (m.stopping) return;
    if (m.phase != Member::Phase::kReading && m.phase != Member::Phase::kAdding) return;
    try {
      uhf::Reader reader = m.loop->group.Remove(id);
      reader.Close();
    } catch (const uhf::Error& e) {
      Log(Level::kWarn, "reader " + m.config.name) << "taking it out of its loop: " << e.what();
    }
    m.phase = Member::Phase::kOpening;  // on to the backoff
    m.cv.notify_all();
    lock.unlock();
    std::string name = "UHF_RFID_ERR_RECEIVE";
    std::string text = EndText(stats.end);
    if (ec) {
      name = uhf::ResultName(ec.value());
      text += ": " + uhf::ResultDescription(ec.value());
    }
    text += " (" + std::to_string(stats.reads) + " reads";
    if (stats.damaged > 0) text += ", " + std::to_string(stats.damaged) + " damaged reports";
    text += ")";
    Failed(mp, name, text);
  }

  // Closed after a failure: the backoff, then the next open.
  void Failed(const std::shared_ptr<Member>& mp, const std::string& name, const std::string& text) {
    Member& m = *mp;
    std::chrono::milliseconds delay;
    bool openFailed = false;
    {
      std::lock_guard<std::mutex> lock(m.mu);
      if (m.stopping) {
        ToStopped(m);
        return;
      }
      openFailed = m.openFailed;
      delay = m.delay;
      m.delay = std::min(m.delay * 2, backoff_.max);
      m.phase = Member::Phase::kWaiting;
      Log(Level::kWarn, "reader " + m.config.name)
          << name << ": " << text << "; retrying in " << delay.count() << " ms";
      state_.SetBackingOff(*m.entry, name, text, delay);
    }
    (openFailed ? retry_ : schedule_).At(Clock::now() + delay, [this, mp] { Open(mp); });
  }

  GatewayState& state_;
  const Backoff backoff_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Member>> members_;  // mu_
  std::vector<std::unique_ptr<Loop>> loops_;                // mu_
  bool stopped_ = false;                                    // mu_
  // The openers: a reader whose last open failed (its machine gone, its
  // name unresolved, its reader not answering the settings) is tried again
  // on a lane of its own, where an open that waits out its connect timeout
  // (3 s) holds up only the others of its kind; the first open, and the
  // one after a reader that read drops, are on the first lane.
  Schedule schedule_;
  Schedule retry_;
};

}  // namespace

std::unique_ptr<ReaderPool> MakeReaderPool(GatewayState& state, Backoff backoff) {
  return std::make_unique<UhfReaderPool>(state, backoff);
}

}  // namespace gw
