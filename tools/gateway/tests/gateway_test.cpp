// The gateway against real parts: mosquitto, simulated readers over
// loopback TCP, the uhf-gateway binary as a child process, MQTT 5
// subscribers.  The simulators' report counters are the ground truth.
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "gateway_fixture.h"

namespace gwtest {
namespace {

// Names follow the position in sims, counted from 1, so sims[0] becomes "r1" with the default
// prefix and "a1" with prefix "a". The result keeps the order of sims, which ExpectAllDelivered
// relies on when it pairs specs[i] with sims[i]. The air field is left at its default, "iso".
std::vector<ReaderSpec> Specs(const std::vector<std::unique_ptr<SimReader>>& sims,
                              const std::string& prefix = "r") {
  std::vector<ReaderSpec> out;
  for (size_t i = 0; i < sims.size(); ++i) out.push_back({prefix + std::to_string(i + 1), sims[i]->port});
  return out;
}

// With the default interval of 5000 us a simulator reports nominally 200 times a second. The
// readers are held by pointer, so a test can destroy one to take it away, or move one into another
// vector, without disturbing the rest.
std::vector<std::unique_ptr<SimReader>> MakeSims(size_t n, uint32_t intervalUs = 5000) {
  std::vector<std::unique_ptr<SimReader>> sims;
  for (size_t i = 0; i < n; ++i) sims.push_back(std::make_unique<SimReader>(intervalUs));
  return sims;
}

// Waits until the subscriber holds as many distinct events of each reader
// as its simulator sent (silenced first, so that the counts are final).
void ExpectAllDelivered(Subscriber& sub, std::vector<std::unique_ptr<SimReader>>& sims,
                        const std::vector<ReaderSpec>& specs, std::chrono::milliseconds timeout) {
  // The order matters: the counters read further down are final once the stream has ended. A
  // simulator still sending would move the target while the subscriber catches up.
  for (auto& s : sims) s->Silence();
  std::this_thread::sleep_for(300ms);  // reports on the wire reach the gateway
  // Counts different (run, seq) pairs, so a message delivered twice does not hide a missing one:
  // four events numbered 1, 2, 2, 3 count as three. The inbox is read anew on every call, since
  // messages keep coming while WaitFor polls. A reader without events counts as 0, typed size_t to
  // match the other return of the lambda.
  auto distinct = [&](const std::string& reader) {
    std::set<std::pair<std::string, uint64_t>> keys;
    const auto byReader = ReadsByReader(sub.Messages());
    auto it = byReader.find(reader);
    if (it == byReader.end()) return size_t{0};
    for (const auto& e : it->second)
      keys.insert({e.at("run").get<std::string>(), e.at("seq").get<uint64_t>()});
    return keys.size();
  };
  // The result of the wait is left unused on purpose: after a timeout the checks below run all the
  // same and say which reader fell short, and by how much.
  WaitFor(
      [&] {
        for (size_t i = 0; i < sims.size(); ++i)
          if (distinct(specs[i].name) < sims[i]->ReportsSent()) return false;
        return true;
      },
      timeout);
  // A fresh copy, taken after the wait, so that the checks see the messages that ended it.
  const auto byReader = ReadsByReader(sub.Messages());
  for (size_t i = 0; i < sims.size(); ++i) {
    const std::string& name = specs[i].name;
    const uint64_t sent = sims[i]->ReportsSent();
    EXPECT_GT(sent, 0u) << name;
    auto it = byReader.find(name);
    // A fatal check in a helper ends this helper, not the test that called it; the readers after
    // the missing one are then not examined.
    ASSERT_NE(it, byReader.end()) << name << ": no events";
    // CheckSequence returns n for events numbered 1 to n, so equality with the counter excludes
    // both a lost report and an event that no report stands behind. It also checks the order of
    // arrival, which the count in the wait above does not.
    EXPECT_EQ(CheckSequence(name, it->second), sent) << name << ": events against reports sent";
  }
}

// The states of one reader in order of arrival, repeats included, so back() is the latest. The
// list is empty until a first status has come, and stays empty when the subscriber's filters leave
// out the status topics, so callers make sure of an entry before they use back().
std::vector<std::string> States(Subscriber& sub, const std::string& reader) {
  std::vector<std::string> out;
  for (const Message& m : sub.On("test/site/" + reader + "/status"))
    out.push_back(m.Json().at("state").get<std::string>());
  return out;
}

// ---- Every read, many readers ----------------------------------------------

TEST(GatewayEveryRead, TwentyReadersMatchTheSimulatorsReports) {
  // Destruction runs in reverse order of declaration, and the tests lean on it: the gateway's
  // Process goes first, then the directory with its configuration and log, then the simulators,
  // the subscriber and finally the broker.
  Broker broker;
  Subscriber sub(broker.port(), "sub-every", {"test/site/#"});
  auto sims = MakeSims(20);
  const auto specs = Specs(sims);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), specs));
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).size() == 20; }, 15s)) << gw->Log();
  // A stretch of steady reading: 20 readers at nominally 200 reports a second make some 8000
  // events in these two seconds, which the delivery check then has to account for.
  std::this_thread::sleep_for(2s);
  ExpectAllDelivered(sub, sims, specs, 15s);

  // The fields of an event, against what the simulated tags carry.
  std::set<std::string> uiis;
  // The expected UIIs are taken from the simulator's own tags and written as the gateway writes
  // them: two upper-case hex digits a byte, so 0x0A becomes "0A". The buffer of three holds the
  // digits and the terminating null.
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
  // The vector is copied out of a temporary map. The index operator makes an empty vector for a
  // reader that is not there, so the check for emptiness comes before the loop, which would
  // otherwise pass without looking at anything.
  const auto events = ReadsByReader(sub.Messages())["r1"];
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) {
    EXPECT_EQ(e.at("gateway"), "gw1");
    EXPECT_EQ(e.at("reader"), "r1");
    // A set holds a value at most once, so count is 1 for a UII of the simulated field and 0 for
    // anything else. This asks that the event names a real tag, not that each tag was seen.
    EXPECT_EQ(uiis.count(e.at("uii").get<std::string>()), 1u) << e.dump();
    EXPECT_TRUE(e.at("pc").is_string());
    EXPECT_TRUE(e.at("rssi").is_number_integer());
    EXPECT_TRUE(e.at("antenna").is_number_integer());
    const std::string t = e.at("time").get<std::string>();
    EXPECT_EQ(t.size(), 24u) << t;  // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(t.back(), 'Z') << t;
  }
  // Reader and gateway status, retained: the reader was reading, and,
  // silenced for the count, is silent once no report came for 2 s.
  const auto states = States(sub, "r1");
  // "reading" is looked for in the whole history, because the latest state may have moved on.
  // Delivery can be complete well before two seconds of silence have passed, which is why the next
  // check takes either state as the last one.
  EXPECT_NE(std::find(states.begin(), states.end(), "reading"), states.end());
  EXPECT_TRUE(states.back() == "reading" || states.back() == "silent") << states.back();
  const auto online = sub.On("test/site/gateway/gw1/status");
  ASSERT_FALSE(online.empty());
  EXPECT_EQ(online.back().Json().at("state"), "online");

  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(6s), 0) << gw->Log();
  // A clean stop says offline itself (the will is not sent then).
  ASSERT_TRUE(WaitFor([&] {
    // The "online" messages from before stay in the list, so the last entry decides. The test for
    // emptiness stands first because back() on an empty vector is undefined.
    auto s = sub.On("test/site/gateway/gw1/status");
    return !s.empty() && s.back().Json().at("state") == "offline";
  }, 3s));
  // Read without a wait of its own: the reader's "stopped" has to have arrived by the time the
  // gateway's "offline" has.
  EXPECT_EQ(States(sub, "r1").back(), "stopped");
}

