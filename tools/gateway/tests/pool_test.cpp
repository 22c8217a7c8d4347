// The gateway's readers on its loops, against real parts: many simulated
// readers over loopback TCP in this process, the uhf-gateway binary, a
// real mosquitto.  The gateway's threads are counted in /proc.
#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "gateway_fixture.h"

namespace gwtest {
namespace {

// The threads of a process now.
size_t Threads(int pid) {
  size_t n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

struct Site {
  explicit Site(size_t readers, uint32_t intervalUs) {
    for (size_t i = 0; i < readers; ++i) {
      sims.push_back(std::make_unique<SimReader>(intervalUs));
      specs.push_back({"r" + std::to_string(i + 1), sims.back()->port});
    }
  }
  std::vector<std::unique_ptr<SimReader>> sims;
  std::vector<ReaderSpec> specs;
};

// The distinct seqs of one reader's events (every run), 1..n checked
// without a gap; n.
uint64_t Distinct(const EventLog& log, const std::string& reader) {
  auto it = log.events.find(reader);
  if (it == log.events.end()) return 0;
  uint64_t n = 0;
  for (const auto& [run, seqs] : it->second) {
    if (seqs.empty()) continue;
    EXPECT_EQ(seqs.rbegin()->first, seqs.size()) << reader << " run " << run << ": a gap";
    n += seqs.size();
  }
  return n;
}

// Waits until the subscriber has every report each simulator sent (the
// simulators silenced first, so that the counts are final), then checks.
void ExpectEveryReport(EventLog& log, Site& site, std::chrono::milliseconds timeout,
                       const std::set<std::string>& skip = {}) {
  for (auto& s : site.sims) s->Silence();
  std::this_thread::sleep_for(300ms);
  std::vector<uint64_t> sent;
  for (auto& s : site.sims) sent.push_back(s->ReportsSent());
  auto count = [&](const std::string& reader) -> uint64_t {
    auto it = log.events.find(reader);
    if (it == log.events.end()) return 0;
    uint64_t n = 0;
    for (const auto& [run, seqs] : it->second) n += seqs.size();
    return n;
  };
  WaitFor(
      [&] {
        log.Update();
        for (size_t i = 0; i < site.sims.size(); ++i)
          if (!skip.count(site.specs[i].name) && count(site.specs[i].name) < sent[i]) return false;
        return true;
      },
      timeout);
  EXPECT_EQ(log.invalid, 0u) << log.firstInvalid;
  for (size_t i = 0; i < site.sims.size(); ++i) {
    const std::string& name = site.specs[i].name;
    if (skip.count(name)) continue;
    EXPECT_GT(sent[i], 0u) << name;
    EXPECT_EQ(Distinct(log, name), sent[i]) << name << ": events against reports sent";
  }
}

TEST(GatewayPool, TwoHundredReadersOnAFewThreads) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-pool", {"test/site/+/reads"});
  EventLog log(sub);
  // 50 reports a second each: 10,000 a second in all.
  Site site(200, 20000);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), site.specs));
  ASSERT_TRUE(WaitFor([&] { return sub.TopicCount() == 200; }, 30s))
      << sub.TopicCount() << " readers delivered\n"
      << gw->Log();
  // The same gateway with one reader has this many threads; 200 readers
  // add their loops (4) and no more openers than it may have (4).
  std::this_thread::sleep_for(1s);
  const size_t threads = Threads(gw->pid());
  std::printf("gateway threads with 200 readers: %zu\n", threads);
  EXPECT_LE(threads, 20u) << "the gateway's threads grow with its readers";
  // Measured across a while, not at one moment only.
  size_t most = threads;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    most = std::max(most, Threads(gw->pid()));
  }
  EXPECT_LE(most, 24u);
  ExpectEveryReport(log, site, 30s);
  if (::testing::Test::HasFailure()) std::fprintf(stderr, "%s", gw->Log().c_str());
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(10s), 0) << gw->Log();
}

// The ids of a process's threads now.
std::set<long> ThreadIds(int pid) {
  std::set<long> ids;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
    closedir(d);
  }
  return ids;
}

size_t Count(uhfsim::Simulator& sim, uint16_t code) {
  size_t n = 0;
  for (const uhfsim::Command& c : sim.Received()) n += c.code == code;
  return n;
}

