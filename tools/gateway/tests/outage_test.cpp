// The path from the readers through the spool to the broker, end to end:
// simulated readers paced at the serial line rate, a real mosquitto that
// is stopped, killed and restarted, the gateway killed and restarted, a
// spool file torn and a spool disk that fills.
//
// The short forms run in make test; UHF_GATEWAY_LONG=1 (make test-long)
// runs the long ones (a 60 s outage, 20 broker kills).
// UHF_GATEWAY_ASAN_BIN names an AddressSanitizer build of the gateway for
// the broker-kill case.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "gateway_fixture.h"

namespace gwtest {
namespace {

using SysClock = std::chrono::system_clock;

bool Long() { return std::getenv("UHF_GATEWAY_LONG") != nullptr; }

struct Site {
  std::vector<std::unique_ptr<SimReader>> sims;
  std::vector<ReaderSpec> specs;
  // paced: at the serial line rate; else a report every intervalUs.
  Site(size_t n, bool paced, uint32_t intervalUs = 1000) {
    for (size_t i = 0; i < n; ++i) {
      sims.push_back(std::make_unique<SimReader>(intervalUs, 0, paced ? kLineBytesPerSecond : 0));
      specs.push_back({"r" + std::to_string(i + 1), sims.back()->port});
    }
  }
  std::vector<uint64_t> Sent() {
    std::vector<uint64_t> out;
    for (auto& s : sims) out.push_back(s->ReportsSent());
    return out;
  }
  void Silence() {
    for (auto& s : sims) s->Silence();
    std::this_thread::sleep_for(300ms);  // reports on the wire reach the gateway
  }
};

// The highest n such that seqs 1..n are all there.
uint64_t Contiguous(const std::map<uint64_t, SysClock::time_point>& seqs) {
  uint64_t n = 0;
  for (const auto& [seq, t] : seqs) {
    if (seq != n + 1) break;
    n = seq;
  }
  return n;
}

// The only run of a reader's events in the log (the test's gateway ran once).
const std::map<uint64_t, SysClock::time_point>& OnlyRun(const EventLog& log, const std::string& reader) {
  static const std::map<uint64_t, SysClock::time_point> kNone;
  auto it = log.events.find(reader);
  if (it == log.events.end() || it->second.empty()) return kNone;
  EXPECT_EQ(it->second.size(), 1u) << reader << ": events of more than one run";
  return it->second.begin()->second;
}

double RateIn(const std::map<uint64_t, SysClock::time_point>& seqs, SysClock::time_point from,
              SysClock::time_point to) {
  size_t n = 0;
  for (const auto& [seq, t] : seqs) n += t >= from && t < to ? 1 : 0;
  return static_cast<double>(n) / std::chrono::duration<double>(to - from).count();
}

std::string Config(const Site& site, uint16_t brokerPort, const std::string& spool = "",
                   const std::string& events = "mode = \"every-read\"") {
  std::string c = GatewayConfig("gw1", brokerPort, site.specs, "", events);
  if (!spool.empty()) c += "\n[spool]\n" + spool + "\n";
  return c;
}

// Waits until every reader's events 1..want[i] of its one run are there.
bool WaitDelivered(EventLog& log, const Site& site, const std::vector<uint64_t>& want,
                   std::chrono::milliseconds timeout) {
  return WaitFor(
      [&] {
        log.Update();
        for (size_t i = 0; i < want.size(); ++i) {
          auto it = log.events.find(site.specs[i].name);
          if (it == log.events.end() || it->second.empty()) return false;
          if (Contiguous(it->second.begin()->second) < want[i]) return false;
        }
        return true;
      },
      timeout);
}

// The bytes waiting in the TCP connections of a simulator's port, both
// ends: what the simulator's socket has not sent on, and what the
// gateway's has not read (/proc/net/tcp).  The most over its connections.
size_t SocketBacklog(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  size_t most = 0;
  while (std::getline(in, line)) {
    unsigned local = 0, remote = 0, state = 0;
    unsigned long tx = 0, rx = 0;
    if (std::sscanf(line.c_str(), " %*u: %*8x:%4x %*8x:%4x %2x %8lx:%8lx", &local, &remote, &state,
                    &tx, &rx) != 5 || state != 1)  // 1: established
      continue;
    if (local == port) most = std::max<size_t>(most, tx);   // the simulator's end
    if (remote == port) most = std::max<size_t>(most, rx);  // the gateway's end
  }
  return most;
}

// What is missing, per reader, against want: for failure messages.
std::string Shortfall(const EventLog& log, const Site& site, const std::vector<uint64_t>& want) {
  std::string out;
  for (size_t i = 0; i < want.size(); ++i) {
    auto it = log.events.find(site.specs[i].name);
    uint64_t have = 0, distinct = 0, runs = 0;
    if (it != log.events.end() && !it->second.empty()) {
      have = Contiguous(it->second.begin()->second);
      distinct = it->second.begin()->second.size();
      runs = it->second.size();
    }
    out += site.specs[i].name + ": 1.." + std::to_string(have) + " of " + std::to_string(want[i]) +
           " (" + std::to_string(distinct) + " distinct, " + std::to_string(runs) + " runs)\n";
  }
  return out;
}

// ---- The broker away ---------------------------------------------------------

// 20 readers at the line rate, the broker stopped: the readers are read
// on as fast as before, nothing backs up in their sockets, every event is
// delivered, and the backlog is gone within a fifth of the outage.  The
// gateway's counters agree with the consumer's count.
TEST(GatewayOutage, ReadersReadOnAndTheBacklogDrains) {
  const auto outage = Long() ? 60s : 8s;
  Broker broker(BrokerOptions{true, BrokerOptions::Save::kEverySecond});
  Subscriber sub(broker.port(), "sub-outage", {"test/site/+/reads"});
  Site site(20, true);
  TempDir dir;
  const uint16_t metricsPort = FreePort();
  auto gw = StartGateway(dir, Config(site, broker.port()),
                         {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  EventLog log(sub);
  ASSERT_TRUE(log.WaitForReaders(20, 20s)) << gw->Log();

  const auto t0 = SysClock::now();
  const auto sent0 = site.Sent();
  std::this_thread::sleep_for(4s);
  const auto t1 = SysClock::now();
  const auto sent1 = site.Sent();
  broker.Stop();
  // Through the outage, the most bytes that waited in any reader's socket.
  std::vector<size_t> backlog(site.sims.size(), 0);
  for (const auto end = Clock::now() + outage; Clock::now() < end;) {
    for (size_t i = 0; i < site.sims.size(); ++i)
      backlog[i] = std::max(backlog[i], SocketBacklog(site.sims[i]->port));
    std::this_thread::sleep_for(100ms);
  }
  const auto t2 = SysClock::now();
  const auto sent2 = site.Sent();
  const std::string during = Scrape(metricsPort);
  broker.Start();
  // The drain is timed from the gateway's reconnect (its backoff is capped
  // at reconnect_max_ms, a second here): every report the simulators sent
  // before the broker came back is then delivered.
  const auto started = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return Metric(Scrape(metricsPort), "uhf_gateway_broker_connected") == 1; },
                      5s));
  const auto back = Clock::now();
  std::printf("reconnected %.2f s after the broker's start\n",
              std::chrono::duration<double>(back - started).count());
  const bool drained = WaitDelivered(log, site, sent2, outage);
  const auto drainTime = Clock::now() - back;
  ASSERT_TRUE(drained) << Shortfall(log, site, sent2) << Scrape(metricsPort);
  // The drain runs at 5 times the site's rate at least: a backlog of the
  // outage alone is gone within a fifth of it.  (A backlog from before the
  // outage, on a loaded machine, is judged by the same rate.)
  const double backlogEvents = Metric(during, "uhf_gateway_spool_events");
  const double drainSeconds = std::chrono::duration<double>(drainTime).count();
  double siteRate = 0;
  for (size_t i = 0; i < site.sims.size(); ++i)
    siteRate += RateIn(OnlyRun(log, site.specs[i].name), t0 + 500ms, t1);
  std::printf("the backlog of %.0f events drained in %.2f s (a fifth of the outage: %.2f s): "
              "%.0f events/s, %.1f times the site's %.0f reads/s\n",
              backlogEvents, drainSeconds, std::chrono::duration<double>(outage).count() / 5,
              backlogEvents / drainSeconds, backlogEvents / drainSeconds / siteRate, siteRate);
  EXPECT_GE(backlogEvents / drainSeconds, 5 * siteRate) << "the drain is too slow";

