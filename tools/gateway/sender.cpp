// Implements the sender on libmosquitto, with two threads:
//
// - the link thread owns the connection.  It makes one client object per
//   connection attempt, connects to the nodes in turn, runs the client's
//   network loop, and destroys the object when the connection ends, so
//   that the client never holds a message across a disconnect (it has no
//   offline queue to grow, and nothing of an old connection is sent again
//   behind our back).
// - the send thread owns the spool's read side.  It reads the records
//   after the last one handed out, publishes them while fewer than the
//   window are unacknowledged, matches the acknowledgements (which the link
//   thread queues by message id) to records, and acknowledges the in-order
//   prefix to the spool.  When it sees a new connection it forgets what was
//   in flight and starts again from the spool's acknowledged position.
//
// The TCP connect itself runs on a short-lived thread (see Connect), so
// that a node that does not answer can be given up.
//
// Locks: mu guards the state the threads share; clientMu guards the client
// object between a publish (send thread) and its destruction (link
// thread).  The client's callbacks take mu only, and mu is never held while
// calling into the client.
#include "sender.h"

#include <arpa/inet.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "events.h"
#include "log.h"

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<double>& LagBounds() {
  static const std::vector<double> bounds{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,  1,
                                          2.5,   5,    10,    30,   60,  300,  1800, 3600};
  return bounds;
}

int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// How long a node has to take the TCP connection, and then to answer
// CONNECT: the keep-alive, at most 10 s.
std::chrono::seconds AnswerTimeout(const BrokerConfig& b) {
  return std::chrono::seconds(std::clamp(b.keepAliveSeconds, 1, 10));
}
// Under MQTT 5 the broker keeps the session this long after a disconnect.
constexpr uint32_t kSessionExpirySeconds = 600;
// The most data one read from the spool copies.
constexpr size_t kReadBytes = 1 << 20;

std::string NodeName(const BrokerNode& n) {
  if (n.host.find(':') != std::string::npos) return "[" + n.host + "]:" + std::to_string(n.port);
  return n.host + ":" + std::to_string(n.port);
}

// The peer of a connected socket, "ADDRESS:PORT"; "" when it has none.
std::string PeerOf(int fd) {
  if (fd < 0) return "";
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  char host[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  return "";
}

// A CONNACK refusal in words: "CONNACK 0x86 (Bad user name or password)".
std::string ConnackText(int rc, bool v5) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%02X", rc & 0xFF);
  const char* name = v5 ? mosquitto_reason_string(rc) : mosquitto_connack_string(rc);
  return std::string("refused: CONNACK ") + hex + " (" + (name ? name : "unknown code") + ")";
}

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

struct Sender::Impl {
  Impl(const BrokerConfig& b, const GatewayConfig& g, std::string r, Spool& s, Render rd)
      : broker(b),
        gateway(g),
        run(std::move(r)),
        spool(s),
        render(std::move(rd)),
        gatewayTopic(g.topicPrefix + "/gateway/" + g.id + "/status"),
        lagBuckets(LagBounds().size() + 1, 0) {
    if (!broker.passwordFile.empty()) password = ReadPassword(broker.passwordFile);
    if (broker.clientId.empty()) broker.clientId = "uhf-gateway-" + gateway.id;
    nodes = broker.servers;
    if (nodes.empty()) nodes.push_back({broker.host, broker.port});
    v5 = broker.mqttVersion == MqttVersion::k5;
    window = static_cast<size_t>(std::max(1, broker.maxInflight));
    willPayload = GatewayStatus("offline");
    downSinceMs = UnixMs();
  }

  std::string GatewayStatus(const char* state) const {
    nlohmann::json j;
    j["gateway"] = gateway.id;
    j["run"] = run;
    j["state"] = state;
    if (std::strcmp(state, "offline") != 0)
      j["time"] = FormatTime(std::chrono::system_clock::now());
    // Another client took the session (the same client id): said where a
    // site looks, not only in the log.
    if (sessionTakeovers > 0) j["session_takeovers"] = sessionTakeovers;
    return j.dump();
  }

  // ---- the link thread ----

  // One connection attempt: the client's user data, shared with the thread
  // that connects (see Connect).
  struct Connecting {
    Impl* impl = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    int rc = MOSQ_ERR_SUCCESS;
    int err = 0;
    std::string error;  // the client's last error line
  };

