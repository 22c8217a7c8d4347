// What the gateway keeps of its readers across reloads, and what it says
// of the events the broker will not take: a real gateway process, real
// simulators on loopback and a real mosquitto.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway_fixture.h"

namespace gwtest {
namespace {

// The seqs of one reader's events in the order they arrived, one run.
std::vector<uint64_t> SeqsInArrivalOrder(const std::vector<Message>& messages,
                                         const std::string& reader) {
  std::vector<uint64_t> out;
  const auto byReader = ReadsByReader(messages);
  auto it = byReader.find(reader);
  if (it == byReader.end()) return out;
  for (const auto& e : it->second) out.push_back(e.at("seq").get<uint64_t>());
  return out;
}

// ---- Reloads ------------------------------------------------------------------------

// A reload that changes a reader's air interface gives it a new stream (its
// events are decoded another way) while its seq goes on.  The events of
// both streams can meet in one tick of the spool writer (here a long one):
// the reader's messages must still go out in seq order, or a consumer
// sees a jump (a loss, by the schema) and then the events it skipped.
TEST(GatewayReload, AnAirInterfaceChangeKeepsTheReadersMessagesInSeqOrder) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-air", {"test/site/+/reads"});
  SimReader reader(2000);
  TempDir dir;
  auto config = [&](const char* air) {
    return GatewayConfig("gw1", broker.port(), {{"a", reader.port, air}}, "",
                         "mode = \"every-read\"\nbatch_ms = 1000");
  };
  auto gw = StartGateway(dir, config("gb"));
  ASSERT_TRUE(WaitFor([&] { return !SeqsInArrivalOrder(sub.Messages(), "a").empty(); }, 15s))
      << gw->Log();
  // gb, iso, gb, iso: whichever way the two streams sort, one change of
  // the three goes against it.
  const char* airs[] = {"iso", "gb", "iso"};
  for (const char* air : airs) {
    const size_t connections = reader.sim->Connections();
    dir.Write("gateway.toml", config(air));
    gw->Signal(SIGHUP);
    ASSERT_TRUE(WaitFor([&] { return reader.sim->Connections() > connections; }, 10s)) << gw->Log();
    std::this_thread::sleep_for(1500ms);
  }
  reader.Silence();
  std::this_thread::sleep_for(300ms);
  const uint64_t sent = reader.ReportsSent();
  // A reader stopped by a reload leaves the reports on its wire unread.
  WaitFor([&] { return SeqsInArrivalOrder(sub.Messages(), "a").size() + 20 >= sent; }, 10s);
  const std::vector<uint64_t> seqs = SeqsInArrivalOrder(sub.Messages(), "a");
  ASSERT_FALSE(seqs.empty());
  size_t backwards = 0;
  std::string where;
  for (size_t i = 1; i < seqs.size(); ++i) {
    if (seqs[i] > seqs[i - 1]) continue;
    if (backwards++ < 5)
      where += " " + std::to_string(seqs[i - 1]) + " then " + std::to_string(seqs[i]) + ";";
  }
  EXPECT_EQ(backwards, 0u) << "seq went back in arrival order:" << where;
  // And none is missing: 1..n, each once.
  EXPECT_EQ(std::set<uint64_t>(seqs.begin(), seqs.end()).size(), seqs.size());
  EXPECT_EQ(*std::max_element(seqs.begin(), seqs.end()), seqs.size());
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
}

// The broker's engine and the topic prefix need a restart: a reload keeps
// the running ones, and the names of the readers it adds must be names the
// running engine carries.  Here the running engine is NATS, on which '.'
// separates subject tokens; the file now says "generic", which takes it.
TEST(GatewayReload, AReaderNameTheRunningEngineCannotCarryRefusesTheReload) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-engine", {"test/site/#"});
  SimReader a(5000), b(5000);
  TempDir dir;
  auto config = [&](const char* engine, std::vector<ReaderSpec> readers) {
    return GatewayConfig("gw1", broker.port(), readers,
                         std::string("engine = \"") + engine + "\"\n");
  };
  auto gw = StartGateway(dir, config("nats", {{"a", a.port}}));
  ASSERT_TRUE(WaitFor([&] { return !SeqsInArrivalOrder(sub.Messages(), "a").empty(); }, 15s))
      << gw->Log();
  dir.Write("gateway.toml", config("generic", {{"a", a.port}, {"dock.2", b.port}}));
  gw->Signal(SIGHUP);
  EXPECT_TRUE(WaitFor(
      [&] { return gw->Log().find("the readers stay as they are") != std::string::npos; }, 3s))
      << gw->Log();
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(b.sim->Connections(), 0u) << gw->Log();
  EXPECT_TRUE(sub.On("test/site/dock.2/status").empty());
  EXPECT_NE(gw->Log().find("'.' (not in a topic level on nats)"), std::string::npos) << gw->Log();
  // The same reader under a name NATS takes is added.
  dir.Write("gateway.toml", config("generic", {{"a", a.port}, {"dock-2", b.port}}));
  gw->Signal(SIGHUP);
  EXPECT_TRUE(WaitFor([&] { return !SeqsInArrivalOrder(sub.Messages(), "dock-2").empty(); }, 10s))
      << gw->Log();
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
}

