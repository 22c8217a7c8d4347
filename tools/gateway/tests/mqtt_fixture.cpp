// Implements the in-memory spool and the libmosquitto subscriber.
#include "mqtt_fixture.h"

#include <mqtt_protocol.h>

#include <algorithm>
#include <stdexcept>

namespace gwtest {

// ---- MemorySpool ----

void MemorySpool::Add(std::string stream, std::string data, int64_t timeMs) {
  std::vector<gw::SpoolRecord> one(1);
  one[0].meta.stream = std::move(stream);
  one[0].meta.events = 1;
  one[0].meta.timeMs = timeMs;
  one[0].data = std::move(data);
  // Going through Append gives the record its id, its seqs and the wake-up of a waiting reader.
  // Append takes mu_, which is not recursive, so Add must not hold it here.
  Append(one);
}

size_t MemorySpool::Append(std::vector<gw::SpoolRecord>& records) {
  std::lock_guard<std::mutex> lock(mu_);
  for (gw::SpoolRecord& r : records) {
    // Ids start at 1, so position 0 means before the first record. The id is also written into the
    // caller's record, not only into the held copy.
    r.id = ++lastId_;
    r.meta.firstSeq = r.meta.lastSeq = r.id;
    held_.push_back(r);
  }
  cv_.notify_all();
  return records.size();
}

size_t MemorySpool::Read(uint64_t after, size_t maxRecords, size_t maxBytes,
                         std::vector<gw::SpoolRecord>& out) {
  std::lock_guard<std::mutex> lock(mu_);
  size_t n = 0, bytes = 0;
  uint64_t last = after;
  for (const gw::SpoolRecord& r : held_) {
    if (r.id <= after) continue;
    // The first record goes out even when it alone exceeds maxBytes, or a large one would block
    // the reader for good. With maxBytes 100 and records of 60, 30 and 20 bytes, two go out (90),
    // since the third would make 110.
    if (n == maxRecords || (n > 0 && bytes + r.data.size() > maxBytes)) break;
    out.push_back(r);
    bytes += r.data.size();
    last = r.id;
    ++n;
  }
  // Counted from the last id handed out: acknowledged through 3 and read through 10 makes 7
  // outstanding.
  maxOutstanding_ = std::max<uint64_t>(maxOutstanding_, last - acked_);
  return n;
}

bool MemorySpool::WaitForData(uint64_t after, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // woken_ is kept as a flag so that a Wake that comes before the wait still ends it.
  cv_.wait_until(lock, deadline, [&] { return lastId_ > after || woken_; });
  // One Wake ends one wait; the result then tells whether there is data or only a wake-up or
  // timeout.
  woken_ = false;
  return lastId_ > after;
}

void MemorySpool::Wake() {
  std::lock_guard<std::mutex> lock(mu_);
  woken_ = true;
  cv_.notify_all();
}

void MemorySpool::AckThrough(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (id > lastId_) badAck_ = true;
  // A repeated or older acknowledgement adds no entry, which keeps ackTimes_ strictly rising in id
  // for the binary search in AckedAt.
  if (id <= acked_) return;
  acked_ = id;
  ackTimes_.emplace_back(Clock::now(), id);
  while (!held_.empty() && held_.front().id <= id) held_.pop_front();
}

uint64_t MemorySpool::AckedThrough() const {
  std::lock_guard<std::mutex> lock(mu_);
  return acked_;
}

uint64_t MemorySpool::LastId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastId_;
}

gw::SpoolStats MemorySpool::Stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  gw::SpoolStats s;
  s.lastId = lastId_;
  s.ackedThrough = acked_;
  s.records = held_.size();
  return s;
}

size_t MemorySpool::Held() const {
  std::lock_guard<std::mutex> lock(mu_);
  return held_.size();
}

uint64_t MemorySpool::MaxOutstanding() const {
  std::lock_guard<std::mutex> lock(mu_);
  return maxOutstanding_;
}

std::optional<Clock::time_point> MemorySpool::AckedAt(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  // ackTimes_ rises in both fields: the first entry that covers id.
  const auto it = std::lower_bound(ackTimes_.begin(), ackTimes_.end(), id,
                                   [](const auto& e, uint64_t v) { return e.second < v; });
  // After acknowledgements through 3 and 7, id 5 gives the time of the second, and id 8 gives
  // nothing.
  if (it == ackTimes_.end()) return std::nullopt;
  return it->first;
}

