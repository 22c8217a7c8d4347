// Implements the publisher on MQTTAsync (MQTT 5): create with
// sendWhileDisconnected, a buffer limit and file persistence; connect on a
// thread of our own so that the first connect and every reconnect share
// one capped exponential backoff, and so that a refused connect is retried
// rather than ending the process.
#include "publisher.h"

#include <MQTTReasonCodes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/stat.h>

#include "log.h"

namespace gw {

namespace {

// Publishes messages to an MQTT broker at QoS 1, keeps the connection alive and counts what
// becomes of each message. Start launches a thread that runs ConnectLoop, which calls Connect; the
// client's callbacks report back by setting flags under mu_ and waking the loop. Publish sends a
// small heap record along with each message, and the delivery callback takes it back to measure
// the latency. Stop ends the thread first, then announces the gateway offline, flushes and
// disconnects. Stats derives the number of unacknowledged messages from the counters.
const std::vector<double>& LatencyBounds() {
  // Upper bounds in seconds, which must stay ascending for the binary search in OnDelivered.
  // latencyBuckets_ has one slot more, for anything above the last bound.
  static const std::vector<double> bounds{0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                          0.05,   0.1,   0.25,   0.5,   1,    2.5,
                                          5,      10,    30,     60};
  return bounds;
}

// Steady clock, fit for measuring intervals only: its values say nothing about the time of day.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void MakeDirs(const std::string& path) {
  // Starts at 1 so that a leading slash does not yield an empty path: "/a/b" makes "/a", then
  // "/a/b". mkdir also fails for a directory that exists, so its result does not stop the walk.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
  }
}

std::string Reason(MQTTAsync_failureData5* r) {
  if (r == nullptr) return "no reason given";
  std::string out;
  // A refused CONNECT comes back as the client error "CONNACK return
  // code" with the broker's reason code in code.
  if (r->reasonCode == MQTTREASONCODE_SUCCESS && r->code >= 0x80 && r->code <= 0xA2) {
    const char* name = MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(r->code));
    return std::string("refused by the broker: ") + (name ? name : "?") + " (" +
           std::to_string(r->code) + ")";
  }
  // The broker's reason comes first and the client's message is appended to it; the bare client
  // code is used only when neither gave any text.
  if (r->reasonCode != MQTTREASONCODE_SUCCESS) {
    const char* name = MQTTReasonCode_toString(r->reasonCode);
    out = std::string("broker: ") + (name ? name : "?") + " (" +
          std::to_string(static_cast<int>(r->reasonCode)) + ")";
  }
  if (r->message != nullptr && r->message[0] != '\0') {
    if (!out.empty()) out += "; ";
    out += r->message;
  } else if (r->code != 0 && out.empty()) {
    const char* text = MQTTAsync_strerror(r->code);
    out = text ? text : ("client error " + std::to_string(r->code));
  }
  return out.empty() ? "connection refused" : out;
}

}  // namespace

