// log and sens-test against the simulated reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "run_tool.h"
#include "scripted_reader.h"

namespace uhfctl_test {
namespace {

// Gives each test its own temporary directory on top of the scripted reader, so that output files
// of different tests cannot meet.
class Diagnostics : public ScriptedReader {
 protected:
  void SetUp() override {
    ScriptedReader::SetUp();
    // mkdtemp replaces the X characters in place, so the template must be a writable array and not
    // a string literal. The base class is set up first.
    char tmpl[] = "/tmp/uhfctl-diag-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  // Reads a file whole as bytes. A file that cannot be opened gives an empty vector, so comparing
  // with non-empty data also shows that the file exists.
  static std::vector<uint8_t> Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::string dir_;
};

TEST_F(Diagnostics, LogIsCollectedUntilTheReaderStopsSending) {
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "log", "--length", "250", "--timeout", "200",
                         "--out", File("log.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> text;
  // The expected bytes are built from the model: its log text is repeated until there are at least
  // 250 bytes and then cut to 250. The same access checks that the requested length reached the
  // reader.
  sim_.WithModel([&](uhfsim::ReaderModel& m) {
    EXPECT_EQ(m.current.logLen, 250);
    while (text.size() < 250) text.insert(text.end(), m.logText.begin(), m.logText.end());
    text.resize(250);
  });
  EXPECT_EQ(Read(File("log.bin")), text);
  auto lines = r.JsonLines();
  ASSERT_FALSE(lines.empty());
  const auto& sum = lines.back();
  EXPECT_EQ(sum.at("type").get<std::string>(), "summary");
  EXPECT_EQ(sum.at("bytes").get<int64_t>(), 250);
  // 250 bytes arrive as 100 + 100 + 50, hence three frames.
  EXPECT_EQ(sum.at("frames").get<int64_t>(), 3);  // frames of at most 100 bytes
}

TEST_F(Diagnostics, LogWithoutAnyFrameFails) {
  sim_.ScriptNext(0xDD, {});  // the reader stays silent
  RunResult r = RunTool({"--tcp", Tcp(), "log", "--timeout", "200"});
  EXPECT_EQ(r.status, 1);
  // With no frame at all the silence counts as a timeout error. In the test above the same
  // silence, after data had arrived, is the normal end of the log.
  EXPECT_NE(r.err.find("GetReadLogResp failed: -238 UHF_RFID_ERR_TIMEOUT"), std::string::npos)
      << r.err;
}

TEST_F(Diagnostics, LogHexDump) {
  RunResult r = RunTool({"--sim", "log", "--length", "20", "--timeout", "200"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A full dump row holds 16 bytes with a wider gap after the eighth. The 20 bytes asked for fill
  // this row and leave four for the next.
  EXPECT_NE(r.out.find("00000000  62 6f 6f 74 20 6f 6b 3b  20 72 66 20 6f 6e 3b 20  "
                       "|boot ok; rf on; |"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("1 log frames, 20 bytes"), std::string::npos);
}

TEST_F(Diagnostics, SensitivityDataGoesToTheFileWhole) {
  // A longer file is emptied first.
  std::ofstream(File("sens.bin")) << std::string(1000, 'x');
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "sens-test", "--out", File("sens.bin"), "--mode",
                         "2", "--parameter", "0x01020304"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> want;
  sim_.WithModel([&](uhfsim::ReaderModel& m) {
    for (const auto& f : m.sensFrames) want.insert(want.end(), f.begin(), f.end());
  });
  // Comparing the whole file also proves that the 1000 old bytes are gone, as a leftover tail
  // would make it longer than want.
  EXPECT_EQ(Read(File("sens.bin")), want);
  auto lines = r.JsonLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("bytes").get<int64_t>(), static_cast<int64_t>(want.size()));
  bool sent = false;
  for (const auto& cmd : sim_.Received()) {
    // The payload is the mode byte followed by the parameter with its high byte first: 2, then
    // 0x01020304 as 1, 2, 3, 4.
    if (cmd.code == 0xE7) sent = cmd.payload == std::vector<uint8_t>{2, 1, 2, 3, 4};
  }
  EXPECT_TRUE(sent);
}

TEST_F(Diagnostics, SensitivityFailuresKeepWhatArrived) {
  // The first reply carries two data bytes, the second ends the test with an error status. The
  // tool must exit with 1 and yet keep the two bytes in the file.
  sim_.ScriptNext(0xE7, {uhfsim::Reply(0xE7, 0x01, {'A', 'B'}), uhfsim::Reply(0xE7, 0x15)});
  RunResult r = RunTool({"--tcp", Tcp(), "sens-test", "--out", File("sens.bin")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("TestSensitivity failed: -247 UHF_RFID_ERR_STATUS_15"), std::string::npos)
      << r.err;
  EXPECT_EQ(Read(File("sens.bin")), (std::vector<uint8_t>{'A', 'B'}));
}

// An output file that cannot be written is refused, with the system's
// reason, before the reader is touched.
TEST_F(Diagnostics, OutputFilesAreCheckedFirst) {
  // An existing directory as the output path gives the second kind of refusal: the path is there
  // but cannot be opened for writing.
  ASSERT_EQ(mkdir(File("dir").c_str(), 0700), 0);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"sens-test", "--out", File("missing/sens.bin")},
       "cannot create " + File("missing/sens.bin") + ": No such file or directory"},
      {{"log", "--out", File("missing/log.bin")},
       "cannot create " + File("missing/log.bin") + ": No such file or directory"},
      {{"log", "--out", File("dir")}, "cannot write " + File("dir") + ": Is a directory"},
      {{"sens-test", "--out", File("dir")}, "cannot write " + File("dir") + ": Is a directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refused run must not report success on stdout as well.
    EXPECT_EQ(r.out.find("bytes written"), std::string::npos) << r.out;
  }
  // No connection after four runs proves that the path is checked before the reader is contacted,
  // not just before data is written.
  EXPECT_EQ(sim_.Connections(), 0u);
  // The check leaves no file behind (here the connection then fails).
  RunResult r = RunTool({"--tcp", "127.0.0.1:1", "log", "--out", File("new.bin")});
  // Status 3 shows that the file check had passed and the run failed later, at the connection, so
  // the missing file below means the check itself created nothing.
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(access(File("new.bin").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace uhfctl_test
