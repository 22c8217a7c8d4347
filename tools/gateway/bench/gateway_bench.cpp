// The gateway's benchmark: N simulated readers paced at the serial line
// rate, G uhf-gateway processes in their default configuration, each
// pinned to a core of its own, one mosquitto or a 3-node NATS cluster on
// loopback, one subscriber.  Prints figures; asserts nothing.
//
//   uhf_gateway_bench [--readers 1,10,50,100,200] [--gateways 1,2,3] [--seconds S]
//                     [--cpu CORE] [--outage S] [--warmup S] [--drain S] [--stall S] [--broker mosquitto|nats]
//                     [--sub-qos 0|1] [--batch-ms MS] [--no-floor] [--config-extra TOML]
//
// Ground truth is counted at the simulators: every report a simulator put
// on its line.  The subscriber reads each payload as it arrives (the few
// fields it counts by, no document built) and counts each event once by
// (reader, run, seq).  The window's rates are what arrived in it: a
// gateway that is behind delivers the events of the window long after it,
// and is counted at the rate it delivers.  CPU per event is over the events
// the broker acknowledged in the window, the gateways' own count.
//
// The end: the readers silenced, then at most --drain seconds (60) for the
// rest; what did not arrive by then is printed as left, beside
// delivered/sent per reader, which comes to 1.00 once the gateways drained.
//
// The floor, measured in the same run on the same broker and core: a
// minimal publisher (libmosquitto, QoS 1, as many in flight as the
// gateway's default) that sends the very messages the subscriber received
// in the window, at the pace they arrived.  Its CPU per event is what any
// publisher of these messages pays.
#include <arpa/inet.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "gateway_fixture.h"
#include "iso_field.h"

using namespace gwtest;

namespace {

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
double HistogramMeanMs(const std::map<std::string, double>& a,
                       const std::map<std::string, double>& b,
                       const std::vector<std::string>& words) {
  auto find = [&](const std::map<std::string, double>& m, const char* suffix) -> double {
    for (const auto& [k, v] : m) {
      bool all = k.size() > std::strlen(suffix) &&
                 k.compare(k.size() - std::strlen(suffix), std::string::npos, suffix) == 0;
      for (const auto& w : words) all = all && k.find(w) != std::string::npos;
      if (all) return v;
    }
    return -1;
  };
  const double s0 = find(a, "_sum"), s1 = find(b, "_sum"), c0 = find(a, "_count"),
               c1 = find(b, "_count");
  if (s0 < 0 || s1 < 0 || c1 - c0 <= 0) return -1;
  return 1000.0 * (s1 - s0) / (c1 - c0);
}

// The fields of one event that the benchmark counts by, read straight from
// the gateway's payload (a JSON array of flat objects, or one object) with
// no document built: the end of a 200-reader run holds millions of events,
// and a full parse of each is what made it slow.
class EventScanner {
 public:
  struct Event {
    std::string_view run, reader;
    uint64_t seq = 0;
    int64_t timeMs = 0;  // the read's time, ms since the epoch (UTC)
  };
  // Calls f(event) for each event of payload; the events it could not read
  // (a field missing or malformed).
  template <typename F>
  size_t Scan(std::string_view text, F&& f) {
    size_t bad = 0, at = 0;
    while ((at = text.find("\"run\":", at)) != std::string_view::npos) {
      Event e;
      at += 6;
      size_t p;
      if (!String(text, at, e.run) || (p = Value(text, at, "\"reader\":")) == kNone ||
          !String(text, at = p, e.reader) || (p = Value(text, at, "\"seq\":")) == kNone ||
          !Unsigned(text, at = p, e.seq) || (p = Value(text, at, "\"time\":")) == kNone) {
        ++bad;
        continue;
      }
      std::string_view time;
      if (!String(text, at = p, time) || !Time(time, e.timeMs)) {
        ++bad;
        continue;
      }
      f(e);
    }
    return bad;
  }

