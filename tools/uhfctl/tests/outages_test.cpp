// An inventory over a link that misbehaves: damaged reports are skipped and
// counted, and a reader that stops reporting or answering is noticed, and
// with --reconnect outlived.
#include <gtest/gtest.h>

#include <thread>

#include "run_tool.h"
#include "scripted_reader.h"

namespace uhfctl_test {
namespace {

using uhfctl::Json;
using Outages = ScriptedReader;

// The summary line and the time of the last read.
struct InventoryRun {
  RunResult run;
  Json summary;
  double lastRead = -1;
};

InventoryRun Inventory(const std::vector<std::string>& args, const RunOptions& options = {}) {
  InventoryRun out;
  out.run = RunTool(args, options);
  for (const Json& j : out.run.JsonLines()) {
    const std::string type = j.contains("type") ? j.at("type").get<std::string>() : "";
    if (type == "summary") out.summary = j;
    if (type == "read") out.lastRead = j.at("t").get<double>();
  }
  return out;
}

int64_t Count(const Json& summary, const char* key) {
  const Json* v = uhfctl::FindMember(summary, key);
  return v ? v->get<int64_t>() : -1;
}

TEST_F(Outages, DamagedReportsAreSkippedAndCounted) {
  uhfsim::FaultOptions faults;
  faults.seed = 5;
  faults.crcRate = 0.02;
  sim_.SetFaults(faults);
  sim_.WithModel([](uhfsim::ReaderModel& m) { m.isoField.malformedReports = 2; });
  InventoryRun r = Inventory({"--tcp", Tcp(), "--json", "inventory", "--duration", "1"});
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_GE(r.summary.at("seconds").get<double>(), 1.0);
  EXPECT_GT(Count(r.summary, "crcErrors"), 0);
  EXPECT_GE(Count(r.summary, "malformed"), 1);
  EXPECT_EQ(Count(r.summary, "damaged"),
            Count(r.summary, "crcErrors") + Count(r.summary, "malformed"));
  EXPECT_GT(r.lastRead, 0.9);

  r = Inventory({"--tcp", Tcp(), "inventory", "--duration", "0.5"});
  ASSERT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_NE(r.run.out.find("damaged reports skipped ("), std::string::npos) << r.run.out;
}

TEST_F(Outages, AReaderThatStopsReportingOrAnsweringFailsTheRun) {
  // The reader reboots at the first report: silent for rebootMs, then it
  // answers again, its inventory ended.
  struct Case {
    const char* name;
    uint32_t rebootMs;
    std::string message;
  } cases[] = {
      // Back before the tool asks: it answers, and its inventory has ended.
      {"ended", 100, "although the reader answers: its inventory has ended"},
      // Quiet for longer than the tool waits for the answer.
      {"silent", 1500, "and the reader does not answer (-238 UHF_RFID_ERR_TIMEOUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uhfsim::FaultOptions faults;
    faults.rebootRate = 1;
    faults.rebootMs = c.rebootMs;
    sim_.SetFaults(faults);
    const auto start = std::chrono::steady_clock::now();
    InventoryRun r =
        Inventory({"--tcp", Tcp(), "--json", "inventory", "--duration", "10", "--silence", "300"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(r.run.status, 1);
    EXPECT_NE(r.run.err.find(c.message), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("--reconnect"), std::string::npos) << r.run.err;
    EXPECT_EQ(Count(r.summary, "outages"), 1);
    sim_.SetFaults({});
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // the silence ends
  }
}

// A reader whose inventory runs but whose reports stop (the tags left the
// field) is no outage: the inventory goes on, and reports that come again
// are read.
TEST_F(Outages, AnInventoryThatRunsInAnEmptyFieldGoesOn) {
  sim_.WithModel([](uhfsim::ReaderModel& m) { m.isoField.reportLimit = 40; });
  InventoryRun r =
      Inventory({"--tcp", Tcp(), "--json", "inventory", "--duration", "1.5", "--silence", "300"});
  EXPECT_EQ(r.run.status, 0) << r.run.err;
  EXPECT_EQ(Count(r.summary, "outages"), 0) << r.run.err;
  EXPECT_GE(r.summary.at("seconds").get<double>(), 1.5);
  // Started again after each silence, so each start brought its reports.
  EXPECT_GE(Count(r.summary, "restarts"), 1);
  EXPECT_GT(Count(r.summary, "reads"), 40);
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_FALSE(m.isoField.running); });
}

TEST_F(Outages, ReconnectOutlivesARebootAndADroppedLink) {
  struct Case {
    const char* name;
    uhfsim::FaultOptions faults;
  } cases[] = {{"reboot", {}}, {"dropped link", {}}};
  cases[0].faults.rebootRate = 1;
  cases[0].faults.rebootMs = 100;
  cases[1].faults.dropRate = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t connectionsBefore = sim_.Connections();
    RunOptions options;
    // One fault, 300 ms into the run.
    options.probeAfter = std::chrono::milliseconds(300);
    options.probe = [&](pid_t) {
      sim_.SetFaults(c.faults);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      sim_.SetFaults({});
    };
    InventoryRun r = Inventory({"--tcp", Tcp(), "--json", "inventory", "--duration", "2",
                                "--silence", "400", "--reconnect"},
                               options);
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(Count(r.summary, "outages"), 1) << r.run.err;
    EXPECT_NE(r.run.err.find("reconnecting"), std::string::npos) << r.run.err;
    EXPECT_GT(r.lastRead, 1.5);                             // reads came again after the outage
    EXPECT_GE(sim_.Connections() - connectionsBefore, 2u);  // reopened at least once
    sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_FALSE(m.isoField.running); });
  }
}

}  // namespace
}  // namespace uhfctl_test
