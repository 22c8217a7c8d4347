// The gateway's benchmark: N simulated readers paced at the serial line
// rate, one uhf-gateway process in its default configuration pinned to one
// core, mosquitto on loopback, one subscriber.  Prints figures; asserts
// nothing.
//
//   uhf_gateway_bench [--readers 1,10,50,100,200] [--seconds S] [--cpu CORE]
//                     [--outage S] [--no-floor] [--config-extra TOML]
//
// Ground truth is counted at the simulators: every report a simulator put
// on its line.  Delivered counts the events a subscriber received, once
// each after dropping duplicates by (run, reader, seq); delivered/sent per
// reader must come to 1.00 when the run ends with the readers silenced and
// the gateway drained.
//
// The floor: a minimal publisher (libmosquitto, QoS 1, the same window)
// that sends the very payloads the subscriber received during the measured
// window, at the same pace, pinned to the same core.  Its CPU per event is
// what any publisher of these messages pays.
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "gateway_fixture.h"
#include "iso_field.h"

using namespace gwtest;

namespace {


// utime + stime of a process, in seconds.
double CpuSeconds(int pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double RssMiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The events of a message: one object, or an array of them.
template <typename F>
void ForEachEvent(const nlohmann::json& j, F&& f) {
  if (j.is_array()) {
    for (const auto& e : j) f(e);
  } else if (j.is_object()) {
    f(j);
  }
}

// GET path from 127.0.0.1:port; the body ("" on any failure).
std::string HttpGet(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[65536];
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  const size_t body = out.find("\r\n\r\n");
  return body == std::string::npos ? std::string() : out.substr(body + 4);
}

// A /metrics scrape: the value of each sample line, by its full name.
std::map<std::string, double> Scrape(uint16_t port) {
  std::map<std::string, double> out;
  const std::string text = HttpGet(port, "/metrics");
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t sp = line.rfind(' ');
    if (sp == std::string::npos) continue;
    try {
      out[line.substr(0, sp)] = std::stod(line.substr(sp + 1));
    } catch (...) {
    }
  }
  return out;
}

// Mean of a histogram between two scrapes (sum and count of the family
// whose name holds every word of words), in milliseconds; -1 when absent.
double HistogramMeanMs(const std::map<std::string, double>& a, const std::map<std::string, double>& b,
                       const std::vector<std::string>& words) {
  auto find = [&](const std::map<std::string, double>& m, const char* suffix) -> double {
    for (const auto& [k, v] : m) {
      bool all = k.size() > std::strlen(suffix) && k.compare(k.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
      for (const auto& w : words) all = all && k.find(w) != std::string::npos;
      if (all) return v;
    }
    return -1;
  };
  const double s0 = find(a, "_sum"), s1 = find(b, "_sum"), c0 = find(a, "_count"), c1 = find(b, "_count");
  if (s0 < 0 || s1 < 0 || c1 - c0 <= 0) return -1;
  return 1000.0 * (s1 - s0) / (c1 - c0);
}

// The floor publisher, in a child process pinned to cpu: publishes the
// payloads at the offsets given (seconds from its start), QoS 1, at most
// window in flight.  Returns the child's CPU seconds (from its rusage).
double RunFloor(uint16_t port, int cpu, const std::vector<std::pair<std::string, std::string>>& messages,
                const std::vector<double>& offsets, int window) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    mosquitto_lib_init();
    mosquitto* m = mosquitto_new("bench-floor", true, nullptr);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    struct State {
      std::mutex mu;
      std::condition_variable cv;
      int inflight = 0;
    } st;
    mosquitto_user_data_set(m, &st);
    mosquitto_publish_v5_callback_set(m, [](mosquitto*, void* ud, int, int, const mosquitto_property*) {
      auto* s = static_cast<State*>(ud);
      std::lock_guard<std::mutex> lock(s->mu);
      --s->inflight;
      s->cv.notify_all();
    });
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) _exit(2);
    mosquitto_loop_start(m);
    const auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < messages.size(); ++i) {
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(offsets[i])));
      {
        std::unique_lock<std::mutex> lock(st.mu);
        st.cv.wait(lock, [&] { return st.inflight < window; });
        ++st.inflight;
      }
      mosquitto_publish_v5(m, nullptr, messages[i].first.c_str(),
                           static_cast<int>(messages[i].second.size()), messages[i].second.data(), 1,
                           false, nullptr);
    }
    {
      std::unique_lock<std::mutex> lock(st.mu);
      st.cv.wait_for(lock, std::chrono::seconds(30), [&] { return st.inflight == 0; });
    }
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    _exit(0);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A subscriber on libmosquitto (MQTT 5 or 3.1.1, a persistent session, QoS
// 1) that keeps every message with its arrival time.
class BenchSub {
 public:
  BenchSub(uint16_t port, const std::string& id, const std::string& filter, bool v311, int qos = 1)
      : filter_(filter), qos_(qos) {
    m_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION, v311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(m_, [](mosquitto* m, void* ud, int rc) {
      auto* self = static_cast<BenchSub*>(ud);
      if (rc == 0) mosquitto_subscribe(m, nullptr, self->filter_.c_str(), self->qos_);
    });
    mosquitto_message_callback_set(m_, [](mosquitto*, void* ud, const mosquitto_message* msg) {
      auto* self = static_cast<BenchSub*>(ud);
      Message out;
      out.topic = msg->topic;
      out.payload.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
      out.received = Clock::now();
      out.receivedWall = std::chrono::system_clock::now();
      std::lock_guard<std::mutex> lock(self->mu_);
      self->messages_.push_back(std::move(out));
    });
    mosquitto_reconnect_delay_set(m_, 1, 1, false);
    mosquitto_connect_async(m_, "127.0.0.1", port, 10);
    mosquitto_loop_start(m_);
  }
  ~BenchSub() {
    mosquitto_disconnect(m_);
    mosquitto_loop_stop(m_, true);
    mosquitto_destroy(m_);
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }
  // The messages from index from on (a poll that scans as they come
  // copies each once).
  std::vector<Message> MessagesFrom(size_t from) {
    std::lock_guard<std::mutex> lock(mu_);
    if (from >= messages_.size()) return {};
    return std::vector<Message>(messages_.begin() + static_cast<std::ptrdiff_t>(from), messages_.end());
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_.size();
  }
  size_t TopicCount() {
    std::lock_guard<std::mutex> lock(mu_);
    std::set<std::string> t;
    for (const Message& m : messages_) t.insert(m.topic);
    return t.size();
  }

 private:
  mosquitto* m_ = nullptr;
  std::string filter_;
  int qos_ = 1;
  std::mutex mu_;
  std::vector<Message> messages_;
};

// Three nats-server nodes with JetStream and MQTT, routed as one cluster.
class NatsCluster {
 public:
  NatsCluster() {
    for (int i = 0; i < 3; ++i) nodes_.push_back({FreePort(), FreePort(), FreePort(), FreePort(), nullptr});
    std::string routes;
    for (auto& n : nodes_) routes += (routes.empty() ? "" : ", ") + std::string("nats://127.0.0.1:") + std::to_string(n.route);
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_[i];
      dir_.Write("n" + std::to_string(i) + ".conf",
                 "server_name: n" + std::to_string(i) + "\nlisten: 127.0.0.1:" + std::to_string(n.client) +
                     "\nhttp: 127.0.0.1:" + std::to_string(n.http) + "\njetstream { store_dir: \"" +
                     dir_.File("js" + std::to_string(i)) + "\" }\ncluster {\n  name: bench\n  listen: 127.0.0.1:" +
                     std::to_string(n.route) + "\n  routes: [ " + routes + " ]\n}\nmqtt { listen: 127.0.0.1:" +
                     std::to_string(n.mqtt) + " }\n");
    }
    for (size_t i = 0; i < nodes_.size(); ++i)
      nodes_[i].proc = std::make_unique<Process>(
          std::vector<std::string>{"nats-server", "-c", dir_.File("n" + std::to_string(i) + ".conf")},
          dir_.File("n" + std::to_string(i) + ".log"));
    // MQTT needs a JetStream leader before the first CONNECT.
    const bool up = WaitFor(
        [&] {
          for (const Node& n : nodes_) {
            const std::string jsz = HttpGet(n.http, "/jsz");
            if (jsz.find("\"leader\"") == std::string::npos) return false;
          }
          return true;
        },
        30s);
    if (!up) std::fprintf(stderr, "the NATS cluster has no JetStream leader after 30 s\n");
  }
  uint16_t mqtt(size_t i) const { return nodes_[i % nodes_.size()].mqtt; }
  double CpuSeconds() const {
    double s = 0;
    for (const Node& n : nodes_) s += ::CpuSeconds(n.proc->pid());
    return s;
  }

 private:
  struct Node {
    uint16_t client, route, http, mqtt;
    std::unique_ptr<Process> proc;
  };
  TempDir dir_;
  std::vector<Node> nodes_;
};