  // One connection attempt's client, set up with everything but the node.
  mosquitto* NewClient(Connecting* attempt) {
    mosquitto* m = mosquitto_new(broker.clientId.c_str(), /*clean_session=*/false, attempt);
    if (m == nullptr) return nullptr;
    mosquitto_threaded_set(m, true);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, v5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
    mosquitto_int_option(m, MOSQ_OPT_SEND_MAXIMUM, std::clamp(broker.maxInflight, 1, 65535));
    mosquitto_int_option(m, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_will_set_v5(m, gatewayTopic.c_str(), static_cast<int>(willPayload.size()),
                          willPayload.data(), 1, true, nullptr);
    if (!broker.username.empty() || !password.empty()) {
      mosquitto_username_pw_set(m, broker.username.empty() ? nullptr : broker.username.c_str(),
                                password.empty() ? nullptr : password.c_str());
    }
    if (!broker.caFile.empty()) {
      // The chain must lead to the CA file, and the certificate must name
      // the node's host (libmosquitto checks it unless told otherwise).
      mosquitto_tls_set(m, broker.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
      mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
      mosquitto_tls_insecure_set(m, false);
    }
    mosquitto_connect_v5_callback_set(m, &Impl::OnConnect);
    mosquitto_disconnect_v5_callback_set(m, &Impl::OnDisconnect);
    mosquitto_publish_v5_callback_set(m, &Impl::OnPublish);
    mosquitto_log_callback_set(m, &Impl::OnLog);
    return m;
  }

  // The only callback that may run on the connecting thread: it touches
  // the attempt alone.
  static void OnLog(mosquitto*, void* ud, int level, const char* text) {
    if (level != MOSQ_LOG_ERR || text == nullptr) return;
    auto* attempt = static_cast<Connecting*>(ud);
    std::lock_guard<std::mutex> lock(attempt->mu);
    attempt->error = text;
  }

  static std::string ErrorOf(Connecting& attempt) {
    std::lock_guard<std::mutex> lock(attempt.mu);
    return attempt.error;
  }

  static void OnConnect(mosquitto*, void* ud, int rc, int flags, const mosquitto_property* props) {
    Impl* self = static_cast<Connecting*>(ud)->impl;
    std::lock_guard<std::mutex> lock(self->mu);
    self->connackSeen = true;
    self->connackCode = rc;
    self->sessionPresent = (flags & 1) != 0;
    self->receiveMaximum = 0;
    uint16_t value = 0;
    if (props != nullptr &&
        mosquitto_property_read_int16(props, MQTT_PROP_RECEIVE_MAXIMUM, &value, false) != nullptr)
      self->receiveMaximum = value;
  }

  static void OnDisconnect(mosquitto*, void* ud, int rc, const mosquitto_property*) {
    Impl* self = static_cast<Connecting*>(ud)->impl;
    std::lock_guard<std::mutex> lock(self->mu);
    // The first word on it counts: a DISCONNECT's reason comes before the
    // socket's close.
    if (self->disconnectSeen) return;
    self->disconnectSeen = true;
    self->disconnectCode = rc;
  }

  static void OnPublish(mosquitto*, void* ud, int mid, int reason, const mosquitto_property*) {
    Impl* self = static_cast<Connecting*>(ud)->impl;
    // A PUBACK says success (0, or 0x10: no subscriber matched) or an
    // error reason (0x80 and above).  Anything else is the client's own
    // word for a message it gave up without an acknowledgement: not one.
    if (reason != 0 && reason != MQTT_RC_NO_MATCHING_SUBSCRIBERS && reason < 0x80) return;
    {
      std::lock_guard<std::mutex> lock(self->mu);
      self->acks.push_back({self->linkGen, mid, reason});
      self->cv.notify_all();
    }
    self->spool.Wake();
  }

  void Fail(const std::string& node, const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mu);
      ++connectFailures;
      lastFailure = node + ": " + text;
    }
    Log(Level::kError, "mqtt") << "cannot connect to " << node << " as " << broker.clientId << ": "
                               << text;
  }

