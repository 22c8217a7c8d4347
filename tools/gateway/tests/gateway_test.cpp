// The gateway against real parts: mosquitto, simulated readers over
// loopback TCP, the uhf-gateway binary as a child process, MQTT 5
// subscribers.  The simulators' report counters are the ground truth.
#include <httplib.h>
#include <signal.h>

#include <set>
#include <thread>

#include "gateway_fixture.h"

namespace gwtest {
namespace {

std::vector<ReaderSpec> Specs(const std::vector<std::unique_ptr<SimReader>>& sims,
                              const std::string& prefix = "r") {
  std::vector<ReaderSpec> out;
  for (size_t i = 0; i < sims.size(); ++i) out.push_back({prefix + std::to_string(i + 1), sims[i]->port});
  return out;
}

std::vector<std::unique_ptr<SimReader>> MakeSims(size_t n, uint32_t intervalUs = 5000) {
  std::vector<std::unique_ptr<SimReader>> sims;
  for (size_t i = 0; i < n; ++i) sims.push_back(std::make_unique<SimReader>(intervalUs));
  return sims;
}

// Waits until the subscriber holds as many distinct events of each reader
// as its simulator sent (silenced first, so that the counts are final).
void ExpectAllDelivered(Subscriber& sub, std::vector<std::unique_ptr<SimReader>>& sims,
                        const std::vector<ReaderSpec>& specs, std::chrono::milliseconds timeout) {
  for (auto& s : sims) s->Silence();
  std::this_thread::sleep_for(300ms);  // reports on the wire reach the gateway
  auto distinct = [&](const std::string& reader) {
    std::set<std::pair<std::string, uint64_t>> keys;
    const auto byReader = ReadsByReader(sub.Messages());
    auto it = byReader.find(reader);
    if (it == byReader.end()) return size_t{0};
    for (const auto& e : it->second)
      keys.insert({e.at("run").get<std::string>(), e.at("seq").get<uint64_t>()});
    return keys.size();
  };
  WaitFor(
      [&] {
        for (size_t i = 0; i < sims.size(); ++i)
          if (distinct(specs[i].name) < sims[i]->ReportsSent()) return false;
        return true;
      },
      timeout);
  const auto byReader = ReadsByReader(sub.Messages());
  for (size_t i = 0; i < sims.size(); ++i) {
    const std::string& name = specs[i].name;
    const uint64_t sent = sims[i]->ReportsSent();
    EXPECT_GT(sent, 0u) << name;
    auto it = byReader.find(name);
    ASSERT_NE(it, byReader.end()) << name << ": no events";
    EXPECT_EQ(CheckSequence(name, it->second), sent) << name << ": events against reports sent";
  }
}

std::vector<std::string> States(Subscriber& sub, const std::string& reader) {
  std::vector<std::string> out;
  for (const Message& m : sub.On("test/site/" + reader + "/status"))
    out.push_back(m.Json().at("state").get<std::string>());
  return out;
}

// ---- Every read, many readers ----------------------------------------------

TEST(GatewayEveryRead, TwentyReadersMatchTheSimulatorsReports) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-every", {"test/site/#"});
  auto sims = MakeSims(20);
  const auto specs = Specs(sims);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), specs));
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).size() == 20; }, 15s)) << gw->Log();
  std::this_thread::sleep_for(2s);
  ExpectAllDelivered(sub, sims, specs, 15s);

  // The fields of an event, against what the simulated tags carry.
  std::set<std::string> uiis;
  sims[0]->sim->WithModel([&](uhfsim::ReaderModel& m) {
    for (auto& t : m.isoField.tags) {
      std::string hex;
      for (uint8_t b : t.Uii()) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02X", b);
        hex += buf;
      }
      uiis.insert(hex);
    }
  });
  const auto events = ReadsByReader(sub.Messages())["r1"];
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_EQ(e.at("gateway"), "gw1");
    EXPECT_EQ(e.at("reader"), "r1");
    EXPECT_EQ(uiis.count(e.at("uii").get<std::string>()), 1u) << e.dump();
    EXPECT_TRUE(e.at("pc").is_string());
    EXPECT_TRUE(e.at("rssi").is_number_integer());
    EXPECT_TRUE(e.at("antenna").is_number_integer());
    const std::string t = e.at("time").get<std::string>();
    EXPECT_EQ(t.size(), 24u) << t;  // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(t.back(), 'Z') << t;
  }
  // Reader and gateway status, retained.
  EXPECT_EQ(States(sub, "r1").back(), "reading");
  const auto online = sub.On("test/site/gateway/gw1/status");
  ASSERT_FALSE(online.empty());
  EXPECT_EQ(online.back().Json().at("state"), "online");

  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(6s), 0) << gw->Log();
  // A clean stop says offline itself (the will is not sent then).
  ASSERT_TRUE(WaitFor([&] {
    auto s = sub.On("test/site/gateway/gw1/status");
    return !s.empty() && s.back().Json().at("state") == "offline";
  }, 3s));
  EXPECT_EQ(States(sub, "r1").back(), "stopped");
}