// Readers whose fields stay empty are probed every silence limit (2 s);
// the probes run on the loops, so no thread comes or goes meanwhile.
TEST(GatewayPool, IdleReadersAreProbedWithoutThreadsComingAndGoing) {
  constexpr uint16_t kInventory = 0x0001;
  constexpr uint16_t kGetTemperature = 0x0061;
  Broker broker;
  Site site(8, 20000);
  for (auto& s : site.sims) s->Silence();
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), site.specs));
  ASSERT_TRUE(WaitFor(
      [&] {
        for (auto& s : site.sims)
          if (Count(*s->sim, kInventory) == 0) return false;
        return true;
      },
      10s))
      << gw->Log();
  // Past the first probes: whatever the loops keep for them exists now.
  std::this_thread::sleep_for(2500ms);
  const std::set<long> before = ThreadIds(gw->pid());
  std::vector<size_t> probes;
  for (auto& s : site.sims) probes.push_back(Count(*s->sim, kGetTemperature));
  std::set<long> seen;
  for (const auto until = std::chrono::steady_clock::now() + 4500ms;
       std::chrono::steady_clock::now() < until;) {
    for (long id : ThreadIds(gw->pid())) seen.insert(id);
    std::this_thread::sleep_for(10ms);
  }
  std::vector<long> fresh;
  std::set_difference(seen.begin(), seen.end(), before.begin(), before.end(),
                      std::back_inserter(fresh));
  EXPECT_TRUE(fresh.empty()) << fresh.size() << " threads came and went while "
                             << site.sims.size() << " idle readers were probed";
  for (size_t i = 0; i < site.sims.size(); ++i) {
    EXPECT_GE(Count(*site.sims[i]->sim, kGetTemperature) - probes[i], 2u)
        << site.specs[i].name << " was not probed";
  }
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(10s), 0) << gw->Log();
}

TEST(GatewayPool, AReaderKilledAmongManyComesBackOthersGoOn) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-pool-kill", {"test/site/#"});
  EventLog log(sub);
  Site site(60, 10000);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), site.specs));
  ASSERT_TRUE(WaitFor([&] { return sub.TopicCount() >= 60; }, 30s)) << gw->Log();
  auto lastState = [&](const std::string& reader) {
    auto s = sub.On("test/site/" + reader + "/status");
    return s.empty() ? std::string() : s.back().Json().at("state").get<std::string>();
  };
  // r17 goes away: its link fails on the loop it shares with others.
  const size_t victim = 16;
  const uint16_t port = site.sims[victim]->port;
  // The topics counted above are statuses too: wait for its reads.
  ASSERT_TRUE(WaitFor([&] { return site.sims[victim]->ReportsSent() > 0; }, 10s)) << gw->Log();
  const uint64_t before = site.sims[victim]->ReportsSent();
  site.sims[victim].reset();
  ASSERT_TRUE(WaitFor([&] { return lastState("r17") == "backing-off"; }, 10s)) << gw->Log();
  const auto downWall = std::chrono::system_clock::now();
  std::this_thread::sleep_for(1500ms);
  const auto upWall = std::chrono::system_clock::now();
  site.sims[victim] = std::make_unique<SimReader>(10000, port);
  ASSERT_TRUE(WaitFor([&] { return lastState("r17") == "reading"; }, 5s)) << gw->Log();
  const auto back = sub.On("test/site/r17/status").back().Json();
  EXPECT_GE(back.at("reconnects").get<int>(), 1);
  std::this_thread::sleep_for(1s);
  // Every other reader read on while r17 was away (by the reads' time).
  log.Update();
  for (size_t i = 0; i < site.specs.size(); ++i) {
    if (i == victim) continue;
    size_t during = 0;
    for (const auto& [run, seqs] : log.events[site.specs[i].name])
      for (const auto& [seq, t] : seqs) during += (t >= downWall && t < upWall) ? 1 : 0;
    // 100 reports a second: about 150 in the 1.5 s.
    EXPECT_GT(during, 100u) << site.specs[i].name << " stalled while r17 was away";
  }
  // r17's seq goes on across the reconnect: its events from both of its
  // lives, without a gap, and all of the new simulator's reports.
  ExpectEveryReport(log, site, 20s, {"r17"});
  WaitFor(
      [&] {
        log.Update();
        return Distinct(log, "r17") >= before + site.sims[victim]->ReportsSent();
      },
      10s);
  EXPECT_GE(Distinct(log, "r17"), site.sims[victim]->ReportsSent());
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(10s), 0) << gw->Log();
  EXPECT_EQ(lastState("r1"), "stopped");
  EXPECT_EQ(lastState("r17"), "stopped");
}

