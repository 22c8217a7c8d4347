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
  {
    std::vector<std::string> order;
    for (const ReaderConfig& r : config_.readers) order.push_back(r.name);
    state_.SetOrder(order);
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const ReaderConfig& r : config_.readers) StartReader(r);
  }
  sweeper_ = std::thread([this] { Sweep(); });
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
  auto events = std::make_shared<ReaderEvents>(settings, reader.name, *publisher_, &state_);
  auto entry = state_.AddReader(reader.name, reader.Link());
  auto worker = std::make_unique<ReaderWorker>(
      reader, factory_(reader), state_, entry, events,
      Backoff{config_.gateway.backoffMin, config_.gateway.backoffMax});
  worker->Start();
  workers_[reader.name] = std::move(worker);
}

void Gateway::StopReaders(std::vector<std::unique_ptr<ReaderWorker>> workers) {
  for (auto& w : workers) w->RequestStop();
  for (auto& w : workers) {
    w->Join();
    w->events().FlushBatch(std::chrono::steady_clock::now(), true);
    state_.RemoveReader(w->config().name);
  }
}

void Gateway::Reload(const Config& config) {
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
  {
    std::vector<std::string> order;
    for (const ReaderConfig& r : config.readers) order.push_back(r.name);
    state_.SetOrder(order);
  }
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
    state_.CheckSilence(kSilenceBound);
    if (std::chrono::steady_clock::now() >= nextRate) {
      state_.SampleRates();
      nextRate += std::chrono::seconds(1);
    }
    lock.lock();
  }
}

BrokerView Gateway::Broker() const {
  const PublisherStats p = publisher_->Stats();
  BrokerView b;
  b.connected = p.connected;
  if (p.connected) b.node = config_.broker.host + ":" + std::to_string(config_.broker.port);
  // Down since the first look that found it down.
  if (p.connected) {
    brokerDownSinceMs_ = 0;
  } else if (brokerDownSinceMs_.load() == 0) {
    brokerDownSinceMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
  }
  b.downSinceMs = brokerDownSinceMs_.load();
  b.backlogEvents = p.buffered;
  return b;
}

void Gateway::OnReaderStatus(const ReaderStatus& s) {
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