MqttPublisher::MqttPublisher(const BrokerConfig& broker, const GatewayConfig& gateway,
                             std::string run)
    : broker_(broker),
      gateway_(gateway),
      run_(std::move(run)),
      gatewayTopic_(gateway.topicPrefix + "/gateway/" + gateway.id + "/status"),
      delay_(broker.reconnectMin),
      latencyBuckets_(LatencyBounds().size() + 1, 0) {
  if (!broker_.passwordFile.empty()) password_ = ReadPassword(broker_.passwordFile);
  // The CA file alone decides between TLS and plain TCP; Connect tests the same field before it
  // sets the TLS options.
  uri_ = std::string(broker_.caFile.empty() ? "tcp://" : "ssl://") + broker_.host + ":" +
         std::to_string(broker_.port);
  // Built once and kept as a member, since Connect passes its characters as the will and Stop
  // publishes the same text.
  willPayload_ = GatewayStatus("offline");

  if (broker_.persistence == Persistence::kFile) MakeDirs(gateway_.persistenceDir);
  MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer5;
  create.sendWhileDisconnected = 1;
  // Extends buffering to the time before the first successful connect, so Publish can take
  // messages as soon as the client exists.
  create.allowDisconnectedSendAtAnyTime = 1;
  create.maxBufferedMessages = broker_.maxBuffered;
  create.deleteOldestMessages = 0;  // a full buffer refuses the newest: we count those
  create.restoreMessages = 1;
  create.persistQoS0 = 0;
  const bool onDisk = broker_.persistence == Persistence::kFile;
  int rc = MQTTAsync_createWithOptions(
      &client_, uri_.c_str(), broker_.clientId.c_str(),
      onDisk ? MQTTCLIENT_PERSISTENCE_DEFAULT : MQTTCLIENT_PERSISTENCE_NONE,
      onDisk ? const_cast<char*>(gateway_.persistenceDir.c_str()) : nullptr, &create);
  if (rc != MQTTASYNC_SUCCESS) {
    throw std::runtime_error("cannot create the MQTT client for " + uri_ + " (persistence in " +
                             gateway_.persistenceDir + "): " + MQTTAsync_strerror(rc));
  }
  // The callbacks have to be set before the first connect.
  MQTTAsync_setCallbacks(client_, this, &MqttPublisher::OnConnectionLost,
                         &MqttPublisher::OnMessage, nullptr);
  MQTTAsync_setDeliveryCompleteCallback(client_, this, &MqttPublisher::OnDeliveryComplete);

  MQTTAsync_token* tokens = nullptr;
  if (MQTTAsync_getPendingTokens(client_, &tokens) == MQTTASYNC_SUCCESS && tokens != nullptr) {
    // The token list ends with -1. These messages were published by an earlier run, so published_
    // does not know them; restored_ lets Stats include them.
    uint64_t n = 0;
    while (tokens[n] != -1) ++n;
    MQTTAsync_free(tokens);
    restored_ = n;
    if (n > 0) Log(Level::kInfo, "mqtt") << n << " buffered messages restored from " << gateway_.persistenceDir;
  }
}

MqttPublisher::~MqttPublisher() {
  // A deadline of now means that Flush does not wait. Stopping comes before the destroy because
  // the connect thread still uses client_; after an earlier Stop this returns at once.
  Stop(std::chrono::steady_clock::now());
  if (client_ != nullptr) MQTTAsync_destroy(&client_);
}

std::string MqttPublisher::GatewayStatus(const char* state) const {
  nlohmann::json j;
  j["gateway"] = gateway_.id;
  j["run"] = run_;
  j["state"] = state;
  // The broker sends the will at a moment unknown when the text is made, so the offline status
  // carries no time.
  if (std::strcmp(state, "offline") != 0) j["time"] = FormatTime(std::chrono::system_clock::now());
  return j.dump();
}

void MqttPublisher::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  // A second call while the thread exists does nothing. The new thread waits for mu_ until this
  // function returns.
  if (connector_.joinable()) return;
  connector_ = std::thread([this] { ConnectLoop(); });
}

void MqttPublisher::ConnectLoop() {
  std::unique_lock<std::mutex> lock(mu_);
  auto nextAttempt = std::chrono::steady_clock::now();
  while (!stopping_) {
    if (retry_) {
      // The attempt failed, or the connection was lost: wait, then double.
      retry_ = false;
      nextAttempt = std::chrono::steady_clock::now() + delay_;
      // With a minimum of 1 s and a maximum of 30 s the waits run 1, 2, 4, 8, 16, 30, 30 until
      // OnConnected resets the delay.
      delay_ = std::min(delay_ * 2, broker_.reconnectMax);
    }
    // connecting_ stays set until a callback reports the outcome, which keeps a second attempt
    // from starting beside the first.
    if (!connected_ && !connecting_ && std::chrono::steady_clock::now() >= nextAttempt) {
      connecting_ = true;
      // Connect takes mu_ itself when the attempt cannot start, and the callbacks need it too, so
      // it must not be held across the call.
      lock.unlock();
      Connect();
      lock.lock();
      // The flags may have changed while the lock was released, so they are looked at again before
      // any wait.
      continue;
    }
    // Wakes at least once a second to report drops, and earlier when an attempt falls due. An
    // early or spurious wake does no harm, as the loop tests everything again.
    auto wake = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    if (!connected_ && !connecting_) wake = std::min(wake, nextAttempt);
    cv_.wait_until(lock, wake);
    // Released so that writing the log does not hold up callbacks waiting for mu_.
    lock.unlock();
    LogDrops(false);
    lock.lock();
  }
}