// A reader changed on reload (a new link), and one removed and added
// again: each numbers its events on from where it stopped, so that no
// (run, reader, seq) comes twice.
TEST(GatewayPool, ReloadedReadersGoOnWithTheirSeq) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-pool-reload", {"test/site/+/reads"});
  EventLog log(sub);
  Site site(3, 10000);
  SimReader moved(10000);
  TempDir dir;
  auto config = [&](std::vector<ReaderSpec> specs) {
    return GatewayConfig("gw1", broker.port(), specs);
  };
  auto gw = StartGateway(dir, config(site.specs));
  ASSERT_TRUE(WaitFor([&] { return sub.TopicCount() == 3; }, 15s)) << gw->Log();
  std::this_thread::sleep_for(500ms);
  // r2 moves to another link; r3 goes.
  dir.Write("gateway.toml", config({site.specs[0], {"r2", moved.port}}));
  gw->Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return moved.sim->Connections() == 1; }, 10s)) << gw->Log();
  std::this_thread::sleep_for(500ms);
  // r3 comes back.
  dir.Write("gateway.toml", config({site.specs[0], {"r2", moved.port}, site.specs[2]}));
  gw->Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return site.sims[2]->sim->Connections() == 2; }, 10s)) << gw->Log();
  std::this_thread::sleep_for(500ms);
  moved.Silence();
  for (auto& s : site.sims) s->Silence();
  std::this_thread::sleep_for(300ms);
  const uint64_t r2 = site.sims[1]->ReportsSent() + moved.ReportsSent();
  const uint64_t r3 = site.sims[2]->ReportsSent();
  WaitFor(
      [&] {
        log.Update();
        uint64_t n2 = 0, n3 = 0;
        for (const auto& [run, seqs] : log.events["r2"]) n2 += seqs.size();
        for (const auto& [run, seqs] : log.events["r3"]) n3 += seqs.size();
        return n2 + 5 >= r2 && n3 + 5 >= r3;
      },
      15s);
  std::this_thread::sleep_for(500ms);  // the last of them
  log.Update();
  EXPECT_EQ(log.events["r2"].size(), 1u);  // one run
  // Each seq once, without a gap (Distinct), from both lives: had a life
  // numbered from 1 again, its events would fall on the first's seqs.
  // What a reader put on its link as its stop was asked is not read: a
  // few reports at each stop.
  const uint64_t d2 = Distinct(log, "r2"), d3 = Distinct(log, "r3");
  EXPECT_LE(d2, r2);
  EXPECT_GE(d2 + 5, r2) << "r2's events from both links";
  EXPECT_LE(d3, r3);
  EXPECT_GE(d3 + 5, r3) << "r3's events from both of its starts";
  EXPECT_GT(moved.ReportsSent(), 20u);
  EXPECT_GT(site.sims[1]->ReportsSent(), 20u);
  EXPECT_EQ(site.sims[0]->sim->Connections(), 1u);  // r1 untouched
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(10s), 0) << gw->Log();
}