// ---- The wall clock steps ------------------------------------------------------------

// libfaketime, preloaded into the gateway alone: its wall clock is the
// machine's plus the offset in a file, read again at every call, and its
// monotonic clock is the machine's.  "" when the library is not there.
std::string FakeTimeLibrary() {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1",
                           "/usr/lib/aarch64-linux-gnu/faketime/libfaketimeMT.so.1",
                           "/usr/lib/faketime/libfaketimeMT.so.1"})
    if (::access(path, R_OK) == 0) return path;
  return "";
}

// Starts the gateway with its wall clock offset by what the file dir/clock
// says (seconds, "+3600" or "-3600"; "+0" at first).
std::unique_ptr<Process> StartGatewayOnAFakeClock(const TempDir& dir, const std::string& config,
                                                  const std::string& library,
                                                  const std::vector<std::string>& args = {}) {
  dir.Write("clock", "+0\n");
  ::setenv("LD_PRELOAD", library.c_str(), 1);
  ::setenv("FAKETIME_TIMESTAMP_FILE", dir.File("clock").c_str(), 1);
  ::setenv("FAKETIME_NO_CACHE", "1", 1);
  ::setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
  auto gw = StartGateway(dir, config, args);  // the child has its environment now
  for (const char* name : {"LD_PRELOAD", "FAKETIME_TIMESTAMP_FILE", "FAKETIME_NO_CACHE",
                           "FAKETIME_DONT_FAKE_MONOTONIC"})
    ::unsetenv(name);
  return gw;
}

// Aggregated events measure a tag's absence: a wall clock that steps (an
// NTP correction, a device without a battery-backed clock that learns the
// time after its start) must not make the tags being read depart, nor keep
// the tags that left from departing.
TEST(GatewayClock, AStepOfTheWallClockNeitherDepartsTheTagsReadNorKeepsTheGoneOnes) {
  const std::string library = FakeTimeLibrary();
  if (library.empty()) GTEST_SKIP() << "libfaketime is not installed";
  Broker broker;
  Subscriber sub(broker.port(), "sub-clock", {"test/site/+/reads"});
  // Reports 20 ms apart: the sweep (every 100 ms) has time to come between
  // the step and a tag's next read.
  SimReader reader(20000);
  TempDir dir;
  auto gw =
      StartGatewayOnAFakeClock(dir,
                               GatewayConfig("gw1", broker.port(), {{"dock", reader.port}}, "",
                                             "mode = \"aggregated\"\nabsent_after_ms = 1500"),
                               library);
  auto events = [&] { return ReadsByReader(sub.Messages())["dock"]; };
  ASSERT_TRUE(WaitFor([&] { return !events().empty(); }, 15s)) << gw->Log();
  std::this_thread::sleep_for(500ms);  // every tag of the field has arrived
  std::set<std::string> inField;
  for (const auto& e : events()) inField.insert(e.at("uii").get<std::string>());
  const size_t before = events().size();
  auto departures = [&](size_t from) {
    std::vector<nlohmann::json> out;
    const auto all = events();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].at("event") == "depart") out.push_back(all[i]);
    return out;
  };
  ASSERT_TRUE(departures(0).empty()) << nlohmann::json(events()).dump(1);

  // An hour forward while the tags are read: none of them left.
  dir.Write("clock", "+3600\n");
  std::this_thread::sleep_for(3000ms);
  EXPECT_TRUE(departures(before).empty()) << "tags read all along departed:\n"
                                          << nlohmann::json(departures(before)).dump(1);

  // The reader falls silent, then the clock steps two hours back: the
  // tags depart, absent, within absent_after (and the sweep's tenth).
  const size_t silent = events().size();
  reader.Silence();
  std::this_thread::sleep_for(200ms);
  dir.Write("clock", "-3600\n");
  std::set<std::string> departed;
  WaitFor(
      [&] {
        for (const auto& e : departures(silent)) departed.insert(e.at("uii").get<std::string>());
        return departed == inField;
      },
      4000ms);
  EXPECT_EQ(departed, inField) << "the tags that left did not depart after the clock went back";
  for (const auto& e : departures(silent)) EXPECT_EQ(e.value("reason", ""), "absent") << e.dump();
  // A departure's time is the clock's now: they show the gateway's clock
  // an hour behind the machine's, so it did step for the gateway.
  for (const auto& e : departures(silent))
    EXPECT_LT(ParseTime(e.at("time").get<std::string>()), std::chrono::system_clock::now() - 30min)
        << e.dump();
  CheckSequence("dock", events());
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
}