  // Waits until the time or Stop; false on Stop.
  bool Pause(Clock::time_point until) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_until(lock, until, [&] { return linkStop; });
    return !linkStop;
  }

  void LinkLoop() {
    size_t index = 0;
    size_t failedInRound = 0;
    std::chrono::milliseconds delay = broker.reconnectMin;
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (linkStop) break;
      }
      const BrokerNode& node = nodes[index];
      const std::string name = NodeName(node);
      const bool wasUp = Attempt(node, name);
      {
        std::lock_guard<std::mutex> lock(mu);
        if (linkStop) break;
      }
      index = (index + 1) % nodes.size();
      if (wasUp) {
        // A connection that worked and ended: the next node after the
        // shortest pause (the same node when there is one).
        failedInRound = 0;
        delay = broker.reconnectMin;
        if (!Pause(Clock::now() + broker.reconnectMin)) break;
        continue;
      }
      if (++failedInRound < nodes.size()) continue;  // the next node at once
      failedInRound = 0;
      Log(Level::kInfo, "mqtt") << "no broker node answered; next attempt in " << delay.count()
                                << " ms";
      if (!Pause(Clock::now() + delay)) break;
      delay = std::min(delay * 2, broker.reconnectMax);
    }
  }

  // The TCP connect (and the name lookup) of libmosquitto blocks, for as
  // long as the system lets a connect to a silent host wait.  It runs on a
  // thread of its own so that a node that does not answer is given up after
  // AnswerTimeout (or at Stop) and the next one tried; that thread then
  // owns the client and destroys it when the connect returns.  Nothing of
  // this object is touched from there: the client's callbacks run only in
  // its loop, which that thread never runs.  False when given up.
  bool Connect(mosquitto* m, const std::shared_ptr<Connecting>& state, const BrokerNode& node,
               int* rc, int* err) {
    const bool useV5 = v5;
    const int keepAlive = broker.keepAliveSeconds;
    std::thread([state, m, node, useV5, keepAlive] {
      int result;
      errno = 0;
      if (useV5) {
        mosquitto_property* props = nullptr;
        mosquitto_property_add_int32(&props, MQTT_PROP_SESSION_EXPIRY_INTERVAL,
                                     kSessionExpirySeconds);
        result =
            mosquitto_connect_bind_v5(m, node.host.c_str(), node.port, keepAlive, nullptr, props);
        mosquitto_property_free_all(&props);
      } else {
        result = mosquitto_connect(m, node.host.c_str(), node.port, keepAlive);
      }
      const int e = errno;
      std::unique_lock<std::mutex> lock(state->mu);
      if (state->abandoned) {
        lock.unlock();
        mosquitto_destroy(m);
        return;
      }
      state->done = true;
      state->rc = result;
      state->err = e;
      state->cv.notify_all();
    }).detach();
    const auto deadline = Clock::now() + AnswerTimeout(broker);
    std::unique_lock<std::mutex> lock(state->mu);
    while (!state->done) {
      {
        std::lock_guard<std::mutex> shared(mu);
        if (linkStop) break;
      }
      if (Clock::now() >= deadline) break;
      state->cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (!state->done) {
      state->abandoned = true;
      return false;
    }
    *rc = state->rc;
    *err = state->err;
    return true;
  }

  // One connection to one node, from the attempt to its end.  True when it
  // was established (CONNACK accepted).
  bool Attempt(const BrokerNode& node, const std::string& name) {
    auto attempt = std::make_shared<Connecting>();
    attempt->impl = this;
    mosquitto* m = NewClient(attempt.get());
    if (m == nullptr) {
      Fail(name, "cannot create the MQTT client (out of memory)");
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      connackSeen = disconnectSeen = false;
      connackCode = disconnectCode = 0;
    }
    Log(Level::kDebug, "mqtt") << "connecting to " << name << " as " << broker.clientId;
    int rc = MOSQ_ERR_SUCCESS, err = 0;
    if (!Connect(m, attempt, node, &rc, &err)) {
      // The client is the connecting thread's to destroy now.
      std::unique_lock<std::mutex> lock(mu);
      if (linkStop) return false;
      lock.unlock();
      Fail(name, "TCP connect failed: no answer within " +
                     std::to_string(AnswerTimeout(broker).count()) + " s");
      return false;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      std::string text;
      if (rc == MOSQ_ERR_ERRNO) {
        text = std::string("TCP connect failed: ") + std::strerror(err);
      } else if (rc == MOSQ_ERR_EAI) {
        text = "TCP connect failed: cannot resolve " + node.host;
      } else if (rc == MOSQ_ERR_TLS) {
        const std::string error = ErrorOf(*attempt);
        text = "TLS handshake failed (" + (error.empty() ? mosquitto_strerror(rc) : error) + ")";
      } else {
        text = std::string("connect failed: ") + mosquitto_strerror(rc);
      }
      Fail(name, text);
      mosquitto_destroy(m);
      return false;
    }
    const std::string peer = PeerOf(mosquitto_socket(m));
    {
      std::lock_guard<std::mutex> lock(clientMu);
      client = m;
    }
    const auto connackDeadline = Clock::now() + AnswerTimeout(broker);
    bool up = false;
    bool stop = false;
    std::string ended;
    while (true) {
      const int lrc = mosquitto_loop(m, 100, 1);
      bool gotConnack, gotDisconnect;
      int code, dcode;
      {
        std::lock_guard<std::mutex> lock(mu);
        gotConnack = connackSeen;
        gotDisconnect = disconnectSeen;
        code = connackCode;
        dcode = disconnectCode;
        stop = linkStop;
      }
      if (!up && gotConnack) {
        if (code != 0) {
          Fail(name, ConnackText(code, v5));
          break;
        }
        up = true;
        Connected(name, peer);
      }
      if (stop) break;
      if (lrc != MOSQ_ERR_SUCCESS || gotDisconnect) {
        if (up) {
          ended = Describe(lrc, gotDisconnect, dcode);
        } else if (lrc == MOSQ_ERR_KEEPALIVE || (gotDisconnect && dcode == MOSQ_ERR_KEEPALIVE)) {
          // The client gave up waiting after the keep-alive.
          Fail(name, "no CONNACK within " + std::to_string(AnswerTimeout(broker).count()) + " s");
        } else {
          std::string text = "closed before CONNACK";
          // A TLS handshake that failed says so in the client's log.
          const std::string error = ErrorOf(*attempt);
          if (!error.empty()) {
            text = (!broker.caFile.empty() && error.find("SSL") != std::string::npos
                        ? "TLS handshake failed ("
                        : "closed before CONNACK (") +
                   error + ")";
          }
          Fail(name, text);
        }
        break;
      }
      if (!up && Clock::now() > connackDeadline) {
        Fail(name, "no CONNACK within " + std::to_string(AnswerTimeout(broker).count()) + " s");
        break;
      }
    }
    if (stop && up) Disconnect(m);
    {
      std::lock_guard<std::mutex> lock(clientMu);
      client = nullptr;
    }
    if (up) Lost(name, ended, stop);
    mosquitto_destroy(m);
    return up;
  }

  std::string Describe(int loopRc, bool gotDisconnect, int code) {
    if (gotDisconnect && code >= 0x80) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%02X", code);
      const char* rname = mosquitto_reason_string(code);
      return std::string("the broker disconnected: ") + hex + " (" + (rname ? rname : "?") + ")";
    }
    const int rc = gotDisconnect && code != 0 ? code : loopRc;
    if (rc == MOSQ_ERR_ERRNO) return std::string("connection lost: ") + std::strerror(errno);
    if (rc == MOSQ_ERR_KEEPALIVE) return "connection lost: no answer within the keep-alive";
    if (rc == MOSQ_ERR_CONN_LOST) return "connection lost";
    return std::string("connection lost: ") + mosquitto_strerror(rc);
  }

  void Connected(const std::string& name, const std::string& peer) {
    size_t w;
    bool present;
    {
      std::lock_guard<std::mutex> lock(mu);
      w = static_cast<size_t>(std::max(1, broker.maxInflight));
      if (receiveMaximum > 0) w = std::min<size_t>(w, receiveMaximum);
      window = w;
      present = sessionPresent;
      ++linkGen;
      linkUp = true;
      node = peer.empty() ? name : peer;
      ++connects;
      downSinceMs = 0;
      connectedAt = Clock::now();
      cv.notify_all();
    }
    spool.Wake();
    Log(Level::kInfo, "mqtt") << "connected to " << name
                              << (peer.empty() || peer == name ? "" : " (peer " + peer + ")")
                              << " as " << broker.clientId << ", MQTT " << (v5 ? "5" : "3.1.1")
                              << ", session present " << (present ? "yes" : "no") << ", window "
                              << w;
  }

  void Lost(const std::string& name, const std::string& why, bool stopping) {
    bool takeover = false, suspected = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      linkUp = false;
      downSinceMs = UnixMs();
      node.clear();
      takeover = disconnectSeen && disconnectCode == MQTT_RC_SESSION_TAKEN_OVER;
      if (takeover) ++sessionTakeovers;
      // Not every broker says why (mosquitto 2.0 closes the old connection
      // without a reason when a client with the same id connects): links
      // that the broker closes again and again right after accepting them
      // are the mark of a session taken back and forth.
      if (!stopping && !takeover && Clock::now() - connectedAt < kShortLink) {
        if (++shortLinks >= kShortLinksToSuspect) {
          shortLinks = 0;
          ++sessionTakeovers;
          suspected = true;
        }
      } else {
        shortLinks = 0;
      }
      if (!stopping) {
        lastFailure = takeover    ? name + ": " + why + ": another client connected with the client id " +
                                     broker.clientId
                      : suspected ? "session taken over at " + name + "? the broker closed the link " +
                                        std::to_string(kShortLinksToSuspect) +
                                        " times in a row right after accepting it: another client may use "
                                        "the client id " + broker.clientId
                                  : name + ": " + why;
      }
      cv.notify_all();
    }
    spool.Wake();
    if (stopping) return;
    if (suspected) {
      Log(Level::kError, "mqtt") << "session taken over at " << name << "? the broker closed the link "
                                 << kShortLinksToSuspect
                                 << " times in a row within a few seconds of accepting it: another "
                                    "client may be connecting with the client id "
                                 << broker.clientId << "; two gateways must not share it";
    } else if (takeover) {
      Log(Level::kError, "mqtt") << "session taken over at " << name
                                 << ": another client connected "
                                 << "with the client id " << broker.clientId
                                 << "; two gateways must not share it";
    } else {
      Log(Level::kWarn, "mqtt") << "connection to " << name << " lost (" << why
                                << "); events wait in the spool until a broker is back";
    }
  }

  // A clean DISCONNECT (no will), with a moment for it to go out (within
  // Stop's deadline, and at least 100 ms).
  void Disconnect(mosquitto* m) {
    mosquitto_disconnect(m);
    Clock::time_point end;
    {
      std::lock_guard<std::mutex> lock(mu);
      end = std::max(stopDeadline, Clock::now() + std::chrono::milliseconds(100));
    }
    end = std::min(end, Clock::now() + std::chrono::milliseconds(500));
    while (Clock::now() < end && mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS) {
    }
  }

  // ---- the send thread ----

  struct Flight {
    uint64_t order = 0;
    uint64_t record = 0;  // 0: a status message
    bool acked = false;
    uint32_t events = 0;
    int64_t timeMs = 0;
    // The record's reader and seq range, for the loss a refusal is.
    std::string stream;
    uint64_t firstSeq = 0, lastSeq = 0;
    std::string refused;  // why the broker or the client refused it; "" when not
  };
  struct Ack {
    uint64_t gen;
    int mid;
    int reason;
  };

  // Publishes through the current client; the message id in *mid.
  int Publish(const std::string& topic, const std::string& payload, bool retain, int* mid) {
    std::lock_guard<std::mutex> lock(clientMu);
    if (client == nullptr) return MOSQ_ERR_NO_CONN;
    return mosquitto_publish_v5(client, mid, topic.c_str(), static_cast<int>(payload.size()),
                                payload.data(), 1, retain, nullptr);
  }

  void SendLoop() {
    uint64_t gen = 0;          // the connection the flights belong to
    uint64_t next = 0;         // the last record id handed to the client
    uint64_t highestSent = 0;  // across connections: what counts as a resend
    uint64_t sent = 0, resent = 0;
    uint64_t nextOrder = 1;
    std::deque<Flight> flights;
    std::unordered_map<int, uint64_t> orderOfMid;
    std::vector<Ack> taken;
    std::vector<SpoolRecord> records;
    std::vector<std::pair<std::string, std::string>> statuses;  // to send on this connection
    std::string topic, payload;
    bool offlineSent = false;
    bool offlinePending = false;
    int offlineMid = 0;
    Clock::time_point stopAt{};

    while (true) {
      uint64_t current;
      size_t w;
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(mu);
        taken.swap(acks);
        current = linkUp ? linkGen : 0;
        w = window;
        stopping = sendStop;
        stopAt = stopDeadline;
        for (const std::string& t : dirty) {
          auto it = retained.find(t);
          if (it != retained.end()) statuses.emplace_back(it->first, it->second);
        }
        dirty.clear();
      }
      // Acknowledgements of this connection, then the in-order prefix.
      for (const Ack& a : taken) {
        if (a.gen != gen) continue;
        if (offlinePending && a.mid == offlineMid) offlinePending = false;
        auto it = orderOfMid.find(a.mid);
        if (it == orderOfMid.end()) continue;
        if (!flights.empty() && it->second >= flights.front().order) {
          Flight& f = flights[it->second - flights.front().order];
          f.acked = true;
          if (a.reason >= 0x80) Refused(f, a.reason);
        }
        orderOfMid.erase(it);
      }
      taken.clear();
      AdvancePrefix(flights);

      if (stopping) {
        // Stop: no more records.  Mark the gateway offline, and wait for
        // that and for what is in flight, until the deadline.
        const bool linked = current != 0 && current == gen;
        if (linked && !offlineSent) {
          offlineSent = true;
          int mid = 0;
          if (Publish(gatewayTopic, willPayload, true, &mid) == MOSQ_ERR_SUCCESS) {
            offlineMid = mid;
            offlinePending = true;
          }
        }
        if (!linked || (!offlinePending && flights.empty()) || Clock::now() >= stopAt) break;
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_until(lock, std::min(stopAt, Clock::now() + std::chrono::milliseconds(50)),
                      [&] { return !acks.empty() || !linkUp; });
        continue;
      }

      if (current != gen) {
        // A new connection, or none: the client of the old one is gone with
        // everything it had in flight.  Start again from the acknowledged
        // position, whatever the broker said of its session.
        flights.clear();
        orderOfMid.clear();
        gen = current;
        if (gen != 0) {
          next = spool.AckedThrough();
          statuses.clear();
          std::lock_guard<std::mutex> lock(mu);
          retained[gatewayTopic] = GatewayStatus("online");
          statuses.emplace_back(gatewayTopic, retained[gatewayTopic]);
          for (const auto& [t, p] : retained)
            if (t != gatewayTopic) statuses.emplace_back(t, p);
          dirty.clear();
        }
      }
      if (gen == 0) {
        statuses.clear();
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return linkUp || sendStop; });
        continue;
      }

      bool progressed = false;
      bool linkFailed = false;
      // Status messages first, each counted in the window.
      while (!statuses.empty() && flights.size() < w) {
        int mid = 0;
        const int rc = Publish(statuses.front().first, statuses.front().second, true, &mid);
        if (rc != MOSQ_ERR_SUCCESS) {
          if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_PENDING || rc == MOSQ_ERR_NOMEM) {
            linkFailed = true;
            break;
          }
          Log(Level::kError, "mqtt") << "status message to " << statuses.front().first
                                     << " refused by the client: " << mosquitto_strerror(rc);
          statuses.erase(statuses.begin());
          continue;
        }
        statuses.erase(statuses.begin());
        Flight f;
        f.order = nextOrder++;
        flights.push_back(f);
        orderOfMid[mid] = f.order;
        progressed = true;
      }
      // Records, while the window has room.
      if (!linkFailed && statuses.empty() && flights.size() < w) {
        records.clear();
        spool.Read(next, w - flights.size(), kReadBytes, records);
        for (SpoolRecord& r : records) {
          topic.clear();
          payload.clear();
          render(r, topic, payload);
          int mid = 0;
          const int rc = Publish(topic, payload, false, &mid);
          if (rc != MOSQ_ERR_SUCCESS &&
              (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_PENDING || rc == MOSQ_ERR_NOMEM)) {
            linkFailed = true;
            break;
          }
          Flight f;
          f.order = nextOrder++;
          f.record = r.id;
          f.events = r.meta.events;
          f.timeMs = r.meta.timeMs;
          f.stream = r.meta.stream;
          f.firstSeq = r.meta.firstSeq;
          f.lastSeq = r.meta.lastSeq;
          next = r.id;
          progressed = true;
          if (rc != MOSQ_ERR_SUCCESS) {
            // The client refuses this message for good (an invalid topic,
            // a packet over the broker's maximum): it can never go out.
            Log(Level::kError, "mqtt")
                << "record " << r.id << " (" << r.meta.stream << " seq " << r.meta.firstSeq << ".."
                << r.meta.lastSeq << ") cannot be published to " << topic << ": "
                << mosquitto_strerror(rc) << "; it is skipped";
            f.acked = true;
            f.refused = std::string("refused by the client: ") + mosquitto_strerror(rc);
            flights.push_back(std::move(f));
            std::lock_guard<std::mutex> lock(mu);
            ++refusedMessages;
            continue;
          }
          flights.push_back(f);
          orderOfMid[mid] = f.order;
          ++sent;
          if (r.id <= highestSent) ++resent;
          highestSent = std::max(highestSent, r.id);
        }
        AdvancePrefix(flights);
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        inflight = flights.size();
        sentMessages += sent;
        resentMessages += resent;
        sent = resent = 0;
      }
      if (progressed) continue;
      if (linkFailed || flights.size() >= w || !statuses.empty()) {
        // Wait for an acknowledgement or a change of the link.
        std::unique_lock<std::mutex> lock(mu);
        cv.wait_for(lock, std::chrono::milliseconds(200), [&] {
          return !acks.empty() || !linkUp || linkGen != gen || sendStop || !dirty.empty();
        });
      } else {
        spool.WaitForData(next, Clock::now() + std::chrono::milliseconds(100));
      }
    }
    std::lock_guard<std::mutex> lock(mu);
    inflight = 0;
    sendDone = true;
    cv.notify_all();
  }

  // A PUBACK with an error reason.  A record's events are lost with it:
  // AdvancePrefix counts them and keeps their range for the loss report
  // (once a second, with the rest), so a broker that refuses every message
  // does not write a line for each.  A status message is logged here.
  void Refused(Flight& f, int reason) {
    const char* name = mosquitto_reason_string(reason);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%02X", reason & 0xFF);
    f.refused = std::string("refused by the broker: ") + hex + " (" + (name ? name : "?") + ")";
    if (f.record == 0)
      Log(Level::kError, "mqtt") << "a status message was " << f.refused;
    else
      Log(Level::kDebug, "mqtt") << "record " << f.record << " (" << f.stream << " seq "
                                 << f.firstSeq << ".." << f.lastSeq << ") was " << f.refused;
    std::lock_guard<std::mutex> lock(mu);
    ++refusedMessages;
  }

  void AdvancePrefix(std::deque<Flight>& flights) {
    uint64_t through = 0;
    uint64_t records = 0, events = 0, lostEvents = 0;
    const int64_t now = UnixMs();
    std::vector<double> lags;
    std::vector<Flight> lost;
    while (!flights.empty() && flights.front().acked) {
      Flight& f = flights.front();
      if (f.record != 0) {
        through = f.record;
        ++records;
        events += f.events;
        if (!f.refused.empty()) {
          lostEvents += f.events;
          lost.push_back(std::move(f));
        } else if (f.timeMs > 0) {
          lags.push_back(static_cast<double>(now - f.timeMs) / 1000.0);
        }
      }
      flights.pop_front();
    }
    if (through == 0) return;
    spool.AckThrough(through);
    std::lock_guard<std::mutex> lock(mu);
    ackedThrough = std::max(ackedThrough, through);
    ackedMessages += records;
    ackedEvents += events;
    refusedEvents += lostEvents;
    for (const Flight& f : lost) {
      auto& ranges = losses[f.refused];
      AddLoss(ranges, f.stream, f.firstSeq, f.lastSeq, f.events, 1);
    }
    lastAckMs = now;
    lastAckAt = Clock::now();
    const auto& bounds = LagBounds();
    for (double lag : lags) {
      const size_t b = std::lower_bound(bounds.begin(), bounds.end(), lag) - bounds.begin();
      ++lagBuckets[b];
      lagSum += lag;
      ++lagCount;
    }
    cv.notify_all();
  }

  BrokerConfig broker;
  GatewayConfig gateway;
  const std::string run;
  Spool& spool;
  Render render;
  const std::string gatewayTopic;
  std::string password;
  std::string willPayload;
  std::vector<BrokerNode> nodes;
  bool v5 = true;

  std::mutex clientMu;
  mosquitto* client = nullptr;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool linkStop = false;
  bool sendStop = false;
  bool sendDone = false;
  Clock::time_point stopDeadline{};
  // This attempt, from the client's callbacks.
  bool connackSeen = false, disconnectSeen = false, sessionPresent = false;
  int connackCode = 0, disconnectCode = 0;
  int receiveMaximum = 0;
  // The link.
  uint64_t linkGen = 0;
  bool linkUp = false;
  std::vector<Ack> acks;
  std::map<std::string, std::string> retained;
  std::set<std::string> dirty;
  // Figures.
  std::string node;
  int64_t downSinceMs = 0;
  int64_t lastAckMs = 0;
  Clock::time_point lastAckAt{};  // the same on the monotonic clock
  uint64_t connects = 0, connectFailures = 0, sessionTakeovers = 0;
  // Links the broker closed soon after accepting them, in a row.
  static constexpr std::chrono::seconds kShortLink{3};
  static constexpr int kShortLinksToSuspect = 3;
  int shortLinks = 0;
  Clock::time_point connectedAt{};
  std::string lastFailure;
  uint64_t sentMessages = 0, resentMessages = 0, ackedMessages = 0, ackedEvents = 0;
  uint64_t refusedMessages = 0, refusedEvents = 0;
  // The refused records' ranges not yet taken, by the refusal's words.
  std::map<std::string, std::vector<SpoolLoss>> losses;
  uint64_t ackedThrough = 0;
  size_t inflight = 0;
  size_t window = 0;
  std::vector<uint64_t> lagBuckets;
  double lagSum = 0;
  uint64_t lagCount = 0;

  std::thread linkThread, sendThread;
};

