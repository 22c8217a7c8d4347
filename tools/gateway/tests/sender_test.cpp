// The sender against real mosquitto brokers started here, reading from an
// in-memory spool: delivery in order, broker deaths in the middle of a
// burst, a broker that forgot the session, failover between nodes, MQTT
// 3.1.1, the failure texts, and Stop.  Plus the [broker] keys that choose
// the nodes and the protocol.
#include "sender.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "config.h"
#include "gateway_fixture.h"
#include "mqtt_fixture.h"

using namespace gwtest;

namespace {

const char* kPrefix = "test/snd";

// A record's data: its number and a filler that a torn or mixed payload
// would not reproduce.
std::string Body(uint64_t n, size_t size = 200) {
  std::string s = "{\"n\":" + std::to_string(n) + ",\"fill\":\"";
  for (size_t i = 0; s.size() < size; ++i) s += static_cast<char>('a' + (n * 7 + i) % 26);
  return s + "\"}";
}

struct SenderSetup {
  gw::BrokerConfig broker;
  gw::GatewayConfig gateway;
};

SenderSetup Config(const std::vector<uint16_t>& ports, int window = 20) {
  SenderSetup s;
  for (uint16_t p : ports) s.broker.servers.push_back({"127.0.0.1", p});
  s.broker.clientId = "snd-test-" + std::to_string(getpid()) + "-" + std::to_string(ports[0]);
  s.broker.maxInflight = window;
  s.broker.keepAliveSeconds = 5;
  s.broker.reconnectMin = 200ms;
  s.broker.reconnectMax = 1000ms;
  s.gateway.id = "gw1";
  s.gateway.topicPrefix = kPrefix;
  return s;
}

gw::Sender::Render Renderer() {
  return [](const gw::SpoolRecord& r, std::string& topic, std::string& payload) {
    topic = std::string(kPrefix) + "/" + r.meta.stream + "/reads";
    payload = r.data;
  };
}

// How often each record number arrived, from the subscribers' messages.
std::map<uint64_t, int> Arrivals(const std::vector<Message>& messages, std::vector<uint64_t>* order,
                                 int* bad) {
  std::map<uint64_t, int> count;
  for (const Message& m : messages) {
    if (m.topic.size() < 6 || m.topic.compare(m.topic.size() - 6, 6, "/reads") != 0) continue;
    try {
      const uint64_t n = m.Json().at("n").get<uint64_t>();
      if (m.payload != Body(n, m.payload.size() - 2)) {
        ++*bad;
        continue;
      }
      ++count[n];
      if (order) order->push_back(n);
    } catch (const std::exception&) {
      ++*bad;
    }
  }
  return count;
}

// Of records 1..total, which arrived.  A record that did not arrive counts
// as lost by the broker when the broker acknowledged it in the instant
// before one of its kills (mosquitto keeps what it has acknowledged in
// memory until it saves or delivers it); any other is missing.
struct Tally {
  uint64_t missing = 0, lostAtKill = 0, duplicates = 0;
  std::string gaps;
};
Tally Count(const std::map<uint64_t, int>& arrivals, uint64_t total, const MemorySpool& spool,
            const std::vector<Clock::time_point>& kills) {
  Tally t;
  for (uint64_t n = 1; n <= total; ++n) {
    auto it = arrivals.find(n);
    if (it != arrivals.end()) {
      t.duplicates += it->second - 1;
      continue;
    }
    const auto at = spool.AckedAt(n);
    bool atKill = false;
    for (const auto& kill : kills) atKill |= at && *at > kill - 200ms && *at < kill + 50ms;
    if (atKill) {
      ++t.lostAtKill;
    } else if (t.missing++ < 20) {
      t.gaps += " " + std::to_string(n);
    }
  }
  if (t.lostAtKill > 0)
    std::printf("lost by the broker at its kills: %llu\n",
                static_cast<unsigned long long>(t.lostAtKill));
  return t;
}

std::string StatusOf(const std::vector<Message>& msgs) {
  return msgs.empty() ? "" : msgs.back().Json().value("state", "");
}

}  // namespace