  EXPECT_EQ(Metric(during, "uhf_gateway_broker_connected"), 0) << during;
  std::printf("the spool at the end of the outage: %.0f events in %.0f bytes, %.1f bytes/event\n",
              Metric(during, "uhf_gateway_spool_events"), Metric(during, "uhf_gateway_spool_bytes"),
              Metric(during, "uhf_gateway_spool_bytes") / Metric(during, "uhf_gateway_spool_events"));
  EXPECT_GT(Metric(during, "uhf_gateway_spool_events"), 1000) << during;
  EXPECT_GT(Metric(during, "uhf_gateway_spool_oldest_event_age_seconds"),
            std::chrono::duration<double>(outage).count() * 0.5)
      << during;

  const double seconds01 = std::chrono::duration<double>(t1 - t0).count();
  const double seconds12 = std::chrono::duration<double>(t2 - t1).count();
  for (size_t i = 0; i < site.sims.size(); ++i) {
    const std::string& name = site.specs[i].name;
    const auto& seqs = OnlyRun(log, name);
    // By event time, the outage's rate against the rate before it.
    const double before = RateIn(seqs, t0 + 500ms, t1);
    const double inside = RateIn(seqs, t1 + 500ms, t2);
    EXPECT_GT(before, 300) << name << " (line rate: about 419 reports/s)";
    EXPECT_GE(inside, 0.9 * before) << name << ": " << inside << " against " << before << " reads/s";
    // Nothing waited in the reader's socket: a few reports at most (a
    // report is about 25 bytes; a reader's UART holds a few hundred).
    EXPECT_LE(backlog[i], 512u) << name << ": bytes waited in the socket";
    const double sentBefore = static_cast<double>(sent1[i] - sent0[i]) / seconds01;
    const double sentInside = static_cast<double>(sent2[i] - sent1[i]) / seconds12;
    std::printf("%s: %.0f reads/s before, %.0f inside by event time; simulator %.0f and %.0f; "
                "socket backlog at most %zu bytes\n",
                name.c_str(), before, inside, sentBefore, sentInside, backlog[i]);
  }