void MqttPublisher::Connect() {
  MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer5;
  MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
  MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
  MQTTProperties props = MQTTProperties_initializer;
  MQTTProperty expiry;
  expiry.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
  // The broker keeps the session (and our unacknowledged messages' ids)
  // across a short outage of the gateway.
  expiry.value.integer4 = 600;
  MQTTProperties_add(&props, &expiry);

  opts.keepAliveInterval = broker_.keepAliveSeconds;
  // A clean start would make the client forget the messages it has sent
  // and not yet seen acknowledged.
  opts.cleanstart = 0;
  opts.connectProperties = &props;
  opts.connectTimeout = 10;
  opts.automaticReconnect = 0;  // ConnectLoop does it, with the same backoff as the first try
  opts.onSuccess5 = &MqttPublisher::OnConnected;
  opts.onFailure5 = &MqttPublisher::OnConnectFailed;
  opts.context = this;
  will.topicName = gatewayTopic_.c_str();
  will.message = willPayload_.c_str();
  // Retained on the same topic as the online status, so the will replaces it and a later
  // subscriber sees the current state.
  will.retained = 1;
  will.qos = 1;
  opts.will = &will;
  if (!broker_.username.empty()) opts.username = broker_.username.c_str();
  if (!password_.empty()) {
    // Passed as data with a length, so a password may contain zero bytes.
    opts.binarypwd.data = password_.data();
    opts.binarypwd.len = static_cast<int>(password_.size());
  }
  if (!broker_.caFile.empty()) {
    ssl.trustStore = broker_.caFile.c_str();
    ssl.enableServerCertAuth = 1;  // the chain must lead to the CA file
    ssl.verify = 1;                // and the certificate must name the host
    opts.ssl = &ssl;
  }
  Log(Level::kDebug, "mqtt") << "connecting to " << uri_ << " as " << broker_.clientId;
  // The return code tells only whether the attempt could start; its outcome arrives in OnConnected
  // or OnConnectFailed.
  const int rc = MQTTAsync_connect(client_, &opts);
  MQTTProperties_free(&props);
  if (rc != MQTTASYNC_SUCCESS) {
    Log(Level::kError, "mqtt") << "cannot start connecting to " << uri_ << ": "
                               << MQTTAsync_strerror(rc);
    // No callback follows an attempt that never started, so the flags are set here as
    // OnConnectFailed would set them. Otherwise connecting_ would stay set and the loop would
    // never try again.
    std::lock_guard<std::mutex> lock(mu_);
    connecting_ = false;
    retry_ = true;
    ++connectFailures_;
    cv_.notify_all();
  }
}

void MqttPublisher::OnConnected(void* context, MQTTAsync_successData5* /*response*/) {
  auto* self = static_cast<MqttPublisher*>(context);
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->connected_ = true;
    self->connecting_ = false;
    self->delay_ = self->broker_.reconnectMin;
    self->cv_.notify_all();
  }
  ++self->connects_;
  Log(Level::kInfo, "mqtt") << "connected to " << self->uri_ << " as " << self->broker_.clientId;
  // Sent after the lock is released. It goes through Publish and so counts in published_ like any
  // other message.
  self->Publish(self->gatewayTopic_, self->GatewayStatus("online"), true);
}

void MqttPublisher::OnConnectFailed(void* context, MQTTAsync_failureData5* response) {
  auto* self = static_cast<MqttPublisher*>(context);
  std::chrono::milliseconds delay;
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->connecting_ = false;
    self->retry_ = true;
    // Read under the lock that sets retry_, before the loop can double it, so the logged delay is
    // the one the loop will wait.
    delay = self->delay_;
    self->cv_.notify_all();
  }
  ++self->connectFailures_;
  Log(Level::kError, "mqtt") << "cannot connect to " << self->uri_ << " as "
                             << self->broker_.clientId << ": " << Reason(response)
                             << "; next attempt in " << delay.count() << " ms";
}