struct Row {
  size_t readers = 0;
  double sentPerReader = 0;   // reports/s per reader during the window
  double deliveredRate = 0;   // unique events/s during the window
  double cpuPct = 0;
  double cpuPerEventUs = 0;
  double floorPerEventUs = -1;
  double lagP50 = 0, lagP99 = 0;
  double writeMs = -1, fsyncMs = -1;
  double rss = 0;
  double drainRatio = -1;  // drain rate / production rate after the outage
  double drainSeconds = -1;
  double ratioMin = 0, ratioMax = 0;  // delivered/sent per reader, after dedup
  double messagesPerSecond = 0;
  double brokerPerEventUs = 0;
  double ackedPerSecond = 0;  // events the broker acknowledged, all gateways, over the window
};

struct Setup {
  int seconds = 10;
  int cpu = 0;         // the first gateway's core; the others take the next ones
  int outage = 0;      // seconds the broker is away after the window (mosquitto)
  bool floor = true;
  bool nats = false;   // the 3-node cluster in place of one mosquitto
  size_t gateways = 1;
  int subQos = 1;      // the subscriber's QoS
  int batchMs = -1;    // [events] batch_ms (-1: the default)
  std::string extra;   // more configuration, appended
};

Row RunOne(size_t readers, const Setup& setup) {
  Row row;
  row.readers = readers;
  std::unique_ptr<Broker> broker;
  std::unique_ptr<NatsCluster> cluster;
  if (setup.nats) {
    cluster = std::make_unique<NatsCluster>();
  } else {
    broker = std::make_unique<Broker>();
  }
  const uint16_t subPort = setup.nats ? cluster->mqtt(2) : broker->port();
  BenchSub sub(subPort, "bench-sub", "bench/site/+/reads", setup.nats, setup.subQos);
  std::this_thread::sleep_for(500ms);  // subscribed before the first event
  std::vector<std::unique_ptr<uhfsim::Simulator>> sims;
  std::vector<std::vector<ReaderSpec>> specs(setup.gateways);
  for (size_t i = 0; i < readers; ++i) {
    uhfsim::Options options;
    options.bytesPerSecond = kLineBytesPerSecond;
    auto sim = std::make_unique<uhfsim::Simulator>(options);
    sim->WithModel([&](uhfsim::ReaderModel& m) {
      // Two tags with 12-byte UIIs: 25-byte reports, 419 a second on the line.
      m.isoField.tags.clear();
      for (uint8_t t = 0; t < 2; ++t) {
        m.isoField.tags.push_back(uhfsim::MakeIsoTag(
            {0x30, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, static_cast<uint8_t>(i >> 8),
             static_cast<uint8_t>(i), t},
            {0xE2, 0x00, 0x34, 0x12}, 0));
      }
      m.isoField.reportIntervalUs = 500;  // faster than the line: the line paces
      m.isoField.reportsAfterStop = 0;
    });
    specs[i % setup.gateways].push_back({"r" + std::to_string(i + 1), sim->ListenTcp(0)});
    sims.push_back(std::move(sim));
  }
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Process>> gws;
  std::vector<uint16_t> metricsPorts;
  for (size_t g = 0; g < setup.gateways; ++g) {
    dirs.push_back(std::make_unique<TempDir>());
    const uint16_t port = setup.nats ? cluster->mqtt(g) : broker->port();
    std::string events = "mode = \"every-read\"";
    if (setup.batchMs >= 0) events += "\nbatch_ms = " + std::to_string(setup.batchMs) + "\nbatch_max = 1000";
    std::string config = GatewayConfig("bench" + std::to_string(g + 1), port, specs[g], "", events, "");
    size_t at;
    while ((at = config.find("test/site")) != std::string::npos) config.replace(at, 9, "bench/site");
    if (setup.nats) {
      at = config.find("[broker]\n");
      config.insert(at + 9, "mqtt_version = \"3.1.1\"\nengine = \"nats\"\n");
    }
    // Extra settings go before the readers' tables ("[events]\nbatch_ms =
    // 250" as its own table, say).
    at = config.find("\n[[reader]]");
    config.insert(at == std::string::npos ? config.size() : at, "\n" + setup.extra + "\n");
    dirs[g]->Write("gateway.toml", config);
    metricsPorts.push_back(FreePort());
    std::vector<std::string> argv;
    if (setup.cpu >= 0) argv = {"taskset", "-c", std::to_string(setup.cpu + static_cast<int>(g))};
    argv.insert(argv.end(), {UHF_GATEWAY_BIN, "--log-level", "warn", "--metrics",
                             "127.0.0.1:" + std::to_string(metricsPorts.back()), dirs[g]->File("gateway.toml")});
    gws.push_back(std::make_unique<Process>(argv, dirs[g]->File("gateway.log")));
  }
  auto gatewayCpu = [&] {
    double c = 0;
    for (auto& gw : gws) c += CpuSeconds(gw->pid());
    return c;
  };
  auto brokerCpu = [&] { return setup.nats ? cluster->CpuSeconds() : CpuSeconds(broker->pid()); };

  // A simulator's count, with the moment it was read: taken inside the
  // simulator's lock, which its line thread may hold for a while, so that
  // a late read does not stretch or shrink the window.
  struct Count {
    uint64_t n = 0;
    std::chrono::system_clock::time_point at;
  };
  auto sentBy = [&](size_t i) {
    return sims[i]->WithModel([](uhfsim::ReaderModel& m) {
      return Count{m.isoField.reportsTotal, std::chrono::system_clock::now()};
    });
  };
  auto sentAll = [&] {
    std::vector<Count> v;
    for (size_t i = 0; i < sims.size(); ++i) v.push_back(sentBy(i));
    return v;
  };
  auto sum = [](const std::vector<Count>& v) {
    uint64_t n = 0;
    for (const Count& c : v) n += c.n;
    return n;
  };
  if (!WaitFor([&] { return sub.TopicCount() == readers; }, 90s)) {
    std::fprintf(stderr, "only %zu of %zu readers delivered within 90 s; gateway log:\n%s\n",
                 sub.TopicCount(), readers, gws[0]->Log().c_str());
  }
  std::this_thread::sleep_for(2s);

  // The measured window: the gateways' CPU over it, and the events read in
  // it (by their time, the moment the library took the report off the
  // link), once each.
  auto acked = [&] {
    double n = 0;
    for (uint16_t p : metricsPorts) n += Scrape(p)["uhf_gateway_events_delivered_total"];
    return n;
  };
  const double acked0 = acked();
  const auto m0 = Scrape(metricsPorts[0]);
  const std::vector<Count> sent0 = sentAll();
  const double cpu0 = gatewayCpu(), bcpu0 = brokerCpu();
  const auto wall0 = std::chrono::system_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(setup.seconds));
  const double cpu1 = gatewayCpu(), bcpu1 = brokerCpu();
  const auto wall1 = std::chrono::system_clock::now();
  const std::vector<Count> sent1 = sentAll();
  const auto m1 = Scrape(metricsPorts[0]);
  const double acked1 = acked();
  for (auto& gw : gws) row.rss = std::max(row.rss, RssMiB(gw->pid()));
  // What was read in the window reaches the subscriber a little later.
  std::this_thread::sleep_for(1s);
  const size_t msgs1 = sub.Count();

  std::vector<Message> messages = sub.Messages();
  std::vector<double> lagMs;
  std::set<std::tuple<std::string, std::string, uint64_t>> windowSeen;
  std::vector<std::pair<std::string, std::string>> floorMessages;
  std::vector<double> floorOffsets;
  Clock::time_point floorStart;
  uint64_t floorEvents = 0;
  size_t windowMessages = 0;
  for (size_t i = 0; i < msgs1 && i < messages.size(); ++i) {
    const Message& m = messages[i];
    bool inWindow = false;
    size_t events = 0;
    ForEachEvent(m.Json(), [&](const nlohmann::json& e) {
      const auto t = ParseTime(e.at("time").get<std::string>());
      ++events;
      if (t < wall0 || t >= wall1) return;
      inWindow = true;
      if (!windowSeen.emplace(e.value("run", ""), e.value("reader", ""), e.value("seq", uint64_t{0})).second)
        return;
      lagMs.push_back(std::chrono::duration<double, std::milli>(m.receivedWall - t).count());
    });
    if (!inWindow) continue;
    ++windowMessages;
    floorEvents += events;
    if (floorMessages.empty()) floorStart = m.received;
    floorOffsets.push_back(std::chrono::duration<double>(m.received - floorStart).count());
    floorMessages.emplace_back(m.topic, m.payload);
  }
  double sentRate = 0;
  for (size_t i = 0; i < readers; ++i) {
    const double dt = std::chrono::duration<double>(sent1[i].at - sent0[i].at).count();
    if (dt > 0) sentRate += static_cast<double>(sent1[i].n - sent0[i].n) / dt;
  }
  const double window = std::chrono::duration<double>(wall1 - wall0).count();
  row.sentPerReader = sentRate / static_cast<double>(readers);
  row.deliveredRate = static_cast<double>(windowSeen.size()) / window;
  row.messagesPerSecond = static_cast<double>(windowMessages) / window;
  row.ackedPerSecond = (acked1 - acked0) / window;
  row.cpuPct = 100.0 * (cpu1 - cpu0) / window;
  row.cpuPerEventUs = windowSeen.empty() ? 0 : 1e6 * (cpu1 - cpu0) / static_cast<double>(windowSeen.size());
  row.brokerPerEventUs = windowSeen.empty() ? 0 : 1e6 * (bcpu1 - bcpu0) / static_cast<double>(windowSeen.size());
  row.lagP50 = Percentile(lagMs, 0.5);
  row.lagP99 = Percentile(lagMs, 0.99);
  row.writeMs = HistogramMeanMs(m0, m1, {"spool", "write"});
  row.fsyncMs = HistogramMeanMs(m0, m1, {"fsync"});

  // The outage: the broker away, then back; how fast the backlog goes.
  if (setup.outage > 0 && broker) {
    broker->Stop();
    std::this_thread::sleep_for(std::chrono::seconds(setup.outage));
    const uint64_t sentAtRestart = sum(sentAll());
    broker->Start();
    const auto back = Clock::now();
    std::set<std::tuple<std::string, std::string, uint64_t>> seen;
    size_t scanned = 0;
    auto caughtUp = [&] {
      for (const Message& m : sub.MessagesFrom(scanned)) {
        ++scanned;
        ForEachEvent(m.Json(), [&](const nlohmann::json& e) {
          seen.emplace(e.value("run", ""), e.value("reader", ""), e.value("seq", uint64_t{0}));
        });
      }
      return seen.size() >= sentAtRestart;
    };
    if (WaitFor(caughtUp, std::chrono::seconds(std::max(60, setup.outage * 3)))) {
      row.drainSeconds = std::chrono::duration<double>(Clock::now() - back).count();
      // The backlog built during the outage, plus what came meanwhile, in
      // the time it took, against the site's production rate.
      const double drained = sentRate * (setup.outage + row.drainSeconds);
      row.drainRatio = drained / row.drainSeconds / sentRate;
    }
  }

  // The end: every reader silenced, the gateways given time to drain; then
  // the whole run counted per reader after dedup.
  for (auto& s : sims) {
    s->WithModel([](uhfsim::ReaderModel& m) {
      for (auto& t : m.isoField.tags) t.killed = true;
    });
  }
  std::vector<uint64_t> sent(readers);
  std::this_thread::sleep_for(500ms);
  for (size_t i = 0; i < readers; ++i) sent[i] = sentBy(i).n;
  std::map<std::string, std::set<uint64_t>> unique;
  size_t scanned = 0;
  uint64_t sentTotal = 0;
  for (auto n : sent) sentTotal += n;
  WaitFor(
      [&] {
        for (const Message& m : sub.MessagesFrom(scanned)) {
          ++scanned;
          ForEachEvent(m.Json(), [&](const nlohmann::json& e) {
            unique[e.value("reader", "")].insert(e.value("seq", uint64_t{0}));
          });
        }
        uint64_t n = 0;
        for (auto& [r, s] : unique) n += s.size();
        return n >= sentTotal;
      },
      30s);
  row.ratioMin = 1e9;
  row.ratioMax = 0;
  for (size_t i = 0; i < readers; ++i) {
    const double ratio = sent[i] == 0 ? 0
                                      : static_cast<double>(unique["r" + std::to_string(i + 1)].size()) /
                                            static_cast<double>(sent[i]);
    row.ratioMin = std::min(row.ratioMin, ratio);
    row.ratioMax = std::max(row.ratioMax, ratio);
  }
  for (auto& gw : gws) gw->Signal(SIGTERM);
  for (auto& gw : gws) gw->Wait(15s);
  for (auto& s : sims) s->Stop();

  if (setup.floor && !floorMessages.empty() && broker) {
    const double floorCpu = RunFloor(broker->port(), setup.cpu, floorMessages, floorOffsets, 20);
    row.floorPerEventUs = 1e6 * floorCpu / static_cast<double>(floorEvents);
  }
  return row;
}