  site.Silence();
  const auto sent = site.Sent();
  ASSERT_TRUE(WaitDelivered(log, site, sent, 20s)) << gw->Log();
  uint64_t total = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& seqs = OnlyRun(log, site.specs[i].name);
    EXPECT_EQ(seqs.size(), sent[i]) << site.specs[i].name << ": events against reports";
    EXPECT_EQ(seqs.rbegin()->first, sent[i]) << site.specs[i].name;
    total += sent[i];
  }
  EXPECT_EQ(log.invalid, 0u) << log.firstInvalid;

  // Every counter against the consumer's count.  Acknowledgements reach
  // the gateway after the consumer may have the message: wait for them.
  std::string m;
  WaitFor(
      [&] {
        m = Scrape(metricsPort);
        return Metric(m, "uhf_gateway_events_delivered_total") >= static_cast<double>(total);
      },
      5s);
  EXPECT_EQ(Metric(m, "uhf_gateway_events_delivered_total"), total) << m;
  EXPECT_EQ(Metric(m, "uhf_gateway_events_spooled_total"), total) << m;
  EXPECT_EQ(Metric(m, "uhf_gateway_events_queued_total"), total) << m;
  EXPECT_EQ(Metric(m, "uhf_gateway_events_lost_total{where=\"queue\"}"), 0) << m;
  EXPECT_EQ(Metric(m, "uhf_gateway_events_lost_total{where=\"spool\"}"), 0) << m;
  EXPECT_EQ(Metric(m, "uhf_gateway_spool_events"), 0) << m;
  EXPECT_EQ(Metric(m, "uhf_gateway_broker_connected"), 1) << m;
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string label = "{reader=\"" + site.specs[i].name + "\"}";
    EXPECT_EQ(Metric(m, "uhf_gateway_reads_total" + label), sent[i]) << label;
    EXPECT_EQ(Metric(m, "uhf_gateway_reader_events_total" + label), sent[i]) << label;
    EXPECT_EQ(Metric(m, "uhf_gateway_reader_events_lost_total" + label), 0) << label;
  }
  // Messages: each acknowledged once; more were sent only by resending.
  const double acked = Metric(m, "uhf_gateway_messages_acked_total");
  EXPECT_GE(Metric(m, "uhf_gateway_messages_sent_total"), acked) << m;
  EXPECT_GE(static_cast<double>(log.messages), acked) << m;
}

