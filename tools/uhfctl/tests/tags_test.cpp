// inventory and tag access against the simulated tag fields: what the tool
// shows, and what it did to the tags.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>

#include "iso_field.h"
#include "run_tool.h"
#include "scripted_reader.h"

namespace uhfctl_test {
namespace {

using uhfctl::Json;

// UIIs of the simulator's demo population.
const char* const kPlainTag = "E20068940000401234567801";
// The UII differs from the plain tag's in its last digit only, so a filter that compared too few
// bits would hit both tags.
const char* const kGuardedTag = "E20068940000401234567802";  // passwords 11223344 / 55667788
// This is the second tag of the GB field, found as gbTags[1] in the model below.
const char* const kGbTag = "E20000000000000000000002";

// Returns copies in their original order, so it can be given the temporary that JsonLines returns.
// Lines without a type are passed over instead of throwing.
std::vector<Json> OfType(const std::vector<Json>& lines, const std::string& type) {
  std::vector<Json> out;
  for (const Json& j : lines) {
    if (j.contains("type") && j.at("type").get<std::string>() == type) out.push_back(j);
  }
  return out;
}

// Checks the stream against the summary: the read lines are counted and their UIIs gathered
// independently, and both must agree with what the tool added up itself.
TEST(Inventory, JsonStreamsEveryReadAndSumsThemUp) {
  RunResult r = RunTool({"--sim", "--json", "inventory", "--duration", "0.4"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string why;
  auto lines = r.JsonLines(&why);
  ASSERT_FALSE(lines.empty()) << why;
  const auto reads = OfType(lines, "read");
  const auto sums = OfType(lines, "summary");
  ASSERT_EQ(sums.size(), 1u);
  // The summary closes the stream, so a consumer can take it as the end of the run.
  EXPECT_EQ(lines.back().at("type").get<std::string>(), "summary");
  const Json& sum = sums[0];
  EXPECT_EQ(sum.at("reads").get<int64_t>(), static_cast<int64_t>(reads.size()));
  EXPECT_EQ(sum.at("tags").get<int64_t>(), 8);
  EXPECT_GT(sum.at("readsPerSecond").get<double>(), 0);
  EXPECT_GE(sum.at("seconds").get<double>(), 0.4);
  std::set<std::string> seen, listed;
  for (const Json& j : reads) seen.insert(j.at("uii").get<std::string>());
  uint64_t total = 0;
  for (const Json& t : sum.at("uiis")) {
    listed.insert(t.at("uii").get<std::string>());
    total += static_cast<uint64_t>(t.at("reads").get<int64_t>());
    // The two times are equal for a tag that was read once.
    EXPECT_LE(t.at("first").get<double>(), t.at("last").get<double>());
  }
  EXPECT_EQ(seen, listed);
  // The reads per tag must add up to the number of read lines, so no read is lost or counted under
  // two tags.
  EXPECT_EQ(total, reads.size());
  EXPECT_TRUE(listed.count(kPlainTag));
  EXPECT_TRUE(listed.count(""));  // the tag without a UII counts too
}

TEST(Inventory, TableAndSummaryLine) {
  RunResult r = RunTool({"--sim", "inventory", "--duration", "0.3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so this checks that the output begins with
  // the table's heading.
  EXPECT_EQ(r.out.rfind("UII", 0), 0u) << r.out;
  EXPECT_NE(r.out.find(std::string(kPlainTag) + "  "), std::string::npos) << r.out;
  // The tag with an empty UII appears under this word in the table, while JSON gives it as an
  // empty string.
  EXPECT_NE(r.out.find("(none)"), std::string::npos);
  EXPECT_NE(r.out.find("8 unique tags, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" reads/s"), std::string::npos);
}

// The rate counts the inventory's own time: a reader slow to answer the
// stop makes the run longer, not the rate lower.
TEST_F(ScriptedReader, InventoryRateLeavesOutTheStop) {
  constexpr uint16_t kIsoStop = 0x02;
  // The script holds back the answer to the next stop command for 600 ms and then lets the
  // simulator answer as usual. It serves one stop, so the second run below needs its own.
  sim_.ScriptNext(kIsoStop, {uhfsim::Delay(600), uhfsim::Default()});
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "inventory", "--duration", "0.4"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sums = OfType(r.JsonLines(), "summary");
  ASSERT_EQ(sums.size(), 1u);
  const double reads = sums[0].at("reads").get<double>();
  const double inventoryS = sums[0].at("inventorySeconds").get<double>();
  const double wholeS = sums[0].at("seconds").get<double>();
  ASSERT_GT(reads, 0);
  EXPECT_GE(inventoryS, 0.4);
  // The margin of 0.55 leaves 50 ms of slack below the delay. With 0.4 s of inventory the whole
  // run takes at least 1.0 s, and 0.4 + 0.55 = 0.95 fits under it.
  EXPECT_LE(inventoryS + 0.55, wholeS);  // the stop's 600 ms are not in it
  // The figures are given to the millisecond.
  EXPECT_NEAR(sums[0].at("readsPerSecond").get<double>(), reads / inventoryS, 0.01 * reads / inventoryS);

  // The text summary says the same.
  sim_.ScriptNext(kIsoStop, {uhfsim::Delay(600), uhfsim::Default()});
  const auto start = std::chrono::steady_clock::now();
  r = RunTool({"--tcp", Tcp(), "inventory", "--duration", "0.4"});
  // Taken outside the tool, this time includes the process start and the slow stop, so it serves
  // as the whole that the printed seconds must stay well below.
  const double runS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t at = r.out.find(" reads in ");
  ASSERT_NE(at, std::string::npos) << r.out;
  // The searched text is 10 characters long, so the number starts right after it, and stod stops
  // at the first character that is not part of it.
  const double shownS = std::stod(r.out.substr(at + 10));
  EXPECT_GE(shownS, 0.4) << r.out;
  EXPECT_LE(shownS + 0.55, runS) << r.out;
}

// No duration is given, so only the tag count ends the run. It must end at exactly two tags
// although the field holds eight.
TEST_F(ScriptedReader, InventoryStopsAfterNTagsAndStopsTheReader) {
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "inventory", "--stop-after", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sums = OfType(r.JsonLines(), "summary");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].at("tags").get<int64_t>(), 2);
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_FALSE(m.isoField.running); });
  auto received = sim_.Received();
  // Makes front and back valid, and asks for two separate commands, a start and a stop.
  ASSERT_GE(received.size(), 2u);
  EXPECT_EQ(received.front().code, 0x01);
  // The stop is the last command received, so nothing is sent to the reader after it.
  EXPECT_EQ(received.back().code, 0x02);
}

TEST_F(ScriptedReader, CtrlCEndsTheInventoryCleanly) {
  RunOptions options;
  // Without a duration or a tag count, the inventory would run until the limit in RunOptions; the
  // signal is what ends it.
  options.interruptAfter = std::chrono::milliseconds(400);
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "inventory"}, options);
  // The tool handles SIGINT and exits by itself. Had the signal killed it, the status would be 128
  // + 2 = 130.
  ASSERT_EQ(r.status, 0) << r.err;
  auto sums = OfType(r.JsonLines(), "summary");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_TRUE(sums[0].at("interrupted").get<bool>());
  EXPECT_GT(sums[0].at("reads").get<int64_t>(), 0);
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_FALSE(m.isoField.running); });
}

