// What the gateway says about its readers and its addresses holds: a
// reader that stops reporting leaves "reading" within the silence bound, a
// failure's error is cleared by the next read and kept as last_error, and
// a second gateway on an address in use fails its start.
#include <signal.h>

#include <thread>

#include "gateway_fixture.h"

namespace gwtest {
namespace {

// The latest retained status of each reader, by name.
std::map<std::string, nlohmann::json> LatestStatus(Subscriber& sub) {
  std::map<std::string, nlohmann::json> out;
  for (const Message& m : sub.Messages()) {
    const size_t slash = m.topic.rfind('/');
    if (slash == std::string::npos || m.topic.substr(slash) != "/status") continue;
    const nlohmann::json j = m.Json();
    if (j.contains("reader")) out[j.at("reader").get<std::string>()] = j;
  }
  return out;
}

// A killed simulator (its link closed) and a silent one (alive, no tag
// answering) both leave "reading" within the silence bound plus a second,
// among 20 readers; the other 18 stay reading.
TEST(GatewayTruth, AReaderThatStopsReportingLeavesReadingWithinTheSilenceBound) {
  Broker broker;
  std::vector<std::unique_ptr<SimReader>> sims;
  std::vector<ReaderSpec> specs;
  for (int i = 0; i < 20; ++i) {
    sims.push_back(std::make_unique<SimReader>(5000));
    specs.push_back({"r" + std::to_string(i + 1), sims.back()->port});
  }
  Subscriber sub(broker.port(), "truth-sub", {"test/site/+/status"});
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), specs));
  ASSERT_TRUE(WaitFor(
      [&] {
        auto s = LatestStatus(sub);
        if (s.size() < 20) return false;
        for (auto& [name, j] : s)
          if (j.at("state") != "reading") return false;
        return true;
      },
      30s))
      << gw->Log();
  std::this_thread::sleep_for(1s);
  const auto t0 = Clock::now();
  sims[0].reset();       // r1: the reader is gone
  sims[1]->Silence();    // r2: connected, nothing reported
  auto left = [&](const std::string& name) {
    auto s = LatestStatus(sub);
    return s.count(name) && s[name].at("state") != "reading";
  };
  std::map<std::string, double> took;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const char* r : {"r1", "r2"})
          if (!took.count(r) && left(r)) took[r] = std::chrono::duration<double>(Clock::now() - t0).count();
        return took.size() == 2;
      },
      3s + 2s))
      << gw->Log();
  // The silence bound is 2 s.
  EXPECT_LE(took["r1"], 3.0) << "the killed reader";
  EXPECT_LE(took["r2"], 3.0) << "the silent reader";
  auto s = LatestStatus(sub);
  EXPECT_NE(s["r1"].at("state"), "reading");
  EXPECT_EQ(s["r2"].at("state"), "silent");
  for (int i = 3; i <= 20; ++i) EXPECT_EQ(s["r" + std::to_string(i)].at("state"), "reading") << i;
}

// A failure sets error; the reader reading again clears it and keeps it
// as last_error with its time.
TEST(GatewayTruth, TheErrorIsClearedWhenTheReaderReadsAgainAndKeptAsLastError) {
  Broker broker;
  auto sim = std::make_unique<SimReader>(5000);
  const uint16_t port = sim->port;
  Subscriber sub(broker.port(), "truth-sub2", {"test/site/+/status"});
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"dock", port}}));
  auto status = [&] {
    auto s = LatestStatus(sub);
    return s.count("dock") ? s["dock"] : nlohmann::json::object();
  };
  ASSERT_TRUE(WaitFor([&] { return status().value("state", "") == "reading"; }, 20s)) << gw->Log();
  EXPECT_TRUE(status().at("error").is_null());
  EXPECT_TRUE(status().at("last_error").is_null());
  sim.reset();
  ASSERT_TRUE(WaitFor([&] { return status().value("state", "") == "backing-off"; }, 5s)) << gw->Log();
  const nlohmann::json failed = status();
  ASSERT_TRUE(failed.at("error").is_string());
  EXPECT_FALSE(failed.value("error_text", "").empty());
  sim = std::make_unique<SimReader>(5000, port);
  ASSERT_TRUE(WaitFor(
      [&] {
        const auto j = status();
        return j.value("state", "") == "reading" && j.at("error").is_null();
      },
      20s))
      << gw->Log();
  const nlohmann::json back = status();
  EXPECT_FALSE(back.contains("error_text"));
  EXPECT_EQ(back.at("last_error"), failed.at("error"));
  EXPECT_EQ(back.at("last_error_text"), failed.at("error_text"));
  EXPECT_FALSE(back.value("last_error_time", "").empty());
}

// A second gateway on the console's or the metrics' address exits
// non-zero and says the address is in use; the first keeps serving.
TEST(GatewayTruth, ASecondGatewayOnAnAddressInUseFailsItsStart) {
  Broker broker;
  SimReader sim(5000);
  for (const char* flag : {"--http", "--metrics"}) {
    TempDir dir1, dir2;
    const uint16_t port = FreePort();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    auto first = StartGateway(dir1, GatewayConfig("gw1", broker.port(), {{"dock", sim.port}}), {flag, address});
    ASSERT_TRUE(WaitFor([&] { return first->Log().find("serving on") != std::string::npos; }, 10s))
        << first->Log();
    auto second = StartGateway(dir2, GatewayConfig("gw2", broker.port(), {{"dock", sim.port}}), {flag, address});
    EXPECT_NE(second->Wait(10s), 0) << flag << ": " << second->Log();
    EXPECT_NE(second->Log().find("in use"), std::string::npos) << second->Log();
    EXPECT_TRUE(first->Running()) << flag;
  }
}

