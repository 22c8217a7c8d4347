// The gateway's benchmark: N simulated readers, each paced at the serial
// line rate, one uhf-gateway process, mosquitto on loopback, one
// subscriber.  Prints figures; asserts nothing.
//
//   uhf_gateway_bench [--readers N] [--seconds S] [--cpu CORE] [--persistence file|memory] [--persistence-dir DIR] [--batch-ms MS]
//
// --cpu pins the gateway to one core (taskset), for the question of how
// many readers one core sustains: the run has no backlog when the events
// received keep up with the reports sent.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "gateway_fixture.h"

using namespace gwtest;

namespace {

// utime + stime of a process, in seconds.
double CpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  size_t readers = 200;
  int seconds = 10;
  int cpu = -1;
  std::string persistence = "file";
  std::string persistenceDir;  // default: the run's own directory
  int batchMs = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--persistence")) persistence = argv[i + 1];
    else if (!std::strcmp(argv[i], "--persistence-dir")) persistenceDir = argv[i + 1];
    else if (!std::strcmp(argv[i], "--batch-ms")) batchMs = std::stoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--readers")) readers = std::stoul(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::stoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--cpu")) cpu = std::stoi(argv[i + 1]);
  }
  // Enough descriptors for the readers, their servers and the broker.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);

  Broker broker;
  Subscriber sub(broker.port(), "bench-sub", {"bench/site/+/reads"});
  std::vector<std::unique_ptr<uhfsim::Simulator>> sims;
  std::vector<ReaderSpec> specs;
  for (size_t i = 0; i < readers; ++i) {
    uhfsim::Options options;
    options.bytesPerSecond = 10472;  // 115200 baud, 8N2
    auto sim = std::make_unique<uhfsim::Simulator>(options);
    sim->WithModel([](uhfsim::ReaderModel& m) {
      m.isoField.tags.resize(2);  // two tags with 12-byte UIIs: 25-byte reports
      m.isoField.reportIntervalUs = 500;
      m.isoField.reportsAfterStop = 0;
    });
    specs.push_back({"r" + std::to_string(i + 1), sim->ListenTcp(0)});
    sims.push_back(std::move(sim));
  }
  TempDir dir;
  std::string config = GatewayConfig("bench", broker.port(), specs,
                                     "max_buffered = 65000\npersistence = \"" + persistence + "\"\n", "mode = \"every-read\"\nbatch_ms = " + std::to_string(batchMs) + "\nbatch_max = 1000",
                                     persistenceDir.empty() ? "" : "persistence_dir = \"" + persistenceDir + "\"\n");
  size_t at;
  while ((at = config.find("test/site")) != std::string::npos) config.replace(at, 9, "bench/site");
  dir.Write("gateway.toml", config);
  std::vector<std::string> argvGw;
  if (cpu >= 0) argvGw = {"taskset", "-c", std::to_string(cpu)};
  argvGw.push_back(UHF_GATEWAY_BIN);
  argvGw.push_back("--log-level");
  argvGw.push_back("warn");
  argvGw.push_back(dir.File("gateway.toml"));
  Process gw(argvGw, dir.File("gateway.log"));

  auto reportsSent = [&] {
    uint64_t n = 0;
    for (auto& s : sims) n += s->WithModel([](uhfsim::ReaderModel& m) { return m.isoField.reportsTotal; });
    return n;
  };
  // Warm-up: every reader connected and reading.
  WaitFor([&] { return sub.TopicCount() == readers; }, 60s);
  std::this_thread::sleep_for(2s);

  const size_t msgs0 = sub.Count();
  const uint64_t sent0 = reportsSent();
  const double cpu0 = CpuSeconds(gw.pid());
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu1 = CpuSeconds(gw.pid());
  const uint64_t sent1 = reportsSent();
  const std::vector<Message> messages = sub.Messages();
  const size_t msgs1 = messages.size();

  std::vector<double> latencyMs;
  for (size_t i = msgs0; i < msgs1; ++i) {
    const auto& m = messages[i];
    const nlohmann::json j = m.Json();
    auto one = [&](const nlohmann::json& e) {
      const auto t = ParseTime(e.at("time").get<std::string>());
      latencyMs.push_back(std::chrono::duration<double, std::milli>(m.receivedWall - t).count());
    };
    if (j.is_array()) {
      for (const auto& e : j) one(e);
    } else {
      one(j);
    }
  }
  const double delivered = static_cast<double>(latencyMs.size());
  const double offered = static_cast<double>(sent1 - sent0);
  std::printf("gateway benchmark: %zu readers, %.1f s, %s persistence, batch_ms %d%s\n", readers,
              elapsed, persistence.c_str(), batchMs,
              cpu >= 0 ? (", gateway pinned to cpu " + std::to_string(cpu)).c_str() : "");
  std::printf("  reports sent by the simulators  %10.0f /s (%.0f per reader)\n", offered / elapsed,
              offered / elapsed / static_cast<double>(readers));
  std::printf("  events received by a subscriber %10.0f /s (%.1f%% of the reports)\n", delivered / elapsed,
              offered > 0 ? 100.0 * delivered / offered : 0.0);
  std::printf("  gateway CPU                     %10.1f %% of one core\n", 100.0 * (cpu1 - cpu0) / elapsed);
  std::printf("  gateway CPU per delivered event %10.2f us\n",
              delivered > 0 ? 1e6 * (cpu1 - cpu0) / delivered : 0.0);
  std::printf("  latency, read taken by the library to subscriber: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              Percentile(latencyMs, 0.5), Percentile(latencyMs, 0.99), Percentile(latencyMs, 1.0));
  std::printf("  (add about 2.4 ms of line time for a 25-byte report at 10472 bytes/s)\n");
  std::printf("  MQTT messages received           %10.0f /s\n", static_cast<double>(msgs1 - msgs0) / elapsed);
  const double perEventCpu = delivered > 0 ? (cpu1 - cpu0) / delivered : 0;
  if (perEventCpu > 0)
    std::printf("  readers one core would carry at %.0f reads/s each: about %.0f\n",
                offered / elapsed / static_cast<double>(readers),
                1.0 / (perEventCpu * offered / elapsed / static_cast<double>(readers)));
  gw.Signal(SIGTERM);
  gw.Wait(15s);
  for (auto& s : sims) s->Stop();
  return 0;
}