// ---- Metrics ------------------------------------------------------------------

// A /metrics text read as the Prometheus text format: each family opens
// with "# HELP name ..." and then "# TYPE name type"; its samples follow,
// named name, or name_bucket, name_sum and name_count for a histogram.
// What breaks the format fails the test where it stands.
struct MetricFamily {
  // Taken from the TYPE line. The samples below keep the order of the text, which the histogram
  // checks use to address buckets, sum and count by index.
  std::string type;
  // The sample's name with its labels, and its value.
  std::vector<std::pair<std::string, double>> samples;
};

// Works line by line with two pieces of state: pendingHelp, the name a HELP line announced and no
// TYPE line has taken up yet, and open, the family that samples now belong to. A HELP closes the
// open family, the TYPE after it opens the next. The checks are EXPECT throughout, since the fatal
// ASSERT forms cannot be used in a function that returns a value; parsing goes on after a bad
// line.
std::map<std::string, MetricFamily> ParseMetricsText(const std::string& text) {
  std::map<std::string, MetricFamily> families;
  std::string open, pendingHelp;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // rfind with position 0 can match at the very start alone, so this is a test for a prefix that
    // does not search the rest of the line.
    if (line.rfind("# HELP ", 0) == 0) {
      const std::string rest = line.substr(7);
      pendingHelp = rest.substr(0, rest.find(' '));
      // The one added is the space after the name. A line with a name and nothing behind it has no
      // space to find, so pendingHelp is the whole rest and the comparison fails, as it does for a
      // name followed by a bare space.
      EXPECT_GT(rest.size(), pendingHelp.size() + 1) << "a HELP without a text: " << line;
      EXPECT_EQ(families.count(pendingHelp), 0u) << "a family twice: " << line;
      open.clear();
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      std::istringstream words(line.substr(7));
      std::string name, type, more;
      words >> name >> type;
      // A third word on the line makes this extraction succeed, which is the failure here.
      EXPECT_FALSE(words >> more) << line;
      // pendingHelp is cleared once a TYPE has used it, so a second TYPE in a row is compared with
      // an empty name and fails too.
      EXPECT_EQ(name, pendingHelp) << "a TYPE not right after its HELP: " << line;
      EXPECT_TRUE(type == "counter" || type == "gauge" || type == "histogram") << line;
      families[name].type = type;
      open = name;
      pendingHelp.clear();
      continue;
    }
    EXPECT_FALSE(line.empty() || line[0] == '#') << "a line of no use: \"" << line << "\"";
    const size_t space = line.rfind(' ');
    EXPECT_NE(space, std::string::npos) << line;
    EXPECT_FALSE(open.empty()) << "a sample outside any family: " << line;
    // A line without a value, or one outside a family, has been reported by the checks above. It
    // is skipped because the code below would cut it at a position that does not exist, or file it
    // under an empty name.
    if (space == std::string::npos || open.empty()) continue;
    const std::string sample = line.substr(0, space);
    const std::string name = sample.substr(0, sample.find('{'));
    // A counter or gauge has samples under its own name; a histogram may also use the three
    // suffixes. So x_sum is accepted under a histogram x but reported under a gauge x.
    const bool ofFamily =
        name == open || (families[open].type == "histogram" &&
                         (name == open + "_bucket" || name == open + "_sum" || name == open + "_count"));
    EXPECT_TRUE(ofFamily) << "a sample of another family than " << open << ": " << line;
    const std::string value = line.substr(space + 1);
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    // strtod stops at the first character it cannot use, so reaching the terminating null means
    // the whole text was a number. An empty text would reach it as well, hence the separate test.
    EXPECT_TRUE(!value.empty() && *end == '\0') << "not a number: " << line;
    families[open].samples.emplace_back(sample, v);
  }
  return families;
}