void MqttPublisher::OnConnectionLost(void* context, char* cause) {
  auto* self = static_cast<MqttPublisher*>(context);
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->connected_ = false;
    self->connecting_ = false;
    self->delay_ = self->broker_.reconnectMin;
    self->retry_ = true;  // the first retry waits the minimum
    self->cv_.notify_all();
  }
  Log(Level::kWarn, "mqtt") << "connection to " << self->uri_ << " lost"
                            << (cause ? std::string(": ") + cause : std::string())
                            << "; events are buffered until it is back";
}

int MqttPublisher::OnMessage(void* /*context*/, char* topic, int /*topicLen*/,
                             MQTTAsync_message* message) {
  // The gateway subscribes to nothing; free whatever comes.
  MQTTAsync_freeMessage(&message);
  MQTTAsync_free(topic);
  // 1 tells the client that the message was dealt with; 0 would make it offer the message again.
  return 1;
}

void MqttPublisher::OnDeliveryComplete(void* context, MQTTAsync_token /*token*/) {
  // Counted here rather than in OnDelivered, because messages restored from an earlier run have no
  // record or callback of this process.
  ++static_cast<MqttPublisher*>(context)->delivered_;
}

namespace {
// Travels with each message as its callback context: when it was taken.
struct SendRecord {
  // A callback gets a single context pointer, so the record must carry the publisher as well as
  // the time.
  MqttPublisher* self;
  std::chrono::steady_clock::time_point at;
};
}  // namespace

void MqttPublisher::OnDelivered(void* context, MQTTAsync_successData5* /*response*/) {
  std::unique_ptr<SendRecord> rec(static_cast<SendRecord*>(context));
  // Measured from the call to Publish, so time spent in the buffer during an outage is included.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - rec->at).count();
  MqttPublisher* self = rec->self;
  const auto& bounds = LatencyBounds();
  // Finds the first bound not below the time: 0.003 s and exactly 0.005 s both land in slot 3
  // (0.005), and 61 s in the extra last slot.
  const size_t bucket = std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin();
  std::lock_guard<std::mutex> lock(self->latencyMu_);
  ++self->latencyBuckets_[bucket];
  self->latencySum_ += seconds;
  ++self->latencyCount_;
}

void MqttPublisher::OnDeliveryFailed(void* context, MQTTAsync_failureData5* response) {
  // Takes ownership at once, so the record is freed on the early return as well.
  std::unique_ptr<SendRecord> rec(static_cast<SendRecord*>(context));
  MqttPublisher* self = rec->self;
  // At shutdown the client discards what it has not sent; those messages
  // stay in the persistence directory and go out after the next start.
  if (response != nullptr && response->code == MQTTASYNC_OPERATION_INCOMPLETE) {
    // Not added to failed_, so Stats still counts these messages as buffered.
    ++self->discarded_;
    return;
  }
  ++self->failed_;
  Log(Level::kError, "mqtt") << "a message was given up: " << Reason(response);
}

// True means that the client has taken the message, not that the broker has it; the callbacks
// report that later.
bool MqttPublisher::Publish(const std::string& topic, const std::string& payload, bool retained) {
  MQTTAsync_message msg = MQTTAsync_message_initializer;
  msg.payload = const_cast<char*>(payload.data());
  msg.payloadlen = static_cast<int>(payload.size());
  msg.qos = 1;
  msg.retained = retained ? 1 : 0;
  MQTTAsync_responseOptions opts = MQTTAsync_responseOptions_initializer;
  opts.onSuccess5 = &MqttPublisher::OnDelivered;
  opts.onFailure5 = &MqttPublisher::OnDeliveryFailed;
  auto rec = std::make_unique<SendRecord>(SendRecord{this, std::chrono::steady_clock::now()});
  opts.context = rec.get();
  ++published_;  // before the call: the acknowledgement may come before it returns
  const int rc = MQTTAsync_sendMessage(client_, topic.c_str(), &msg, &opts);
  if (rc != MQTTASYNC_SUCCESS) {
    --published_;
    ++dropped_;
    // A full buffer is left to LogDrops, which sums up; a line per message would flood the log
    // during an outage.
    if (rc != MQTTASYNC_MAX_BUFFERED_MESSAGES) {
      Log(Level::kError, "mqtt") << "cannot publish to " << topic << ": " << MQTTAsync_strerror(rc);
    }
    return false;
  }
  // The callback may have deleted the record already; release only forgets the pointer and does
  // not touch what it points to.
  rec.release();  // the callback owns it now
  return true;
}

