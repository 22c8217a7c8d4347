// select and sort: the filter reaches the reader, and inventories then see
// only the tags it lets through.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "run_tool.h"
#include "scripted_reader.h"

namespace uhfctl_test {
namespace {

using Filters = ScriptedReader;

std::set<std::string> InventoryUiis(const std::string& tcp, bool gb) {
  std::vector<std::string> args{"--tcp", tcp, "--json", "inventory", "--duration", "0.2"};
  if (gb) args.push_back("--gb");
  RunResult r = RunTool(args);
  std::set<std::string> out;
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = r.JsonLines();
  if (lines.empty()) return out;
  for (const auto& t : lines.back().at("uiis")) out.insert(t.at("uii").get<std::string>());
  return out;
}

TEST_F(Filters, SelectLetsOnlyMatchingTagsAnswer) {
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "select", "--mask", "ABCD0001", "--sel", "3",
                         "--session", "0", "--query-target", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  sim_.WithModel([](uhfsim::ReaderModel& m) {
    const auto& sel = m.current.iso.select;
    EXPECT_EQ(sel.option, 1);
    EXPECT_EQ(sel.flags, 4 << 3);  // target SL, action 0
    EXPECT_EQ(sel.memBank, 1);
    EXPECT_EQ(sel.maskPtr, 32);
    EXPECT_EQ(sel.maskLen, 32);
    EXPECT_EQ(sel.mask[0], 0xAB);
    EXPECT_EQ(sel.mask[3], 0x01);
    EXPECT_EQ(m.current.iso.query, 3 << 3);
  });
  EXPECT_EQ(InventoryUiis(Tcp(), false), std::set<std::string>{"ABCD0001"});

  // Shown back now that the reader has taken a Select.
  r = RunTool({"--tcp", Tcp(), "--json", "select"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.JsonLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("mask").get<std::string>(), "ABCD0001");
  EXPECT_EQ(lines[0].at("sel").get<int64_t>(), 3);

  r = RunTool({"--tcp", Tcp(), "select", "--off", "--sel", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(InventoryUiis(Tcp(), false).size(), 8u);
}

TEST_F(Filters, SortLetsOnlyMatchingGbTagsTakePart) {
  RunResult r = RunTool({"--tcp", Tcp(), "sort", "--mask", "1234", "--rule", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(InventoryUiis(Tcp(), true), std::set<std::string>{"123456789ABCDEF0"});
  r = RunTool({"--tcp", Tcp(), "sort", "--mask", "1234", "--rule", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(InventoryUiis(Tcp(), true),
            (std::set<std::string>{"E20000000000000000000001", "E20000000000000000000002"}));
}

// The ISO Select and Query reads share their frames with the RF power and
// frequency reads; the simulated reader answers in the form of the write
// that came last, as such a reader may.
TEST_F(Filters, PowerAndFrequencyReadsAfterASelectSayHowToGetOut) {
  RunResult r = RunTool({"--tcp", Tcp(), "select", "--mask", "ABCD0001", "--sel", "3", "--session",
                         "0", "--query-target", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"get", "power"},
       "write the power in full to bring the RF power form back: uhfctl set "
       "power POWER1 POWER2 (-241"},
      {{"set", "power", "--power1", "25"},
       "give all of power1, power2 to write without reading) failed: its frame is also the ISO "
       "Select read"},
      {{"get", "freq"}, "uhfctl set freq BYTE1 WORD1 WORD2 WORD3 BYTE2 (-241"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The way out works.
  r = RunTool({"--tcp", Tcp(), "set", "power", "25", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunTool({"--tcp", Tcp(), "--json", "get", "power"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.JsonLines().at(0).at("power1").get<int64_t>(), 25);
}

// A --uii command on a reader that answers the filter reads in the form
// of the RF power and frequency reads: the tool writes those back as it
// read them, so every read answers as before, and it says nothing.  A
// reader that answers the Select read in neither form gets one short
// warning line.
TEST_F(Filters, UiiCommandThatCannotReadTheFilterBackKeepsTheReadsAndWarnsOnlyWhenItMust) {
  RunResult r = RunTool({"--tcp", Tcp(), "read", "--uii", "ABCD0001"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = RunTool({"--tcp", Tcp(), "--json", "get", "power"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.JsonLines().at(0).at("power1").get<int64_t>(), 0x1E);
  r = RunTool({"--tcp", Tcp(), "--json", "get", "freq"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.JsonLines().at(0).at("word1").get<int64_t>(), 0x0386);
  sim_.WithModel([](uhfsim::ReaderModel& m) {
    EXPECT_EQ(m.current.iso.select.option, 0);
    EXPECT_EQ(m.current.power1, 0x1E);
  });

  // The Select read and the power read both answered with one byte.
  sim_.ScriptNext(0x54, {uhfsim::Reply(0x54, 0x00, {0x01})});
  sim_.ScriptNext(0x54, {uhfsim::Reply(0x54, 0x00, {0x01})});
  r = RunTool({"--tcp", Tcp(), "read", "--uii", "ABCD0001"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.err,
            "uhfctl: warning: the reader's Select and Query could not be read back; the Select is "
            "off and the Query is sel 0, session 0, target 0\n");
}

TEST_F(Filters, InconsistentMasksAreRefused) {
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"select", "--mask", "ABCD", "--len", "17"},
                                             {"sort", "--mask", "AB", "--len", "0"},
                                             {"sort", "--target", "5"},
                                             {"select", "--action", "8"}}) {
    sim_.ClearReceived();
    std::vector<std::string> full{"--tcp", Tcp()};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = RunTool(full);
    EXPECT_EQ(r.status, 2) << args[1] << " " << args[2];
    for (const auto& cmd : sim_.Received()) {
      EXPECT_NE(cmd.code, 0x53);
      EXPECT_NE(cmd.code, 0x33);
    }
  }
}

}  // namespace
}  // namespace uhfctl_test
