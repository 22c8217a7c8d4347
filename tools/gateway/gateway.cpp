// Implements the gateway's life cycle and its status messages: every state
// change of a reader becomes a retained message under
// <prefix>/<reader>/status.
#include "gateway.h"

#include <nlohmann/json.hpp>

#include <random>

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
      state_(config_.gateway.id) {
  publisher_ = std::make_unique<MqttPublisher>(config_.broker, config_.gateway, run_);
  state_.AddObserver(this);
}

Gateway::~Gateway() { Shutdown(std::chrono::milliseconds(0)); }

void Gateway::Start() {
  Log(Level::kInfo, "gateway") << "gateway " << config_.gateway.id << " run " << run_ << ", "
                               << config_.readers.size() << " readers, events "
                               << (config_.events.mode == EventMode::kEveryRead ? "every-read"
                                                                                 : "aggregated");
  publisher_->Start();
  // Before the workers, which may take every thread there is to be had.
  sweeper_ = std::thread([this] { Sweep(); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const ReaderConfig& r : config_.readers) {
      if (abortStart_) {
        Log(Level::kInfo, "gateway") << "start abandoned after " << workers_.size() << " of "
                                     << config_.readers.size() << " readers";
        return;
      }
      StartReader(r);
    }
  }
}

void Gateway::StartReader(const ReaderConfig& reader) {
  EventSettings settings;
  settings.gatewayId = config_.gateway.id;
  settings.run = run_;
  settings.topicPrefix = config_.gateway.topicPrefix;
  settings.mode = config_.events.mode;
  settings.absentAfter = config_.events.absentAfter;
  settings.batch = config_.events.batch;
  settings.batchMax = static_cast<size_t>(config_.events.batchMax);
  settings.decodeEpc = reader.air == Air::kIso;
  if (auto last = lastSeq_.find(reader.name); last != lastSeq_.end()) settings.lastSeq = last->second;
  auto events = std::make_shared<ReaderEvents>(settings, reader.name, *publisher_, &state_);
  auto entry = state_.AddReader(reader.name, reader.Link());
  try {
    auto worker = std::make_unique<ReaderWorker>(
        reader, factory_(reader), state_, entry, events,
        Backoff{config_.gateway.backoffMin, config_.gateway.backoffMax});
    worker->Start();
    workers_[reader.name] = std::move(worker);
  } catch (const std::exception& e) {
    // std::system_error when no thread can be made (a limit on threads or
    // on the address space), std::bad_alloc when no memory is left.
    Log(Level::kError, "reader " + reader.name) << "cannot start its worker: " << e.what();
    state_.SetBackingOff(*entry, "UHF_GATEWAY_ERR_START",
                         std::string("cannot start the reader's worker: ") + e.what(),
                         std::chrono::milliseconds(0));
    state_.SetState(*entry, ReaderState::kStopped);
  }
}

void Gateway::StopReaders(std::vector<std::unique_ptr<ReaderWorker>> workers) {
  for (auto& w : workers) w->RequestStop();
  for (auto& w : workers) {
    w->Join();
    w->events().FlushBatch(std::chrono::steady_clock::now(), true);
    state_.RemoveReader(w->config().name);
    std::lock_guard<std::mutex> lock(mu_);
    lastSeq_[w->config().name] = w->events().LastSeq();
  }
}

void Gateway::Reload(const Config& config) {
  LogRestartOnlyChanges(config_.settings, config.settings);
  std::vector<std::unique_ptr<ReaderWorker>> removed;
  std::vector<ReaderConfig> added;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::map<std::string, const ReaderConfig*> wanted;
    for (const ReaderConfig& r : config.readers) wanted[r.name] = &r;
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto w = wanted.find(it->first);
      if (w == wanted.end() || !w->second->SameAs(it->second->config())) {
        if (w != wanted.end()) added.push_back(*w->second);  // changed: restart it
        removed.push_back(std::move(it->second));
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
    for (const ReaderConfig& r : config.readers) {
      if (workers_.count(r.name) == 0 &&
          std::none_of(added.begin(), added.end(),
                       [&](const ReaderConfig& a) { return a.name == r.name; }))
        added.push_back(r);
    }
  }
  Log(Level::kInfo, "gateway") << "reload: " << added.size() << " readers to start, "
                               << removed.size() << " to stop";
  StopReaders(std::move(removed));
  std::lock_guard<std::mutex> lock(mu_);
  for (const ReaderConfig& r : added) StartReader(r);
  config_.readers = config.readers;
}

void Gateway::Sweep() {
  std::unique_lock<std::mutex> lock(sweepMu_);
  auto nextRate = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Departures are found within a tenth of absent_after (and 100 ms);
  // batches go out within a quarter of batch_ms of their time.
  auto period = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(100),
                                                    config_.events.absentAfter / 10);
  if (config_.events.batch.count() > 0) period = std::min(period, config_.events.batch / 4);
  period = std::max<std::chrono::milliseconds>(period, std::chrono::milliseconds(5));
  while (!stopping_) {
    sweepCv_.wait_for(lock, period);
    if (stopping_) break;
    lock.unlock();
    if (config_.events.mode == EventMode::kAggregated || config_.events.batch.count() > 0) {
      std::vector<std::shared_ptr<ReaderEvents>> all;
      {
        std::lock_guard<std::mutex> wl(mu_);
        for (auto& [name, w] : workers_) all.push_back(w->eventsPtr());
      }
      const auto now = std::chrono::system_clock::now();
      const auto steady = std::chrono::steady_clock::now();
      for (auto& e : all) {
        e->Sweep(now);
        e->FlushBatch(steady, false);
      }
    }
    if (std::chrono::steady_clock::now() >= nextRate) {
      state_.SampleRates();
      nextRate += std::chrono::seconds(1);
    }
    lock.lock();
  }
}

void Gateway::OnReaderStatus(const ReaderStatus& s) {
  nlohmann::json j;
  j["gateway"] = config_.gateway.id;
  j["run"] = run_;
  j["reader"] = s.name;
  j["link"] = s.link;
  j["state"] = StateName(s.state);
  j["time"] = FormatTime(s.since);
  j["error"] = s.lastError.empty() ? nlohmann::json() : nlohmann::json(s.lastError);
  if (!s.lastErrorText.empty()) j["error_text"] = s.lastErrorText;
  if (s.state == ReaderState::kBackingOff) j["retry_in_ms"] = s.backoff.count();
  j["reconnects"] = s.reconnects;
  publisher_->Publish(config_.gateway.topicPrefix + "/" + s.name + "/status", j.dump(), true);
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
  std::vector<std::unique_ptr<ReaderWorker>> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [name, w] : workers_) all.push_back(std::move(w));
    workers_.clear();
  }
  for (auto& w : all) w->RequestStop();
  for (auto& w : all) {
    w->Join();
    w->events().FlushBatch(std::chrono::steady_clock::now(), true);
  }
  // The departures of aggregated mode are not sent at shutdown: the tags
  // have not left, the gateway has.
  const bool flushed = publisher_->Flush(deadline);
  if (!flushed) Log(Level::kWarn, "gateway") << "shutdown bound reached before every event was acknowledged";
  publisher_->Stop(deadline);
  state_.RemoveObserver(this);
}

}  // namespace gw