// A broker restarted without a store has forgotten every retained
// message: each reader's status (and the gateway's) is there again within
// 2 s of the reconnect, for a subscriber that comes afterwards.
TEST(GatewayTruth, RetainedStatusIsThereAgainAfterABrokerThatForgotIt) {
  Broker broker(BrokerOptions{false, BrokerOptions::Save::kOnStop});
  std::vector<std::unique_ptr<SimReader>> sims;
  std::vector<ReaderSpec> specs;
  for (int i = 0; i < 5; ++i) {
    sims.push_back(std::make_unique<SimReader>(5000));
    specs.push_back({"r" + std::to_string(i + 1), sims.back()->port});
  }
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), specs), {"--log-level", "debug"});
  {
    Subscriber first(broker.port(), "truth-ret1", {"test/site/+/status"});
    ASSERT_TRUE(WaitFor([&] { return LatestStatus(first).size() == 5; }, 20s)) << gw->Log();
  }
  broker.Kill();
  broker.Start();
  // The gateway reconnects within its backoff (at most 1 s in the fixture).
  auto connects = [&] {
    const std::string log = gw->Log();
    size_t n = 0;
    for (size_t at = log.find("mqtt: connected to"); at != std::string::npos; at = log.find("mqtt: connected to", at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return connects() >= 2; }, 10s)) << gw->Log();
  const auto back = Clock::now();
  Subscriber later(broker.port(), "truth-ret2", {"test/site/+/status", "test/site/gateway/+/status"});
  ASSERT_TRUE(WaitFor(
      [&] {
        size_t retained = 0;
        for (const Message& m : later.Messages()) retained += m.retained ? 1 : 0;
        return LatestStatus(later).size() == 5 && retained >= 6;
      },
      10s))
      << gw->Log() << [&] {
           std::string out;
           for (const Message& m : later.Messages()) out += m.topic + (m.retained ? " (retained) " : " ") + m.payload + "\n";
           return out;
         }();
  EXPECT_LT(Clock::now() - back, 2500ms) << "the statuses came back too late";
  for (auto& [name, j] : LatestStatus(later)) EXPECT_EQ(j.at("state"), "reading") << name;
}

// Two gateways with one client id take the session from each other: each
// says so in its log, and the gateway status counts it.
TEST(GatewayTruth, ASessionTakenOverIsSaidAsSuch) {
  Broker broker;
  SimReader sim(5000);
  Subscriber sub(broker.port(), "truth-takeover", {"test/site/gateway/+/status"});
  TempDir dir1, dir2;
  const std::string extra = "client_id = \"shared-id\"\n";
  auto first = StartGateway(dir1, GatewayConfig("gw1", broker.port(), {{"a", sim.port}}, extra));
  ASSERT_TRUE(WaitFor([&] { return first->Log().find("mqtt: connected to") != std::string::npos; }, 10s))
      << first->Log();
  auto second = StartGateway(dir2, GatewayConfig("gw2", broker.port(), {{"a", sim.port}}, extra));
  ASSERT_TRUE(WaitFor([&] { return first->Log().find("session taken over") != std::string::npos; }, 10s))
      << first->Log();
  EXPECT_NE(first->Log().find("shared-id"), std::string::npos);
  // Once it has the session again, its status says how often it lost it.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const Message& m : sub.Messages()) {
          const nlohmann::json j = m.Json();
          if (j.value("gateway", "") == "gw1" && j.value("session_takeovers", 0) > 0) return true;
        }
        return false;
      },
      15s))
      << first->Log();
}

// Aggregated mode: the tags of a reader that fails depart as
// "reader-down", those still in the field when the gateway stops as
// "gateway-stopped"; neither waits for absent_after.
TEST(GatewayTruth, DeparturesSayWhetherTheTagLeftOrItsReaderOrTheGatewayWentAway) {
  Broker broker;
  auto failing = std::make_unique<SimReader>(5000);
  SimReader staying(5000);
  for (SimReader* r : {failing.get(), &staying}) {
    r->sim->WithModel([](uhfsim::ReaderModel& m) { m.isoField.tags.resize(3); });
  }
  Subscriber sub(broker.port(), "truth-agg", {"test/site/+/reads"});
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"a", failing->port}, {"b", staying.port}}, "",
                                            "mode = \"aggregated\"\nabsent_after_ms = 20000"));
  auto events = [&](const std::string& reader, const std::string& kind) {
    std::vector<nlohmann::json> out;
    const auto all = ReadsByReader(sub.Messages());
    auto it = all.find(reader);
    if (it == all.end()) return out;
    for (const auto& e : it->second)
      if (e.at("event") == kind) out.push_back(e);
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return events("a", "arrive").size() == 3 && events("b", "arrive").size() == 3; }, 15s))
      << gw->Log();
  const auto killed = Clock::now();
  failing.reset();
  ASSERT_TRUE(WaitFor([&] { return events("a", "depart").size() == 3; }, 5s)) << gw->Log();
  EXPECT_LT(Clock::now() - killed, 3s) << "long before absent_after";
  for (const auto& e : events("a", "depart")) EXPECT_EQ(e.at("reason"), "reader-down") << e.dump();
  EXPECT_TRUE(events("b", "depart").empty());
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(15s), 0) << gw->Log();
  ASSERT_TRUE(WaitFor([&] { return events("b", "depart").size() == 3; }, 5s)) << gw->Log();
  for (const auto& e : events("b", "depart")) EXPECT_EQ(e.at("reason"), "gateway-stopped") << e.dump();
  EXPECT_EQ(events("a", "depart").size(), 3u) << "a failed reader's tags depart once";
}

}  // namespace
}  // namespace gwtest