// Readers that take the connection and never answer a byte (a machine
// whose reader process hangs, or one gone without a word before its
// silence is found), on both of the gateway's loops.  The good readers
// are opened at once all the same, and SIGTERM stops the gateway within
// its bound, exit 0, with every good reader's reads delivered: the stop
// each silent reader does not confirm is given up in bounded time, and
// the loops' stops run at once, not one after another.
TEST(GatewayPool, ReadersThatNeverAnswerHoldUpNeitherTheOthersNorTheStop) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-pool-silent", {"test/site/#"});
  EventLog log(sub);
  Site site(2, 10000);
  // r1 first, 65 silent ones, r2 last: readers past 64 go to a second
  // loop, so each loop has silent readers.
  std::vector<int> holes;
  std::vector<ReaderSpec> specs{site.specs[0]};
  for (int i = 0; i < 65; ++i) {
    uint16_t port = 0;
    holes.push_back(uhftest::ListenLoopback(&port, 8));  // the kernel accepts, no one answers
    specs.push_back({"b" + std::to_string(i + 1), port});
  }
  specs.push_back(site.specs[1]);
  TempDir dir;
  const auto start = Clock::now();
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), specs));
  auto reads = [&](const std::string& reader) {
    return !sub.On("test/site/" + reader + "/reads").empty();
  };
  ASSERT_TRUE(WaitFor([&] { return reads("r1") && reads("r2"); }, 20s)) << gw->Log();
  const auto firstReads =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  std::printf("good readers among 65 silent ones read after %lld ms\n",
              static_cast<long long>(firstReads.count()));
  EXPECT_LT(firstReads.count(), 2000) << "ms:"
                                      << "the silent readers' opens came first";
  // Before the silence check (2 s) has found them: each is asked to stop.
  std::this_thread::sleep_for(300ms);
  for (auto& s : site.sims) s->Silence();
  std::this_thread::sleep_for(200ms);
  const uint64_t sent1 = site.sims[0]->ReportsSent(), sent2 = site.sims[1]->ReportsSent();
  const auto term = Clock::now();
  gw->Signal(SIGTERM);
  const int code = gw->Wait(20s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - term);
  std::printf("SIGTERM with 65 silent readers: exit %d after %lld ms (bound 3000 ms)\n", code,
              static_cast<long long>(took.count()));
  EXPECT_EQ(code, 0) << gw->Log();
  EXPECT_LT(took.count(), 3500) << "ms: the stop went past the shutdown bound";
  WaitFor(
      [&] {
        log.Update();
        return Distinct(log, "r1") >= sent1 && Distinct(log, "r2") >= sent2;
      },
      5s);
  EXPECT_EQ(Distinct(log, "r1"), sent1);
  EXPECT_EQ(Distinct(log, "r2"), sent2);
  for (int fd : holes) close(fd);
}

// A listener whose accept queue is full and never taken from: the kernel
// drops each further SYN, as when the reader's machine is gone, so a
// connection to it waits out its whole timeout.
struct GoneHost {
  GoneHost() {
    fd = uhftest::ListenLoopback(&port, 0);
    // The backlog of 0 holds one connection; the ones after it hang.
    for (int i = 0; i < 2; ++i) queued.push_back(uhftest::ConnectLoopbackNonBlocking(port));
  }
  ~GoneHost() {
    for (int q : queued) close(q);
    close(fd);
  }
  int fd = -1;
  uint16_t port = 0;
  std::vector<int> queued;
};

// Readers whose machines are gone are tried again and again, each try a
// connection that waits out its timeout (3 s).  They do not keep a good
// reader that drops from coming back within its backoff.
TEST(GatewayPool, ReadersWhoseMachinesAreGoneDoNotHoldBackAReconnect) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-pool-gone", {"test/site/#"});
  Site site(1, 10000);
  std::vector<std::unique_ptr<GoneHost>> gone;
  std::vector<ReaderSpec> specs{site.specs[0]};
  for (int i = 0; i < 8; ++i) {
    gone.push_back(std::make_unique<GoneHost>());
    specs.push_back({"g" + std::to_string(i + 1), gone.back()->port});
  }
  // And one that takes the connection and never answers: its stop is
  // given up after about 2 s.
  uint16_t holePort = 0;
  const int hole = uhftest::ListenLoopback(&holePort, 8);
  specs.push_back({"b1", holePort});
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), specs));
  ASSERT_TRUE(WaitFor([&] { return site.sims[0]->ReportsSent() > 0; }, 20s)) << gw->Log();
  auto lastState = [&](const std::string& reader) {
    auto s = sub.On("test/site/" + reader + "/status");
    return s.empty() ? std::string() : s.back().Json().at("state").get<std::string>();
  };
  // Every gone reader has failed once; their tries again (each 3 s, every
  // 100 to 800 ms of backoff) are more than four openers can take.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const ReaderSpec& g : specs)
          if (g.name[0] == 'g' && sub.On("test/site/" + g.name + "/status").size() < 2)
            return false;
        return true;
      },
      15s))
      << gw->Log();
  const uint16_t port = site.sims[0]->port;
  site.sims[0].reset();
  ASSERT_TRUE(WaitFor([&] { return lastState("r1") == "backing-off"; }, 10s)) << gw->Log();
  site.sims[0] = std::make_unique<SimReader>(10000, port);
  const auto up = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return site.sims[0]->ReportsSent() > 0; }, 30s)) << gw->Log();
  const auto back = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - up);
  std::printf("r1 back among 8 gone readers after %lld ms (backoff 100 to 800 ms)\n",
              static_cast<long long>(back.count()));
  EXPECT_LT(back.count(), 1500) << "ms: r1's open waited behind the gone readers' tries";
  // The stop: the gone readers' connects in progress end within their
  // timeout while the silent reader's stop is given up, side by side.
  std::this_thread::sleep_for(1s);  // b1 asked anew, before its silence is found
  const auto term = Clock::now();
  gw->Signal(SIGTERM);
  const int code = gw->Wait(10s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - term);
  std::printf("SIGTERM amid gone readers' connects: exit %d after %lld ms (bound 3000 ms)\n", code,
              static_cast<long long>(took.count()));
  EXPECT_EQ(code, 0) << gw->Log();
  EXPECT_LT(took.count(), 3500) << "ms: the stop went past the shutdown bound";
  close(hole);
}