 private:
  static constexpr size_t kNone = std::string_view::npos;
  // Just past key and the spaces after it, at or after at.
  static size_t Value(std::string_view text, size_t at, std::string_view key) {
    size_t p = text.find(key, at);
    if (p == kNone) return kNone;
    p += key.size();
    while (p < text.size() && text[p] == ' ') ++p;
    return p;
  }
  // A JSON string at at, raw (its escapes kept: it is only a key here).
  static bool String(std::string_view text, size_t& at, std::string_view& out) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size() || text[at] != '"') return false;
    const size_t begin = ++at;
    for (; at < text.size(); ++at) {
      if (text[at] == '\\') {
        ++at;
      } else if (text[at] == '"') {
        out = text.substr(begin, at - begin);
        ++at;
        return true;
      }
    }
    return false;
  }
  static bool Unsigned(std::string_view text, size_t& at, uint64_t& out) {
    const size_t begin = at;
    out = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
      out = out * 10 + (text[at] - '0');
    return at > begin;
  }
  // "2026-01-02T03:04:05.678Z"; the seconds are converted once per second
  // of reads.
  bool Time(std::string_view t, int64_t& ms) {
    if (t.size() != 24 || t[19] != '.' || t[23] != 'Z') return false;
    if (t.compare(0, 19, std::string_view(second_, 19)) != 0) {
      std::tm tm{};
      const std::string head(t.substr(0, 19));
      if (std::sscanf(head.c_str(), "%d-%d-%dT%d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                      &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
        return false;
      tm.tm_year -= 1900;
      tm.tm_mon -= 1;
      secondMs_ = static_cast<int64_t>(timegm(&tm)) * 1000;
      std::memcpy(second_, t.data(), 19);
    }
    int frac = 0;
    for (size_t i = 20; i < 23; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      frac = frac * 10 + (t[i] - '0');
    }
    ms = secondMs_ + frac;
    return true;
  }
  char second_[19] = {};
  int64_t secondMs_ = 0;
};

// Which seqs of each (reader, run) arrived: a bit per seq.
class SeenSeqs {
 public:
  // True when the event is new.
  bool Insert(std::string_view reader, std::string_view run, uint64_t seq) {
    if (seq > (uint64_t{1} << 32)) return false;  // not a seq this run could reach
    auto it = readers_.find(reader);
    if (it == readers_.end()) it = readers_.emplace(std::string(reader), Reader{}).first;
    Reader& r = it->second;
    Run* runBits = nullptr;
    for (Run& x : r.runs)
      if (x.run == run) runBits = &x;
    if (!runBits) runBits = &r.runs.emplace_back(Run{std::string(run), {}});
    std::vector<uint64_t>& bits = runBits->bits;
    const size_t word = static_cast<size_t>(seq / 64);
    if (word >= bits.size()) bits.resize(std::max(word + 1, bits.size() * 2), 0);
    const uint64_t bit = uint64_t{1} << (seq % 64);
    if (bits[word] & bit) return false;
    bits[word] |= bit;
    ++r.unique;
    ++total_;
    return true;
  }
  uint64_t Of(const std::string& reader) const {
    auto it = readers_.find(reader);
    return it == readers_.end() ? 0 : it->second.unique;
  }
  uint64_t Total() const { return total_; }

 private:
  struct Run {
    std::string run;
    std::vector<uint64_t> bits;
  };
  struct Reader {
    std::vector<Run> runs;
    uint64_t unique = 0;
  };
  std::map<std::string, Reader, std::less<>> readers_;
  uint64_t total_ = 0;
};

// A subscriber on libmosquitto (MQTT 5 or 3.1.1, a persistent session, QoS
// 1 by default) that counts as the messages come: each event once by
// (reader, run, seq), and, while recording, the arrival and lag of each new
// event and a copy of each message (the floor sends those again).
class BenchSub {
 public:
  // A new event's arrival, and its lag: from the read's time to the arrival.
  struct Arrival {
    Clock::time_point at;
    float lagMs;
  };
  struct Kept {
    Clock::time_point at;
    std::string topic, payload;
    uint32_t events;
  };

  BenchSub(uint16_t port, const std::string& id, const std::string& filter, bool v311, int qos = 1)
      : filter_(filter), qos_(qos) {
    m_ = mosquitto_new(id.c_str(), false, this);
    mosquitto_int_option(m_, MOSQ_OPT_PROTOCOL_VERSION,
                         v311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    mosquitto_connect_callback_set(m_, [](mosquitto* m, void* ud, int rc) {
      auto* self = static_cast<BenchSub*>(ud);
      if (rc == 0) mosquitto_subscribe(m, nullptr, self->filter_.c_str(), self->qos_);
    });
    mosquitto_message_callback_set(m_, [](mosquitto*, void* ud, const mosquitto_message* msg) {
      static_cast<BenchSub*>(ud)->OnMessage(msg);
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
  void Record(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    recording_ = on;
  }
  std::vector<Arrival> TakeArrivals() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(arrivals_);
  }
  std::vector<Kept> TakeKept() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(kept_);
  }
  uint64_t Unique() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.Total();
  }
  uint64_t UniqueOf(const std::string& reader) {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.Of(reader);
  }
  uint64_t Unreadable() {
    std::lock_guard<std::mutex> lock(mu_);
    return unreadable_;
  }
  size_t TopicCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return topics_.size();
  }

 private:
  void OnMessage(const mosquitto_message* msg) {
    const auto at = Clock::now();
    const int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    const std::string_view payload(static_cast<const char*>(msg->payload),
                                   static_cast<size_t>(std::max(0, msg->payloadlen)));
    std::lock_guard<std::mutex> lock(mu_);
    if (topics_.find(std::string_view(msg->topic)) == topics_.end()) topics_.emplace(msg->topic);
    uint32_t events = 0;
    unreadable_ += scanner_.Scan(payload, [&](const EventScanner::Event& e) {
      ++events;
      if (seen_.Insert(e.reader, e.run, e.seq) && recording_)
        arrivals_.push_back({at, static_cast<float>(wallMs - e.timeMs)});
    });
    if (recording_) kept_.push_back({at, msg->topic, std::string(payload), events});
  }

  mosquitto* m_ = nullptr;
  std::string filter_;
  int qos_ = 1;
  std::mutex mu_;
  bool recording_ = false;
  EventScanner scanner_;
  SeenSeqs seen_;
  std::set<std::string, std::less<>> topics_;
  std::vector<Arrival> arrivals_;
  std::vector<Kept> kept_;
  uint64_t unreadable_ = 0;
};

// What the floor cost: CPU seconds and the events the broker acknowledged.
struct FloorResult {
  double cpuSeconds = 0;
  uint64_t ackedEvents = 0;
  bool finished = false;     // every message sent and acknowledged before the deadline
  uint64_t ratedEvents = 0;  // acknowledged by the deadline (or the last acknowledgement)
  uint64_t ratedMessages = 0;
  double ratedSeconds = 0;  // from the start to then
};

// The floor publisher, in a child process pinned to cpu: publishes the kept
// messages at their arrival offsets (or, not paced, as fast as the broker
// acknowledges them), QoS 1, at most window in flight, for at
// most deadline, then waits up to 10 s for the acknowledgements.  A broker
// acknowledges one connection's messages in order, so the events
// acknowledged are those of the first messages acknowledged.
FloorResult RunFloor(uint16_t port, bool v311, int cpu, const std::string& id,
                     const std::vector<BenchSub::Kept>& messages, int window,
                     std::chrono::seconds deadline, bool paced = true) {
  FloorResult out;
  if (messages.empty()) return out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (cpu >= 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      sched_setaffinity(0, sizeof set, &set);
    }
    mosquitto_lib_init();
    mosquitto* m = mosquitto_new(id.c_str(), true, nullptr);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION,
                         v311 ? MQTT_PROTOCOL_V311 : MQTT_PROTOCOL_V5);
    struct State {
      std::mutex mu;
      std::condition_variable cv;
      int inflight = 0;
      uint64_t acked = 0;
    } st;
    mosquitto_user_data_set(m, &st);
    auto onAck = [](mosquitto*, void* ud, int) {
      auto* s = static_cast<State*>(ud);
      std::lock_guard<std::mutex> lock(s->mu);
      --s->inflight;
      ++s->acked;
      s->cv.notify_all();
    };
    mosquitto_publish_callback_set(m, onAck);
    if (mosquitto_connect(m, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) _exit(2);
    mosquitto_loop_start(m);
    const auto t0 = std::chrono::steady_clock::now();
    const auto stop = t0 + deadline;
    const auto first = messages.front().at;
    uint64_t sent = 0;
    for (const BenchSub::Kept& k : messages) {
      const auto due = paced ? t0 + (k.at - first) : t0;
      if (due > stop) break;
      std::this_thread::sleep_until(due);
      std::unique_lock<std::mutex> lock(st.mu);
      if (!st.cv.wait_until(lock, stop, [&] { return st.inflight < window; })) break;
      ++st.inflight;
      lock.unlock();
      mosquitto_publish(m, nullptr, k.topic.c_str(), static_cast<int>(k.payload.size()),
                        k.payload.data(), 1, false);
      ++sent;
    }
    uint64_t result[5] = {0, sent, 0, 0, 0};
    {
      // The rate: what was acknowledged by the deadline, or by the last
      // acknowledgement when all came before it.
      std::unique_lock<std::mutex> lock(st.mu);
      st.cv.wait_until(lock, stop, [&] { return st.inflight == 0; });
      result[3] = st.acked;
      const auto end = std::min(std::chrono::steady_clock::now(), stop);
      result[4] = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::microseconds>(end - t0).count());
      st.cv.wait_for(lock, std::chrono::seconds(10), [&] { return st.inflight == 0; });
      result[0] = st.acked;
    }
    result[2] = sent == messages.size() && result[0] == sent;
    if (write(fds[1], result, sizeof result) != static_cast<ssize_t>(sizeof result)) _exit(3);
    mosquitto_disconnect(m);
    mosquitto_loop_stop(m, false);
    mosquitto_destroy(m);
    _exit(0);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return out;
  }
  // The child's own deadline plus its wait for acknowledgements, and some.
  const auto giveUp = Clock::now() + deadline + 30s;
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, WNOHANG, &ru) == 0) {
    if (Clock::now() > giveUp) {
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &ru);
      close(fds[0]);
      std::fprintf(stderr, "the floor publisher did not finish; no floor\n");
      return out;
    }
    std::this_thread::sleep_for(50ms);
  }
  uint64_t result[5] = {};
  const bool got = read(fds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result);
  close(fds[0]);
  if (!got) return out;
  for (size_t i = 0; i < result[0] && i < messages.size(); ++i) {
    out.ackedEvents += messages[i].events;
    if (i < result[3]) out.ratedEvents += messages[i].events;
  }
  out.ratedSeconds = static_cast<double>(result[4]) / 1e6;
  out.ratedMessages = result[3];
  out.finished = result[2] != 0;
  out.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                   static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return out;
}