// ---- The broker away ---------------------------------------------------------

TEST(GatewayBuffer, BrokerStoppedMidRunLosesNothingAndKeepsOrder) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-outage", {"test/site/+/reads"});
  auto sims = MakeSims(3);
  const auto specs = Specs(sims);
  TempDir dir;
  const uint16_t metricsPort = FreePort();
  // With batches: several events of a reader per message, still each once
  // and in order.
  auto gw = StartGateway(dir,
                         GatewayConfig("gw1", broker.port(), specs, "",
                                       "mode = \"every-read\"\nbatch_ms = 50\nbatch_max = 20"),
                         {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).size() == 3; }, 15s)) << gw->Log();
  broker.Stop();
  std::this_thread::sleep_for(4s);
  // The events of the outage are in the spool, and the metrics say so.
  httplib::Client http("127.0.0.1", metricsPort);
  const auto res = http.Get("/metrics");
  ASSERT_TRUE(res) << "no answer from --metrics";
  EXPECT_EQ(res->status, 200);
  const std::string metrics = res->body;
  EXPECT_NE(metrics.find("uhf_gateway_broker_connected 0"), std::string::npos) << metrics;
  EXPECT_GT(Metric(metrics, "uhf_gateway_spool_events"), 100) << metrics;
  EXPECT_NE(metrics.find("uhf_gateway_reads_per_second{reader=\"r1\"}"), std::string::npos);

  broker.Start();
  std::this_thread::sleep_for(1s);
  ExpectAllDelivered(sub, sims, specs, 20s);
  EXPECT_NE(gw->Log().find("connection to"), std::string::npos);
  size_t batches = 0;
  for (const Message& m : sub.Messages()) {
    const auto j = m.Json();
    ASSERT_TRUE(j.is_array()) << m.payload;
    EXPECT_LE(j.size(), 20u);
    batches += j.size() > 1 ? 1 : 0;
  }
  EXPECT_GT(batches, 0u);
}

TEST(GatewayBuffer, EventsBufferedBeforeSigkillAreDeliveredAfterRestart) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-kill", {"test/site/+/reads"});
  auto sims = MakeSims(2);
  const auto specs = Specs(sims);
  TempDir dir;
  const std::string config = GatewayConfig("gw1", broker.port(), specs);
  auto gw = StartGateway(dir, config);
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).size() == 2; }, 15s)) << gw->Log();
  const std::string firstRun = sub.Messages().front().Json().at(0).at("run");
  broker.Stop();
  std::this_thread::sleep_for(2s);
  // Everything the simulators sent has reached the gateway, which holds it
  // for the broker; then it dies without a chance to flush.
  for (auto& s : sims) s->Silence();
  std::this_thread::sleep_for(500ms);
  std::vector<uint64_t> sent;
  for (auto& s : sims) sent.push_back(s->ReportsSent());
  gw->Signal(SIGKILL);
  ASSERT_EQ(gw->Wait(5s), 128 + SIGKILL);

  broker.Start();
  auto again = StartGateway(dir, config, {}, "gateway2.log");
  WaitFor(
      [&] {
        auto by = ReadsByReader(sub.Messages(), firstRun);
        for (size_t i = 0; i < specs.size(); ++i) {
          std::set<uint64_t> seqs;
          for (auto& e : by[specs[i].name]) seqs.insert(e.at("seq").get<uint64_t>());
          if (seqs.size() < sent[i]) return false;
        }
        return true;
      },
      20s);
  const auto by = ReadsByReader(sub.Messages(), firstRun);
  for (size_t i = 0; i < specs.size(); ++i) {
    auto it = by.find(specs[i].name);
    ASSERT_NE(it, by.end()) << again->Log();
    EXPECT_EQ(CheckSequence(specs[i].name, it->second), sent[i]) << again->Log();
  }
  EXPECT_NE(again->Log().find("from before this start"), std::string::npos) << again->Log();
}