Sender::Sender(const BrokerConfig& broker, const GatewayConfig& gateway, std::string run,
               Spool& spool, Render render) {
  InitLibrary();
  impl_ = std::make_unique<Impl>(broker, gateway, std::move(run), spool, std::move(render));
}

Sender::~Sender() { Stop(Clock::now()); }

void Sender::Start() {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->started) return;
    impl_->started = true;
    impl_->ackedThrough = impl_->spool.AckedThrough();
  }
  impl_->linkThread = std::thread([this] { impl_->LinkLoop(); });
  impl_->sendThread = std::thread([this] { impl_->SendLoop(); });
}

void Sender::SetRetained(const std::string& topic, std::string payload) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->retained[topic] = std::move(payload);
    impl_->dirty.insert(topic);
    impl_->cv.notify_all();
  }
  impl_->spool.Wake();
}

bool Sender::Flush(std::chrono::steady_clock::time_point deadline) {
  const uint64_t target = impl_->spool.Stats().lastId;
  std::unique_lock<std::mutex> lock(impl_->mu);
  while (impl_->ackedThrough < target) {
    if (!impl_->linkUp) return false;
    if (impl_->cv.wait_until(lock, deadline) == std::cv_status::timeout &&
        impl_->ackedThrough < target)
      return false;
  }
  return true;
}

