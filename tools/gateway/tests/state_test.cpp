// What the gateway keeps of its readers across reloads, and what it says
// of the events the broker will not take: a real gateway process, real
// simulators on loopback and a real mosquitto.
#include <signal.h>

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

// ---- The broker refuses ----------------------------------------------------------

// A message the broker refuses for good (MQTT 5 PUBACK 0x87: its ACL
// denies the topic) is passed over so that it holds back nothing; its
// events never reach anyone, so they are lost and counted as such: in
// uhf_gateway_events_lost_total{where="broker"}, in the reader's own loss
// counter, not in the delivered events, and logged with their seq range.
TEST(GatewayRefused, EventsTheBrokerRefusesAreCountedLostNotDelivered) {
  TempDir aclDir;
  aclDir.Write("acl", "topic readwrite test/site/ok/#\n"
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
  auto gw = StartGateway(dir,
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

}  // namespace
}  // namespace gwtest