// ---- A reader away -----------------------------------------------------------

TEST(GatewayReaders, RestartedSimulatorReconnectsOthersUntouched) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-reader", {"test/site/#"});
  auto sims = MakeSims(3);
  const auto specs = Specs(sims);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), specs));
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).size() == 3; }, 15s)) << gw->Log();
  const uint16_t port = sims[1]->port;
  sims[1].reset();  // the reader goes away
  ASSERT_TRUE(WaitFor([&] {
    auto s = States(sub, "r2");
    return !s.empty() && s.back() == "backing-off";
  }, 10s)) << gw->Log();
  std::this_thread::sleep_for(2s);
  const auto downAt = Clock::now();
  sims[1] = std::make_unique<SimReader>(5000, port);
  // backoff_max_ms is 800: the next attempt comes within that (and the
  // connect itself).
  ASSERT_TRUE(WaitFor([&] { return States(sub, "r2").back() == "reading"; }, 3s)) << gw->Log();
  EXPECT_LT(Clock::now() - downAt, 2s);
  const auto seen = sub.On("test/site/r2/status");
  bool errorNamed = false;
  for (const Message& m : seen) {
    auto j = m.Json();
    if (j.at("state") == "backing-off") {
      errorNamed = j.at("error").is_string() &&
                   j.at("error").get<std::string>().rfind("UHF_RFID_", 0) == 0;
      EXPECT_TRUE(j.contains("retry_in_ms"));
    }
  }
  EXPECT_TRUE(errorNamed) << seen.back().payload;
  EXPECT_GE(seen.back().Json().at("reconnects").get<int>(), 1);
  // The restarted simulator counts from 0: r2 is checked for order only,
  // the others against their counters.
  std::this_thread::sleep_for(1s);
  std::vector<std::unique_ptr<SimReader>> others;
  others.push_back(std::move(sims[0]));
  others.push_back(std::move(sims[2]));
  ExpectAllDelivered(sub, others, {specs[0], specs[2]}, 15s);
  CheckSequence("r2", ReadsByReader(sub.Messages())["r2"]);
}

// ---- Aggregated events ---------------------------------------------------------

TEST(GatewayAggregated, ArriveAndDepartFollowTheTagSchedule) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-agg", {"test/site/+/reads"});
  SimReader reader(5000);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"dock", reader.port}}, "",
                                            "mode = \"aggregated\"\nabsent_after_ms = 400"));
  // The tag schedule is laid out once the gateway is up and reading.
  ASSERT_TRUE(WaitFor([&] { return sub.Count() > 0; }, 15s)) << gw->Log();
  // Everything that arrived so far departs first: the field empties.
  const auto base = Clock::now() + 1500ms;
  const auto baseWall = std::chrono::system_clock::now() + 1500ms;
  reader.sim->WithModel([&](uhfsim::ReaderModel& m) {
    m.isoField.schedule = {{0, base, base + 1500ms}, {1, base + 500ms, base + 2500ms}};
  });
  // The last departure is due at base + 2.9 s.
  std::this_thread::sleep_for(1500ms + 2900ms + 800ms);
  const std::string uii0 = "E20068940000401234567801";
  const std::string uii1 = "E20068940000401234567802";
  // Events after the schedule took over.
  std::vector<nlohmann::json> events;
  const auto all = ReadsByReader(sub.Messages());
  for (const auto& e : all.at("dock")) {
    if (ParseTime(e.at("first_seen").get<std::string>()) >= baseWall - 100ms)
      events.push_back(e);
  }
  ASSERT_EQ(events.size(), 4u) << nlohmann::json(events).dump(1);
  struct Expected {
    const char* event;
    const std::string& uii;
    std::chrono::milliseconds at;  // after base
  };
  const Expected expected[] = {{"arrive", uii0, 0ms},
                               {"arrive", uii1, 500ms},
                               {"depart", uii0, 1500ms + 400ms},
                               {"depart", uii1, 2500ms + 400ms}};
  const auto tolerance = 250ms;
  for (size_t i = 0; i < 4; ++i) {
    const auto& e = events[i];
    SCOPED_TRACE(e.dump());
    EXPECT_EQ(e.at("event"), expected[i].event);
    EXPECT_EQ(e.at("uii"), expected[i].uii);
    const auto t = ParseTime(e.at("time").get<std::string>());
    EXPECT_LT(std::chrono::abs(t - (baseWall + expected[i].at)), tolerance);
    EXPECT_GE(e.at("count").get<int>(), 1);
    EXPECT_GE(e.at("rssi_peak").get<int>(), e.at("rssi").get<int>());
  }
  // A departure carries the whole stay.
  for (size_t i = 2; i < 4; ++i) {
    const auto& e = events[i];
    const auto first = ParseTime(e.at("first_seen").get<std::string>());
    const auto last = ParseTime(e.at("last_seen").get<std::string>());
    const auto stay = i == 2 ? 1500ms : 2000ms;
    EXPECT_LT(std::chrono::abs((last - first) - stay), tolerance) << e.dump();
    EXPECT_GT(e.at("count").get<int>(), 10) << e.dump();
  }
  CheckSequence("dock", ReadsByReader(sub.Messages())["dock"]);
}

