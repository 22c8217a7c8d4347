// Implements the gateway's life cycle, the spool writer, the loss reports
// and the status messages: every state change of a reader becomes a
// retained message under <prefix>/<reader>/status, kept by the sender and
// sent again on every connect.
#include "gateway.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <numeric>
#include <random>
#include <sstream>

#include "event_record.h"
#include "log.h"

namespace gw {

namespace {

// An id for this start: consumers tell runs apart by it, since each run
// numbers its events from 1 again.
std::string MakeRun() {
  const auto now = std::chrono::system_clock::now();
  std::random_device rd;
  char buf[48];
  std::snprintf(buf, sizeof buf, "%llx-%04x",
                static_cast<unsigned long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                        .count()),
                static_cast<unsigned>(rd() & 0xFFFF));
  return buf;
}

// Events held in memory between the workers and the spool writer: at 200
// readers at the serial line rate (80,000 events/s) about 3 s, 34 MB at
// most, which is only reached while the disk stalls.
constexpr size_t kQueueEvents = size_t{1} << 18;

SpoolOptions ToOptions(const SpoolConfig& c) {
  SpoolOptions o;
  o.dir = c.dir;
  o.maxBytes = c.maxBytes;
  o.fsyncInterval = c.fsync;
  o.onFull = c.dropNewest ? OnFull::kDropNewest : OnFull::kDropOldest;
  return o;
}

// Names the keys of the other tables that differ: they take effect at the
// next start only.
void LogRestartOnlyChanges(const std::map<std::string, std::string>& running,
                           const std::map<std::string, std::string>& file) {
  std::string changed;
  auto add = [&](const std::string& key) { changed += (changed.empty() ? "" : ", ") + key; };
  for (const auto& [key, value] : file) {
    auto it = running.find(key);
    if (it == running.end() || it->second != value) add(key);
  }
  for (const auto& [key, value] : running)
    if (file.count(key) == 0) add(key);
  if (!changed.empty())
    Log(Level::kWarn, "gateway") << "reload: " << changed
                                 << " changed; these need a restart and keep their running values";
}

}  // namespace

Gateway::Gateway(Config config, LinkFactory factory)
    : config_(std::move(config)),
      factory_(std::move(factory)),
      run_(MakeRun()),
      state_(config_.gateway.id),
      queue_(kQueueEvents) {
  spool_ = Spool::Open(ToOptions(config_.spool));
  const SpoolStats s = spool_->Stats();
  if (s.records > 0)
    Log(Level::kInfo, "spool") << config_.spool.dir << ": " << s.events << " events in "
                               << s.records << " records from before this start, sent first";
  struct Renderer {
    Renderer(const std::string& id, const std::string& prefix) : renderer(id, prefix) {}
    std::mutex mu;  // the sender renders on one thread; this keeps it safe on any
    RecordRenderer renderer;
  };
  auto r = std::make_shared<Renderer>(config_.gateway.id, config_.gateway.topicPrefix);
  sender_ = std::make_unique<Sender>(
      config_.broker, config_.gateway, run_, *spool_,
      [r](const SpoolRecord& record, std::string& topic, std::string& payload) {
        std::lock_guard<std::mutex> lock(r->mu);
        if (!r->renderer.Render(record, topic, payload))
          Log(Level::kError, "spool") << "record " << record.id << " ("
                                      << record.meta.stream << ", seq " << record.meta.firstSeq
                                      << "-" << record.meta.lastSeq
                                      << ") does not decode; it is skipped";
      });
  if (!factory_)
    pool_ = MakeReaderPool(state_, Backoff{config_.gateway.backoffMin, config_.gateway.backoffMax});
  state_.AddObserver(this);
}

Gateway::~Gateway() { Shutdown(std::chrono::milliseconds(0)); }

void Gateway::Start() {
  Log(Level::kInfo, "gateway") << "gateway " << config_.gateway.id << " run " << run_ << ", "
                               << config_.readers.size() << " readers, events "
                               << (config_.events.mode == EventMode::kEveryRead ? "every-read"
                                                                                 : "aggregated")
                               << ", spool " << config_.spool.dir;
  started_ = true;
  sender_->Start();
  writer_ = std::thread([this] { Write(); });
  // Before the readers, which may take every thread there is to be had.
  sweeper_ = std::thread([this] { Sweep(); });
  {
    std::vector<std::string> order;
    for (const ReaderConfig& r : config_.readers) order.push_back(r.name);
    state_.SetOrder(order);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const ReaderConfig& r : config_.readers) {
      if (abortStart_) {
        Log(Level::kInfo, "gateway") << "start abandoned after " << readers_.size() << " of "
                                     << config_.readers.size() << " readers";
        return;
      }
      StartReader(r);
    }
  }
}