// uhf_gateway_broker_seconds_since_ack is what an alert on a stalled link
// watches: it grows while the broker is away, whatever the wall clock does.
TEST(GatewayClock, TheSecondsSinceTheLastAckGrowThroughAStepBackOfTheWallClock) {
  const std::string library = FakeTimeLibrary();
  if (library.empty()) GTEST_SKIP() << "libfaketime is not installed";
  Broker broker;
  SimReader reader(5000);
  TempDir dir;
  const uint16_t metricsPort = FreePort();
  auto gw =
      StartGatewayOnAFakeClock(dir, GatewayConfig("gw1", broker.port(), {{"dock", reader.port}}),
                               library, {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  auto sinceAck = [&] {
    return Metric(Scrape(metricsPort), "uhf_gateway_broker_seconds_since_ack");
  };
  ASSERT_TRUE(WaitFor(
      [&] {
        const double s = sinceAck();
        return s >= 0 && s < 1;
      },
      15s))
      << gw->Log();
  broker.Stop();
  ASSERT_TRUE(WaitFor([&] { return sinceAck() >= 2; }, 5s)) << gw->Log();
  dir.Write("clock", "-3600\n");
  std::this_thread::sleep_for(1000ms);
  EXPECT_GE(sinceAck(), 3) << "the broker has been away for 3 s";
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
}

// ---- The broker refuses ----------------------------------------------------------

// A message the broker refuses for good (MQTT 5 PUBACK 0x87: its ACL
// denies the topic) is passed over so that it holds back nothing; its
// events never reach anyone, so they are lost and counted as such: in
// uhf_gateway_events_lost_total{where="broker"}, in the reader's own loss
// counter, not in the delivered events, and logged with their seq range.
TEST(GatewayRefused, EventsTheBrokerRefusesAreCountedLostNotDelivered) {
  TempDir aclDir;
  aclDir.Write("acl",
               "topic readwrite test/site/ok/#\n"
               "topic readwrite test/site/denied/status\n"
               "topic readwrite test/site/gateway/#\n");
  BrokerOptions options;
  options.extraConfig = "acl_file " + aclDir.File("acl");
  // With no limit of its own on either, mosquitto 2.0 may drop the
  // connection of a client whose message its ACL refused.
  options.maxInflight = 20;
  options.maxQueued = 1000;
  Broker broker(options);
  Subscriber sub(broker.port(), "sub-refused", {"test/site/#"});
  SimReader ok(5000), denied(5000);
  TempDir dir;
  const uint16_t metricsPort = FreePort();
  auto gw =
      StartGateway(dir,
                   GatewayConfig("gw1", broker.port(), {{"ok", ok.port}, {"denied", denied.port}},
                                 "max_inflight = 20\n"),
                   {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(WaitFor([&] { return SeqsInArrivalOrder(sub.Messages(), "ok").size() >= 100; }, 15s))
      << gw->Log();
  ok.Silence();
  denied.Silence();
  std::string text;
  // Everything made is either delivered or lost once the spool is empty.
  const bool settled = WaitFor(
      [&] {
        text = Scrape(metricsPort);
        return Metric(text, "uhf_gateway_spool_events") == 0 &&
               Metric(text, "uhf_gateway_queue_events") == 0 &&
               Metric(text, "uhf_gateway_reader_events_total{reader=\"denied\"}") > 0 &&
               Metric(text, "uhf_gateway_events_queued_total") ==
                   Metric(text, "uhf_gateway_events_spooled_total");
      },
      10s);
  ASSERT_TRUE(settled) << text << gw->Log();
  std::this_thread::sleep_for(1500ms);  // a sweep of the losses
  text = Scrape(metricsPort);
  const double made = Metric(text, "uhf_gateway_reader_events_total{reader=\"denied\"}");
  const double madeOk = Metric(text, "uhf_gateway_reader_events_total{reader=\"ok\"}");
  EXPECT_EQ(Metric(text, "uhf_gateway_events_lost_total{where=\"broker\"}"), made) << text;
  EXPECT_EQ(Metric(text, "uhf_gateway_reader_events_lost_total{reader=\"denied\"}"), made) << text;
  EXPECT_EQ(Metric(text, "uhf_gateway_reader_events_lost_total{reader=\"ok\"}"), 0) << text;
  EXPECT_EQ(Metric(text, "uhf_gateway_events_delivered_total"), madeOk) << text;
  EXPECT_EQ(SeqsInArrivalOrder(sub.Messages(), "denied").size(), 0u);
  const std::string log = gw->Log();
  EXPECT_NE(log.find("reader denied seq 1-"), std::string::npos) << log;
  EXPECT_NE(log.find("refused by the broker"), std::string::npos) << log;
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
}

// A broker whose CONNACK sets a maximum packet size below a message: the
// client cannot send it, ever.  It is passed over as a refusal is, and its
// events are lost, counted and logged: what was made is what was delivered
// and what was lost, nothing between.
TEST(GatewayRefused, AMessageOverTheBrokersMaximumPacketSizeIsCountedLost) {
  BrokerOptions options;
  options.extraConfig = "max_packet_size 4096";
  Broker broker(options);
  Subscriber sub(broker.port(), "sub-oversize", {"test/site/+/reads"});
  SimReader reader(2000);
  TempDir dir;
  const uint16_t metricsPort = FreePort();
  // A tick of 200 ms: messages of about 100 events, past 4096 bytes; the
  // first, of a few events, fit.
  auto gw = StartGateway(dir,
                         GatewayConfig("gw1", broker.port(), {{"big", reader.port}}, "",
                                       "mode = \"every-read\"\nbatch_ms = 200"),
                         {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  std::string text;
  ASSERT_TRUE(WaitFor(
      [&] {
        text = Scrape(metricsPort);
        return Metric(text, "uhf_gateway_reader_events_total{reader=\"big\"}") > 500;
      },
      15s))
      << text << gw->Log();
  reader.Silence();
  const bool settled = WaitFor(
      [&] {
        text = Scrape(metricsPort);
        return Metric(text, "uhf_gateway_spool_events") == 0 &&
               Metric(text, "uhf_gateway_queue_events") == 0 &&
               Metric(text, "uhf_gateway_events_queued_total") ==
                   Metric(text, "uhf_gateway_events_spooled_total");
      },
      10s);
  ASSERT_TRUE(settled) << text << gw->Log();
  std::this_thread::sleep_for(1500ms);  // a sweep of the losses
  text = Scrape(metricsPort);
  const double made = Metric(text, "uhf_gateway_reader_events_total{reader=\"big\"}");
  const double lost = Metric(text, "uhf_gateway_events_lost_total{where=\"broker\"}");
  const double delivered = Metric(text, "uhf_gateway_events_delivered_total");
  EXPECT_GT(lost, 0) << text;
  EXPECT_EQ(Metric(text, "uhf_gateway_reader_events_lost_total{reader=\"big\"}"), lost) << text;
  EXPECT_EQ(delivered + lost, made) << text;
  EXPECT_EQ(SeqsInArrivalOrder(sub.Messages(), "big").size(), delivered);
  EXPECT_NE(gw->Log().find("(refused by the client: "), std::string::npos) << gw->Log();
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
}

}  // namespace
}  // namespace gwtest