// The gateway SIGKILLed in the middle of the outage and started again:
// every event it had written is delivered; of the first run only a whole
// tail per reader may be missing (what was read but not yet written),
// never a gap.
TEST(GatewayOutage, GatewayKilledMidOutageLosesAtMostATail) {
  const auto outage = Long() ? 60s : 8s;
  Broker broker(BrokerOptions{true, BrokerOptions::Save::kEverySecond});
  Subscriber sub(broker.port(), "sub-kill", {"test/site/+/reads"});
  Site site(20, true);
  TempDir dir;
  const std::string config = Config(site, broker.port());
  auto gw = StartGateway(dir, config);
  EventLog log(sub);
  ASSERT_TRUE(log.WaitForReaders(20, 20s)) << gw->Log();
  const std::string firstRun = log.events.begin()->second.begin()->first;
  broker.Stop();
  std::this_thread::sleep_for(outage / 2);
  const auto killedAt = SysClock::now();
  gw->Signal(SIGKILL);
  ASSERT_EQ(gw->Wait(5s), 128 + SIGKILL);
  auto again = StartGateway(dir, config, {}, "gateway2.log");
  std::this_thread::sleep_for(outage / 2);
  broker.Start();
  site.Silence();
  const auto sent = site.Sent();

  // Both runs of every reader, each without a gap, up to the second run's
  // last event.
  auto complete = [&] {
    log.Update();
    for (const auto& spec : site.specs) {
      auto& runs = log.events[spec.name];
      if (runs.size() != 2) return false;
      for (auto& [run, seqs] : runs)
        if (Contiguous(seqs) != seqs.rbegin()->first) return false;
    }
    return true;
  };
  // The second run's last events come last: wait for the totals to settle.
  size_t last = 0;
  const bool settled = WaitFor(
      [&] {
        if (!complete()) return false;
        const size_t n = log.Distinct();
        const bool same = n == last;
        last = n;
        return same;
      },
      40s);
  ASSERT_TRUE(settled) << Shortfall(log, site, sent) << again->Log();
  for (const auto& spec : site.specs) {
    for (auto& [run, seqs] : log.events[spec.name]) {
      EXPECT_EQ(Contiguous(seqs), seqs.rbegin()->first) << spec.name << " run " << run << ": a gap";
      if (run != firstRun) continue;
      // What the first run had read but not yet written when it died: at
      // most a few ticks of the writer (25 ms each).
      const auto tail = killedAt - seqs.rbegin()->second;
      EXPECT_LT(tail, 300ms) << spec.name << ": the first run's events end "
                             << std::chrono::duration<double>(tail).count()
                             << " s before the kill";
    }
  }
  EXPECT_EQ(log.invalid, 0u) << log.firstInvalid;
  EXPECT_NE(again->Log().find("from before this start"), std::string::npos) << again->Log();
}