// The families the gateway is scraped for, the three histograms with their
// buckets' bounds as the text writes them, and each histogram whole: its
// buckets cumulative, +Inf as its count, and its sum within what the
// buckets allow (a sum in other units than the bounds falls outside).  A
// reader's name with a quote and a backslash is escaped in its label.
TEST(GatewayMetrics, TheTextFormatHoldsAndEachHistogramIsWholeAndCumulative) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-metrics", {"test/site/+/reads"});
  auto sims = MakeSims(2);
  auto specs = Specs(sims);
  // As the configuration writes it (a TOML basic string): the name is
  // dock "north" \ 2, and its label value is this text again.
  const std::string escaped = R"(dock \"north\" \\ 2)";
  specs[1].name = escaped;
  TempDir dir;
  const uint16_t metricsPort = FreePort();
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), specs),
                         {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  std::string text;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Both scrape and lookup are repeated until they give something: Scrape returns an empty
        // text while nobody answers, Metric then returns -1, and the wait goes on. text is
        // captured by reference, so the parse below works on the very scrape that satisfied the
        // condition.
        text = Scrape(metricsPort);
        return Metric(text, "uhf_gateway_spool_fsync_seconds_count") > 0 &&
               Metric(text, "uhf_gateway_delivery_lag_seconds_count") > 0;
      },
      15s))
      << text << gw->Log();
  const auto families = ParseMetricsText(text);

  // The bounds are strings because they are compared character for character with the le labels;
  // "0.00005" for "5e-05" would fail. std::stod turns them into numbers where the sum is checked.
  const std::vector<std::string> spoolBounds = {"5e-05",  "0.0001", "0.00025", "0.0005", "0.001",
                                                "0.0025", "0.005",  "0.01",    "0.025",  "0.05",
                                                "0.1",    "0.25",   "0.5",     "1",      "2.5",
                                                "5"};
  const std::vector<std::string> lagBounds = {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25",
                                              "0.5",   "1",    "2.5",   "5",    "10",  "30",
                                              "60",    "300",  "1800",  "3600"};
  struct Case {
    const char* name;
    // A reference, so the vector of bounds must outlive the table of cases; both lists are locals
    // declared before it.
    const std::vector<std::string>& bounds;
  };
  const Case cases[] = {
      {"uhf_gateway_spool_write_seconds", spoolBounds},
      {"uhf_gateway_spool_fsync_seconds", spoolBounds},
      {"uhf_gateway_delivery_lag_seconds", lagBounds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    const auto it = families.find(name);
    ASSERT_NE(it, families.end()) << text;
    EXPECT_EQ(it->second.type, "histogram");
    const auto& samples = it->second.samples;
    // A bucket per bound, +Inf, the sum and the count, in that order.
    ASSERT_EQ(samples.size(), c.bounds.size() + 3) << text;
    // previous is the cumulative count up to the bucket before. lowest and highest bracket the
    // sum: with 3 observations up to 0.005 and 5 up to 0.01, two lie in the second bucket, so the
    // sum is at least 3 * 0 + 2 * 0.005 = 0.01 and at most 3 * 0.005 + 2 * 0.01 = 0.035.
    double previous = 0, lowest = 0, highest = 0;
    for (size_t i = 0; i <= c.bounds.size(); ++i) {
      const std::string le = i < c.bounds.size() ? c.bounds[i] : "+Inf";
      EXPECT_EQ(samples[i].first, name + "_bucket{le=\"" + le + "\"}");
      const double n = samples[i].second;
      // Buckets count observations, so a fraction would mean that something else was written.
      EXPECT_EQ(n, std::floor(n)) << samples[i].first;
      EXPECT_GE(n, previous) << samples[i].first << ": the buckets are not cumulative";
      // What fell in this bucket lies above the bound before and at most
      // on its own.
      const double in = n - previous;
      // An empty bucket has to be left out, not just multiplied through: for +Inf the product 0 *
      // HUGE_VAL is not a number, and highest would spoil the comparison below. An observation
      // above the last bound makes highest infinite, and the upper limit then excludes nothing.
      if (in > 0) {
        lowest += in * (i == 0 ? 0 : std::stod(c.bounds[i - 1]));
        highest += in * (i < c.bounds.size() ? std::stod(c.bounds[i]) : HUGE_VAL);
      }
      previous = n;
    }
    // Fatal, because the two values are taken by position: with 16 bounds, indexes 0 to 15 are the
    // bounded buckets, 16 is +Inf, 17 the sum and 18 the count.
    ASSERT_EQ(samples[c.bounds.size() + 1].first, name + "_sum");
    ASSERT_EQ(samples[c.bounds.size() + 2].first, name + "_count");
    const double sum = samples[c.bounds.size() + 1].second;
    const double count = samples[c.bounds.size() + 2].second;
    EXPECT_GT(count, 0);
    EXPECT_EQ(samples[c.bounds.size()].second, count) << "the +Inf bucket is not the count";
    // The sum is written with six digits: a little room either way.
    EXPECT_GE(sum, lowest * (1 - 1e-5)) << text;
    EXPECT_LE(sum, highest * (1 + 1e-5)) << text;
  }
  // The other families the gateway's users scrape for are there and typed.
  const std::pair<const char*, const char*> typed[] = {
      {"uhf_gateway_reads_total", "counter"},
      {"uhf_gateway_reader_up", "gauge"},
      {"uhf_gateway_events_delivered_total", "counter"},
      {"uhf_gateway_spool_events", "gauge"},
      {"uhf_gateway_broker_connected", "gauge"},
      {"uhf_gateway_messages_inflight", "gauge"},
  };
  for (const auto& [name, type] : typed) {
    const auto it = families.find(name);
    ASSERT_NE(it, families.end()) << name;
    EXPECT_EQ(it->second.type, type) << name;
    EXPECT_FALSE(it->second.samples.empty()) << name;
  }
  // One sample for each of the two configured readers.
  EXPECT_EQ(families.at("uhf_gateway_reader_up").samples.size(), 2u);
  std::set<std::string> readers;
  // The sample names are collected with their labels and compared as a whole set, so a missing
  // reader, an extra one, or a label escaped differently all fail the comparison.
  for (const auto& sample : families.at("uhf_gateway_reads_total").samples)
    readers.insert(sample.first);
  EXPECT_EQ(readers, (std::set<std::string>{"uhf_gateway_reads_total{reader=\"r1\"}",
                                            "uhf_gateway_reads_total{reader=\"" + escaped + "\"}"}));
}

// ---- The broker away ---------------------------------------------------------