std::vector<size_t> ParseList(const std::string& text) {
  std::vector<size_t> out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoul(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<size_t> readerCounts{1, 10, 50, 100, 200};
  Setup setup;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--readers" && hasValue) readerCounts = ParseList(argv[++i]);
    else if (a == "--seconds" && hasValue) setup.seconds = std::stoi(argv[++i]);
    else if (a == "--cpu" && hasValue) setup.cpu = std::stoi(argv[++i]);
    else if (a == "--outage" && hasValue) setup.outage = std::stoi(argv[++i]);
    else if (a == "--config-extra" && hasValue) setup.extra = argv[++i];
    else if (a == "--gateways" && hasValue) setup.gateways = std::stoul(argv[++i]);
    else if (a == "--broker" && hasValue) setup.nats = std::string(argv[++i]) == "nats";
    else if (a == "--sub-qos" && hasValue) setup.subQos = std::stoi(argv[++i]);
    else if (a == "--batch-ms" && hasValue) setup.batchMs = std::stoi(argv[++i]);
    else if (a == "--no-floor") setup.floor = false;
    else {
      std::fprintf(stderr,
                   "usage: %s [--readers 1,10,50,100,200] [--seconds S] [--cpu CORE|-1] [--outage S]\n"
                   "          [--broker mosquitto|nats] [--gateways G] [--sub-qos 0|1] [--batch-ms MS] [--no-floor] [--config-extra TOML]\n",
                   argv[0]);
      return 2;
    }
  }
  if (setup.gateways == 0) setup.gateways = 1;
  mosquitto_lib_init();
  // Enough descriptors for the readers, their servers and the broker.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  // The simulators and the subscriber keep off the gateways' cores.
  if (setup.cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long c = 0; c < n; ++c)
      if (c < setup.cpu || c >= setup.cpu + static_cast<long>(setup.gateways)) CPU_SET(static_cast<int>(c), &set);
    if (n > static_cast<long>(setup.gateways)) sched_setaffinity(0, sizeof set, &set);
  }

  std::printf("gateway benchmark: readers paced at %u bytes/s (25-byte reports, at most %.0f/s), %d s window, %s, "
              "%zu gateway%s%s%s\n",
              kLineBytesPerSecond, kLineBytesPerSecond / 25.0, setup.seconds,
              setup.nats ? "a 3-node NATS cluster (MQTT 3.1.1, JetStream)" : "one mosquitto",
              setup.gateways, setup.gateways == 1 ? "" : "s",
              setup.cpu >= 0 ? (", pinned from cpu " + std::to_string(setup.cpu)).c_str() : "",
              setup.outage > 0 ? (", broker stopped " + std::to_string(setup.outage) + " s after it").c_str() : "");
  std::printf("%7s %9s %9s %10s %8s %7s %9s %9s %5s %9s %8s %8s %7s %7s %7s %6s %11s\n", "readers",
              "sent/rd/s", "acked/s", "events/s", "msgs/s", "cpu%", "us/event", "floor us", "x", "broker us", "lag p50", "lag p99",
              "wr ms", "fsync", "RSS MB", "drain", "dlv/sent");
  for (size_t n : readerCounts) {
    const Row r = RunOne(n, setup);
    char floorText[32] = "-", ratio[32] = "-", drain[32] = "-", wr[32] = "-", fs[32] = "-";
    if (r.floorPerEventUs > 0) {
      std::snprintf(floorText, sizeof floorText, "%.2f", r.floorPerEventUs);
      std::snprintf(ratio, sizeof ratio, "%.2f", r.cpuPerEventUs / r.floorPerEventUs);
    }
    if (r.drainRatio > 0) std::snprintf(drain, sizeof drain, "%.1fx", r.drainRatio);
    if (r.writeMs >= 0) std::snprintf(wr, sizeof wr, "%.3f", r.writeMs);
    if (r.fsyncMs >= 0) std::snprintf(fs, sizeof fs, "%.2f", r.fsyncMs);
    std::printf("%7zu %9.1f %9.0f %10.0f %8.0f %7.1f %9.2f %9s %5s %9.2f %8.1f %8.1f %7s %7s %7.1f %6s %5.2f-%-5.2f\n",
                r.readers, r.sentPerReader, r.ackedPerSecond, r.deliveredRate, r.messagesPerSecond, r.cpuPct,
                r.cpuPerEventUs, floorText, ratio, r.brokerPerEventUs, r.lagP50, r.lagP99, wr, fs, r.rss,
                drain, r.ratioMin, r.ratioMax);
    std::fflush(stdout);
  }
  std::printf("sent/rd/s: reports per reader per second counted at the simulators; acked/s: events the\n"
              "broker acknowledged to the gateways (their /metrics); events/s: unique\n"
              "events a subscriber received in the window; cpu%%, us/event: the gateways' CPU; x: that over\n"
              "the floor's (a bare libmosquitto publisher of the same payloads at the same pace); broker us:\n"
              "the broker's CPU per event (all nodes); lag: from the read's time to the subscriber (ms);\n"
              "wr/fsync: mean spool write and fsync (ms); drain: backlog drain rate over the production\n"
              "rate; dlv/sent: delivered after dedup over sent, lowest and highest reader, whole run\n");
  return 0;
}