// ---- Configuration check -------------------------------------------------------

TEST(GatewayCheck, BadFilesNameTheErrorAndItsLine) {
  const std::string head =
      "[gateway]\nid = \"g\"\ntopic_prefix = \"site\"\n[broker]\nhost = \"127.0.0.1\"\n";
  const std::string reader = "[[reader]]\nname = \"r1\"\ntcp = \"127.0.0.1:4001\"\n";
  struct Case {
    const char* what;
    std::string text;
    const char* message;  // a part of the expected line, with its line number
  };
  const Case cases[] = {
      {"syntax", head + "port = \n" + reader, ":6:"},
      {"no gateway table", "[broker]\nhost = \"h\"\n" + reader, "missing the [gateway] table"},
      {"no reader", head, "no [[reader]]"},
      {"unknown key", head + "hots = \"x\"\n" + reader, ":6: unknown key \"hots\" in [broker]"},
      {"port range", head + "port = 70000\n" + reader, ":6: [broker].port must be from 1 to 65535"},
      {"port type", head + "port = \"1883\"\n" + reader, ":6: [broker].port must be an integer"},
      {"bad mode", head + "[events]\nmode = \"sometimes\"\n" + reader, ":7: [events].mode must be"},
      {"batch too long", head + "[events]\nbatch_ms = 5000\n" + reader, ":7: [events].batch_ms must be from 0 to 1000"},
      {"bad on_full", head + "[spool]\non_full = \"drop-all\"\n" + reader, ":7: [spool].on_full must be"},
      {"no link", head + "[[reader]]\nname = \"r1\"\n", ":6: [[reader]] #1 needs \"tcp\" or \"serial\""},
      {"both links", head + reader + "serial = \"COM3\"\n", ":6: [[reader]] #1 has both"},
      {"bad tcp", head + "[[reader]]\nname = \"r1\"\ntcp = \"127.0.0.1\"\n", ":8: [[reader]] #1.tcp must be \"HOST:PORT\""},
      {"bad air", head + reader + "air = \"nfc\"\n", ":9: [[reader]] #1.air must be \"iso\" or \"gb\""},
      {"duplicate name", head + reader + reader, "reader name \"r1\" is used twice"},
      {"wildcard name", head + "[[reader]]\nname = \"a/#\"\ntcp = \"h:1\"\n", ":7: [[reader]] #1.name must be one topic level"},
      {"password file missing", head + "password_file = \"no-such-file\"\n" + reader, ":6: [broker].password_file: cannot read"},
      {"prefix wildcard", "[gateway]\nid = \"g\"\ntopic_prefix = \"site/+\"\n[broker]\nhost = \"h\"\n" + reader, ":3: [gateway].topic_prefix"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("bad.toml", c.text);
    Process p({UHF_GATEWAY_BIN, "--check", dir.File("bad.toml")}, dir.File(std::string(c.what) + ".log"));
    EXPECT_EQ(p.Wait(10s), 2);
    const std::string out = p.Log();
    EXPECT_NE(out.find(dir.File("bad.toml")), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  // Every error of a file at once.
  dir.Write("many.toml", head + "port = 0\nkeepalive_s = \"x\"\n" + reader + "air = \"x\"\n");
  Process many({UHF_GATEWAY_BIN, "--check", dir.File("many.toml")}, dir.File("many.log"));
  EXPECT_EQ(many.Wait(10s), 2);
  EXPECT_NE(many.Log().find(":6:"), std::string::npos) << many.Log();
  EXPECT_NE(many.Log().find(":7:"), std::string::npos) << many.Log();
  EXPECT_NE(many.Log().find(":11:"), std::string::npos) << many.Log();
  // And a good one.
  dir.Write("good.toml", head + reader);
  Process good({UHF_GATEWAY_BIN, "--check", dir.File("good.toml")}, dir.File("good.log"));
  EXPECT_EQ(good.Wait(10s), 0) << good.Log();
  // The keys of the MQTT client's buffer: still accepted, with a warning
  // that names what replaced them.
  dir.Write("old.toml", head + "max_buffered = 60000\npersistence = \"file\"\n" + reader);
  Process old({UHF_GATEWAY_BIN, "--check", dir.File("old.toml")}, dir.File("old.log"));
  EXPECT_EQ(old.Wait(10s), 0) << old.Log();
  EXPECT_NE(old.Log().find(":6: warning: [broker].max_buffered is replaced by [spool] max_bytes"),
            std::string::npos)
      << old.Log();
  EXPECT_NE(old.Log().find(":7: warning: [broker].persistence is replaced by [spool]"), std::string::npos)
      << old.Log();
}

// ---- Broker credentials ----------------------------------------------------------

TEST(GatewayBroker, WrongPasswordIsReportedAndRetriedWithBackoff) {
  const std::string secret = "s3cr3t-w0rd";
  const std::string wrong = "not-the-right-one";
  Broker broker({{"gateway", secret}});
  SimReader reader(5000);
  TempDir dir;
  dir.Write("password", wrong + "\n");
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"r1", reader.port}},
                                            "username = \"gateway\"\npassword_file = \"password\"\n"));
  std::this_thread::sleep_for(4s);
  ASSERT_TRUE(gw->Running()) << gw->Log();
  const std::string log = gw->Log();
  size_t refusals = 0;
  for (size_t at = log.find("cannot connect"); at != std::string::npos; at = log.find("cannot connect", at + 1))
    ++refusals;
  // reconnect_min_ms 200, reconnect_max_ms 1000: waits of 200, 400, 800
  // ms and on; a handful of attempts, not hundreds.
  EXPECT_GE(refusals, 3u) << log;
  EXPECT_LE(refusals, 8u) << log;
  // mosquitto 2.0 answers a wrong password with "Not authorized" (135).
  EXPECT_TRUE(log.find("refused: CONNACK 0x87 (Not authorized)") != std::string::npos ||
              log.find("refused: CONNACK 0x86 (Bad user name or password)") != std::string::npos)
      << log;
  EXPECT_NE(log.find("next attempt in 400 ms"), std::string::npos) << log;
  EXPECT_NE(log.find("next attempt in 800 ms"), std::string::npos) << log;
  EXPECT_EQ(log.find(wrong), std::string::npos) << "the password is in the log";
  // The readers keep reading meanwhile; their events wait in the buffer.
  EXPECT_GT(reader.ReportsSent(), 0u);
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(6s), 0) << gw->Log();
}