// Three nats-server nodes with JetStream and MQTT, routed as one cluster.
class NatsCluster {
 public:
  NatsCluster() {
    for (int i = 0; i < 3; ++i)
      nodes_.push_back({FreePort(), FreePort(), FreePort(), FreePort(), nullptr});
    std::string routes;
    for (auto& n : nodes_)
      routes +=
          (routes.empty() ? "" : ", ") + std::string("nats://127.0.0.1:") + std::to_string(n.route);
    for (size_t i = 0; i < nodes_.size(); ++i) {
      const Node& n = nodes_[i];
      dir_.Write(
          "n" + std::to_string(i) + ".conf",
          "server_name: n" + std::to_string(i) + "\nlisten: 127.0.0.1:" + std::to_string(n.client) +
              "\nhttp: 127.0.0.1:" + std::to_string(n.http) + "\njetstream { store_dir: \"" +
              dir_.File("js" + std::to_string(i)) +
              "\" }\ncluster {\n  name: bench\n  listen: 127.0.0.1:" + std::to_string(n.route) +
              "\n  routes: [ " + routes +
              " ]\n}\nmqtt { listen: 127.0.0.1:" + std::to_string(n.mqtt) + " }\n");
    }
    for (size_t i = 0; i < nodes_.size(); ++i)
      nodes_[i].proc = std::make_unique<Process>(
          std::vector<std::string>{"nats-server", "-c",
                                   dir_.File("n" + std::to_string(i) + ".conf")},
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
    for (const Node& n : nodes_) s += ProcessCpuSeconds(n.proc->pid());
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
  size_t gateways = 1;
  double sentPerSecond = 0;  // reports/s, all readers, during the window
  double deliveredRate = 0;  // new events/s arriving at the subscriber during the window
  double cpuPct = 0;
  double cpuPerEventUs = -1;  // the gateways' CPU over the events acknowledged in the window
  double floorPerEventUs = -1;
  bool floorFinished = false;
  double lagP50 = 0, lagP99 = 0;
  double writeMs = -1, fsyncMs = -1;
  double rss = 0;
  double drainRatio = -1;  // drain rate / production rate after the outage
  double drainSeconds = -1;
  double ratioMin = 0, ratioMax = 0;  // delivered/sent per reader, after dedup
  uint64_t left = 0;                  // events sent and not delivered when the end phase gave up
  double endSeconds = 0;              // the end phase's wait for the last events
  double messagesPerSecond = 0;
  double brokerPerEventUs = -1;  // the broker's CPU (all nodes) over the same events
  double ackedPerSecond = 0;     // events the broker acknowledged, all gateways, over the window
  double load = 0;               // the machine's 1-minute load average at the window's end
  double warmupSeconds = 0;      // from every reader delivering to the window's start
  double spoolStart = 0, spoolEnd = 0;  // events in the gateways' spools, at the window's ends
  double spoolLeft = 0;                 // and when the end phase stopped waiting
  double bareEventsPerSecond = 0, bareMessagesPerSecond = 0;  // a bare publisher, unpaced
  uint64_t unreadable = 0;  // events in payloads the subscriber could not read
};

struct Setup {
  int seconds = 10;
  int cpu = 0;      // the first gateway's core; the others take the next ones
  int outage = 0;   // seconds the broker is away after the window (mosquitto)
  int drain = 60;   // at most this long for the last events after the readers fall silent
  // ... and this long without a new one.  Longer than a broker's redelivery
  // wait: NATS sends a QoS 1 message again after its ack wait of 30 s.
  int stall = 40;
  int warmup = 20;  // at most this long for the gateways to catch up before the window
  bool floor = true;
  bool nats = false;  // the 3-node cluster in place of one mosquitto
  int subQos = 1;     // the subscriber's QoS
  int batchMs = -1;   // [events] batch_ms (-1: the default)
  std::string extra;  // more configuration, appended
};

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

// Runs f(i, simulator) on every simulator at once, a thread each.  A
// simulator's line thread holds its model lock while it paces a report
// onto the line, and takes it again at once, so one call may wait long for
// it (one at a time, the 200 readers' silence took minutes); in parallel
// the waits overlap.
template <typename F>
void OnEverySim(std::vector<std::unique_ptr<uhfsim::Simulator>>& sims, F f) {
  std::vector<std::thread> threads;
  threads.reserve(sims.size());
  for (size_t i = 0; i < sims.size(); ++i) threads.emplace_back([&, i] { f(i, *sims[i]); });
  for (auto& t : threads) t.join();
}

Row RunOne(size_t readers, size_t gateways, const Setup& setup) {
  Row row;
  row.readers = readers;
  row.gateways = gateways;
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
  std::vector<std::vector<ReaderSpec>> specs(gateways);
  for (size_t i = 0; i < readers; ++i) {
    uhfsim::Options options;
    options.bytesPerSecond = kLineBytesPerSecond;
    auto sim = std::make_unique<uhfsim::Simulator>(options);
    sim->WithModel([&](uhfsim::ReaderModel& m) {
      // Two tags with 12-byte UIIs: 25-byte reports, 419 a second on the line.
      m.isoField.tags.clear();
      for (uint8_t t = 0; t < 2; ++t) {
        m.isoField.tags.push_back(
            uhfsim::MakeIsoTag({0x30, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), t},
                               {0xE2, 0x00, 0x34, 0x12}, 0));
      }
      m.isoField.reportIntervalUs = 500;  // faster than the line: the line paces
      m.isoField.reportsAfterStop = 0;
    });
    specs[i % gateways].push_back({"r" + std::to_string(i + 1), sim->ListenTcp(0)});
    sims.push_back(std::move(sim));
  }
  std::vector<std::unique_ptr<TempDir>> dirs;
  std::vector<std::unique_ptr<Process>> gws;
  std::vector<uint16_t> metricsPorts;
  for (size_t g = 0; g < gateways; ++g) {
    dirs.push_back(std::make_unique<TempDir>());
    const uint16_t port = setup.nats ? cluster->mqtt(g) : broker->port();
    std::string events = "mode = \"every-read\"";
    if (setup.batchMs >= 0)
      events += "\nbatch_ms = " + std::to_string(setup.batchMs) + "\nbatch_max = 1000";
    std::string config =
        GatewayConfig("bench" + std::to_string(g + 1), port, specs[g], "", events, "");
    size_t at;
    while ((at = config.find("test/site")) != std::string::npos)
      config.replace(at, 9, "bench/site");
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
                             "127.0.0.1:" + std::to_string(metricsPorts.back()),
                             dirs[g]->File("gateway.toml")});
    gws.push_back(std::make_unique<Process>(argv, dirs[g]->File("gateway.log")));
  }
  auto gatewayCpu = [&] {
    double c = 0;
    for (auto& gw : gws) c += ProcessCpuSeconds(gw->pid());
    return c;
  };
  auto brokerCpu = [&] { return setup.nats ? cluster->CpuSeconds() : ProcessCpuSeconds(broker->pid()); };

  // A simulator's count, with the moment it was read: taken inside the
  // simulator's lock, which its line thread may hold for a while, so that
  // a late read does not stretch or shrink the window.
  struct Count {
    uint64_t n = 0;
    Clock::time_point at;
  };
  auto sentAll = [&] {
    std::vector<Count> v(sims.size());
    OnEverySim(sims, [&](size_t i, uhfsim::Simulator& s) {
      v[i] = s.WithModel([](uhfsim::ReaderModel& m) {
        return Count{m.isoField.reportsTotal, Clock::now()};
      });
    });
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
  // Warmed up: the gateways through the backlog of their start (their
  // oldest unacknowledged event under a second old), for at most
  // --warmup seconds; a gateway that cannot keep up starts the window
  // behind, and the spool columns say by how much.
  std::this_thread::sleep_for(2s);
  auto spooled = [&](const char* name) {
    double worst = 0, sum = 0;
    for (uint16_t p : metricsPorts) {
      const double v = Scrape(p)[name];
      worst = std::max(worst, v);
      sum += v;
    }
    return std::make_pair(worst, sum);
  };
  const auto warmStart = Clock::now();
  WaitFor([&] { return spooled("uhf_gateway_spool_oldest_event_age_seconds").first < 1.0; },
          std::chrono::seconds(setup.warmup));
  row.warmupSeconds = 2.0 + std::chrono::duration<double>(Clock::now() - warmStart).count();

  // The measured window.  Counted in it: the reports the simulators put on
  // their lines, the events the broker acknowledged to the gateways (their
  // /metrics), the gateways' and the broker's CPU, and the events that
  // arrived at the subscriber for the first time (by arrival, so that a
  // backlogged gateway, whose events of the window arrive long after it,
  // is counted at the rate it delivers).
  auto acked = [&] {
    double n = 0;
    for (uint16_t p : metricsPorts) n += Scrape(p)["uhf_gateway_events_delivered_total"];
    return n;
  };
  const std::vector<Count> sent0 = sentAll();
  row.spoolStart = spooled("uhf_gateway_spool_events").second;
  const auto m0 = Scrape(metricsPorts[0]);
  sub.Record(true);
  const double acked0 = acked();
  const double cpu0 = gatewayCpu(), bcpu0 = brokerCpu();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(setup.seconds));
  const double cpu1 = gatewayCpu(), bcpu1 = brokerCpu();
  const auto t1 = Clock::now();
  const double acked1 = acked();
  sub.Record(false);
  row.load = LoadAverage();
  row.spoolEnd = spooled("uhf_gateway_spool_events").second;
  const auto m1 = Scrape(metricsPorts[0]);
  const std::vector<Count> sent1 = sentAll();
  for (auto& gw : gws) row.rss = std::max(row.rss, RssMiB(gw->pid()));

  std::vector<double> lagMs;
  for (const BenchSub::Arrival& a : sub.TakeArrivals())
    if (a.at >= t0 && a.at < t1) lagMs.push_back(a.lagMs);
  std::vector<BenchSub::Kept> kept = sub.TakeKept();
  kept.erase(std::remove_if(kept.begin(), kept.end(),
                            [&](const BenchSub::Kept& k) { return k.at < t0 || k.at >= t1; }),
             kept.end());
  double sentRate = 0;
  for (size_t i = 0; i < readers; ++i) {
    const double dt = std::chrono::duration<double>(sent1[i].at - sent0[i].at).count();
    if (dt > 0) sentRate += static_cast<double>(sent1[i].n - sent0[i].n) / dt;
  }
  const double window = std::chrono::duration<double>(t1 - t0).count();
  const double ackedEvents = acked1 - acked0;
  row.sentPerSecond = sentRate;
  row.deliveredRate = static_cast<double>(lagMs.size()) / window;
  row.messagesPerSecond = static_cast<double>(kept.size()) / window;
  row.ackedPerSecond = ackedEvents / window;
  row.cpuPct = 100.0 * (cpu1 - cpu0) / window;
  if (ackedEvents > 0) {
    row.cpuPerEventUs = 1e6 * (cpu1 - cpu0) / ackedEvents;
    row.brokerPerEventUs = 1e6 * (bcpu1 - bcpu0) / ackedEvents;
  }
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
    if (WaitFor([&] { return sub.Unique() >= sentAtRestart; },
                std::chrono::seconds(std::max(60, setup.outage * 3)))) {
      row.drainSeconds = std::chrono::duration<double>(Clock::now() - back).count();
      // The backlog built during the outage, plus what came meanwhile, in
      // the time it took, against the site's production rate.
      const double drained = sentRate * (setup.outage + row.drainSeconds);
      row.drainRatio = drained / row.drainSeconds / sentRate;
    }
  }

  // The end: every reader silenced, then at most setup.drain seconds for
  // the gateways to deliver the rest (less when nothing new arrives for
  // setup.stall s); what was sent and did not arrive by then is reported
  // as left.
  OnEverySim(sims, [](size_t, uhfsim::Simulator& s) {
    s.WithModel([](uhfsim::ReaderModel& m) {
      for (auto& t : m.isoField.tags) t.killed = true;
    });
  });
  std::this_thread::sleep_for(500ms);
  const std::vector<Count> sentEnd = sentAll();
  const uint64_t sentTotal = sum(sentEnd);
  const auto endStart = Clock::now();
  uint64_t lastUnique = sub.Unique();
  auto lastProgress = endStart;
  while (true) {
    const uint64_t u = sub.Unique();
    const auto now = Clock::now();
    if (u >= sentTotal || now - endStart >= std::chrono::seconds(setup.drain) ||
        now - lastProgress >= std::chrono::seconds(setup.stall))
      break;
    if (u != lastUnique) {
      lastUnique = u;
      lastProgress = now;
    }
    std::this_thread::sleep_for(50ms);
  }
  row.endSeconds = std::chrono::duration<double>(Clock::now() - endStart).count();
  const uint64_t delivered = sub.Unique();
  row.left = delivered >= sentTotal ? 0 : sentTotal - delivered;
  // Where the rest is: still in the gateways' spools (not yet acknowledged
  // by the broker), or past them.
  row.spoolLeft = spooled("uhf_gateway_spool_events").second;
  row.unreadable = sub.Unreadable();
  row.ratioMin = 1e9;
  row.ratioMax = 0;
  for (size_t i = 0; i < readers; ++i) {
    const uint64_t n = sentEnd[i].n;
    const double ratio = n == 0 ? 0
                                : static_cast<double>(sub.UniqueOf("r" + std::to_string(i + 1))) /
                                      static_cast<double>(n);
    row.ratioMin = std::min(row.ratioMin, ratio);
    row.ratioMax = std::max(row.ratioMax, ratio);
  }
  for (auto& gw : gws) gw->Signal(SIGTERM);
  for (auto& gw : gws) gw->Wait(15s);
  OnEverySim(sims, [](size_t, uhfsim::Simulator& s) { s.Stop(); });

  // The floor, on the same broker, with the gateways gone: a publisher in
  // each gateway's place (its core, its node on NATS) sends the messages of
  // that gateway's readers from the window again, at the pace they arrived.
  if (setup.floor && !kept.empty()) {
    std::vector<std::vector<BenchSub::Kept>> byGateway(gateways);
    for (BenchSub::Kept& k : kept) {
      // bench/site/r<N>/reads: reader N is the gateway (N - 1) % G's.
      const size_t r = k.topic.find("/r");
      const size_t n =
          r == std::string::npos ? 1 : std::strtoul(k.topic.c_str() + r + 2, nullptr, 10);
      byGateway[(n == 0 ? 0 : n - 1) % gateways].push_back(std::move(k));
    }
    std::vector<FloorResult> results(gateways);
    std::vector<std::thread> floors;
    for (size_t g = 0; g < gateways; ++g) {
      floors.emplace_back([&, g] {
        const uint16_t port = setup.nats ? cluster->mqtt(g) : broker->port();
        results[g] =
            RunFloor(port, setup.nats, setup.cpu < 0 ? -1 : setup.cpu + static_cast<int>(g),
                     "bench-floor" + std::to_string(g + 1), byGateway[g], 100,
                     std::chrono::seconds(setup.seconds + 30));
      });
    }
    for (auto& t : floors) t.join();
    double cpu = 0;
    uint64_t events = 0;
    row.floorFinished = true;
    for (const FloorResult& f : results) {
      cpu += f.cpuSeconds;
      events += f.ackedEvents;
      row.floorFinished = row.floorFinished && (f.finished || f.ackedEvents == 0);
    }
    if (events > 0) row.floorPerEventUs = 1e6 * cpu / static_cast<double>(events);

    // What the broker takes from the same connections with nothing to
    // wait for: the same messages, as fast as it acknowledges them, for at
    // most 10 s.
    for (size_t g = 0; g < gateways; ++g) {
      floors[g] = std::thread([&, g] {
        const uint16_t port = setup.nats ? cluster->mqtt(g) : broker->port();
        results[g] =
            RunFloor(port, setup.nats, setup.cpu < 0 ? -1 : setup.cpu + static_cast<int>(g),
                     "bench-bare" + std::to_string(g + 1), byGateway[g], 100, 10s, false);
      });
    }
    for (auto& t : floors) t.join();
    for (const FloorResult& f : results) {
      if (f.ratedSeconds <= 0) continue;
      row.bareEventsPerSecond += static_cast<double>(f.ratedEvents) / f.ratedSeconds;
      row.bareMessagesPerSecond += static_cast<double>(f.ratedMessages) / f.ratedSeconds;
    }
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
  std::vector<size_t> gatewayCounts{1};
  Setup setup;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--readers" && hasValue)
      readerCounts = ParseList(argv[++i]);
    else if (a == "--seconds" && hasValue)
      setup.seconds = std::stoi(argv[++i]);
    else if (a == "--cpu" && hasValue)
      setup.cpu = std::stoi(argv[++i]);
    else if (a == "--outage" && hasValue)
      setup.outage = std::stoi(argv[++i]);
    else if (a == "--drain" && hasValue)
      setup.drain = std::stoi(argv[++i]);
    else if (a == "--stall" && hasValue)
      setup.stall = std::stoi(argv[++i]);
    else if (a == "--warmup" && hasValue)
      setup.warmup = std::stoi(argv[++i]);
    else if (a == "--config-extra" && hasValue)
      setup.extra = argv[++i];
    else if (a == "--gateways" && hasValue)
      gatewayCounts = ParseList(argv[++i]);
    else if (a == "--broker" && hasValue)
      setup.nats = std::string(argv[++i]) == "nats";
    else if (a == "--sub-qos" && hasValue)
      setup.subQos = std::stoi(argv[++i]);
    else if (a == "--batch-ms" && hasValue)
      setup.batchMs = std::stoi(argv[++i]);
    else if (a == "--no-floor")
      setup.floor = false;
    else {
      std::fprintf(
          a == "--help" ? stdout : stderr,
          "usage: %s [--readers 1,10,50,100,200] [--gateways 1,2,3] [--seconds S] [--cpu CORE|-1]\n"
          "          [--outage S] [--warmup S] [--drain S] [--stall S] [--broker mosquitto|nats] [--sub-qos "
          "0|1] [--batch-ms MS]\n"
          "          [--no-floor] [--config-extra TOML]\n",
          argv[0]);
      return a == "--help" ? 0 : 2;
    }
  }
  size_t maxGateways = 1;
  for (size_t& g : gatewayCounts) maxGateways = std::max(maxGateways, g = std::max<size_t>(g, 1));
  mosquitto_lib_init();
  // Enough descriptors for the readers, their servers and the broker.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  // The simulators, the subscriber and the brokers keep off the gateways'
  // cores.
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (setup.cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (long c = 0; c < cores; ++c)
      if (c < setup.cpu || c >= setup.cpu + static_cast<long>(maxGateways))
        CPU_SET(static_cast<int>(c), &set);
    if (cores > static_cast<long>(maxGateways)) sched_setaffinity(0, sizeof set, &set);
  }

  std::printf(
      "gateway benchmark: readers paced at %u bytes/s (25-byte reports, at most %.0f/s), %d s "
      "window, %s, "
      "%s%s, batch_ms %s, subscriber QoS %d; %ld cores, load %.2f at the start\n",
      kLineBytesPerSecond, kLineBytesPerSecond / 25.0, setup.seconds,
      setup.nats ? "a 3-node NATS cluster (MQTT 3.1.1, JetStream)" : "one mosquitto",
      setup.cpu >= 0
          ? ("each gateway pinned to one core from cpu " + std::to_string(setup.cpu)).c_str()
          : "gateways not pinned",
      setup.outage > 0
          ? (", broker stopped " + std::to_string(setup.outage) + " s after it").c_str()
          : "",
      setup.batchMs >= 0 ? std::to_string(setup.batchMs).c_str() : "default", setup.subQos, cores,
      LoadAverage());
  std::printf(
      "%7s %3s %9s %9s %9s %8s %7s %9s %9s %5s %9s %8s %8s %7s %7s %7s %6s %11s %8s %8s %6s %8s "
      "%8s %6s %9s %10s %5s\n",
      "readers", "gw", "sent/s", "acked/s", "events/s", "msgs/s", "cpu%", "us/event", "floor us",
      "x", "broker us", "lag p50", "lag p99", "wr ms", "fsync", "RSS MB", "drain", "dlv/sent",
      "left", "spooled", "end s", "spool@0", "spool@1", "warm s", "bare ev/s", "bare msg/s",
      "load");
  for (size_t n : readerCounts) {
    for (size_t g : gatewayCounts) {
      const Row r = RunOne(n, g, setup);
      char floorText[32] = "-", ratio[32] = "-", drain[32] = "-", wr[32] = "-", fs[32] = "-",
           us[32] = "-", bus[32] = "-";
      if (r.floorPerEventUs > 0) {
        std::snprintf(floorText, sizeof floorText, "%.2f%s", r.floorPerEventUs,
                      r.floorFinished ? "" : "*");
        if (r.cpuPerEventUs > 0)
          std::snprintf(ratio, sizeof ratio, "%.2f", r.cpuPerEventUs / r.floorPerEventUs);
      }
      if (r.cpuPerEventUs >= 0) std::snprintf(us, sizeof us, "%.2f", r.cpuPerEventUs);
      if (r.brokerPerEventUs >= 0) std::snprintf(bus, sizeof bus, "%.2f", r.brokerPerEventUs);
      if (r.drainRatio > 0) std::snprintf(drain, sizeof drain, "%.1fx", r.drainRatio);
      if (r.writeMs >= 0) std::snprintf(wr, sizeof wr, "%.3f", r.writeMs);
      if (r.fsyncMs >= 0) std::snprintf(fs, sizeof fs, "%.2f", r.fsyncMs);
      std::printf(
          "%7zu %3zu %9.0f %9.0f %9.0f %8.0f %7.1f %9s %9s %5s %9s %8.1f %8.1f %7s %7s %7.1f %6s "
          "%5.2f-%-5.2f %8llu %8.0f "
          "%6.1f %8.0f %8.0f %6.1f %9.0f %10.0f %5.1f\n",
          r.readers, r.gateways, r.sentPerSecond, r.ackedPerSecond, r.deliveredRate,
          r.messagesPerSecond, r.cpuPct, us, floorText, ratio, bus, r.lagP50, r.lagP99, wr, fs,
          r.rss, drain, r.ratioMin, r.ratioMax, static_cast<unsigned long long>(r.left),
          r.spoolLeft, r.endSeconds, r.spoolStart, r.spoolEnd, r.warmupSeconds,
          r.bareEventsPerSecond, r.bareMessagesPerSecond, r.load);
      if (r.unreadable > 0)
        std::printf("        (%llu events in payloads the subscriber could not read)\n",
                    static_cast<unsigned long long>(r.unreadable));
      std::fflush(stdout);
    }
  }
  std::fputs(
      R"(gw: gateways, each with its share of the readers and its own core (and node, on NATS);
sent/s: reports the simulators put on their lines; acked/s: events the broker acknowledged to the
gateways (their /metrics); events/s, msgs/s: events arriving at the subscriber for the first time,
and messages, in the window; cpu%: the gateways' CPU; us/event: the gateways' CPU per event
acknowledged in the window (the divisor is acked/s, not events/s); floor us: a bare libmosquitto
publisher in each gateway's place (its core and node) sending its readers' messages of the window
at their pace, per event acknowledged to it (*: not all acknowledged in its time); x: us/event
over floor us; broker us: the broker's CPU (all nodes) per event acknowledged to the gateways;
lag: from the read's time to its arrival, over the events of events/s (ms); wr/fsync: mean spool
write and fsync (ms); drain: backlog drain rate over the production rate; dlv/sent: delivered
after dedup over sent, lowest and highest reader, whole run; left: events sent and not delivered
when the end phase stopped waiting (after end s: all delivered, --drain S, or --stall S without a new
one); spooled: events still in the gateways' spools then (not acknowledged by the broker);
spool@0, spool@1: events in the spools at the window's start and end; warm s: from every reader
delivering to the window (until the oldest event waiting is under 1 s old, --warmup S at most);
bare ev/s, msg/s: the floor's publishers again, on the same connections, sending the window's
messages as fast as the broker acknowledges them (10 s at most): the broker's own ceiling; load: the 1-minute load average at the window's end
)",
      stdout);
  return 0;
}