void Sender::Stop(std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (!impl_->started || impl_->sendStop) {
      impl_->sendStop = true;
      impl_->linkStop = true;
      impl_->cv.notify_all();
    } else {
      impl_->sendStop = true;
      impl_->stopDeadline = deadline;
      impl_->cv.notify_all();
    }
  }
  impl_->spool.Wake();
  if (impl_->sendThread.joinable()) impl_->sendThread.join();
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->linkStop = true;
    impl_->cv.notify_all();
  }
  if (impl_->linkThread.joinable()) impl_->linkThread.join();
}

SenderStats Sender::Stats() const {
  SenderStats s;
  std::lock_guard<std::mutex> lock(impl_->mu);
  s.connected = impl_->linkUp;
  s.node = impl_->node;
  s.downSinceMs = impl_->linkUp ? 0 : impl_->downSinceMs;
  s.lastAckMs = impl_->lastAckMs;
  if (impl_->lastAckMs > 0)
    s.secondsSinceAck = std::chrono::duration<double>(Clock::now() - impl_->lastAckAt).count();
  s.connects = impl_->connects;
  s.connectFailures = impl_->connectFailures;
  s.sessionPresent = impl_->sessionPresent;
  s.sessionTakeovers = impl_->sessionTakeovers;
  s.lastFailure = impl_->lastFailure;
  s.sentMessages = impl_->sentMessages;
  s.resentMessages = impl_->resentMessages;
  s.ackedMessages = impl_->ackedMessages;
  s.ackedEvents = impl_->ackedEvents;
  s.refusedMessages = impl_->refusedMessages;
  s.refusedEvents = impl_->refusedEvents;
  s.inflight = impl_->inflight;
  s.window = impl_->window;
  s.lagBounds = LagBounds();
  s.lagBuckets.resize(impl_->lagBuckets.size());
  uint64_t running = 0;
  for (size_t i = 0; i < impl_->lagBuckets.size(); ++i) {
    running += impl_->lagBuckets[i];
    s.lagBuckets[i] = running;
  }
  s.lagSum = impl_->lagSum;
  s.lagCount = impl_->lagCount;
  return s;
}

std::vector<std::pair<std::string, SpoolLoss>> Sender::TakeLosses() {
  std::map<std::string, std::vector<SpoolLoss>> taken;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    taken.swap(impl_->losses);
  }
  std::vector<std::pair<std::string, SpoolLoss>> out;
  for (auto& [why, ranges] : taken)
    for (SpoolLoss& l : ranges) out.emplace_back(why, std::move(l));
  return out;
}

const std::string& Sender::gatewayTopic() const { return impl_->gatewayTopic; }

}  // namespace gw