// A broker that lost everything (no persistence) answers the reconnect
// with "session present = 0": what was in flight is sent again from the
// spool all the same, and every reader's retained status is there again.
TEST(GatewayOutage, ABrokerWithoutItsSessionLosesNothingInFlight) {
  Broker broker(BrokerOptions{false, BrokerOptions::Save::kOnStop});
  Subscriber sub(broker.port(), "sub-fresh", {"test/site/+/reads"});
  Site site(5, true);
  TempDir dir;
  // The gateway tries again 4 s after the loss at the soonest, so that the
  // new subscriber below is subscribed before the gateway sends again.
  std::string config = Config(site, broker.port());
  config.replace(config.find("reconnect_min_ms = 200"), 22, "reconnect_min_ms = 4000");
  config.replace(config.find("reconnect_max_ms = 1000"), 23, "reconnect_max_ms = 8000");
  auto gw = StartGateway(dir, config);
  EventLog log(sub);
  ASSERT_TRUE(log.WaitForReaders(5, 20s)) << gw->Log();
  std::this_thread::sleep_for(1s);
  // Down for 2 s.  The broker comes back with no session at all: a new
  // subscriber takes what the gateway sends from then on, the first one
  // had what came before.
  broker.Stop();
  std::this_thread::sleep_for(2s);
  broker.Start();
  Subscriber fresh(broker.port(), "sub-after", {"test/site/+/reads"});
  EventLog after(fresh);
  std::this_thread::sleep_for(5s);
  site.Silence();
  const auto sent = site.Sent();
  // Every seq, 1 to the last, in one of the two.
  auto merged = [&] {
    log.Update();
    after.Update();
    std::map<std::string, std::map<uint64_t, SysClock::time_point>> all;
    for (const EventLog* l : {&log, &after})
      for (const auto& [reader, runs] : l->events)
        for (const auto& [run, seqs] : runs) all[reader].insert(seqs.begin(), seqs.end());
    return all;
  };
  const bool whole = WaitFor(
      [&] {
        auto all = merged();
        for (size_t i = 0; i < sent.size(); ++i)
          if (Contiguous(all[site.specs[i].name]) < sent[i]) return false;
        return true;
      },
      20s);
  auto all = merged();
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& seqs = all[site.specs[i].name];
    EXPECT_EQ(Contiguous(seqs), sent[i]) << site.specs[i].name << ": " << seqs.size() << " distinct";
  }
  ASSERT_TRUE(whole) << gw->Log();
  EXPECT_NE(gw->Log().find("session present no"), std::string::npos) << gw->Log();
  // The retained statuses were sent again on the new connection.
  Subscriber late(broker.port(), "sub-late", {"test/site/+/status", "test/site/gateway/+/status"});
  EXPECT_TRUE(WaitFor(
      [&] {
        for (const auto& s : site.specs)
          if (late.On("test/site/" + s.name + "/status").empty()) return false;
        return !late.On("test/site/gateway/gw1/status").empty();
      },
      5s));
}

// The broker SIGKILLed in the middle of a burst, again and again, against
// an AddressSanitizer build of the gateway when one is given: delivery
// resumes every time, every payload is a JSON array of events, the
// duplicates stay within the in-flight window, no sanitizer report.
TEST(GatewayOutage, BrokerKilledMidBurstAgainAndAgain) {
  const int kills = Long() ? 20 : 3;
  const char* asan = std::getenv("UHF_GATEWAY_ASAN_BIN");
  if (asan == nullptr)
    std::printf("UHF_GATEWAY_ASAN_BIN is not set: this build's gateway is used\n");
  // Saving every second: a kill loses what the broker acknowledged since
  // its last save (saving on every change holds mosquitto to about 140
  // messages/s here, below the burst).  The gateway's side is judged by
  // its own books: everything acknowledged, nothing lost.
  Broker broker(BrokerOptions{true, BrokerOptions::Save::kEverySecond});
  Subscriber sub(broker.port(), "sub-burst", {"test/site/+/reads"});
  // Unpaced: 8 readers at 1,000 reports/s each.
  Site site(8, false, 1000);
  TempDir dir;
  const uint16_t metricsPort = FreePort();
  auto gw = StartGateway(dir, Config(site, broker.port()),
                         {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)}, "gateway.log",
                         asan != nullptr ? asan : "");
  EventLog log(sub);
  ASSERT_TRUE(log.WaitForReaders(site.specs.size(), 20s)) << gw->Log();
  for (int k = 0; k < kills; ++k) {
    std::this_thread::sleep_for(1200ms);
    broker.Kill();
    std::this_thread::sleep_for(300ms);
    broker.Start();
    log.Update();
    const size_t before = log.Distinct();
    EXPECT_TRUE(WaitFor(
        [&] {
          log.Update();
          return log.Distinct() > before + 1000;
        },
        15s))
        << "delivery did not resume after kill " << k + 1 << "\n"
        << gw->Log();
  }
  site.Silence();
  const auto sent = site.Sent();
  // The gateway's spool empties: the broker acknowledged every event.
  const bool emptied = WaitFor(
      [&] { return Metric(Scrape(metricsPort), "uhf_gateway_spool_events") == 0; }, 60s);
  WaitDelivered(log, site, sent, 10s);
  log.Update();
  const std::string m = Scrape(metricsPort);
  EXPECT_TRUE(emptied) << m;
  uint64_t total = 0;
  for (uint64_t n : sent) total += n;
  EXPECT_EQ(Metric(m, "uhf_gateway_events_delivered_total"), total) << m;
  EXPECT_EQ(log.invalid, 0u) << log.firstInvalid;
  uint64_t missing = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& seqs = OnlyRun(log, site.specs[i].name);
    missing += sent[i] - std::min<uint64_t>(sent[i], seqs.size());
  }
  // What the broker lost itself (acknowledged, killed before its save):
  // told, not judged.
  std::printf("%d broker kills: %llu of %llu events missing at the consumer\n", kills,
              static_cast<unsigned long long>(missing), static_cast<unsigned long long>(total));
  // At most the window (max_inflight messages) again per kill.
  const double resent = Metric(m, "uhf_gateway_messages_resent_total");
  EXPECT_LE(resent, 100.0 * kills) << m;
  EXPECT_EQ(Metric(m, "uhf_gateway_events_lost_total{where=\"queue\"}"), 0) << m;
  EXPECT_EQ(Metric(m, "uhf_gateway_events_lost_total{where=\"spool\"}"), 0) << m;
  std::printf("%d kills: %.0f messages resent by the gateway; the consumer had %llu copies of %zu "
              "events (the broker's own redeliveries included)\n",
              kills, resent, static_cast<unsigned long long>(log.copies), log.Distinct());
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Log();
  const std::string text = gw->Log();
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(text.find(report), std::string::npos) << text;
}