TEST(GatewayBuffer, BrokerStoppedMidRunLosesNothingAndKeepsOrder) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-outage", {"test/site/+/reads"});
  auto sims = MakeSims(3);
  const auto specs = Specs(sims);
  TempDir dir;
  // Chosen before the gateway starts because it goes on the command line; the same number is used
  // for the request further down.
  const uint16_t metricsPort = FreePort();
  // With batches: several events of a reader per message, still each once
  // and in order.
  auto gw = StartGateway(dir,
                         GatewayConfig("gw1", broker.port(), specs, "",
                                       "mode = \"every-read\"\nbatch_ms = 50\nbatch_max = 20"),
                         {"--metrics", "127.0.0.1:" + std::to_string(metricsPort)});
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages()).size() == 3; }, 15s)) << gw->Log();
  // A clean stop writes the broker's store, so the subscriber's session and its subscription are
  // there again after the restart. Events sent before the subscriber has reconnected are then
  // queued for it and not lost.
  broker.Stop();
  // Three readers at nominally 200 reports a second gather about 2400 events in this time. The
  // check on the spool asks for just over 100, which leaves room for a slow machine. The batches
  // of 50 ms hold about 10 events by the same reckoning, under the limit of 20.
  std::this_thread::sleep_for(4s);
  // The events of the outage are in the spool, and the metrics say so.
  httplib::Client http("127.0.0.1", metricsPort);
  // Asked with a client of its own instead of Scrape, because the status code is checked here as
  // well and Scrape returns nothing but the text.
  const auto res = http.Get("/metrics");
  ASSERT_TRUE(res) << "no answer from --metrics";
  EXPECT_EQ(res->status, 200);
  const std::string metrics = res->body;
  EXPECT_NE(metrics.find("uhf_gateway_broker_connected 0"), std::string::npos) << metrics;
  EXPECT_GT(Metric(metrics, "uhf_gateway_spool_events"), 100) << metrics;
  EXPECT_NE(metrics.find("uhf_gateway_reads_per_second{reader=\"r1\"}"), std::string::npos);

  broker.Start();
  // The simulators still send during this second, so fresh events arrive while the backlog drains.
  // That is the moment when order could be lost, and CheckSequence looks for it afterwards.
  std::this_thread::sleep_for(1s);
  ExpectAllDelivered(sub, sims, specs, 20s);
  EXPECT_NE(gw->Log().find("connection to"), std::string::npos);
  size_t batches = 0;
  for (const Message& m : sub.Messages()) {
    const auto j = m.Json();
    ASSERT_TRUE(j.is_array()) << m.payload;
    EXPECT_LE(j.size(), 20u);
    // Counts the messages with more than one event. Without at least one of them the test would
    // have said nothing about order within batches.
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
  // The run of the process that is about to be killed. The checks after the restart filter on it,
  // so events numbered under another run cannot stand in for lost ones. The front message exists
  // because two readers have been seen, and the filter lets nothing but reads messages in.
  const std::string firstRun = sub.Messages().front().Json().at(0).at("run");
  broker.Stop();
  std::this_thread::sleep_for(2s);
  // Everything the simulators sent has reached the gateway, which holds it
  // for the broker; then it dies without a chance to flush.
  for (auto& s : sims) s->Silence();
  std::this_thread::sleep_for(500ms);
  std::vector<uint64_t> sent;
  // Read before the kill, while the streams are ended: once the second process connects, the
  // simulators may report again and their counters would no longer describe the first run.
  for (auto& s : sims) sent.push_back(s->ReportsSent());
  gw->Signal(SIGKILL);
  // Process::Wait gives 128 plus the signal, 137 for SIGKILL. Any other value would mean the
  // gateway ended by itself and had a chance to save.
  ASSERT_EQ(gw->Wait(5s), 128 + SIGKILL);

  broker.Start();
  // The same directory and the same configuration, so the second process finds what the first left
  // on disk. It logs to a file of its own, which keeps the two logs apart.
  auto again = StartGateway(dir, config, {}, "gateway2.log");
  WaitFor(
      [&] {
        auto by = ReadsByReader(sub.Messages(), firstRun);
        for (size_t i = 0; i < specs.size(); ++i) {
          // A set, because an event may come twice when the process dies between its delivery and
          // the record of it. by is not const, so a reader without events gets an empty list and
          // the comparison simply fails until some arrive.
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
  // Kept because the object that knows it is destroyed on the next line. The new simulator has to
  // listen on the same port, the one in the gateway's configuration.
  const uint16_t port = sims[1]->port;
  sims[1].reset();  // the reader goes away
  ASSERT_TRUE(WaitFor([&] {
    auto s = States(sub, "r2");
    return !s.empty() && s.back() == "backing-off";
  }, 10s)) << gw->Log();
  // Long enough for several failed attempts, so the back-off has grown towards its limit when the
  // reader returns.
  std::this_thread::sleep_for(2s);
  // Taken just before the simulator comes back, so what is measured below is the time to reconnect
  // and not the length of the outage.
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
      // Assigned anew for each backing-off message, so the last of them decides. The type is
      // tested before the text is read, because get would throw on an error that is not a string.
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
  // The simulators are moved out, which leaves empty pointers in sims. The specs passed below are
  // picked by hand to match: r1 with sims[0] and r3 with sims[2].
  std::vector<std::unique_ptr<SimReader>> others;
  others.push_back(std::move(sims[0]));
  others.push_back(std::move(sims[2]));
  ExpectAllDelivered(sub, others, {specs[0], specs[2]}, 15s);
  // The return value is not compared with anything, since reports of two simulators went into it.
  // What is checked is that the numbering runs on from 1 without a gap across the reconnection.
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
  // The same instant on the wall clock. The simulator's schedule runs on the steady clock and the
  // events carry wall time, so both are needed. The lead of 1500 ms is well over absent_after_ms =
  // 400, which gives the stays that began earlier time to end before the schedule starts.
  const auto baseWall = std::chrono::system_clock::now() + 1500ms;
  reader.sim->WithModel([&](uhfsim::ReaderModel& m) {
    // An entry is a tag's index with the start and the end of its stay. Tag 0 is in the field from
    // 0 to 1.5 s after base, tag 1 from 0.5 to 2.5 s, so the stays overlap and the two tags must
    // be tracked apart.
    m.isoField.schedule = {{0, base, base + 1500ms}, {1, base + 500ms, base + 2500ms}};
  });
  // The last departure is due at base + 2.9 s.
  std::this_thread::sleep_for(1500ms + 2900ms + 800ms);
  const std::string uii0 = "E20068940000401234567801";
  const std::string uii1 = "E20068940000401234567802";
  // Events after the schedule took over.
  std::vector<nlohmann::json> events;
  // Kept in a variable because at() returns a reference into the map; looping over at() on a
  // temporary would read a map that is already gone.
  const auto all = ReadsByReader(sub.Messages());
  for (const auto& e : all.at("dock")) {
    // Filtered by first_seen and not by time, so that a late departure from a stay before the
    // schedule is dropped together with its arrival. The 100 ms allow for the two clocks having
    // been read one after the other.
    if (ParseTime(e.at("first_seen").get<std::string>()) >= baseWall - 100ms)
      events.push_back(e);
  }
  // Fatal, because the loops below index events 0 to 3.
  ASSERT_EQ(events.size(), 4u) << nlohmann::json(events).dump(1);
  struct Expected {
    const char* event;
    const std::string& uii;
    std::chrono::milliseconds at;  // after base
  };
  // A departure is due 400 ms after the tag's last read: 1.5 + 0.4 = 1.9 s for tag 0 and 2.5 + 0.4
  // = 2.9 s for tag 1. The rows stand in order of time, so comparing by index checks the order of
  // the events as well.
  const Expected expected[] = {{"arrive", uii0, 0ms},
                               {"arrive", uii1, 500ms},
                               {"depart", uii0, 1500ms + 400ms},
                               {"depart", uii1, 2500ms + 400ms}};
  // Smaller than the 400 ms of absence and the 500 ms between the arrivals, so neither a departure
  // reported at the last read nor two arrivals mixed up can pass.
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
    // The stay runs from the first read to the last and leaves out the waiting time: 1.5 - 0 s for
    // tag 0 and 2.5 - 0.5 s for tag 1. A last_seen that included the 400 ms would miss by more
    // than the tolerance.
    const auto stay = i == 2 ? 1500ms : 2000ms;
    EXPECT_LT(std::chrono::abs((last - first) - stay), tolerance) << e.dump();
    EXPECT_GT(e.at("count").get<int>(), 10) << e.dump();
    EXPECT_EQ(e.value("reason", ""), "absent") << e.dump();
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
      // The readers' links are IPv4: an IPv6 address would never connect.
      {"IPv6 reader", head + "[[reader]]\nname = \"r1\"\ntcp = \"[::1]:4001\"\n",
       ":8: [[reader]] #1.tcp: \"[::1]\" is an IPv6 address; readers are reached over IPv4"},
      {"IPv6 reader without brackets", head + "[[reader]]\nname = \"r1\"\ntcp = \"fe80::1:4001\"\n",
       ":8: [[reader]] #1.tcp: \"fe80::1\" is an IPv6 address"},
      {"port in the broker's host",
       "[gateway]\nid = \"g\"\ntopic_prefix = \"site\"\n[broker]\nhost = \"mqtt.example:8883\"\n" + reader,
       ":5: [broker].host must be a name or an address without the port"},
      {"bad air", head + reader + "air = \"nfc\"\n", ":9: [[reader]] #1.air must be \"iso\" or \"gb\""},
      {"duplicate name", head + reader + reader, "reader name \"r1\" is used twice"},
      {"wildcard name", head + "[[reader]]\nname = \"a/#\"\ntcp = \"h:1\"\n", ":7: [[reader]] #1.name must be one topic level"},
      {"password file missing", head + "password_file = \"no-such-file\"\n" + reader, ":6: [broker].password_file: "},
      {"prefix wildcard", "[gateway]\nid = \"g\"\ntopic_prefix = \"site/+\"\n[broker]\nhost = \"h\"\n" + reader, ":3: [gateway].topic_prefix"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file is written over for each case, while the log is named after the case. The
    // texts in what therefore serve as file names and must not hold a slash.
    dir.Write("bad.toml", c.text);
    Process p({UHF_GATEWAY_BIN, "--check", dir.File("bad.toml")}, dir.File(std::string(c.what) + ".log"));
    // The exit code 2 stands for a refused configuration here; a timeout would give -1 and a crash
    // 128 plus its signal.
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

// A file that --check and the start must refuse: the configuration (or
// another file that setup makes in dir) and a part of the message.
struct HostileCase {
  // Shown as the trace of a failure. config and path exclude each other; setup may be null and
  // runs before the gateway does, and message is a part of the log, not the whole line.
  const char* what;
  std::string config;  // the file's text; unused when path is set
  std::string path;    // a configuration that is not a file of text
  std::function<void(const TempDir&)> setup;
  std::string message;
};

std::string SmallConfig(const std::string& id, const std::string& prefix, const std::string& name,
                        const std::string& broker = "") {
  return "[gateway]\nid = \"" + id + "\"\ntopic_prefix = \"" + prefix +
         "\"\n[broker]\nhost = \"127.0.0.1\"\nport = " + std::to_string(FreePort()) + "\n" +
         broker + "[[reader]]\nname = \"" + name + "\"\ntcp = \"127.0.0.1:" +
         std::to_string(FreePort()) + "\"\n";
}

// n readers at closed ports: every one fails to connect and backs off.
std::vector<ReaderSpec> ClosedReaders(size_t n) {
  // Eight ports are shared out in turn, so reader 9 has the port of reader 1. A test can then ask
  // for 10,000 readers without looking for as many free ports.
  std::vector<uint16_t> ports;
  for (int i = 0; i < 8; ++i) ports.push_back(FreePort());
  std::vector<ReaderSpec> out;
  for (size_t i = 0; i < n; ++i) out.push_back({"r" + std::to_string(i + 1), ports[i % ports.size()]});
  return out;
}

// Opening a FIFO to read normally blocks until a writer comes, and here none does. A gateway that
// just opened the file would hang, which shows as a timeout of Wait. The function returns void
// because ASSERT_EQ needs that.
void MakeFifo(const TempDir& dir, const std::string& name) {
  ASSERT_EQ(mkfifo(dir.File(name).c_str(), 0600), 0);
}

TEST(GatewayCheck, HostileFilesAreRefusedByCheckAndAtTheStart) {
  const std::string ok = "r1";
  const std::string big(70000, 'x');
  auto withFile = [](const std::string& key, const std::string& file) {
    return SmallConfig("g", "site", "r1", key + " = \"" + file + "\"\n");
  };
  // Some expected figures depend on the inputs. The topic of 268 bytes is 200 of prefix, a slash,
  // 60 of name, a slash and the 6 of "status". The configuration of 2097283 bytes is 2097152 times
  // 'c', the '#' and a newline, plus 129 bytes of SmallConfig with both ports at five digits.
  // Changing SmallConfig or the names changes these figures.
  const std::vector<HostileCase> cases = {
      {"reader name with a newline", SmallConfig("g", "site", "a\\nb"), "", nullptr,
       ":8: [[reader]] #1.name must be one topic level (no '/', '+' or '#') other than \"gateway\": "
       "it is a control character (U+000A at offset 1)"},
      {"reader name with BEL", SmallConfig("g", "site", "r\\u0007"), "", nullptr, "(U+0007 at offset 1)"},
      {"reader name with U+0085", SmallConfig("g", "site", "r\\u0085"), "", nullptr, "(U+0085"},
      {"reader name with U+FFFF", SmallConfig("g", "site", "r\\uFFFF"), "", nullptr,
       "it is a noncharacter (U+FFFF"},
      {"reader name of 70,000 characters", SmallConfig("g", "site", big), "", nullptr,
       ":8: [[reader]] #1.name must be one topic level (no '/', '+' or '#') other than \"gateway\": "
       "it is 70000 bytes long (at most 128)"},
      {"gateway id with a tab", SmallConfig("g\\t1", "site", ok), "", nullptr,
       ":2: [gateway].id must be one topic level: it is a control character (U+0009"},
      {"topic_prefix of 70,000 characters", SmallConfig("g", big, ok), "", nullptr,
       ":3: [gateway].topic_prefix must be topic levels without wildcards, a leading '$' or empty "
       "levels: it has 70000 bytes long (at most 1024)"},
      {"client_id with a control character", SmallConfig("g", "site", ok, "client_id = \"c\\u001b\"\n"),
       "", nullptr, ":7: [broker].client_id has a control character (U+001B"},
      {"a dot in a reader name on NATS", SmallConfig("g", "site", "dock.1", "engine = \"nats\"\n"), "",
       nullptr, ":9: [[reader]] #1.name must be one topic level (no '/', '+' or '#') other than \"gateway\": "
       "it is '.' (not in a topic level on nats)"},
      {"a space in the prefix on NATS", SmallConfig("g", "acme/plant 3", ok, "engine = \"nats\"\n"), "",
       nullptr, ":3: [gateway].topic_prefix must be topic levels"},
      {"a '>' in the id on NATS", SmallConfig("g>", "site", ok, "engine = \"nats\"\n"), "", nullptr,
       ":2: [gateway].id must be one topic level: it is '>' (not in a topic level on nats)"},
      {"a topic past RabbitMQ's routing keys",
       SmallConfig("g", std::string(200, 'p'), std::string(60, 'r'), "engine = \"rabbitmq\"\n"), "",
       nullptr, ":8: [[reader]] #1: its topics would be 268 bytes, more than the 255 that rabbitmq takes"},
      {"an unknown engine", SmallConfig("g", "site", ok, "engine = \"kafka\"\n"), "", nullptr,
       ":7: [broker].engine must be \"mosquitto\", \"nats\", \"rabbitmq\" or \"generic\", not \"kafka\""},
      {"10,000 readers", GatewayConfig("g", FreePort(), ClosedReaders(10000)), "", nullptr,
       ": 10000 readers, more than the 2000 one gateway runs (a thread each): split them over "
       "gateways"},
      {"/dev/zero as the configuration", "", "/dev/zero", nullptr,
       "/dev/zero: the file is a character device, not a regular file"},
      {"/dev/urandom as the configuration", "", "/dev/urandom", nullptr,
       "/dev/urandom: the file is a character device, not a regular file"},
      {"a FIFO as the configuration", "", "fifo.toml", [](const TempDir& d) { MakeFifo(d, "fifo.toml"); },
       "fifo.toml: the file is a FIFO, not a regular file"},
      {"a configuration of 2 MiB", SmallConfig("g", "site", ok) + "#" + std::string(2 << 20, 'c') + "\n",
       "", nullptr, "the file is 2097283 bytes or more, more than the 1048576 a file of this kind may have"},
      {"password_file = /dev/zero", withFile("password_file", "/dev/zero"), "", nullptr,
       ":7: [broker].password_file: /dev/zero is a character device, not a regular file"},
      {"password_file as a FIFO", withFile("password_file", "pw.fifo"), "",
       [](const TempDir& d) { MakeFifo(d, "pw.fifo"); }, "pw.fifo is a FIFO, not a regular file"},
      {"password_file of 5,000 bytes", withFile("password_file", "pw"), "",
       [](const TempDir& d) { d.Write("pw", std::string(5000, 'p')); },
       "pw is 5000 bytes or more, more than the 4096"},
      {"ca_file = /dev/urandom", withFile("ca_file", "/dev/urandom"), "", nullptr,
       ":7: [broker].ca_file: /dev/urandom is a character device"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The same file goes through the check and through a real start, and both must refuse it with
    // the same message. Each pass has a new directory, so nothing made in the first is there for
    // the second.
    for (const bool check : {true, false}) {
      SCOPED_TRACE(check ? "--check" : "the start");
      TempDir dir;
      if (c.setup) c.setup(dir);
      // Three ways to name the configuration: no path means gateway.toml with the text of the
      // case, a leading slash is used as it stands, as for a device, and any other path is a file
      // that setup has made in dir.
      std::string path = c.path.empty() ? dir.File("gateway.toml") : c.path;
      if (!c.path.empty() && c.path[0] != '/') path = dir.File(c.path);
      if (c.path.empty()) dir.Write("gateway.toml", c.config);
      std::vector<std::string> argv{UHF_GATEWAY_BIN};
      if (check) argv.push_back("--check");
      argv.push_back(path);
      Process p(argv, dir.File("out.log"));
      // The limit is part of the check: a gateway blocked on a FIFO or reading a device without
      // end would still be running after 5 s, and Wait would return -1.
      EXPECT_EQ(p.Wait(5s), 2);
      const std::string out = p.Log();
      EXPECT_NE(out.find(c.message), std::string::npos) << out.substr(0, 2000);
      // With a name of 70,000 characters the log stays this short only if the message cuts the
      // name. The failure text above is cut for the same reason.
      EXPECT_LT(out.size(), 4000u) << "a name is echoed whole";
    }
  }
  // The console's password file is under the same rule.
  {
    TempDir dir;
    MakeFifo(dir, "console.fifo");
    dir.Write("gateway.toml", SmallConfig("g", "site", ok));
    // The configuration itself is valid, so the refusal can come from the password file alone.
    Process p({UHF_GATEWAY_BIN, "--http", "127.0.0.1:" + std::to_string(FreePort()),
               "--http-password-file", dir.File("console.fifo"), dir.File("gateway.toml")},
              dir.File("out.log"));
    EXPECT_EQ(p.Wait(5s), 2);
    EXPECT_NE(p.Log().find("console.fifo is a FIFO, not a regular file"), std::string::npos) << p.Log();
  }
  // What the engines can carry is accepted.
  TempDir dir;
  // The id holds a letter outside ASCII, the prefix a dot, and the name a space and a character
  // beyond 16 bits. The dot and the space are refused above on nats, so this also shows that the
  // rule depends on the engine.
  dir.Write("good.toml", SmallConfig("dock-\\u00fc", "acme/plant.3", "T\\u00fcr \\U0001F4E6",
                                     "engine = \"mosquitto\"\n"));
  Process good({UHF_GATEWAY_BIN, "--check", dir.File("good.toml")}, dir.File("good.log"));
  EXPECT_EQ(good.Wait(5s), 0) << good.Log();
}

// ---- Many readers ----------------------------------------------------------------

TEST(GatewayStart, SignalsDuringALongStartAreHonoured) {
  Broker broker;
  TempDir dir;
  // As many readers as a gateway runs, all failing and publishing their
  // status to the on-disk buffer: the start takes many seconds.
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), ClosedReaders(2000)));
  // Reader 20 of 2000 in the log means that the start is under way and far from its end, which is
  // when the signals have to arrive.
  ASSERT_TRUE(WaitFor([&] { return gw->Log().find("reader r20:") != std::string::npos; }, 10s)) << gw->Log();
  // A SIGHUP now waits for the end of the start; a SIGTERM does not.
  gw->Signal(SIGHUP);
  // The short limit matters: the signal must be acknowledged while the start still runs, not once
  // it is over.
  EXPECT_TRUE(WaitFor([&] { return gw->Log().find("SIGHUP during the start") != std::string::npos; }, 1s));
  const auto t0 = Clock::now();
  gw->Signal(SIGTERM);
  // The wait is longer than the bound checked below, so a slow stop is reported by its time rather
  // than as a process that did not end. An abandoned start still counts as a clean exit.
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log().substr(0, 3000);
  // shutdown_timeout_ms is 3000.
  EXPECT_LT(Clock::now() - t0, 4000ms);
  EXPECT_NE(gw->Log().find("start abandoned after"), std::string::npos);
}

TEST(GatewayStart, AWorkerWithoutAThreadIsThatReadersErrorNotAnAbort) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // GTEST_SKIP returns from the test, so nothing below runs in such a build.
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
  Broker broker;
  Subscriber sub(broker.port(), "sub-start", {"test/site/+/status"});
  TempDir dir;
  dir.Write("gateway.toml", GatewayConfig("gw1", broker.port(), ClosedReaders(600),
                                          "persistence = \"memory\"\n"));
  // 576 MiB of address space: the workers' stacks (512 KiB each) and
  // their heap run out well before 600.
  Process gw({"/bin/sh", "-c", "ulimit -v 589824 && exec \"$0\" \"$@\"", UHF_GATEWAY_BIN,
              dir.File("gateway.toml")},
             dir.File("gateway.log"));
  // r600 is the last reader, so its line shows that the start went through the whole list despite
  // the limit.
  ASSERT_TRUE(WaitFor([&] { return gw.Log().find("reader r600:") != std::string::npos; }, 20s)) << gw.Log().substr(0, 3000);
  std::this_thread::sleep_for(500ms);
  // The shell set the limit and then replaced itself with the gateway by exec. The process watched
  // here, and signalled at the end, is therefore the gateway and not a shell in front of it.
  ASSERT_TRUE(gw.Running()) << gw.Log().substr(gw.Log().size() - 3000);
  // The readers run on a few loops now, so the limit may well not be
  // reached; where a reader cannot be started, it says so in its status.
  const std::string log = gw.Log();
  EXPECT_NE(log.find("reader r1: UHF_RFID_ERR_TRANSPORT"), std::string::npos);
  EXPECT_TRUE(WaitFor(
      [&] {
        // Collects names, since a reader that keeps failing may publish its status many times. The
        // error is looked at for a stopped reader alone, because it then tells a failed start from
        // an ordinary stop. Together the two kinds must cover all 600.
        std::set<std::string> told;
        for (const Message& m : sub.Messages()) {
          const auto j = m.Json();
          const bool failing = j.at("state") == "backing-off" ||
                               (j.at("state") == "stopped" && j.at("error") == "UHF_GATEWAY_ERR_START");
          if (failing) told.insert(j.at("reader").get<std::string>());
        }
        return told.size() == 600;
      },
      20s))
      << "every reader's status: backing off (its port is closed), or not started and why";
  // Whether the limit was reached depends on the machine, so the reason is checked only if some
  // reader could not be started. The text is the system's for EAGAIN, the error of a thread that
  // cannot be created.
  if (log.find("cannot start") != std::string::npos) {
    EXPECT_NE(log.find("Resource temporarily unavailable"), std::string::npos) << "the system's reason";
  }
  gw.Signal(SIGTERM);
  EXPECT_EQ(gw.Wait(8s), 0) << gw.Log().substr(gw.Log().size() - 3000);
}

// ---- Broker credentials ----------------------------------------------------------

TEST(GatewayBroker, WrongPasswordIsReportedAndRetriedWithBackoff) {
  const std::string secret = "s3cr3t-w0rd";
  const std::string wrong = "not-the-right-one";
  // With a user configured the broker takes no anonymous clients, so there is no Subscriber here,
  // which has no way to give a password. The gateway's log is the evidence instead.
  Broker broker({{"gateway", secret}});
  SimReader reader(5000);
  TempDir dir;
  dir.Write("password", wrong + "\n");
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"r1", reader.port}},
                                            "username = \"gateway\"\npassword_file = \"password\"\n"));
  // With waits of 200, 400, 800 and then 1000 ms the attempts fall at about 0, 0.2, 0.6, 1.4, 2.4
  // and 3.4 s, six in this time. The limits of 3 and 8 below leave room on both sides.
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

