// The tool end to end: it runs as its own process against the simulator,
// either its built-in one (--sim) or one in this test process that can be
// made to misbehave.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "run_tool.h"
#include "scripted_reader.h"

namespace uhfctl_test {
namespace {

using uhfctl::Json;

TEST(Info, TableShowsTheRecordAndTheState) {
  RunResult r = RunTool({"--sim", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("model          UHF-SIM-1000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("firmware       FW 3.4.5\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("state          0x0000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("temperature 1  25\n"), std::string::npos) << r.out;
  // A successful run must leave stderr empty, so a stray warning fails the test too.
  EXPECT_EQ(r.err, "");
}

TEST(Info, JsonIsOneObjectWithTypedFields) {
  // Global options may also follow the command.
  RunResult r = RunTool({"info", "--sim", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string why;
  auto lines = r.JsonLines(&why);
  // The line count is asserted before lines[0] is used; why carries the parse problem into the
  // failure message.
  ASSERT_EQ(lines.size(), 1u) << why << r.out;
  const Json& j = lines[0];
  EXPECT_EQ(j.at("type").get<std::string>(), "info");
  EXPECT_EQ(j.at("model").get<std::string>(), "UHF-SIM-1000");
  EXPECT_EQ(j.at("name").get<std::string>(), "Simulated UHF RFID reader");
  EXPECT_EQ(j.at("hardware").get<std::string>(), "HW 1.2");
  // 0x19 is 25, the same reading that the table test expects as "temperature 1  25".
  EXPECT_EQ(j.at("temp1").get<int64_t>(), 0x19);
  EXPECT_EQ(j.at("temp2").get<int64_t>(), 0x05);
  EXPECT_EQ(j.at("rfidType").get<int64_t>(), 1);
  EXPECT_EQ(j.at("state").get<int64_t>(), 0);
}

TEST_F(ScriptedReader, InfoReadsTheReaderItIsGiven) {
  // The model is changed before the tool starts. Values that differ from the defaults (0x1234
  // against 0, 40 against 25) show that the output comes from this reader and not from the
  // built-in one.
  sim_.WithModel([](uhfsim::ReaderModel& m) {
    m.deviceState = 0x1234;
    m.current.temp1 = 40;
  });
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.JsonLines();
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].at("state").get<int64_t>(), 0x1234);
  EXPECT_EQ(lines[0].at("temp1").get<int64_t>(), 40);
}

// Breaks one of the two requests behind info at a time: GetInfo by a late answer, GetTemperature
// by an error status. Each case runs as text and as JSON, and the message must name the call, the
// code and its symbol.
TEST_F(ScriptedReader, ReaderFailuresAreNamedAndExplained) {
  struct Case {
    uint16_t code;
    uhfsim::Script script;
    std::string message;
    int32_t result;
    const char* name;
  } cases[] = {
      {0x51,
       {uhfsim::Delay(1200)},
       "GetInfo failed: -238 UHF_RFID_ERR_TIMEOUT: no complete "
       "response before the deadline",
       -238,
       "UHF_RFID_ERR_TIMEOUT"},
      {0x61,
       {uhfsim::Reply(0x61, 0x15)},
       "GetTemperature failed: -247 UHF_RFID_ERR_STATUS_15",
       -247,
       "UHF_RFID_ERR_STATUS_15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool json : {false, true}) {
      // The script is set again for each run, since every RunTool call is a new process that sends
      // its requests afresh.
      sim_.ScriptNext(c.code, c.script);
      std::vector<std::string> args{"--tcp", Tcp(), "info"};
      if (json) args.push_back("--json");
      RunResult r = RunTool(args);
      EXPECT_EQ(r.status, 1);
      // The explanation goes to stderr in both modes; the JSON checks below come on top of it.
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      if (!json) continue;
      auto lines = r.JsonLines();
      ASSERT_EQ(lines.size(), 2u) << r.out;  // the error, then what could be read
      EXPECT_EQ(lines[0].at("type").get<std::string>(), "error");
      EXPECT_EQ(lines[0].at("result").at("code").get<int64_t>(), c.result);
      EXPECT_EQ(lines[0].at("result").at("name").get<std::string>(), c.name);
      // A failed request does not suppress the record: the info line still follows the error,
      // while the exit status stays 1.
      EXPECT_EQ(lines[1].at("type").get<std::string>(), "info");
    }
  }
}

// Separates two kinds of failure by exit status: 2 when the command line itself is wrong, 3 when
// the arguments are well formed but the connection cannot be opened. The port numbering can be
// traced in the cases: COM65 is /dev/ttyACM0, so COM96 is /dev/ttyACM31, and COM64 is
// /dev/ttyUSB31.
TEST(Connection, FailuresExitWithTheirOwnStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      // Port 1 on loopback: nothing listens, the connection is refused.
      {{"--tcp", "127.0.0.1:1", "info"}, 3, "-253 UHF_RFID_ERR_TRANSPORT"},
      {{"--com", "COM0", "info"}, 3, "-255 UHF_RFID_ERR_HANDLE"},
      {{"info"}, 2, "choose exactly one connection"},
      {{"--sim", "--tcp", "127.0.0.1:4001", "info"}, 2, "choose exactly one connection"},
      {{"--tcp", "127.0.0.1", "info"}, 2, "HOST:PORT"},
      {{"--tcp", "127.0.0.1:70000", "info"}, 2, "HOST:PORT"},
      {{"--sim", "no-such-command"}, 2, ""},
      // The system's reason beside the library's code.
      {{"--tcp", "127.0.0.1:1", "info"}, 3, "127.0.0.1:1 failed: connection refused (-253"},
      {{"--com", "COM96", "info"}, 3, "COM96 (/dev/ttyACM31) failed: no such device /dev/ttyACM31"},
      {{"--com", "COM0", "info"}, 3, "COM0 names no port (COM1-32 are /dev/ttyS0-31"},
      // A device path is answered with its COMn name.
      {{"--com", "/dev/ttyACM0", "info"}, 2, "not a device path; /dev/ttyACM0 is COM65"},
      {{"--com", "/dev/ttyUSB31", "info"}, 2, "/dev/ttyUSB31 is COM64"},
      {{"--com", "/dev/null", "info"}, 2, "/dev/null has none (COM1-32"},
  };
  for (const Case& c : cases) {
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << "\n" << r.err;
    // An empty expected message, as in the unknown command case, is found in any text, so that
    // case checks the status alone.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(Cli, VersionNamesToolAndLoadedLibrary) {
  RunResult r = RunTool({"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 matches only at the start of the output, so this checks a prefix: the
  // tool's line must come first and the library's line directly after it.
  EXPECT_EQ(r.out.rfind(std::string("uhfctl ") + UHFCTL_VERSION + "\nlibrary uhf_rfid ", 0), 0u)
      << r.out;
  EXPECT_NE(r.out.find("libuhf_rfid.so"), std::string::npos) << r.out;
  // The result variable is reused, so the checks below concern the JSON run alone.
  r = RunTool({"--json", "--version"});
  auto lines = r.JsonLines();
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_EQ(lines[0].at("tool").get<std::string>(), UHFCTL_VERSION);
}

// Under --json a bad command line is a JSON error too, on stdout, with the
// same text on stderr.
TEST(Cli, UsageErrorsAreJsonUnderJson) {
  // The cases put --json before and after the faulty part, and cover bad values, an unknown
  // command, a missing command and a missing connection. The JSON form must not depend on how far
  // parsing got.
  const std::vector<std::vector<std::string>> cases = {
      {"--json", "--sim", "inventory", "--duration", "0"},
      {"--sim", "no-such-command", "--json"},
      {"--json", "--sim", "inventory", "--stop-after", "0"},
      {"--json"},
      {"--json", "info"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 2);
    std::string why;
    auto lines = r.JsonLines(&why);
    // Exactly one line: the usage error must not be followed by a second record or by help text on
    // stdout.
    ASSERT_EQ(lines.size(), 1u) << why << r.out;
    EXPECT_EQ(lines[0].at("type").get<std::string>(), "error");
    // The JSON message must occur word for word in stderr, which ties the two outputs together
    // without fixing the text here.
    EXPECT_NE(r.err.find(lines[0].at("message").get<std::string>()), std::string::npos) << r.err;
  }
}

// Range messages speak of the values people type.
TEST(Cli, RangeMessagesAreReadable) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--sim", "inventory", "--duration", "0"}, "'0' is not a number of seconds above 0"},
      {{"--sim", "inventory", "--duration", "-1"}, "'-1' is not a number of seconds above 0"},
      {{"--sim", "inventory", "--stop-after", "0"}, "give 1 or more tags"},
  };
  for (const Case& c : cases) {
    RunResult r = RunTool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The upper limit on the length keeps a short message from being buried in a long usage text.
    EXPECT_LT(r.err.size(), 300u) << r.err;
  }
}

// --trace: one decoded line per frame on stderr, the output unchanged, and
// the password masked.
TEST_F(ScriptedReader, TracePrintsEveryFrameOnStderr) {
  RunResult r = RunTool({"--tcp", Tcp(), "--trace", "info"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("model          UHF-SIM-1000\n"), std::string::npos) << r.out;
  // The leading space in each pattern leaves room for whatever the trace prints before the
  // direction. The GetInfo answer is matched up to its status, so its payload is not fixed here.
  for (const char* line :
       {" TX GetInfo code=0x0051 len=0 crc=ok\n", " RX GetInfo code=0x0051 len=89 status=00 ",
        " TX GetTemperature code=0x0061 len=0 crc=ok\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
  }
  // Without --trace the same command writes nothing to stderr, so the frame lines above come from
  // the option.
  EXPECT_EQ(RunTool({"--tcp", Tcp(), "info"}).err, "");

  RunOptions options;
  // The password comes from the environment, so it is absent from the arguments and a leak in the
  // output could come only from the tool itself.
  options.env = {{"UHFCTL_ACCESS_PASSWORD", "11223344"}};
  // Tags guarded by another password refuse it: a tag error, status 1.
  r = RunTool({"--tcp", Tcp(), "read", "--bank", "tid", "--trace"}, options);
  ASSERT_EQ(r.status, 1) << r.err;
  // The frame is still decoded around the mask: length, option and bank stay readable, and bank=2
  // is the "tid" that was asked for.
  EXPECT_NE(r.err.find("TX IsoReadTag code=0x0003 len=9 option=00 pwd=** bank=2"),
            std::string::npos)
      << r.err;
  // Both spellings are searched, the spaced bytes of a frame dump and the compact form that was
  // put in the variable.
  EXPECT_EQ(r.err.find("11 22 33 44"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("11223344"), std::string::npos) << r.err;
}

// Every command and sub-command answers --help with its usage and exit 0;
// the list is read from the tool's own help, so new commands are covered.
TEST(Help, EveryCommandHasHelp) {
  std::set<std::string> seen;
  // Walks the command tree depth first. path holds the command words so far; each call asks that
  // level for help and then visits the subcommands listed there. It is a std::function because the
  // lambda has to call itself.
  std::function<void(std::vector<std::string>)> visit = [&](std::vector<std::string> path) {
    std::vector<std::string> args = path;
    args.push_back("--help");
    RunResult r = RunTool(args);
    std::string where = path.empty() ? "uhfctl" : path.back();
    // A failed ASSERT returns from this lambda call alone, so the rest of the tree is still
    // visited.
    ASSERT_EQ(r.status, 0) << where << ": " << r.err;
    ASSERT_NE(r.out.find("Usage:"), std::string::npos) << where;
    seen.insert(where);
    const size_t list = r.out.find("Subcommands:\n");
    if (list == std::string::npos) return;
    // "Subcommands:\n" is 13 characters long, so pos starts at the first listed command.
    size_t pos = list + 13;
    // Entries are the lines indented by two spaces, and the first line without that indent ends
    // the list. The name runs up to the next space; the description after it is dropped.
    while (pos < r.out.size() && r.out.compare(pos, 2, "  ") == 0) {
      const size_t end = r.out.find('\n', pos);
      const std::string line = r.out.substr(pos + 2, end - pos - 2);
      const std::string name = line.substr(0, line.find(' '));
      auto next = path;
      next.push_back(name);
      visit(next);
      pos = end + 1;
    }
  };
  visit({});
  // Guards the parsing of the help text: if the heading were no longer found, just the top level
  // would be visited and the test would pass without this check.
  EXPECT_TRUE(seen.count("info"));
}

}  // namespace
}  // namespace uhfctl_test