// ---- The spool's files and disk ----------------------------------------------

std::string LastSegment(const std::string& spoolDir) {
  std::string last;
  for (const auto& e : std::filesystem::directory_iterator(spoolDir)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".seg") == 0 && name > last) last = name;
  }
  return last.empty() ? last : spoolDir + "/" + last;
}

// The last record torn by a cut of the segment file: the next start cuts
// it off, says so, and delivers everything before it.
TEST(GatewaySpoolFiles, ATornLastRecordIsCutAndTheRestDelivered) {
  Broker broker(BrokerOptions{true, BrokerOptions::Save::kEverySecond});
  Subscriber sub(broker.port(), "sub-torn", {"test/site/+/reads"});
  broker.Stop();
  Site site(2, true);
  TempDir dir;
  const std::string config = Config(site, broker.port());
  auto gw = StartGateway(dir, config);
  std::this_thread::sleep_for(3s);
  site.Silence();
  std::this_thread::sleep_for(300ms);
  const auto sent = site.Sent();
  gw->Signal(SIGKILL);
  ASSERT_EQ(gw->Wait(5s), 128 + SIGKILL);
  const std::string segment = LastSegment(dir.File("uhf-gateway-gw1.spool"));
  ASSERT_FALSE(segment.empty()) << gw->Log();
  const auto size = std::filesystem::file_size(segment);
  std::filesystem::resize_file(segment, size - 3);

  broker.Start();
  auto again = StartGateway(dir, config, {}, "gateway2.log");
  EventLog log(sub);
  WaitFor(
      [&] {
        log.Update();
        uint64_t n = 0;
        for (const auto& s : site.specs) n += OnlyRun(log, s.name).size();
        return n + 40 >= sent[0] + sent[1] && log.events.size() == 2;
      },
      20s);
  std::this_thread::sleep_for(1s);
  log.Update();
  const std::string text = again->Log();
  EXPECT_NE(text.find(std::filesystem::path(segment).filename().string()), std::string::npos) << text;
  EXPECT_NE(text.find(" bytes"), std::string::npos) << text;
  EXPECT_NE(text.find(": cut "), std::string::npos) << text;
  uint64_t missing = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    const auto& seqs = OnlyRun(log, site.specs[i].name);
    ASSERT_FALSE(seqs.empty()) << text;
    EXPECT_EQ(Contiguous(seqs), seqs.rbegin()->first) << site.specs[i].name << ": a gap";
    missing += sent[i] - seqs.size();
  }
  // One record of one reader: a writer's tick of events.
  EXPECT_GT(missing, 0u);
  EXPECT_LE(missing, 40u);
}