const Stream& Gateway::StreamFor(const ReaderConfig& reader) {
  std::lock_guard<std::mutex> lock(streamsMu_);
  const bool decode = reader.air == Air::kIso;
  auto& slot = streams_[reader.name + (decode ? "\n1" : "\n0")];
  if (!slot) {
    const auto number = readerNumbers_.try_emplace(reader.name, readerNumbers_.size()).first;
    slot = std::make_unique<Stream>(Stream{reader.name, decode, number->second});
  }
  return *slot;
}

void Gateway::StartReader(const ReaderConfig& reader) {
  // The events of an earlier start of this reader in this run go on (its
  // seq with them), unless its stream changed with its air interface.
  const Stream& stream = StreamFor(reader);
  auto& events = events_[reader.name];
  if (!events || &events->stream() != &stream) {
    EventSettings settings;
    settings.mode = config_.events.mode;
    settings.absentAfter = config_.events.absentAfter;
    const uint64_t last = events ? events->LastSeq() : 0;
    events = std::make_shared<ReaderEvents>(settings, stream, queue_, last);
  }
  {
    std::lock_guard<std::mutex> lock(eventsMu_);
    eventsByName_[reader.name] = events;
  }
  auto entry = state_.AddReader(reader.name, reader.Link());
  ReaderRun run{reader, events, nullptr};
  try {
    if (factory_) {
      run.worker = std::make_unique<ReaderWorker>(
          reader, factory_(reader), state_, entry, events,
          Backoff{config_.gateway.backoffMin, config_.gateway.backoffMax});
      run.worker->Start();
    } else {
      pool_->Add(reader, entry, events);
    }
  } catch (const std::exception& e) {
    // std::system_error when no thread can be made (a limit on threads or
    // on the address space), std::bad_alloc when no memory is left.
    Log(Level::kError, "reader " + reader.name) << "cannot start: " << e.what();
    state_.SetBackingOff(*entry, "UHF_GATEWAY_ERR_START", std::string("cannot start the reader: ") + e.what(),
                         std::chrono::milliseconds(0));
    state_.SetState(*entry, ReaderState::kStopped);
    return;
  }
  readers_[reader.name] = std::move(run);
}

void Gateway::StopReaders(std::vector<ReaderRun> runs) {
  std::vector<std::string> pooled;
  for (auto& r : runs) {
    if (r.worker) {
      r.worker->RequestStop();
    } else {
      pooled.push_back(r.config.name);
    }
  }
  if (!pooled.empty()) pool_->Remove(pooled);
  for (auto& r : runs)
    if (r.worker) r.worker->Join();
  const auto now = std::chrono::system_clock::now();
  for (auto& r : runs) {
    // Its tags are still in the field as far as anyone knows.
    r.events->DepartAll(now, DepartReason::kReaderStopped);
    {
      std::lock_guard<std::mutex> lock(eventsMu_);
      auto it = eventsByName_.find(r.config.name);
      if (it != eventsByName_.end() && it->second == r.events) eventsByName_.erase(it);
    }
    state_.RemoveReader(r.config.name);
  }
}

void Gateway::Reload(const Config& config) {
  LogRestartOnlyChanges(config_.settings, config.settings);
  std::vector<ReaderRun> removed;
  std::vector<ReaderConfig> added;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::map<std::string, const ReaderConfig*> wanted;
    for (const ReaderConfig& r : config.readers) wanted[r.name] = &r;
    for (auto it = readers_.begin(); it != readers_.end();) {
      auto w = wanted.find(it->first);
      if (w == wanted.end() || !w->second->SameAs(it->second.config)) {
        if (w != wanted.end()) added.push_back(*w->second);  // changed: restart it
        removed.push_back(std::move(it->second));
        it = readers_.erase(it);
      } else {
        ++it;
      }
    }
    for (const ReaderConfig& r : config.readers) {
      if (readers_.count(r.name) == 0 &&
          std::none_of(added.begin(), added.end(),
                       [&](const ReaderConfig& a) { return a.name == r.name; }))
        added.push_back(r);
    }
  }
  Log(Level::kInfo, "gateway") << "reload: " << added.size() << " readers to start, "
                               << removed.size() << " to stop";
  StopReaders(std::move(removed));
  {
    std::vector<std::string> order;
    for (const ReaderConfig& r : config.readers) order.push_back(r.name);
    state_.SetOrder(order);
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (const ReaderConfig& r : added) StartReader(r);
  config_.readers = config.readers;
}