TEST(GatewayBroker, TlsVerifiesTheBrokerAgainstTheCaFile) {
  Broker broker({}, true);
  SimReader reader(5000);
  struct Case {
    const char* what;
    std::string ca;
    bool connects;
  };
  const Case cases[] = {{"the broker's CA", broker.CaFile(), true},
                        {"a CA that did not sign the broker's certificate", broker.OtherCaFile(), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"r1", reader.port}},
                                              "ca_file = \"" + c.ca + "\"\n"));
    const std::string node = "127.0.0.1:" + std::to_string(broker.port());
    const std::string connected = "connected to " + node;
    const bool up = WaitFor([&] { return gw->Log().find(connected) != std::string::npos; }, 3s);
    EXPECT_EQ(up, c.connects) << gw->Log();
    if (!c.connects) {
      EXPECT_NE(gw->Log().find("cannot connect to " + node), std::string::npos) << gw->Log();
      EXPECT_TRUE(gw->Running());
    }
    gw->Signal(SIGTERM);
    EXPECT_EQ(gw->Wait(6s), 0) << gw->Log();
  }
}

// ---- Reload ---------------------------------------------------------------------

TEST(GatewayReload, SighupStartsAddedStopsRemovedLeavesOthers) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-reload", {"test/site/#"});
  auto sims = MakeSims(3);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"a", sims[0]->port}, {"b", sims[1]->port}}));
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).size() == 2; }, 15s)) << gw->Log();
  dir.Write("gateway.toml", GatewayConfig("gw1", broker.port(), {{"b", sims[1]->port}, {"c", sims[2]->port}}));
  gw->Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).count("c") == 1; }, 10s)) << gw->Log();
  ASSERT_TRUE(WaitFor([&] { return States(sub, "a").back() == "stopped"; }, 5s)) << gw->Log();
  // b was not touched: one connection all along, its stream without a gap.
  EXPECT_EQ(sims[1]->sim->Connections(), 1u);
  // A file with errors changes nothing.
  dir.Write("gateway.toml", "[gateway]\nid = 3\n");
  gw->Signal(SIGHUP);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(gw->Running());
  EXPECT_NE(gw->Log().find("the readers stay as they are"), std::string::npos) << gw->Log();
  const size_t aEvents = ReadsByReader(sub.Messages())["a"].size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ReadsByReader(sub.Messages())["a"].size(), aEvents);
  std::vector<std::unique_ptr<SimReader>> kept;
  kept.push_back(std::move(sims[1]));
  kept.push_back(std::move(sims[2]));
  ExpectAllDelivered(sub, kept, {{"b", 0}, {"c", 0}}, 15s);

  // SIGTERM with the broker gone still ends within the bound (3 s).
  broker.Stop();
  const auto t0 = Clock::now();
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
  EXPECT_LT(Clock::now() - t0, 4500ms);
}