// An unusable spool directory stops the start with a message that names
// it and the reason.
TEST(GatewaySpoolFiles, AnUnusableDirectoryFailsTheStartClearly) {
  TempDir dir;
  dir.Write("a-file", "not a directory\n");
  struct Case {
    const char* name;
    std::string spoolDir;
  };
  const std::vector<Case> cases = {
      {"a regular file", dir.File("a-file")},
      {"below a regular file", dir.File("a-file") + "/spool"},
      {"in /proc", "/proc/uhf-gateway-spool"},
  };
  Site site(1, false, 5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gw = StartGateway(dir, Config(site, FreePort(), "dir = \"" + c.spoolDir + "\""), {},
                           std::string("gateway-") + std::to_string(&c - cases.data()) + ".log");
    const int code = gw->Wait(10s);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "still running";
    const std::string text = gw->Log();
    EXPECT_NE(text.find(c.spoolDir), std::string::npos) << text;
    EXPECT_NE(text.find(" error "), std::string::npos) << text;
  }
}

// The spool on a small tmpfs that fills up: the loss is counted and logged
// with its seq ranges, the readers are read on, and once space is free the
// spool works again without a restart.
TEST(GatewaySpoolFiles, AFullDiskLosesCountedAndRecovers) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  const std::string mnt = dir.File("mnt");
  ::mkdir(mnt.c_str(), 0700);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};
  // Leave about 384 KiB.
  {
    std::string block(64 * 1024, 'x');
    std::FILE* f = std::fopen((mnt + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < 26; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  Broker broker(BrokerOptions{true, BrokerOptions::Save::kEverySecond});
  Subscriber sub(broker.port(), "sub-full", {"test/site/+/reads"});
  broker.Stop();
  Site site(6, false, 500);
  const uint16_t metricsPort = FreePort();
  auto gw = StartGateway(dir, Config(site, broker.port(), "dir = \"" + mnt + "/spool\""),
                         {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  std::string m;
  ASSERT_TRUE(WaitFor(
      [&] {
        m = Scrape(metricsPort);
        return Metric(m, "uhf_gateway_events_lost_total{where=\"spool\"}") > 0;
      },
      30s))
      << m << gw->Log();
  std::this_thread::sleep_for(1500ms);  // the once-a-second loss line
  const std::string text = gw->Log();
  EXPECT_NE(text.find("lost "), std::string::npos) << text;
  EXPECT_NE(text.find(" seq "), std::string::npos) << text;
  // The readers are read on.
  const double reads = Metric(m, "uhf_gateway_reads_total{reader=\"r1\"}");
  std::this_thread::sleep_for(1s);
  m = Scrape(metricsPort);
  EXPECT_GT(Metric(m, "uhf_gateway_reads_total{reader=\"r1\"}"), reads + 500) << m;

  // Space again: writes work again, losses stop.
  std::filesystem::remove(mnt + "/filler");
  ASSERT_TRUE(WaitFor(
      [&] {
        m = Scrape(metricsPort);
        return Metric(m, "uhf_gateway_spool_healthy") == 1;
      },
      10s))
      << m;
  std::this_thread::sleep_for(1500ms);
  const double lost = Metric(Scrape(metricsPort), "uhf_gateway_events_lost_total{where=\"spool\"}");
  std::this_thread::sleep_for(1s);
  const std::string later = Scrape(metricsPort);
  EXPECT_EQ(Metric(later, "uhf_gateway_events_lost_total{where=\"spool\"}"), lost) << later;
  EXPECT_EQ(Metric(later, "uhf_gateway_spool_healthy"), 1) << later;

  // Delivered and lost add up to every event, per reader.
  broker.Start();
  site.Silence();
  const auto sent = site.Sent();
  EventLog log(sub);
  WaitFor(
      [&] {
        m = Scrape(metricsPort);
        return Metric(m, "uhf_gateway_spool_events") == 0 &&
               Metric(m, "uhf_gateway_broker_connected") == 1;
      },
      30s);
  std::this_thread::sleep_for(1500ms);
  m = Scrape(metricsPort);
  log.Update();
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::string label = "{reader=\"" + site.specs[i].name + "\"}";
    const double lostHere = Metric(m, "uhf_gateway_reader_events_lost_total" + label);
    EXPECT_EQ(Metric(m, "uhf_gateway_reader_events_total" + label), sent[i]) << label;
    EXPECT_EQ(static_cast<double>(OnlyRun(log, site.specs[i].name).size()) + lostHere, sent[i])
        << label << ": delivered + lost against made";
  }
}

}  // namespace
}  // namespace gwtest