// The broker decides what the gateway read from the file: it accepts the exact password and
// nothing else, so a connection proves that the mark, the line end and the second line were
// dropped, and a refusal proves that the space was kept.
TEST(GatewayBroker, PasswordFileIsItsFirstLineWithSpacesKept) {
  const std::string secret = "s3cr3t-w0rd";
  Broker broker({{"gateway", secret}});
  struct Case {
    const char* what;
    std::string text;
    mode_t mode;
    bool connects;
    bool warns;  // others may read it
  };
  const Case cases[] = {
      {"a byte order mark and CR LF", "\xEF\xBB\xBF" + secret + "\r\nsecond line\n", 0600, true, false},
      {"a trailing space is part of the password", secret + " \n", 0600, false, false},
      {"readable by everyone", secret + "\n", 0666, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("password", c.text);
    // Set explicitly, because the mode of a newly written file depends on the umask of whoever
    // runs the test.
    ASSERT_EQ(chmod(dir.File("password").c_str(), c.mode), 0);
    const std::string config =
        GatewayConfig("gw1", broker.port(), {{"r1", FreePort()}},
                      "username = \"gateway\"\npassword_file = \"password\"\n");
    dir.Write("check.toml", config);
    Process check({UHF_GATEWAY_BIN, "--check", dir.File("check.toml")}, dir.File("check.log"));
    // The check passes even for the password with the space: it reads the file but does not ask
    // the broker.
    EXPECT_EQ(check.Wait(5s), 0) << check.Log();
    const std::string warning = "can be read by other users";
    EXPECT_EQ(check.Log().find(warning) != std::string::npos, c.warns) << check.Log();
    auto gw = StartGateway(dir, config);
    const std::string connected = "mqtt: connected to 127.0.0.1:" + std::to_string(broker.port());
    // Where no connection is expected the whole 2 s must pass without one, time for several
    // attempts. Where one is expected, 5 s is an upper limit and the wait ends as soon as the log
    // has it.
    EXPECT_EQ(WaitFor([&] { return gw->Log().find(connected) != std::string::npos; }, c.connects ? 5s : 2s),
              c.connects)
        << gw->Log();
    EXPECT_EQ(gw->Log().find(warning) != std::string::npos, c.warns) << gw->Log();
    gw->Signal(SIGTERM);
    EXPECT_EQ(gw->Wait(6s), 0) << gw->Log();
  }
}

// Both cases use the same broker and a well-formed CA file, and differ only in whether that CA
// signed the broker's certificate. A gateway that skipped the verification would connect in both
// and fail the second.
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
      // A failed verification is treated like any other failed connection: the gateway stays up.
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
  // Written over the file the gateway was started with, which it reads again on SIGHUP. Reader a
  // is gone, c is new, and b has the same name and port as before.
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
  // At nominally 200 reports a second a reader still running would add some 60 events in the 300
  // ms below. An unchanged count shows that the faulty file did not bring a back.
  const size_t aEvents = ReadsByReader(sub.Messages())["a"].size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ReadsByReader(sub.Messages())["a"].size(), aEvents);
  std::vector<std::unique_ptr<SimReader>> kept;
  kept.push_back(std::move(sims[1]));
  kept.push_back(std::move(sims[2]));
  // ExpectAllDelivered uses nothing but the names of the specs, so the ports can be 0. Reader a is
  // left out because reports on its wire when it was stopped may be missing from its events.
  ExpectAllDelivered(sub, kept, {{"b", 0}, {"c", 0}}, 15s);

  // SIGTERM with the broker gone still ends within the bound (3 s).
  broker.Stop();
  const auto t0 = Clock::now();
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
  // The 3 s of the shutdown bound and 1.5 s of room. The wait above is longer, so that an overrun
  // fails here with its time.
  EXPECT_LT(Clock::now() - t0, 4500ms);
}

