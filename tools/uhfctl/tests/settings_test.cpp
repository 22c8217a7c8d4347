// get and set against a simulated reader whose settings the test reads.
#include <gtest/gtest.h>

#include "run_tool.h"
#include "scripted_reader.h"

namespace uhfctl_test {
namespace {

using Settings = ScriptedReader;

// Collects the lines by setting name, so the checks below do not depend on the order in which the
// tool prints them.
TEST_F(Settings, GetAllIsOneJsonObjectPerSetting) {
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "get"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string why;
  auto lines = r.JsonLines(&why);
  ASSERT_FALSE(lines.empty()) << why;
  std::map<std::string, uhfctl::Json> by;
  for (const auto& j : lines) {
    ASSERT_EQ(j.at("type").get<std::string>(), "setting");
    by[j.at("setting").get<std::string>()] = j;
  }
  // The list is a minimum: a further setting in the output does not fail the test.
  for (const char* name : {"power", "freq", "antenna", "modu", "duty", "sleep", "network", "query",
                           "select-cfg", "temperature", "rfid-type"}) {
    EXPECT_TRUE(by.count(name)) << name;
  }
  // The simulator's factory values, decoded.
  EXPECT_EQ(by["power"].at("power1").get<int64_t>(), 0x1E);
  // The fields come from the eight frequency bytes that the set test below spells out: word1 is
  // bytes 1 and 2, high byte first, so 03 86 reads as 0x0386 (902), and byte2 is the last one.
  EXPECT_EQ(by["freq"].at("word1").get<int64_t>(), 0x0386);
  EXPECT_EQ(by["freq"].at("byte2").get<int64_t>(), 0x10);
  EXPECT_EQ(by["duty"].at("duty2").get<int64_t>(), 1000);
  EXPECT_EQ(by["network"].at("ip1").get<std::string>(), "192.168.1.100");
  EXPECT_EQ(by["network"].at("port").get<int64_t>(), 4001);
  EXPECT_EQ(by["rfid-type"].at("value").get<int64_t>(), 1);
}

// The cases run in order on one simulator, so their changes add up. Each check therefore looks
// only at the setting its own case wrote, both at the fields given and at neighbours that had to
// survive.
TEST_F(Settings, SetWritesWhatIsGivenAndKeepsTheRest) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(const uhfsim::ReaderSettings&)> check;
  } cases[] = {
      {{"set", "power", "20", "0x15"},
       [](const uhfsim::ReaderSettings& c) {
         EXPECT_EQ(c.power1, 20);
         EXPECT_EQ(c.power2, 0x15);
       }},
      // Only word2 given: the other fields are read and written back.
      {{"set", "freq", "--word2", "915"},
       [](const uhfsim::ReaderSettings& c) {
         // 915 is 0x0393, which replaces bytes 3 and 4. The other six bytes must come back exactly
         // as they were read.
         EXPECT_EQ(c.freq,
                   (std::array<uint8_t, 8>{0x01, 0x03, 0x86, 0x03, 0x93, 0x01, 0xF4, 0x10}));
       }},
      {{"set", "duty", "--duty2", "0x01020304"},
       [](const uhfsim::ReaderSettings& c) {
         // Not given on the command line, so the 0x64 that the reader held before must still be
         // there.
         EXPECT_EQ(c.duty1, 0x64);
         EXPECT_EQ(c.duty2, 0x01020304u);
       }},
      {{"set", "network", "10.1.2.3", "--port", "5000"},
       [](const uhfsim::ReaderSettings& c) {
         EXPECT_EQ(c.ipValue1, 0x0A010203u);
         EXPECT_EQ(c.ipValue2, 0xFFFFFF00u);
         EXPECT_EQ(c.netPort, 5000);
       }},
      {{"set", "sleep", "300", "7"},
       [](const uhfsim::ReaderSettings& c) {
         EXPECT_EQ(c.sleepTime, 300);
         EXPECT_EQ(c.sleepExtra, 7);
       }},
      {{"set", "query", "--selector", "5", "1", "2", "3"},
       [](const uhfsim::ReaderSettings& c) {
         EXPECT_EQ(c.queryCfg[5], (std::array<uint8_t, 3>{1, 2, 3}));
         // Another selector's entry shows that the write went to entry 5 alone.
         EXPECT_EQ(c.queryCfg[0], (std::array<uint8_t, 3>{0, 0, 0}));
       }},
      {{"set", "select-cfg", "--selector", "2", "--mask", "E2:00:12", "--mask-ptr", "0x20"},
       [](const uhfsim::ReaderSettings& c) {
         EXPECT_EQ(c.selectOrSort[2].maskPtr, 0x20);
         // The bit count is derived from the mask, with separators left out: three bytes make 24
         // bits.
         EXPECT_EQ(c.selectOrSort[2].maskBits, 24);
         EXPECT_EQ(c.selectOrSort[2].mask[0], 0xE2);
         EXPECT_EQ(c.selectOrSort[2].mask[2], 0x12);
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << c.args[1] << ": " << r.err;
    sim_.WithModel([&](uhfsim::ReaderModel& m) { c.check(m.current); });
  }
}

TEST_F(Settings, SetPrintsWhatTheReaderReturned) {
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "set", "antenna", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.JsonLines();
  // One set gives one line, built from the reader's reply.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("antenna").get<int64_t>(), 2);
}

// The cases cover a value above its field's range, too many values, none at all, an incomplete
// address and a mask of 32 bytes.
TEST_F(Settings, BadValuesAreRefusedBeforeAnythingIsSent) {
  const std::vector<std::vector<std::string>> cases = {
      {"set", "power", "256"},
      {"set", "power", "1", "2", "3"},
      {"set", "power"},
      {"set", "network", "10.1.2"},
      {"set", "freq", "--word1", "0x10000"},
      {"set", "select-cfg", "--mask",
       "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF"},
      {"set", "power", "--power1", "1", "2"},
  };
  for (const auto& c : cases) {
    // Forgets the commands of the previous case, so what is found below belongs to this run.
    sim_.ClearReceived();
    std::vector<std::string> args{"--tcp", Tcp()};
    args.insert(args.end(), c.begin(), c.end());
    RunResult r = RunTool(args);
    // Status 2 marks a command line that was refused; a failure reported by the reader gives 1, as
    // in the next test.
    EXPECT_EQ(r.status, 2) << c.back() << ": " << r.err;
    for (const auto& cmd : sim_.Received()) {
      EXPECT_NE(cmd.code, 0x53) << "power written for " << c.back();
      EXPECT_NE(cmd.code, 0x10) << "select/sort written";
    }
  }
}

TEST_F(Settings, ReaderRefusalIsReported) {
  // Replaces the simulator's answer to the next power command with one carrying 0x01, which the
  // tool must turn into error -252. Nothing may reach stdout, since no setting was returned.
  sim_.ScriptNext(0x53, {uhfsim::Reply(0x53, 0x01)});
  RunResult r = RunTool({"--tcp", Tcp(), "set", "power", "1", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("SetRFPower failed: -252 UHF_RFID_ERR_PARAM"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// save, restore and reboot act on the reader's settings store.
TEST_F(Settings, SaveRestoreAndReboot) {
  // Takes its arguments by value because it puts the connection options in front of them.
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--tcp", Tcp()});
    return RunTool(args);
  };
  ASSERT_EQ(run({"set", "power", "20", "21"}).status, 0);
  RunResult r = run({"save"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The model keeps three sets of values: set changes current, save copies it to saved, and
  // factory is what restore goes back to.
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_EQ(m.saved.power1, 20); });

  // A setting changed after the save is lost at the reboot.
  ASSERT_EQ(run({"set", "power", "5", "6"}).status, 0);
  r = run({"reboot"});
  ASSERT_EQ(r.status, 0) << r.err;
  sim_.WithModel([](uhfsim::ReaderModel& m) {
    EXPECT_EQ(m.reboots, 1u);
    // Current went from 20 to 5 after the save, so finding 20 here shows that the reboot loaded
    // the saved values.
    EXPECT_EQ(m.current.power1, 20);
  });

  r = run({"save", "--gb"});
  ASSERT_EQ(r.status, 0) << r.err;
  bool gbSaved = false;
  // Received still holds the commands of the whole test, so this searches for 0x3B anywhere among
  // them.
  for (const auto& cmd : sim_.Received()) gbSaved = gbSaved || cmd.code == 0x3B;
  EXPECT_TRUE(gbSaved);

  // restore wants --yes, and sends nothing without it.
  sim_.ClearReceived();
  r = run({"restore"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("give --yes"), std::string::npos) << r.err;
  EXPECT_TRUE(sim_.Received().empty());
  r = run({"--json", "restore", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Power was 20 before the restore, and the factory value is 0x1E (30), so a restore that did
  // nothing would fail here.
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_EQ(m.current.power1, m.factory.power1); });
}

}  // namespace
}  // namespace uhfctl_test