TEST_F(ScriptedReader, GbInventoryUsesTheGbCommands) {
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "inventory", "--gb", "--duration", "0.2"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sums = OfType(r.JsonLines(), "summary");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_EQ(sums[0].at("family").get<std::string>(), "gb");
  EXPECT_EQ(sums[0].at("tags").get<int64_t>(), 3);
  auto received = sim_.Received();
  // GB has its own pair of start and stop codes, 0x3C and 0x3D, in place of 0x01 and 0x02.
  EXPECT_EQ(received.front().code, 0x3C);
  EXPECT_EQ(received.back().code, 0x3D);
}

TEST_F(ScriptedReader, MalformedReportsAreCountedAndTheInventoryGoesOn) {
  sim_.WithModel([](uhfsim::ReaderModel& m) { m.isoField.malformedReports = 3; });
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "inventory", "--duration", "0.3"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto sums = OfType(r.JsonLines(), "summary");
  ASSERT_EQ(sums.size(), 1u);
  EXPECT_GE(sums[0].at("malformed").get<int64_t>(), 1);
  // Good reads must still arrive, so a malformed report costs only itself.
  EXPECT_GT(sums[0].at("reads").get<int64_t>(), 0);
}

// ---- tag access ----------------------------------------------------------

using Access = ScriptedReader;