// A reader restarted by a reload stays within the same run, so its numbers must go on from where
// they were. If they began at 1 again, a consumer that drops duplicates by run and seq would throw
// away new events.
TEST(GatewayReload, RestartedReaderGoesOnWithItsSeqAndRestartOnlyKeysAreLogged) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-reload-seq", {"test/site/+/reads"});
  auto sims = MakeSims(2);
  TempDir dir;
  const std::vector<ReaderSpec> specs = {{"a", sims[0]->port}, {"b", sims[1]->port}};
  const std::string config = GatewayConfig("gw1", broker.port(), specs);
  auto gw = StartGateway(dir, config);
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages())["a"].size() >= 50; }, 15s)) << gw->Log();
  // Reader a's link changes (the same simulator by another name), so
  // reload restarts it; the broker's port and the batch size change too.
  std::string changed = config;
  // Must match the line that GatewayConfig writes, to the letter: find would otherwise give npos
  // and replace would throw. To the gateway "localhost" is a changed link, yet it leads to the
  // same simulator, whose counter therefore covers both connections.
  const std::string link = "tcp = \"127.0.0.1:" + std::to_string(sims[0]->port) + "\"";
  changed.replace(changed.find(link), link.size(), "tcp = \"localhost:" + std::to_string(sims[0]->port) + "\"");
  const std::string port = "port = " + std::to_string(broker.port());
  // The new port is one that nothing listens on. Had the gateway followed it, the events would
  // stop and the waits below would fail.
  changed.replace(changed.find(port), port.size(), "port = " + std::to_string(FreePort()));
  // 9 is the length of "[events]" with its newline, so the new key lands directly under the
  // table's header.
  changed.replace(changed.find("[events]\n"), 9, "[events]\nbatch_max = 50\n");
  dir.Write("gateway.toml", changed);
  gw->Signal(SIGHUP);
  ASSERT_TRUE(WaitFor([&] { return sims[0]->sim->Connections() == 2; }, 10s)) << gw->Log();
  const size_t before = ReadsByReader(sub.Messages())["a"].size();
  // Counted from the moment of the second connection, so these events show that the restarted
  // reader delivers.
  ASSERT_TRUE(WaitFor([&] { return ReadsByReader(sub.Messages())["a"].size() >= before + 50; }, 10s))
      << gw->Log();
  EXPECT_NE(gw->Log().find("reload: [broker].port, [events].batch_max changed; these need a restart"),
            std::string::npos)
      << gw->Log();
  // The events still reach this broker: the running port stays.  A reader
  // stopped by the reload leaves the few reports on its wire at that
  // moment unread (they never got a seq); every event that did arrives.
  for (auto& sim : sims) sim->Silence();
  std::this_thread::sleep_for(300ms);
  const uint64_t sentA = sims[0]->ReportsSent(), sentB = sims[1]->ReportsSent();
  // seq alone is enough as the key here, since one gateway process ran throughout and the events
  // share its run.
  auto distinct = [&](const char* reader) {
    std::set<uint64_t> seqs;
    const auto byReader = ReadsByReader(sub.Messages());
    auto it = byReader.find(reader);
    if (it != byReader.end())
      for (const auto& e : it->second) seqs.insert(e.at("seq").get<uint64_t>());
    return seqs.size();
  };
  WaitFor([&] { return distinct("b") >= sentB && distinct("a") + 5 >= sentA; }, 15s);
  const auto byReader = ReadsByReader(sub.Messages());
  EXPECT_EQ(CheckSequence("b", byReader.at("b")), sentB);
  const uint64_t gotA = CheckSequence("a", byReader.at("a"));
  EXPECT_LE(gotA, sentA);
  // Five is added on the left instead of subtracted on the right, because the numbers are unsigned
  // and a small sentA would wrap around. With 1000 sent, 995 to 1000 events pass.
  EXPECT_GE(gotA + 5, sentA) << "more than the reports on the wire at the stop";
  // A consumer that drops duplicates by (gateway, run, reader, seq) loses
  // nothing: each key names one event.
  const auto events = ReadsByReader(sub.Messages())["a"];
  std::map<uint64_t, std::string> bySeq;
  size_t collisions = 0;
  for (const auto& e : events) {
    // emplace keeps the first time seen for a number. The same number with the same time is a
    // message delivered twice and is fine; with another time it names two different events, and
    // that is the collision counted here.
    const auto [it, added] = bySeq.emplace(e.at("seq").get<uint64_t>(), e.at("time").get<std::string>());
    if (!added && it->second != e.at("time").get<std::string>()) ++collisions;
  }
  EXPECT_EQ(collisions, 0u) << "seq went back after the reload";
  EXPECT_EQ(CheckSequence("a", events), bySeq.size());
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
}