// ---- Past one machine -------------------------------------------------------------

TEST(GatewayShared, TwoGatewaysTwoConsumersEachEventOnce) {
  Broker broker;
  const std::string filter = "$share/consumers/test/site/+/reads";
  Subscriber c1(broker.port(), "consumer-1", {filter});
  Subscriber c2(broker.port(), "consumer-2", {filter});
  auto simsA = MakeSims(2);
  auto simsB = MakeSims(2);
  TempDir dirA, dirB;
  const auto specsA = Specs(simsA, "a");
  const auto specsB = Specs(simsB, "b");
  auto gwA = StartGateway(dirA, GatewayConfig("site-a", broker.port(), specsA));
  auto gwB = StartGateway(dirB, GatewayConfig("site-b", broker.port(), specsB));
  std::this_thread::sleep_for(3s);
  for (auto& s : simsA) s->Silence();
  for (auto& s : simsB) s->Silence();
  std::this_thread::sleep_for(300ms);
  uint64_t sent = 0;
  for (auto& s : simsA) sent += s->ReportsSent();
  for (auto& s : simsB) sent += s->ReportsSent();
  using Key = std::tuple<std::string, std::string, std::string, uint64_t>;  // gateway, run, reader, seq
  auto keys = [](Subscriber& s) {
    std::multiset<Key> out;
    // Every reads message is an array of events.
    for (const Message& m : s.Messages())
      for (const auto& j : m.Json())
        out.insert({j.at("gateway"), j.at("run"), j.at("reader"), j.at("seq").get<uint64_t>()});
    return out;
  };
  WaitFor([&] { return keys(c1).size() + keys(c2).size() >= sent; }, 15s);
  const auto k1 = keys(c1);
  const auto k2 = keys(c2);
  EXPECT_GT(k1.size(), sent / 10) << "consumer 1 took almost nothing";
  EXPECT_GT(k2.size(), sent / 10) << "consumer 2 took almost nothing";
  std::set<Key> all(k1.begin(), k1.end());
  all.insert(k2.begin(), k2.end());
  EXPECT_EQ(all.size(), sent);
  // Once across the two: no event went to both consumers.
  size_t both = 0;
  for (const Key& k : all) both += (k1.count(k) > 0 && k2.count(k) > 0) ? 1 : 0;
  EXPECT_EQ(both, 0u);
  // Every reader's events are complete across the two consumers.
  std::map<std::string, std::set<uint64_t>> seqs;
  for (const Key& k : all) seqs[std::get<2>(k)].insert(std::get<3>(k));
  for (const auto& [reader, s] : seqs) EXPECT_EQ(*s.rbegin(), s.size()) << reader << ": a gap";
  EXPECT_EQ(seqs.size(), 4u);
}

}  // namespace
}  // namespace gwtest