// A peer that answers each connection with fixed bytes after the first
// packet it gets (the CONNECT), then closes it: "" closes at once.  With
// hold, it answers nothing and keeps the connections open.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::string reply, bool hold = false)
      : reply_(std::move(reply)), hold_(hold) {
    fd_ = uhftest::ListenLoopback(&port_, 8);
    thread_ = std::thread([this] {
      while (true) {
        const int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        if (hold_) {
          held_.push_back(c);
          continue;
        }
        if (!reply_.empty()) {
          char buf[4096];
          if (recv(c, buf, sizeof buf, 0) > 0) send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
          std::this_thread::sleep_for(50ms);
        }
        close(c);
      }
    });
  }
  ~ScriptedPeer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int c : held_) close(c);
  }
  uint16_t port() const { return port_; }

 private:
  std::string reply_;
  bool hold_;
  std::vector<int> held_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A port that takes no connection and refuses none: its listen queue is
// full, so a connect to it waits (as for a host that is gone).
class SilentPort {
 public:
  SilentPort() {
    fd_ = uhftest::ListenLoopback(&port_, 0);
    const sockaddr_in addr = uhftest::LoopbackAddress(port_);
    for (int i = 0; i < 3; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
    std::this_thread::sleep_for(50ms);
  }
  ~SilentPort() {
    for (int c : fillers_) close(c);
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
};

// A TCP forwarder to a broker whose connections a test can cut, as a
// network failure would: the broker sees the client go without a
// DISCONNECT.
class Forwarder {
 public:
  explicit Forwarder(uint16_t target) : target_(target) {
    listen_ = uhftest::ListenLoopback(&port_, 8);
    thread_ = std::thread([this] { Run(); });
  }
  ~Forwarder() {
    stop_ = true;
    thread_.join();
    close(listen_);
    for (auto& [a, b] : pairs_) {
      close(a);
      close(b);
    }
  }
  uint16_t port() const { return port_; }
  void Cut() { cut_ = true; }

 private:
  void Run() {
    while (!stop_) {
      if (cut_.exchange(false)) {
        for (auto& [a, b] : pairs_) {
          close(a);
          close(b);
        }
        pairs_.clear();
      }
      std::vector<pollfd> fds{{listen_, POLLIN, 0}};
      for (auto& [a, b] : pairs_) {
        fds.push_back({a, POLLIN, 0});
        fds.push_back({b, POLLIN, 0});
      }
      if (poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int a = accept(listen_, nullptr, nullptr);
        const int b = uhftest::ConnectLoopback(target_);
        if (b >= 0) {
          pairs_.emplace_back(a, b);
        } else {
          close(a);
        }
        continue;
      }
      for (size_t i = 0; i < pairs_.size(); ++i) {
        bool dead = false;
        for (int side = 0; side < 2; ++side) {
          if (!(fds[1 + 2 * i + side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          const int from = side == 0 ? pairs_[i].first : pairs_[i].second;
          const int to = side == 0 ? pairs_[i].second : pairs_[i].first;
          char buf[65536];
          const ssize_t n = recv(from, buf, sizeof buf, 0);
          if (n <= 0 || send(to, buf, n, MSG_NOSIGNAL) != n) dead = true;
        }
        if (dead) {
          close(pairs_[i].first);
          close(pairs_[i].second);
          pairs_.erase(pairs_.begin() + i);
          break;
        }
      }
    }
  }

  uint16_t target_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false}, cut_{false};
  std::vector<std::pair<int, int>> pairs_;
  std::thread thread_;
};

// ---- Delivery ----------------------------------------------------------------

TEST(SenderDelivery, EverythingInTheSpoolArrivesInOrderAndIsAcknowledged) {
  Broker broker;
  MosquittoSubscriber sub(broker.port(), "snd-sub-order", {std::string(kPrefix) + "/#"});
  MemorySpool spool;
  // Records of several sizes, some before the start and some after.
  // Events of one to two seconds ago: the lag is measured from them.
  const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count() -
                         1000;
  for (uint64_t n = 1; n <= 1500; ++n)
    spool.Add("r" + std::to_string(n % 3), Body(n, n % 5 == 0 ? 4000 : 300), before);
  SenderSetup cfg = Config({broker.port()}, 20);
  gw::Sender sender(cfg.broker, cfg.gateway, "run-1", spool, Renderer());
  sender.SetRetained(std::string(kPrefix) + "/r0/status", "{\"state\":\"reading\"}");
  sender.Start();
  for (uint64_t n = 1501; n <= 2000; ++n) spool.Add("r" + std::to_string(n % 3), Body(n, 300));
  ASSERT_TRUE(WaitFor([&] { return sender.Stats().connected; }, 5s));
  ASSERT_TRUE(sender.Flush(Clock::now() + 20s));
  EXPECT_EQ(spool.AckedThrough(), 2000u);
  EXPECT_EQ(spool.Held(), 0u);
  EXPECT_FALSE(spool.BadAck());
  // Never more handed out than the window.
  EXPECT_LE(spool.MaxOutstanding(), 20u);

  ASSERT_TRUE(WaitFor([&] { return sub.Count() >= 2000 + 2; }, 10s)) << sub.Count();
  std::vector<uint64_t> order;
  int bad = 0;
  const auto arrivals = Arrivals(sub.Messages(), &order, &bad);
  EXPECT_EQ(bad, 0);
  ASSERT_EQ(arrivals.size(), 2000u);
  // One connection: each once, in spool order (one client, QoS 1, one
  // broker keeps the order of a publisher's messages).
  ASSERT_EQ(order.size(), 2000u);
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i + 1);

  const gw::SenderStats s = sender.Stats();
  EXPECT_TRUE(s.connected);
  EXPECT_EQ(s.node, "127.0.0.1:" + std::to_string(broker.port()));
  EXPECT_EQ(s.connects, 1u);
  EXPECT_EQ(s.sentMessages, 2000u);
  EXPECT_EQ(s.resentMessages, 0u);
  EXPECT_EQ(s.ackedMessages, 2000u);
  EXPECT_EQ(s.ackedEvents, 2000u);
  EXPECT_EQ(s.inflight, 0u);
  EXPECT_EQ(s.window, 20u);
  EXPECT_GT(s.lastAckMs, before);
  // The lag of the records with a time: at least the second they were old.
  ASSERT_EQ(s.lagBuckets.size(), s.lagBounds.size() + 1);
  EXPECT_EQ(s.lagCount, 1500u);
  EXPECT_EQ(s.lagBuckets.back(), 1500u);
  EXPECT_GE(s.lagSum, 1500 * 1.0);
  const size_t underOne =
      std::lower_bound(s.lagBounds.begin(), s.lagBounds.end(), 0.99) - s.lagBounds.begin();
  EXPECT_EQ(s.lagBuckets[underOne - 1], 0u);

  // The gateway's status and the one given: retained, and online.
  const auto online = sub.On(sender.gatewayTopic());
  ASSERT_FALSE(online.empty());
  EXPECT_EQ(online.back().Json().at("run"), "run-1");
  EXPECT_EQ(online.back().Json().at("gateway"), "gw1");
  EXPECT_EQ(StatusOf(online), "online");
  EXPECT_EQ(sub.On(std::string(kPrefix) + "/r0/status").size(), 1u);
  // A status set while connected goes out at once; the latest one is kept.
  sender.SetRetained(std::string(kPrefix) + "/r0/status", "{\"state\":\"stopped\"}");
  EXPECT_TRUE(WaitFor(
      [&] { return StatusOf(sub.On(std::string(kPrefix) + "/r0/status")) == "stopped"; }, 5s));

  // A subscriber that comes later gets the retained ones.
  MosquittoSubscriber late(broker.port(), "snd-sub-late",
           {std::string(kPrefix) + "/+/status", sender.gatewayTopic()});
  EXPECT_TRUE(WaitFor([&] { return late.Count() >= 2; }, 5s));
  EXPECT_EQ(StatusOf(late.On(std::string(kPrefix) + "/r0/status")), "stopped");
  // Stop marks the gateway offline.
  sender.Stop(Clock::now() + 3s);
  EXPECT_TRUE(WaitFor([&] { return StatusOf(late.On(sender.gatewayTopic())) == "offline"; }, 5s));
}

// mosquitto tells an MQTT 5 client its receive maximum
// (max_inflight_messages): the window shrinks to it.
TEST(SenderDelivery, TheBrokersReceiveMaximumBoundsTheWindow) {
  BrokerOptions options;
  options.maxInflight = 5;
  Broker broker(options);
  const uint16_t port = broker.port();
  MosquittoSubscriber sub(port, "snd-sub-rm", {std::string(kPrefix) + "/#"});
  MemorySpool spool;
  for (uint64_t n = 1; n <= 2000; ++n) spool.Add("r", Body(n));
  SenderSetup cfg = Config({port}, 100);
  gw::Sender sender(cfg.broker, cfg.gateway, "run-rm", spool, Renderer());
  sender.Start();
  ASSERT_TRUE(WaitFor([&] { return sender.Stats().connected; }, 5s));
  ASSERT_TRUE(sender.Flush(Clock::now() + 20s));
  EXPECT_EQ(sender.Stats().window, 5u);
  EXPECT_LE(spool.MaxOutstanding(), 5u);
  int bad = 0;
  EXPECT_TRUE(WaitFor([&] { return Arrivals(sub.Messages(), nullptr, &bad).size() == 2000; }, 5s));
  // Under 3.1.1 the broker says nothing of it: the setting holds.
  cfg.broker.mqttVersion = gw::MqttVersion::k311;
  cfg.broker.clientId += "-311";
  gw::Sender old(cfg.broker, cfg.gateway, "run-rm3", spool, Renderer());
  old.Start();
  ASSERT_TRUE(WaitFor([&] { return old.Stats().connected; }, 5s));
  EXPECT_EQ(old.Stats().window, 100u);
}

// A message that the broker refuses (MQTT 5 PUBACK 0x87, its ACL denies
// the topic) is counted and passed over: it does not hold back the rest.
TEST(SenderDelivery, AMessageTheBrokerRefusesIsCountedAndPassedOver) {
  TempDir dir;
  dir.Write("acl", std::string("topic readwrite ") + kPrefix + "/ok/#\ntopic readwrite " + kPrefix +
                       "/gateway/#\n");
  BrokerOptions options;
  options.extraConfig = "acl_file " + dir.File("acl");
  // mosquitto's own limits.  With no limit on either (0), mosquitto 2.0.11
  // drops the connection of a client whose message its ACL refused, often
  // (max_queued_messages: under load) or always (max_inflight_messages).
  options.maxInflight = 20;
  options.maxQueued = 1000;
  Broker broker(options);
  const uint16_t port = broker.port();
  MosquittoSubscriber sub(port, "snd-sub-acl", {std::string(kPrefix) + "/#"});
  MemorySpool spool;
  for (uint64_t n = 1; n <= 300; ++n) spool.Add(n % 100 == 50 ? "denied" : "ok", Body(n));
  SenderSetup cfg = Config({port}, 20);
  gw::Sender sender(cfg.broker, cfg.gateway, "run-acl", spool, Renderer());
  sender.Start();
  ASSERT_TRUE(WaitFor([&] { return sender.Stats().connected; }, 5s));
  ASSERT_TRUE(sender.Flush(Clock::now() + 10s));
  EXPECT_EQ(sender.Stats().refusedMessages, 3u);
  EXPECT_EQ(sender.Stats().ackedMessages, 300u);
  int bad = 0;
  EXPECT_TRUE(WaitFor([&] { return Arrivals(sub.Messages(), nullptr, &bad).size() == 297; }, 5s));
}

// ---- Broker outages ------------------------------------------------------------

// The broker dies (or stops) in the middle of a burst, several times.
// Every record arrives with its payload intact; duplicates come only from
// what was in flight at each loss, so at most a window per reconnect.
TEST(SenderOutage, BrokerDeathsMidBurstLoseNothing) {
  struct Case {
    const char* what;
    bool persistent;
    int signal;
    int outages;
  };
  const Case cases[] = {
      {"SIGKILL, the store of the last clean stop kept", true, SIGKILL, 4},
      {"SIGKILL, no store: session present = 0 every time", false, SIGKILL, 2},
      {"SIGTERM, the store kept: session present = 1", true, SIGTERM, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Broker broker({}, false, c.persistent);
    auto sub = std::make_unique<MosquittoSubscriber>(broker.port(), "snd-sub-outage",
                                     std::vector<std::string>{std::string(kPrefix) + "/#"});
    if (c.persistent) {
      // Saves the subscriber's session, so that a killed broker comes back
      // with it and queues for it until it is back.
      broker.Stop();
      broker.Start();
      ASSERT_TRUE(WaitFor([&] { return sub->Ready(); }, 5s));
    }
    MemorySpool spool;
    const int window = 50;
    SenderSetup cfg = Config({broker.port()}, window);
    // Without a store the subscriber must subscribe again before the
    // sender is back: the sender waits longer.
    if (!c.persistent) cfg.broker.reconnectMin = cfg.broker.reconnectMax = 700ms;
    gw::Sender sender(cfg.broker, cfg.gateway, "run-o", spool, Renderer());
    sender.Start();
    ASSERT_TRUE(WaitFor([&] { return sender.Stats().connected; }, 10s));
    // Each burst is a backlog that the sender is draining, its window full,
    // when the broker goes.
    const uint64_t burst = 8000;
    uint64_t total = 0;
    std::vector<Clock::time_point> kills;
    for (int k = 0; k <= c.outages; ++k) {
      const uint64_t start = total;
      for (uint64_t i = 0; i < burst; ++i) {
        ++total;
        spool.Add("r" + std::to_string(total % 4), Body(total, 250));
      }
      if (k == c.outages) break;
      ASSERT_TRUE(WaitFor([&] { return spool.AckedThrough() >= start + burst / 4; }, 10s));
      kills.push_back(Clock::now());
      if (c.signal == SIGKILL) {
        broker.Kill();
      } else {
        broker.Stop();
      }
      EXPECT_LT(spool.AckedThrough(), start + burst) << "the burst was over before the broker went";
      std::this_thread::sleep_for(300ms);
      broker.Start();
      ASSERT_TRUE(
          WaitFor([&] { return sender.Stats().connects == static_cast<uint64_t>(k + 2); }, 10s))
          << sender.Stats().lastFailure;
      if (c.signal == SIGTERM) {
        EXPECT_TRUE(sender.Stats().sessionPresent);
      }
      if (!c.persistent) {
        EXPECT_FALSE(sender.Stats().sessionPresent);
      }
    }
    ASSERT_TRUE(sender.Flush(Clock::now() + 20s)) << sender.Stats().lastFailure;
    WaitFor(
        [&] {
          int bad = 0;
          return Arrivals(sub->Messages(), nullptr, &bad).size() >= total;
        },
        5s);
    int bad = 0;
    const auto arrivals = Arrivals(sub->Messages(), nullptr, &bad);
    EXPECT_EQ(bad, 0);
    const Tally t = Count(arrivals, total, spool,
                          c.signal == SIGKILL ? kills : std::vector<Clock::time_point>{});
    EXPECT_EQ(t.missing, 0u) << "of " << total << ":" << t.gaps;
    const uint64_t duplicates = t.duplicates;
    const gw::SenderStats s = sender.Stats();
    EXPECT_EQ(s.connects, static_cast<uint64_t>(c.outages + 1));
    // Duplicates come from the sender's resends, at most a window per
    // reconnect; a broker that stopped cleanly also sends its subscriber
    // again what it had in flight to it, so only the kills bound them.
    if (c.signal == SIGKILL) {
      EXPECT_LE(duplicates, static_cast<uint64_t>(c.outages * window));
    }
    EXPECT_LE(s.resentMessages, static_cast<uint64_t>(c.outages * window));
    // What was in flight at each loss was sent again.
    EXPECT_GT(s.resentMessages, 0u);
    EXPECT_EQ(s.ackedMessages, total);
    EXPECT_LE(spool.MaxOutstanding(), static_cast<uint64_t>(window));
    EXPECT_FALSE(spool.BadAck());
    sender.Stop(Clock::now() + 2s);
  }
}

// ---- Broker nodes --------------------------------------------------------------

TEST(SenderNodes, TheConnectedNodeKilledTheNextTakesOverAndIsReported) {
  Broker a, b;
  MosquittoSubscriber subA(a.port(), "snd-sub-a", {std::string(kPrefix) + "/#"});
  MosquittoSubscriber subB(b.port(), "snd-sub-b", {std::string(kPrefix) + "/#"});
  const uint16_t closed = FreePort();
  MemorySpool spool;
  // The first node listed does not answer: the one connected to is not the
  // first in the list.
  SenderSetup cfg = Config({closed, a.port(), b.port()}, 20);
  // Named by a host name: the node reported is the address connected to.
  cfg.broker.servers[1].host = "localhost";
  gw::Sender sender(cfg.broker, cfg.gateway, "run-f", spool, Renderer());
  sender.Start();
  ASSERT_TRUE(WaitFor([&] { return sender.Stats().connected; }, 10s));
  EXPECT_EQ(sender.Stats().node, "127.0.0.1:" + std::to_string(a.port()));
  EXPECT_NE(sender.Stats().lastFailure.find("TCP connect failed: Connection refused"),
            std::string::npos)
      << sender.Stats().lastFailure;
  for (uint64_t n = 1; n <= 3000; ++n) spool.Add("r", Body(n));
  ASSERT_TRUE(WaitFor([&] { return spool.AckedThrough() > 200; }, 10s));
  const std::vector<Clock::time_point> kills{Clock::now()};
  const uint64_t ackedAtKill = spool.AckedThrough();
  a.Kill();
  // The failover gap: from the kill to the first acknowledgement by b.
  ASSERT_TRUE(WaitFor([&] { return spool.AckedThrough() > ackedAtKill + 50; }, 10s));
  const auto resumed = spool.AckedAt(spool.AckedThrough());
  std::printf(
      "failover gap (kill to the next acknowledgement): %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(*resumed - kills[0]).count()));
  ASSERT_TRUE(WaitFor([&] { return sender.Stats().connected; }, 10s));
  EXPECT_EQ(sender.Stats().node, "127.0.0.1:" + std::to_string(b.port()));
  ASSERT_TRUE(sender.Flush(Clock::now() + 20s));
  ASSERT_TRUE(WaitFor([&] { return subB.Count() > 0; }, 5s));
  std::vector<Message> all = subA.Messages();
  for (Message& m : subB.Messages()) all.push_back(std::move(m));
  int bad = 0;
  const auto arrivals = Arrivals(all, nullptr, &bad);
  EXPECT_EQ(bad, 0);
  const Tally t = Count(arrivals, 3000, spool, kills);
  EXPECT_EQ(t.missing, 0u) << t.gaps;
  EXPECT_EQ(sender.Stats().connects, 2u);
  // The other node has the gateway online too.
  EXPECT_EQ(StatusOf(subB.On(sender.gatewayTopic())), "online");
  sender.Stop(Clock::now() + 2s);
}

TEST(SenderNodes, Mqtt311KeepsQos1TheWillRetainedStatusAndTheSession) {
  Broker broker;
  MosquittoSubscriber sub(broker.port(), "snd-sub-311", {std::string(kPrefix) + "/#"});
  MemorySpool spool;
  SenderSetup cfg = Config({broker.port()}, 30);
  cfg.broker.mqttVersion = gw::MqttVersion::k311;
  auto sender = std::make_unique<gw::Sender>(cfg.broker, cfg.gateway, "run-3", spool, Renderer());
  sender->Start();
  for (uint64_t n = 1; n <= 500; ++n) spool.Add("r", Body(n));
  ASSERT_TRUE(WaitFor([&] { return sender->Stats().connected; }, 5s));
  ASSERT_TRUE(sender->Flush(Clock::now() + 10s)) << sender->Stats().lastFailure;
  EXPECT_EQ(sender->Stats().window, 30u);
  EXPECT_FALSE(sender->Stats().sessionPresent);
  // A clean restart of the broker keeps the session (clean session off).
  broker.Stop();
  broker.Start();
  ASSERT_TRUE(WaitFor([&] { return sender->Stats().connects == 2; }, 10s));
  EXPECT_TRUE(sender->Stats().sessionPresent);
  ASSERT_TRUE(WaitFor([&] { return sub.Ready(); }, 5s));
  for (uint64_t n = 501; n <= 1000; ++n) spool.Add("r", Body(n));
  ASSERT_TRUE(sender->Flush(Clock::now() + 10s));
  ASSERT_TRUE(WaitFor(
      [&] {
        int bad = 0;
        return Arrivals(sub.Messages(), nullptr, &bad).size() >= 1000;
      },
      5s));
  EXPECT_EQ(StatusOf(sub.On(sender->gatewayTopic())), "online");
  sender->Stop(Clock::now() + 2s);
  EXPECT_TRUE(WaitFor([&] { return StatusOf(sub.On(sender->gatewayTopic())) == "offline"; }, 5s));
  // The will: a connection that breaks marks the gateway offline.
  Forwarder path(broker.port());
  SenderSetup viaPath = Config({path.port()}, 30);
  viaPath.broker.mqttVersion = gw::MqttVersion::k311;
  gw::Sender again(viaPath.broker, viaPath.gateway, "run-4", spool, Renderer());
  again.Start();
  ASSERT_TRUE(WaitFor([&] { return StatusOf(sub.On(again.gatewayTopic())) == "online"; }, 5s));
  auto offlines = [&] {
    size_t n = 0;
    for (const Message& m : sub.On(again.gatewayTopic()))
      n += m.Json().value("state", "") == "offline";
    return n;
  };
  const size_t before = offlines();
  path.Cut();
  EXPECT_TRUE(WaitFor([&] { return offlines() > before; }, 5s));
  again.Stop(Clock::now() + 1s);
}

// mosquitto 2.0 closes a session's old connection without a word; a
// broker that says why (MQTT 5 DISCONNECT 0x8E) is played by a peer.
TEST(SenderNodes, Mqtt5SessionTakeoverIsNamedAndCounted) {
  // CONNACK (accepted, no properties), then DISCONNECT "session taken over".
  ScriptedPeer peer(std::string("\x20\x03\x00\x00\x00\xE0\x02\x8E\x00", 9));
  MemorySpool spool;
  SenderSetup cfg = Config({peer.port()});
  gw::Sender sender(cfg.broker, cfg.gateway, "run-k", spool, Renderer());
  sender.Start();
  ASSERT_TRUE(WaitFor([&] { return sender.Stats().sessionTakeovers >= 2; }, 5s));
  const gw::SenderStats s = sender.Stats();
  EXPECT_GE(s.connects, 2u);
  EXPECT_NE(s.lastFailure.find("0x8E (Session taken over)"), std::string::npos) << s.lastFailure;
  sender.Stop(Clock::now() + 1s);
}

// ---- Failures in words ------------------------------------------------------------

TEST(SenderFailures, EachFailureSaysWhatHappened) {
  Broker secured(std::map<std::string, std::string>{{"gw", "right-password"}});
  Broker tls({}, true);
  ScriptedPeer closer("");
  ScriptedPeer mute("", true);
  SilentPort silent;
  TempDir dir;
  dir.Write("wrong", "wrong-password\n");
  struct Case {
    const char* what;
    uint16_t port;
    gw::MqttVersion version;
    std::string ca;
    const char* expected;
  };
  const Case cases[] = {
      {"wrong password, MQTT 5", secured.port(), gw::MqttVersion::k5, "",
       "CONNACK 0x87 (Not authorized)"},
      {"wrong password, 3.1.1", secured.port(), gw::MqttVersion::k311, "", "CONNACK 0x05"},
      {"closed port", FreePort(), gw::MqttVersion::k5, "",
       "TCP connect failed: Connection refused"},
      {"closed at once", closer.port(), gw::MqttVersion::k5, "", "closed before CONNACK"},
      {"no answer to CONNECT", mute.port(), gw::MqttVersion::k5, "", "no CONNACK within 5 s"},
      {"a silent node", silent.port(), gw::MqttVersion::k5, "",
       "TCP connect failed: no answer within 5 s"},
      {"TLS, a CA that signed nothing here", tls.port(), gw::MqttVersion::k5, tls.OtherCaFile(),
       "TLS handshake failed (OpenSSL Error[0]: error:0A000086:SSL routines::certificate verify "
       "failed)"},
  };
  // All at once: two of them wait for the time a node has to answer.
  struct Run {
    MemorySpool spool;
    std::unique_ptr<gw::Sender> sender;
  };
  std::vector<std::unique_ptr<Run>> runs;
  for (const Case& c : cases) {
    auto run = std::make_unique<Run>();
    run->spool.Add("r", Body(1));
    SenderSetup cfg = Config({c.port});
    cfg.broker.clientId += "-" + std::to_string(runs.size());
    cfg.broker.mqttVersion = c.version;
    cfg.broker.caFile = c.ca;
    if (c.port == secured.port()) {
      cfg.broker.username = "gw";
      cfg.broker.passwordFile = dir.File("wrong");
    }
    run->sender =
        std::make_unique<gw::Sender>(cfg.broker, cfg.gateway, "run-x", run->spool, Renderer());
    run->sender->Start();
    runs.push_back(std::move(run));
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    gw::Sender& sender = *runs[i]->sender;
    ASSERT_TRUE(WaitFor([&] { return sender.Stats().connectFailures >= 1; }, 10s));
    const gw::SenderStats s = sender.Stats();
    EXPECT_FALSE(s.connected);
    EXPECT_NE(s.lastFailure.find(c.expected), std::string::npos) << s.lastFailure;
    EXPECT_NE(s.downSinceMs, 0);
    EXPECT_FALSE(sender.Flush(Clock::now() + 100ms));
    sender.Stop(Clock::now() + 1s);
    EXPECT_EQ(runs[i]->spool.AckedThrough(), 0u);
  }
  // And the right CA connects.
  MemorySpool spool;
  spool.Add("r", Body(1));
  SenderSetup cfg = Config({tls.port()});
  cfg.broker.caFile = tls.CaFile();
  gw::Sender sender(cfg.broker, cfg.gateway, "run-t", spool, Renderer());
  sender.Start();
  ASSERT_TRUE(WaitFor([&] { return sender.Stats().connected; }, 5s)) << sender.Stats().lastFailure;
  EXPECT_TRUE(sender.Flush(Clock::now() + 10s));
}

// ---- Stop -------------------------------------------------------------------------

TEST(SenderStop, WhatIsNotAcknowledgedStaysInTheSpoolForTheNextSender) {
  Broker broker;
  MosquittoSubscriber sub(broker.port(), "snd-sub-stop", {std::string(kPrefix) + "/#"});
  MemorySpool spool;
  for (uint64_t n = 1; n <= 20000; ++n) spool.Add("r", Body(n));
  SenderSetup cfg = Config({broker.port()}, 10);
  {
    gw::Sender sender(cfg.broker, cfg.gateway, "run-s1", spool, Renderer());
    sender.Start();
    ASSERT_TRUE(WaitFor([&] { return spool.AckedThrough() >= 100; }, 10s));
    sender.Stop(Clock::now() + 2s);
    EXPECT_EQ(sender.Stats().ackedMessages, spool.AckedThrough());
  }
  const uint64_t acked = spool.AckedThrough();
  EXPECT_LT(acked, 20000u);
  EXPECT_EQ(spool.Held(), 20000u - acked);
  EXPECT_TRUE(WaitFor(
      [&] { return StatusOf(sub.On(std::string(kPrefix) + "/gateway/gw1/status")) == "offline"; },
      5s));
  // The next sender goes on from there.
  gw::Sender next(cfg.broker, cfg.gateway, "run-s2", spool, Renderer());
  next.Start();
  ASSERT_TRUE(WaitFor([&] { return next.Stats().connected; }, 5s));
  ASSERT_TRUE(next.Flush(Clock::now() + 30s));
  ASSERT_TRUE(WaitFor(
      [&] {
        int bad = 0;
        return Arrivals(sub.Messages(), nullptr, &bad).size() >= 20000;
      },
      10s));
  EXPECT_EQ(next.Stats().sentMessages, 20000u - acked);
}

// ---- Configuration ------------------------------------------------------------------

TEST(SenderConfig, ServersVersionAndWindowAreReadAndCheckedWithTheirLine) {
  const std::string head = "[gateway]\nid = \"g\"\ntopic_prefix = \"site\"\n[broker]\n";
  const std::string reader = "[[reader]]\nname = \"r1\"\ntcp = \"127.0.0.1:4001\"\n";
  {
    const auto r = gw::ParseConfig(head + "host = \"h\"\nport = 1884\n" + reader, "a.toml");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.config.broker.servers.size(), 1u);
    EXPECT_EQ(r.config.broker.servers[0].host, "h");
    EXPECT_EQ(r.config.broker.servers[0].port, 1884);
    EXPECT_EQ(r.config.broker.mqttVersion, gw::MqttVersion::k5);
    EXPECT_EQ(r.config.broker.maxInflight, 100);
    EXPECT_TRUE(r.warnings.empty());
  }
  {
    const auto r =
        gw::ParseConfig(head +
                            "servers = [\"a.example:1883\", \"10.0.0.2:8883\", \"[::1]:1999\"]\n"
                            "mqtt_version = \"3.1.1\"\nmax_inflight = 500\n" +
                            reader,
                        "b.toml");
    ASSERT_TRUE(r.ok()) << r.errors[0].message;
    const auto& s = r.config.broker.servers;
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].host, "a.example");
    EXPECT_EQ(s[1].port, 8883);
    EXPECT_EQ(s[2].host, "::1");
    EXPECT_EQ(s[2].port, 1999);
    EXPECT_EQ(r.config.broker.mqttVersion, gw::MqttVersion::k311);
    EXPECT_EQ(r.config.broker.maxInflight, 500);
    // Valid, with a word on what 3.1.1 cannot do.
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0].line, 6);
    EXPECT_NE(r.warnings[0].message.find("without the broker's reason"), std::string::npos);
  }
  struct Case {
    const char* what;
    std::string text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"no port in an entry", "servers = [\"a:1883\",\n  \"b\"]\n", 6,
       "[broker].servers entries must be \"HOST:PORT\""},
      {"port 0", "servers = [\"a:0\"]\n", 5, "not \"a:0\""},
      {"not a string", "servers = [1883]\n", 5, "not a value that is not a string"},
      {"empty list", "servers = []\n", 5, "[broker].servers must be a list"},
      {"both forms", "host = \"h\"\nservers = [\"a:1\"]\n", 6, "give one form"},
      {"neither form", "client_id = \"x\"\n", 4, "[broker] needs \"host\""},
      {"version", "host = \"h\"\nmqtt_version = \"3\"\n", 6,
       "[broker].mqtt_version must be \"5\" or \"3.1.1\", not \"3\""},
      {"version as a number", "host = \"h\"\nmqtt_version = 5\n", 6,
       "[broker].mqtt_version must be a string"},
      {"window", "host = \"h\"\nmax_inflight = 0\n", 6,
       "[broker].max_inflight must be from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto r = gw::ParseConfig(head + c.text + reader, "c.toml");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].line, c.line) << r.errors[0].message;
    EXPECT_NE(r.errors[0].message.find(c.message), std::string::npos) << r.errors[0].message;
  }
}