// ---- Past one machine -------------------------------------------------------------

TEST(GatewayShared, TwoGatewaysTwoConsumersEachEventOnce) {
  Broker broker;
  // A shared subscription of MQTT 5: the clients that subscribe under the group name "consumers"
  // split the messages among them, where two plain subscribers would each get a copy.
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
  // A multiset, so the sizes compared in the wait count copies too. Whether those copies were
  // different events is settled afterwards with the set all.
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
  // How evenly the broker divides the messages is not asked for; a tenth each shows that both
  // consumers took part.
  EXPECT_GT(k1.size(), sent / 10) << "consumer 1 took almost nothing";
  EXPECT_GT(k2.size(), sent / 10) << "consumer 2 took almost nothing";
  std::set<Key> all(k1.begin(), k1.end());
  all.insert(k2.begin(), k2.end());
  // Taken over both consumers and compared with the sum of the four counters, so neither a lost
  // report nor an invented event can hide in one consumer's share.
  EXPECT_EQ(all.size(), sent);
  // Once across the two: no event went to both consumers.
  size_t both = 0;
  for (const Key& k : all) both += (k1.count(k) > 0 && k2.count(k) > 0) ? 1 : 0;
  EXPECT_EQ(both, 0u);
  // Every reader's events are complete across the two consumers.
  std::map<std::string, std::set<uint64_t>> seqs;
  for (const Key& k : all) seqs[std::get<2>(k)].insert(std::get<3>(k));
  // With numbers that begin at 1, the highest equals how many there are exactly when none is
  // missing: 1, 2, 3 gives 3 and 3, while 1, 2, 4 gives 4 and 3.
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
  // Set up directly and not as a SimReader, which serves TCP; here the link is the pseudo-terminal
  // opened below.
  uhfsim::Options options;
  // A byte takes 11 bits on the line, with one start bit, eight data bits and two stop bits:
  // 115200 / 11 is 10472 when cut to a whole number, the value of kLineBytesPerSecond.
  options.bytesPerSecond = 10472;  // 115200 baud, 8N2
  uhfsim::Simulator sim(options);
  sim.WithModel([](uhfsim::ReaderModel& m) { m.isoField.reportsAfterStop = 0; });
  const std::string pty = sim.OpenPty();
  TempDir dir;
  // GatewayConfig writes readers with a TCP port, so it gets none here and the serial reader is
  // appended. A [[reader]] table may stand at the end because it opens with its own header.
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
  // The simulator is still sending, so its counter is no fixed target; a gapless sequence of more
  // than 50 is asked for instead.
  EXPECT_GT(CheckSequence("line", events.at("line")), 50u);
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(6s), 0) << gw->Log();
  // Last, after the gateway has ended, so that the link does not break under a gateway still
  // reading from it.
  sim.Stop();
}