// The VmRSS of a process, in KiB; 0 when it is not there.
long RssKib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Hostile readers on the loop of a clean one: one that floods its link
// with frames it was not asked for, one that drops its connection in the
// middle of frames, one that stalls in them, one that reboots, one that
// sends noise and damaged frames.  The clean reader reads on at its rate,
// every reader's events are numbered without a gap or a repeat across its
// reconnects, and the gateway's memory stays flat.
TEST(GatewayPool, HostileReadersLeaveACleanOneOnTheirLoopAlone) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-pool-hostile", {"test/site/+/reads"});
  EventLog log(sub);
  Site site(6, 5000);
  struct Case {
    const char* what;
    uhfsim::FaultOptions faults;
  };
  std::vector<Case> cases(5);
  cases[0].what = "floods";
  cases[0].faults.floodRate = 0.02;
  cases[0].faults.floodMs = 400;
  cases[1].what = "drops";
  cases[1].faults.dropRate = 0.02;
  cases[2].what = "stalls";
  cases[2].faults.stallRate = 0.02;
  cases[2].faults.stallMs = 300;
  cases[3].what = "reboots";
  cases[3].faults.rebootRate = 0.03;
  cases[4].what = "damages";
  cases[4].faults.noiseRate = 0.05;
  cases[4].faults.crcRate = 0.05;
  for (size_t i = 0; i < cases.size(); ++i) {
    cases[i].faults.seed = 7 + i;
    site.sims[i + 1]->sim->SetFaults(cases[i].faults);
  }
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), site.specs));
  ASSERT_TRUE(WaitFor([&] { return site.sims[0]->ReportsSent() > 0; }, 10s)) << gw->Log();
  std::this_thread::sleep_for(1s);
  const long rssBefore = RssKib(gw->pid());
  const uint64_t cleanBefore = site.sims[0]->ReportsSent();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(2500ms);
  const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  const uint64_t clean = site.sims[0]->ReportsSent() - cleanBefore;
  const long rssAfter = RssKib(gw->pid());
  for (size_t i = 0; i < cases.size(); ++i) {
    const uhfsim::FaultCounts f = site.sims[i + 1]->sim->Faults();
    std::printf("%-8s frames %llu faults %llu, connections %zu\n", cases[i].what,
                static_cast<unsigned long long>(f.frames),
                static_cast<unsigned long long>(f.Total()), site.sims[i + 1]->sim->Connections());
    EXPECT_GT(f.Total(), 0u) << cases[i].what;
  }
  std::printf("clean reader: %.0f reports/s; gateway RSS %ld -> %ld KiB\n", clean / seconds,
              rssBefore, rssAfter);
  EXPECT_GT(clean / seconds, 150.0) << "the clean reader slowed down (200 a second alone)";
  EXPECT_LT(rssAfter, rssBefore + 32 * 1024) << "KiB: the gateway's memory grew";
  // The counts in the simulators are final once they are silent.
  for (auto& s : site.sims) s->Silence();
  std::this_thread::sleep_for(500ms);
  const uint64_t cleanSent = site.sims[0]->ReportsSent();
  WaitFor(
      [&] {
        log.Update();
        return Distinct(log, "r1") >= cleanSent;
      },
      10s);
  EXPECT_EQ(log.invalid, 0u) << log.firstInvalid;
  EXPECT_EQ(Distinct(log, "r1"), cleanSent) << "the clean reader's events against its reports";
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = site.specs[i + 1].name;
    const uint64_t n = Distinct(log, name);  // checks 1..n without a gap
    std::printf("%-8s %llu events of %llu reports\n", cases[i].what,
                static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(site.sims[i + 1]->ReportsSent()));
    EXPECT_GT(n, 0u) << cases[i].what;
  }
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(10s), 0) << gw->Log();
}

}  // namespace
}  // namespace gwtest