void Gateway::Write() {
  const auto batch = config_.events.batch;
  const size_t batchMax = static_cast<size_t>(std::max(config_.events.batchMax, 1));
  // A queue a quarter full is taken at once, without waiting for the tick.
  const size_t early = queue_.capacity() / 4;
  std::vector<Event> taken;
  std::vector<uint32_t> order;
  std::vector<SpoolRecord> records;
  auto next = std::chrono::steady_clock::now() + batch;
  while (true) {
    const bool stopping = writerStopping_.load();
    // batch_ms = 0: every event is taken as soon as it comes.
    const auto deadline =
        stopping ? std::chrono::steady_clock::now()
                 : (batch.count() > 0 ? next
                                      : std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(100));
    queue_.Take(taken, deadline, batch.count() > 0 ? early : 1);
    const auto now = std::chrono::steady_clock::now();
    if (now >= next) next = now + batch;
    if (taken.empty()) {
      if (stopping) break;
      spool_->MaybeSync();
      continue;
    }
    // One record per reader (and per batch_max events), in seq order: by
    // the reader, not the stream, so that the events of a reader whose air
    // interface a reload changed keep their order (the old stream's first)
    // when both streams' fall into one tick.
    order.resize(taken.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return taken[a].stream->reader < taken[b].stream->reader;
    });
    std::vector<Event> run;
    records.clear();
    for (size_t i = 0; i < order.size();) {
      run.clear();
      const Stream* s = taken[order[i]].stream;
      while (i < order.size() && taken[order[i]].stream == s && run.size() < batchMax)
        run.push_back(taken[order[i++]]);
      records.emplace_back();
      EncodeRecord(run_, run.data(), run.size(), records.back());
    }
    spool_->Append(records);
    spool_->MaybeSync();
  }
  spool_->Sync();
}

void Gateway::ReportLosses() {
  std::vector<std::pair<const char*, SpoolLoss>> all;
  for (SpoolLoss& l : queue_.TakeLosses()) all.emplace_back("the event queue was full", l);
  const char* why = config_.spool.dropNewest ? "the spool was full (drop-newest)"
                                             : "the spool was full (drop-oldest)";
  const SpoolStats s = spool_->Stats();
  for (SpoolLoss& l : spool_->TakeLosses())
    all.emplace_back(s.healthy || s.lastError.empty() ? why : "the spool's disk failed", l);
  // The broker's refusals, each with its own words.
  const std::vector<std::pair<std::string, SpoolLoss>> refused = sender_->TakeLosses();
  for (const auto& [words, l] : refused) all.emplace_back(words.c_str(), l);
  if (all.empty()) return;
  std::map<std::string, uint64_t> events;
  uint64_t total = 0;
  {
    std::lock_guard<std::mutex> lock(lossMu_);
    for (auto& [reason, l] : all) {
      lostByReader_[l.stream] += l.events;
      events[reason] += l.events;
      total += l.events;
    }
  }
  // One line a second: the seq ranges lost per reader, the first 20 of them.
  std::ostringstream line;
  line << "lost " << total << " events:";
  size_t shown = 0;
  for (auto& [reason, l] : all) {
    if (shown++ == 20) {
      line << " and " << all.size() - 20 << " more ranges";
      break;
    }
    line << (shown > 1 ? ";" : "") << " reader " << l.stream << " seq " << l.firstSeq;
    if (l.lastSeq != l.firstSeq) line << "-" << l.lastSeq;
    line << " (" << reason << ")";
  }
  if (!s.healthy && !s.lastError.empty()) line << "; spool: " << s.lastError;
  Log(Level::kWarn, "gateway") << line.str();
}

void Gateway::Sweep() {
  std::unique_lock<std::mutex> lock(sweepMu_);
  auto nextRate = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  auto lastRate = std::chrono::steady_clock::now();
  SpoolStats before = spool_->Stats();
  // Departures are found within a tenth of absent_after (and 100 ms).
  auto period = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(100),
                                                    config_.events.absentAfter / 10);
  period = std::max<std::chrono::milliseconds>(period, std::chrono::milliseconds(5));
  while (!stopping_) {
    sweepCv_.wait_for(lock, period);
    if (stopping_) break;
    lock.unlock();
    if (config_.events.mode == EventMode::kAggregated) {
      std::vector<std::shared_ptr<ReaderEvents>> all;
      {
        std::lock_guard<std::mutex> wl(mu_);
        for (auto& [name, r] : readers_) all.push_back(r.events);
      }
      const auto now = std::chrono::system_clock::now();
      const auto steadyNow = std::chrono::steady_clock::now();
      for (auto& e : all) e->Sweep(now, steadyNow);
    }
    state_.CheckSilence(kSilenceBound);
    const auto steady = std::chrono::steady_clock::now();
    if (steady >= nextRate) {
      state_.SampleRates();
      const SpoolStats s = spool_->Stats();
      const double dt = std::chrono::duration<double>(steady - lastRate).count();
      if (dt > 0) {
        drainRate_ = static_cast<double>(s.ackedEvents - before.ackedEvents) / dt;
        spoolRate_ = static_cast<double>(s.appendedEvents - before.appendedEvents) / dt;
      }
      before = s;
      lastRate = steady;
      ReportLosses();
      nextRate += std::chrono::seconds(1);
      if (nextRate < steady) nextRate = steady + std::chrono::seconds(1);
    }
    lock.lock();
  }
}