// Compares in upper case, so hex must be given in upper case too. The reference points into the
// model and is meant for use inside a WithModel callback. An unknown UII throws, which fails the
// test instead of letting it check the wrong tag.
uhfsim::IsoTag& IsoTagByUii(uhfsim::ReaderModel& m, const std::string& hex) {
  for (auto& t : m.isoField.tags) {
    std::string h;
    char buf[3];
    for (uint8_t b : t.Uii()) {
      std::snprintf(buf, sizeof buf, "%02X", b);
      h += buf;
    }
    if (h == hex) return t;
  }
  throw std::runtime_error("no tag " + hex);
}

TEST_F(Access, WriteWithUiiChangesThatTagOnlyAndVerifies) {
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "write", "--uii", kPlainTag, "--bank", "user",
                         "--ptr", "2", "--data", "CAFEF00D", "--verify"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = r.JsonLines();
  auto writes = OfType(lines, "write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].at("uii").get<std::string>(), kPlainTag);
  EXPECT_TRUE(writes[0].at("ok").get<bool>());
  auto verify = OfType(lines, "verify");
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_TRUE(verify[0].at("verified").get<bool>());
  // Data is laid out in 16-bit words from the pointer on: CAFEF00D at 2 fills words 2 and 3. The
  // guarded tag's word 2 must stay 0, which shows that the filter chose one tag.
  sim_.WithModel([](uhfsim::ReaderModel& m) {
    const auto& user = IsoTagByUii(m, kPlainTag).banks[uhfsim::kBankUser];
    EXPECT_EQ(user[2], 0xCAFE);
    EXPECT_EQ(user[3], 0xF00D);
    EXPECT_EQ(IsoTagByUii(m, kGuardedTag).banks[uhfsim::kBankUser][2], 0x0000);
    // The filter was taken away again.
    EXPECT_EQ(m.current.iso.select.option, 0);
  });
}

TEST_F(Access, ReadShowsEveryTagAndItsWords) {
  RunResult r = RunTool({"--tcp", Tcp(), "--json", "read", "--bank", "tid", "--count", "6"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reads = OfType(r.JsonLines(), "read");
  // All eight tags answer, including the one without a UII, because no filter is given.
  ASSERT_EQ(reads.size(), 8u);
  std::set<std::string> serials;
  for (const Json& j : reads) {
    const std::string data = j.at("data").get<std::string>();
    // Six words are 12 bytes, or 24 hex digits. The last word starts at digit 20 and differs from
    // tag to tag, so eight distinct values prove that no tag's data was shown twice.
    ASSERT_EQ(data.size(), 24u);
    EXPECT_EQ(data.substr(0, 4), "E280");
    serials.insert(data.substr(20));
  }
  EXPECT_EQ(serials.size(), 8u);
}

// One tag's error is enough for status 1, even when other tags accepted the same write. A UII that
// no tag has also fails, so a script cannot take silence for success.
TEST_F(Access, TagErrorsAndSilenceFailTheCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      // The tag with permalocked user words, among others that accept.
      {{"write", "--bank", "user", "--data", "0001"}, "a tag reported an error"},
      {{"read", "--uii", "0102030405", "--bank", "tid"}, "no tag answered the read"},
      {{"write", "--uii", kGuardedTag, "--bank", "epc", "--ptr", "2", "--data", "0001"},
       "a tag reported an error"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1) << c.args[0];
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Runs the first case again for its stdout, where the error of the single tag is named; stderr
  // carries the verdict on the whole command.
  RunResult r = RunTool({"--tcp", Tcp(), "write", "--bank", "user", "--data", "0001"});
  EXPECT_NE(r.out.find("tag error 0x04: memory locked"), std::string::npos) << r.out;
}

// A reader that ends its reports without one has seen no tag; a reader
// that sends nothing at all has not answered, and is not taken for an
// empty field.
TEST_F(Access, NoTagAnsweredIsNotTheReaderDidNotAnswer) {
  struct Case {
    const char* name;
    uint16_t silentCode;  // 0: the reader answers as it does
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"read, empty field",
       0,
       {"read", "--uii", "0102030405"},
       "no tag answered the read (the reader ended its reports without one)"},
      {"read, silent reader", 0x03, {"read"}, "the reader did not answer the read: neither"},
      {"write, silent reader",
       0x04,
       {"write", "--data", "0001"},
       "the reader did not answer the write: neither"},
      {"GB read, silent reader", 0x3E, {"read", "--gb"}, "the reader did not answer the read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty script makes the simulator send nothing for the next command with this code.
    if (c.silentCode != 0) sim_.ScriptNext(c.silentCode, {});
    std::vector<std::string> args{"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A short wait, since the silent cases last until it runs out.
    args.insert(args.end(), {"--wait", "300"});
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // The two messages exclude each other, so the one that does not fit the case must be absent.
    EXPECT_EQ(r.err.find(c.silentCode ? "no tag answered" : "did not answer"), std::string::npos)
        << r.err;
    // Drops whatever script is left over, so that it cannot silence a later case.
    sim_.ClearScripts();
  }
}

TEST_F(Access, UiiTooLongForTheFilterSaysWhy) {
  const std::string uii(64, 'A');  // 32 bytes
  RunResult r = RunTool({"--tcp", Tcp(), "read", "--uii", uii});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("this UII has 32 bytes, and the tag filter compares at most 31"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Give its first 31 bytes"), std::string::npos) << r.err;
  // The length is checked before the tool connects, so the reader never sees this command.
  EXPECT_EQ(sim_.Connections(), 0u);
}

// kill, lock and permalock on every tag in the field need --yes (no terminal
// to ask on here); with --uii or --yes they go ahead.
TEST_F(Access, ActingOnEveryTagNeedsConfirmation) {
  RunOptions withKill;
  // Given in all cases, so that kill is refused for the missing confirmation and not for a missing
  // password.
  withKill.env = {{"UHFCTL_KILL_PASSWORD", "55667788"}};
  struct Case {
    std::vector<std::string> args;
    uint16_t code;
  } cases[] = {
      {{"kill"}, 0x06},
      {{"lock", "--param1", "4", "--param2", "1"}, 0x05},
      {{"lock", "--gb", "--param1", "3", "--param2", "1"}, 0x41},
      {{"permalock", "--lock", "--mask", "0001"}, 0x64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    sim_.ClearReceived();
    std::vector<std::string> args{"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args, withKill);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("acts on every tag in the field: give --uii to choose one tag, or --yes"),
              std::string::npos)
        << r.err;
    // The refusal comes before any command at all, not just before the one that changes tags.
    EXPECT_TRUE(sim_.Received().empty());

    // The same command line with one more argument. Only the arrival of the case's code is checked
    // and not the exit status, which also depends on how the tags answer.
    args.push_back("--yes");
    r = RunTool(args, withKill);
    bool sent = false;
    for (const auto& cmd : sim_.Received()) sent = sent || cmd.code == c.code;
    EXPECT_TRUE(sent) << r.err;
  }
  // Reading the permalock state changes nothing and needs no confirmation.
  RunResult r = RunTool({"--tcp", Tcp(), "permalock"});
  EXPECT_EQ(r.err.find("acts on every tag"), std::string::npos) << r.err;
}

TEST_F(Access, LockBlockWriteEraseAndPermalockReachTheTag) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(uhfsim::ReaderModel&)> check;
  } cases[] = {
      {{"lock", "--uii", kPlainTag, "--param1", "4", "--param2", "1"},
       [](uhfsim::ReaderModel& m) {
         // Here param1 4 selects the user area and param2 1 locks it.
         EXPECT_EQ(IsoTagByUii(m, kPlainTag).lock[uhfsim::kAreaUser], uhfsim::kLocked);
       }},
      {{"block-write", "--uii", "ABCD0001", "--ptr", "1", "--data", "111122223333"},
       [](uhfsim::ReaderModel& m) {
         const auto& user = IsoTagByUii(m, "ABCD0001").banks[uhfsim::kBankUser];
         // Three words written from pointer 1 fill words 1 to 3.
         EXPECT_EQ(user[1], 0x1111);
         EXPECT_EQ(user[3], 0x3333);
       }},
      {{"block-erase", "--uii", "ABCD0001", "--ptr", "2", "--count", "1"},
       [](uhfsim::ReaderModel& m) {
         const auto& user = IsoTagByUii(m, "ABCD0001").banks[uhfsim::kBankUser];
         // Words 1 and 3 still hold what the block-write case put there, so the erase took word 2
         // alone. This case depends on running after that one.
         EXPECT_EQ(user[1], 0x1111);
         EXPECT_EQ(user[2], 0x0000);
         EXPECT_EQ(user[3], 0x3333);
       }},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"--tcp", Tcp()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    sim_.WithModel(c.check);
  }
  // Block write beyond the tag's user memory: the tag error by name.
  RunResult r = RunTool(
      {"--tcp", Tcp(), "block-write", "--uii", "ABCD0001", "--ptr", "7", "--data", "00010002"});
  // Two words from pointer 7 need words 7 and 8, and the second lies past the end of this tag's
  // user memory.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("UHF_RFID_ERR_TAG_MEMORY_OVERRUN"), std::string::npos) << r.err;
  // The tag whose first 16 user words are permalocked.
  r = RunTool({"--tcp", Tcp(), "--json", "permalock", "--uii", "303132333435363738393A3B3C3D3E3F",
               "--range", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto perma = OfType(r.JsonLines(), "permalock");
  ASSERT_EQ(perma.size(), 1u);
  // One unit of range returns 16 bits, and all of them are set for this tag.
  EXPECT_EQ(perma[0].at("bits").get<std::string>(), "FFFF");
}

TEST_F(Access, GbWriteAndEraseStayInTheGbField) {
  RunResult r = RunTool(
      {"--tcp", Tcp(), "write", "--gb", "--uii", kGbTag, "--bank", "user", "--data", "ABCD1234"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunTool({"--tcp", Tcp(), "block-erase", "--gb", "--uii", kGbTag, "--bank", "user", "--ptr",
               "1", "--count", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The write filled words 0 and 1 and the erase cleared word 1, so ABCD must remain in word 0.
  // The first GB tag and the ISO tags, some of which may have no user memory, must show no trace
  // of either command.
  sim_.WithModel([](uhfsim::ReaderModel& m) {
    EXPECT_EQ(m.gbTags[1].banks[3][0], 0xABCD);
    EXPECT_EQ(m.gbTags[1].banks[3][1], 0x0000);
    EXPECT_EQ(m.gbTags[0].banks[3][0], 0x0000);
    for (const auto& t : m.isoField.tags) {
      EXPECT_TRUE(t.banks[uhfsim::kBankUser].empty() || t.banks[uhfsim::kBankUser][0] == 0);
    }
  });
  // Lock the user bank (bank 3, lock, not permanent): the next write fails.
  r = RunTool({"--tcp", Tcp(), "lock", "--gb", "--uii", kGbTag, "--param1", "3", "--param2", "1",
               "--param3", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_TRUE(m.gbTags[1].writeLocked[3]); });
  r = RunTool(
      {"--tcp", Tcp(), "write", "--gb", "--uii", kGbTag, "--bank", "user", "--data", "0001"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("tag error 0x04: memory locked"), std::string::npos) << r.out;
  // The refused write left the old word in place.
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_EQ(m.gbTags[1].banks[3][0], 0xABCD); });
}

// ---- passwords -----------------------------------------------------------

TEST_F(Access, PasswordsReachTheReaderButNeverTheOutput) {
  // mkdtemp writes the final name into this array, so it cannot be a string literal.
  char dir[] = "/tmp/uhfctl-pwd-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/access";
  std::ofstream(file) << "11223344\n";
  chmod(file.c_str(), 0600);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    // True for the forms that put the password itself on the command line, where the tool prints a
    // warning. A variable or a file gives none.
    bool warned;
  } cases[] = {
      {"command line", {"--access-password", "11223344"}, {}, true},
      {"command line, = form", {"--access-password=11223344"}, {}, true},
      {"default variable", {}, {{"UHFCTL_ACCESS_PASSWORD", "11223344"}}, false},
      {"named variable", {"--access-password-env", "MY_PWD"}, {{"MY_PWD", "11223344"}}, false},
      {"file", {"--access-password-file", file}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Text and JSON output are both searched for the password.
    for (bool json : {false, true}) {
      // The UII has six words and follows two other words in the EPC bank, so its last word is at
      // 2 + 5 = 7. That word is 7802 already, so the tag keeps its UII and every later case finds
      // it again.
      sim_.ClearReceived();
      // The guarded tag's EPC bank is locked: only the right password writes
      // it.  The last UII word is written with its own value.
      std::vector<std::string> args{"--tcp", Tcp(),   "write", "--uii",  kGuardedTag, "--bank",
                                    "epc",   "--ptr", "7",     "--data", "7802"};
      if (json) args.push_back("--json");
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunOptions options;
      options.env = c.env;
      RunResult r = RunTool(args, options);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.find("11223344"), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find("11223344"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("given on the command line") != std::string::npos, c.warned) << r.err;
      bool sent = false;
      for (const auto& cmd : sim_.Received()) {
        if (cmd.code == 0x04) {
          // The password follows the first payload byte, high byte first. The size is checked
          // before the bytes are looked at.
          sent = cmd.payload.size() > 5 && cmd.payload[1] == 0x11 && cmd.payload[2] == 0x22 &&
                 cmd.payload[3] == 0x33 && cmd.payload[4] == 0x44;
        }
      }
      EXPECT_TRUE(sent);
    }
  }

  // A malformed password is refused without being echoed.
  for (const auto& bad : std::vector<std::vector<std::string>>{{"--access-password", "1122334Z"},
                                                               {"--access-password", "112233"}}) {
    // One value has a letter that is no hex digit and the other is too short. The message may say
    // what is wrong but must not repeat the value, since even a mistyped password gives most of it
    // away.
    RunResult r = RunTool({"--tcp", Tcp(), "--json", "read", bad[0], bad[1]});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find(bad[1]), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(bad[1]), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("is not 8 hex digits"), std::string::npos) << r.err;
  }
  std::system(("rm -rf " + std::string(dir)).c_str());
}

TEST_F(Access, CommandLinePasswordIsOverwrittenInTheProcessList) {
  sim_.ScriptNext(0x03, {});  // no reports: the tool waits for them
  std::string cmdline;
  RunOptions options;
  options.probeAfter = std::chrono::milliseconds(300);
  // The tool is still waiting for reports at 300 ms, because its wait is 1500 ms, so its process
  // entry can be read while it runs. The file separates the arguments with zero bytes and is read
  // whole as binary.
  options.probe = [&](pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    cmdline.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  RunResult r =
      RunTool({"--tcp", Tcp(), "read", "--wait", "1500", "--access-password", "11223344"}, options);
  EXPECT_EQ(r.status, 1);  // no tag answered
  // An empty text would pass the next check without proving anything.
  ASSERT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.find("11223344"), std::string::npos);
  // The argument is replaced by x characters of the same length, not removed.
  EXPECT_NE(cmdline.find("xxxxxxxx"), std::string::npos);
}

TEST_F(Access, KillNeedsItsPasswordAndKillsTheTag) {
  RunResult r = RunTool({"--tcp", Tcp(), "kill", "--uii", kGuardedTag});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("needs the kill password"), std::string::npos) << r.err;
  // The refusal with status 2 must have left the tag alive, so the kill seen at the end comes from
  // the second run.
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_FALSE(IsoTagByUii(m, kGuardedTag).killed); });

  RunOptions options;
  // Supplied through the environment, so the password is on no command line, and stdout must not
  // show it either.
  options.env = {{"UHFCTL_KILL_PASSWORD", "55667788"}};
  r = RunTool({"--tcp", Tcp(), "--json", "kill", "--uii", kGuardedTag}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("55667788"), std::string::npos);
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_TRUE(IsoTagByUii(m, kGuardedTag).killed); });
}

}  // namespace
}  // namespace uhfctl_test