namespace gwtest {
namespace {

// ---- A serial reader ---------------------------------------------------------------

TEST(GatewaySerial, AReaderOnAPseudoTerminal) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-serial", {"test/site/#"});
  uhfsim::Options options;
  options.bytesPerSecond = 10472;  // 115200 baud, 8N2
  uhfsim::Simulator sim(options);
  sim.WithModel([](uhfsim::ReaderModel& m) { m.isoField.reportsAfterStop = 0; });
  const std::string pty = sim.OpenPty();
  TempDir dir;
  std::string config = GatewayConfig("gw1", broker.port(), {});
  config += "\n[[reader]]\nname = \"line\"\nserial = \"" + pty + "\"\n";
  auto gw = StartGateway(dir, config);
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).count("line") == 1; }, 15s))
      << gw->Log();
  std::this_thread::sleep_for(1s);
  const auto status = sub.On("test/site/line/status");
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.back().Json().at("link"), "serial:" + pty);
  EXPECT_EQ(status.back().Json().at("state"), "reading");
  const auto events = ReadsByReader(sub.Messages());
  EXPECT_GT(CheckSequence("line", events.at("line")), 50u);
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(6s), 0) << gw->Log();
  sim.Stop();
}

// ---- GB readers ------------------------------------------------------------------

TEST(GatewayGb, AGbReaderPublishesItsTags) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-gb", {"test/site/+/reads"});
  SimReader reader(5000);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"gb1", reader.port, "gb"}}));
  ASSERT_TRUE(WaitFor([&] { return sub.Count() >= 30; }, 15s)) << gw->Log();
  // The simulator's GB tag field, by the UIIs in its coding bank.
  const std::set<std::string> expected{"E20000000000000000000001", "E20000000000000000000002",
                                       "123456789ABCDEF0"};
  std::set<std::string> seen;
  const auto events = ReadsByReader(sub.Messages());
  for (const auto& e : events.at("gb1")) {
    seen.insert(e.at("uii").get<std::string>());
    EXPECT_FALSE(e.contains("epc_uri")) << e.dump();
  }
  EXPECT_EQ(seen, expected);
  CheckSequence("gb1", events.at("gb1"));
}

// ---- EPC URIs ----------------------------------------------------------------------

TEST(GatewayEpc, EventsOfGs1TagsCarryTheirUri) {
#ifndef UHF_GATEWAY_EPC
  GTEST_SKIP() << "built without the EPC decoder";
#else
  Broker broker;
  Subscriber sub(broker.port(), "sub-epc", {"test/site/+/reads"});
  SimReader reader(5000);
  // An SGTIN-96 beside a tag whose UII is no GS1 EPC.
  reader.sim->WithModel([](uhfsim::ReaderModel& m) {
    m.isoField.tags.resize(1);
    m.isoField.tags.push_back(uhfsim::MakeIsoTag(
        {0x30, 0x74, 0x25, 0x7B, 0xF7, 0x19, 0x4E, 0x40, 0x00, 0x00, 0x1A, 0x85}, {}, 0));
  });
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"r1", reader.port}}));
  ASSERT_TRUE(WaitFor([&] { return sub.Count() >= 10; }, 15s)) << gw->Log();
  size_t gs1 = 0, other = 0;
  const auto events = ReadsByReader(sub.Messages());
  for (const auto& e : events.at("r1")) {
    if (e.at("uii") == "3074257BF7194E4000001A85") {
      EXPECT_EQ(e.value("epc_uri", ""), "urn:epc:id:sgtin:0614141.812345.6789") << e.dump();
      ++gs1;
    } else {
      EXPECT_FALSE(e.contains("epc_uri")) << e.dump();
      ++other;
    }
  }
  EXPECT_GT(gs1, 0u);
  EXPECT_GT(other, 0u);
#endif
}

}  // namespace
}  // namespace gwtest