PipelineStats Gateway::Pipeline() const {
  PipelineStats p;
  p.queueDepth = queue_.Depth();
  p.queueCapacity = queue_.capacity();
  p.queuedEvents = queue_.Pushed();
  p.queueLost = queue_.Lost();
  p.spool = spool_->Stats();
  p.spoolLost = p.spool.lostEvents;
  p.sender = sender_->Stats();
  p.brokerLost = p.sender.refusedEvents;
  p.drainRate = drainRate_;
  p.spoolRate = spoolRate_;
  p.maxBytes = config_.spool.maxBytes;
  {
    std::lock_guard<std::mutex> lock(lossMu_);
    p.lostByReader = lostByReader_;
  }
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [name, r] : readers_) p.eventsByReader[name] = r.events->LastSeq();
  return p;
}

BrokerView Gateway::Broker() const {
  const SenderStats s = sender_->Stats();
  const SpoolStats sp = spool_->Stats();
  BrokerView b;
  b.connected = s.connected;
  b.node = s.node;
  b.downSinceMs = s.connected ? 0 : s.downSinceMs;
  b.backlogEvents = sp.events + queue_.Depth();
  b.backlogBytes = sp.bytes;
  b.oldestMs = sp.oldestTimeMs;
  b.lostEvents = queue_.Lost() + sp.lostEvents + s.refusedEvents;
  b.drainRate = drainRate_;
  b.lastFailure = s.connected ? std::string() : s.lastFailure;
  {
    std::lock_guard<std::mutex> lock(lossMu_);
    b.lostByReader = lostByReader_;
  }
  return b;
}

void Gateway::OnReaderStatus(const ReaderStatus& s) {
  // A reader that failed: the tags it saw depart as "reader-down", not as
  // tags that left.
  if (s.state == ReaderState::kBackingOff && config_.events.mode == EventMode::kAggregated) {
    std::shared_ptr<ReaderEvents> events;
    {
      std::lock_guard<std::mutex> lock(eventsMu_);
      auto it = eventsByName_.find(s.name);
      if (it != eventsByName_.end()) events = it->second;
    }
    if (events) events->DepartAll(std::chrono::system_clock::now(), DepartReason::kReaderDown);
  }
  nlohmann::json j;
  j["gateway"] = config_.gateway.id;
  j["run"] = run_;
  j["reader"] = s.name;
  j["link"] = s.link;
  j["state"] = StateName(s.state);
  j["time"] = FormatTime(s.since);
  // error: the failure that holds now (null once the reader reads again);
  // last_error: the last one, kept with its time.
  j["error"] = s.error.empty() ? nlohmann::json() : nlohmann::json(s.error);
  if (!s.error.empty()) j["error_text"] = s.errorText;
  j["last_error"] = s.lastError.empty() ? nlohmann::json() : nlohmann::json(s.lastError);
  if (!s.lastError.empty()) {
    j["last_error_text"] = s.lastErrorText;
    j["last_error_time"] = FormatTime(s.lastErrorAt);
  }
  if (s.state == ReaderState::kBackingOff) j["retry_in_ms"] = s.backoff.count();
  j["reconnects"] = s.reconnects;
  sender_->SetRetained(config_.gateway.topicPrefix + "/" + s.name + "/status", j.dump());
}

void Gateway::Shutdown(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  {
    std::lock_guard<std::mutex> lock(sweepMu_);
    if (stopping_) return;
    stopping_ = true;
  }
  sweepCv_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
  std::vector<ReaderRun> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [name, r] : readers_) all.push_back(std::move(r));
    readers_.clear();
  }
  for (auto& r : all)
    if (r.worker) r.worker->RequestStop();
  if (pool_) pool_->Stop();
  for (auto& r : all)
    if (r.worker) r.worker->Join();
  // The tags still in the field depart with the gateway, said as such: a
  // consumer tells them from tags that left.  Then what the readers gave
  // is written out.
  const auto now = std::chrono::system_clock::now();
  for (auto& r : all) r.events->DepartAll(now, DepartReason::kGatewayStopped);
  writerStopping_ = true;
  queue_.Wake();
  if (writer_.joinable()) writer_.join();
  ReportLosses();
  if (started_) {
    const bool flushed = sender_->Flush(deadline);
    if (!flushed) {
      const SpoolStats s = spool_->Stats();
      Log(Level::kWarn, "gateway") << "shutdown bound reached before every event was acknowledged: "
                                   << s.events << " events stay in the spool for the next start";
    }
  }
  sender_->Stop(deadline);
  // What the broker refused while the last messages went out.
  ReportLosses();
  state_.RemoveObserver(this);
}

}  // namespace gw