void MqttPublisher::LogDrops(bool force) {
  const uint64_t dropped = dropped_.load();
  const uint64_t logged = droppedLogged_.load();
  if (dropped == logged) return;
  const int64_t now = NowMs();
  // Drops held back here are not forgotten: droppedLogged_ stays as it was, so the next report
  // includes them. With 100 logged and 120 dropped it says 20, and 120 in all.
  if (!force && now - lastDropLog_.load() < 1000) return;
  lastDropLog_ = now;
  droppedLogged_ = dropped;
  Log(Level::kError, "mqtt") << "buffer full (max_buffered = " << broker_.maxBuffered << "): "
                             << (dropped - logged) << " events dropped since the last report, "
                             << dropped << " in all";
}

bool MqttPublisher::Flush(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    // Tested first, so an empty buffer counts as success even without a connection or past the
    // deadline.
    if (Stats().buffered == 0) return true;
    // Without a broker nothing will be acknowledged: what is left stays on disk.
    if (!MQTTAsync_isConnected(client_)) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void MqttPublisher::Stop(std::chrono::steady_clock::time_point deadline) {
  bool wasConnected;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Makes a repeated call harmless once the thread has been joined.
    if (stopping_ && !connector_.joinable()) return;
    stopping_ = true;
    wasConnected = connected_;
    cv_.notify_all();
  }
  // Joined without holding mu_, which ConnectLoop needs in order to see stopping_ and leave. From
  // here on no new attempt can begin.
  if (connector_.joinable()) connector_.join();
  LogDrops(true);
  if (client_ == nullptr) return;
  if (wasConnected && MQTTAsync_isConnected(client_)) {
    // A clean disconnect sends no will: say offline ourselves.
    Publish(gatewayTopic_, willPayload_, true);
    // Waits for the offline status too, as it was just published. Whatever remains is reported at
    // the end.
    Flush(deadline);
    MQTTAsync_disconnectOptions opts = MQTTAsync_disconnectOptions_initializer5;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Flush may have used up the time and left a negative rest, so the client gets at least 100
    // ms.
    opts.timeout = static_cast<int>(std::max<int64_t>(left.count(), 100));
    MQTTAsync_disconnect(client_, &opts);
    // The disconnect runs in the background, so its completion is polled for until the deadline.
    while (MQTTAsync_isConnected(client_) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const PublisherStats s = Stats();
  if (s.buffered > 0) {
    Log(Level::kWarn, "mqtt") << s.buffered << " messages not acknowledged yet stay in "
                              << gateway_.persistenceDir << " for the next start";
  }
}

PublisherStats MqttPublisher::Stats() const {
  PublisherStats s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s.connected = connected_;
  }
  s.published = published_.load();
  s.delivered = delivered_.load();
  s.dropped = dropped_.load();
  s.failed = failed_.load();
  s.connects = connects_.load();
  s.connectFailures = connectFailures_.load();
  const uint64_t taken = s.published + restored_.load();
  const uint64_t done = s.delivered + s.failed;
  // The counters are read one after another, so a message acknowledged in between can push done
  // past taken; the test gives 0 instead of a huge unsigned number. With 10 published, 3 restored,
  // 9 delivered and 1 failed, 3 are buffered.
  s.buffered = taken > done ? static_cast<size_t>(taken - done) : 0;
  s.latencyBounds = LatencyBounds();
  std::lock_guard<std::mutex> lock(latencyMu_);
  s.latencyBuckets.resize(latencyBuckets_.size());
  uint64_t running = 0;
  for (size_t i = 0; i < latencyBuckets_.size(); ++i) {
    // Turns the per-slot counts into running totals: 2, 0, 5 becomes 2, 2, 7. The last total
    // equals latencyCount, since both change under latencyMu_.
    running += latencyBuckets_[i];
    s.latencyBuckets[i] = running;
  }
  s.latencySum = latencySum_;
  s.latencyCount = latencyCount_;
  return s;
}

}  // namespace gw