// ---- GB readers ------------------------------------------------------------------

TEST(GatewayGb, AGbReaderPublishesItsTags) {
  Broker broker;
  Subscriber sub(broker.port(), "sub-gb", {"test/site/+/reads"});
  SimReader reader(5000);
  TempDir dir;
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"gb1", reader.port, "gb"}}));
  // Counted in messages. Thirty give each of the three tags of the field ample chance to appear,
  // which the comparison of the sets below needs.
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
  // Equality works both ways: no tag of the field is missing, and no UII turned up that is not in
  // it.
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
    // Keeps the first tag of the default field as the one without an EPC and drops the rest, so
    // that the two branches of the loop below cover one tag each.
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
      // value with a default gives an empty text when the field is missing, which fails the
      // comparison with the event printed; at would throw instead.
      EXPECT_EQ(e.value("epc_uri", ""), "urn:epc:id:sgtin:0614141.812345.6789") << e.dump();
      ++gs1;
    } else {
      EXPECT_FALSE(e.contains("epc_uri")) << e.dump();
      ++other;
    }
  }
  // Both kinds must have been seen. With one tag absent its branch in the loop would not have run,
  // and the test would pass without having checked it.
  EXPECT_GT(gs1, 0u);
  EXPECT_GT(other, 0u);
#endif
}

}  // namespace
}  // namespace gwtest