bool MemorySpool::BadAck() const {
  std::lock_guard<std::mutex> lock(mu_);
  return badAck_;
}

// ---- MosquittoSubscriber ----

MosquittoSubscriber::MosquittoSubscriber(uint16_t port, std::string clientId,
                                         std::vector<std::string> filters,
                                         MosquittoSubscriberOptions options)
    : port_(port), filters_(std::move(filters)), options_(options) {
  mosquitto_lib_init();
  // false keeps the session across connections; this comes back as ud in the callbacks, which run
  // inside mosquitto_loop on Run's thread.
  m_ = mosquitto_new(clientId.c_str(), false, this);
  if (m_ == nullptr) throw std::runtime_error("cannot create the subscriber");
  mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION,
                       options_.v311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
  if (!options_.v311) mosquitto_int_option(m_, MOSQ_OPT_RECEIVE_MAXIMUM, 65535);
  mosquitto_connect_v5_callback_set(
      m_, [](mosquitto* m, void* ud, int rc, int, const mosquitto_property*) {
        auto* self = static_cast<MosquittoSubscriber*>(ud);
        if (rc != 0) return;
        for (const std::string& f : self->filters_)
          mosquitto_subscribe_v5(m, nullptr, f.c_str(), self->options_.qos, 0, nullptr);
        self->connected_ = true;
      });
  mosquitto_subscribe_v5_callback_set(
      m_, [](mosquitto*, void* ud, int, int, const int*, const mosquitto_property*) {
        // Each filter goes out in its own SUBSCRIBE, so one answer counts for one filter and Ready
        // can compare with filters_.size().
        ++static_cast<MosquittoSubscriber*>(ud)->subscribed_;
      });
  mosquitto_message_v5_callback_set(
      m_, [](mosquitto*, void* ud, const mosquitto_message* msg, const mosquitto_property*) {
        auto* self = static_cast<MosquittoSubscriber*>(ud);
        // The library frees msg after the callback, so topic and payload are copied. The payload
        // is taken by length, as it may hold null bytes.
        Message out;
        out.topic = msg->topic;
        out.payload.assign(static_cast<const char*>(msg->payload),
                           static_cast<size_t>(msg->payloadlen));
        out.retained = msg->retain;
        out.received = Clock::now();
        out.receivedWall = std::chrono::system_clock::now();
        self->Add(std::move(out));
      });
  thread_ = std::thread([this] { Run(); });
  // The destructor does not run when a constructor throws, and destroying a joinable thread ends
  // the process, so the thread is joined and the client destroyed here.
  if (!WaitFor([&] { return Ready(); }, options_.subscribeTimeout)) {
    stop_ = true;
    thread_.join();
    mosquitto_destroy(m_);
    throw std::runtime_error("the subscriber could not subscribe");
  }
}

MosquittoSubscriber::~MosquittoSubscriber() {
  stop_ = true;
  // Run uses m_ until it returns, so the join must come before the destroy.
  thread_.join();
  mosquitto_destroy(m_);
}

void MosquittoSubscriber::Run() {
  bool up = false;
  while (!stop_) {
    if (!up) {
      // Cleared before connecting, so that Ready does not count the subscriptions of the
      // connection before.
      connected_ = false;
      subscribed_ = 0;
      mosquitto_property* props = nullptr;
      if (!options_.v311 && options_.sessionExpirySeconds > 0)
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     options_.sessionExpirySeconds);
      up = mosquitto_connect_bind_v5(m_, "127.0.0.1", port_, 10, nullptr, props) ==
           MOSQ_ERR_SUCCESS;
      mosquitto_property_free_all(&props);
      if (!up) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
    }
    // The 50 ms timeout bounds how long an idle loop takes to notice stop_. An error leads to a
    // new connect on the next turn.
    if (mosquitto_loop(m_, 50, 1) != MOSQ_ERR_SUCCESS) up = false;
  }
  mosquitto_disconnect(m_);
  mosquitto_loop(m_, 50, 1);
}

}  // namespace gwtest
