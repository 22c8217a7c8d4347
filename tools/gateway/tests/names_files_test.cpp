// The rules for names and files of the configuration, without processes:
// which names each broker engine takes, and which files are read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "files.h"
#include "names.h"

namespace gw {
namespace {

// Checks the configuration's rules through tables of cases, each with an input and the expected
// result. The checkers for names, prefixes and files return a reason as text, and an empty one
// means accepted, so a refusal is tested by looking for a part of its reason. Names run against
// every listed engine, while each prefix names its own. The file tests work in a temporary
// directory that the fixture makes for each test and removes afterwards, and they also cover
// passwords and access modes.
TEST(Names, EachEngineTakesWhatItCanCarry) {
  using E = BrokerEngine;
  const E all[] = {E::kGeneric, E::kMosquitto, E::kNats, E::kRabbitmq};
  struct Case {
    const char* what;
    std::string name;
    bool accepted;  // on every engine but NATS
    bool acceptedOnNats;
    const char* reason;  // a part of the reason when refused
  };
  // Lengths count bytes, not characters. The null case passes its length, since a string built
  // from the bare literal would end at the null. The malformed cases are byte sequences that a lax
  // decoder would turn into a code point: C0 AF would give 2F, a slash that a check on raw bytes
  // misses.
  const Case cases[] = {
      {"plain", "door-1", true, true, ""},
      {"latin", "T\xC3\xBCr-\xC3\xBC", true, true, ""},
      {"emoji", "\xF0\x9F\x93\xA6", true, true, ""},
      {"the longest", std::string(kMaxNameBytes, 'a'), true, true, ""},
      {"one byte too long", std::string(kMaxNameBytes + 1, 'a'), false, false, "129 bytes long"},
      {"70,000 characters", std::string(70000, 'x'), false, false, "at most 128"},
      {"empty", "", false, false, "empty"},
      {"newline", "a\nb", false, false, "control character (U+000A"},
      {"tab", "g\t1", false, false, "U+0009"},
      {"BEL", "r\a", false, false, "U+0007"},
      {"DEL", "r\x7F", false, false, "U+007F"},
      {"NEL (U+0085)", "r\xC2\x85", false, false, "U+0085"},
      {"null", std::string("a\0b", 3), false, false, "null character (U+0000"},
      {"U+FFFF", "r\xEF\xBF\xBF", false, false, "noncharacter (U+FFFF"},
      {"U+FDD0", "r\xEF\xB7\x90", false, false, "U+FDD0"},
      {"U+10FFFE", "r\xF4\x8F\xBF\xBE", false, false, "U+10FFFE"},
      {"a lone continuation byte", "r\x80", false, false,
       "malformed UTF-8 (byte 0x80 at offset 1)"},
      {"truncated", "r\xC3", false, false, "malformed UTF-8"},
      {"overlong '/'", "r\xC0\xAF", false, false, "malformed UTF-8"},
      {"a surrogate", "r\xED\xA0\x80", false, false, "malformed UTF-8"},
      {"past U+10FFFF", "r\xF4\x90\x80\x80", false, false, "malformed UTF-8"},
      {"slash", "a/b", false, false, "'/'"},
      {"plus", "a+", false, false, "'+'"},
      {"hash", "#", false, false, "'#'"},
      {"dot", "dock.1", true, false, "'.' (not in a topic level on nats)"},
      {"space", "dock 1", true, false, "a space"},
      {"star", "dock*", true, false, "'*'"},
      {"greater", "dock>", true, false, "'>'"},
  };
  for (const Case& c : cases) {
    for (E e : all) {
      SCOPED_TRACE(std::string(c.what) + " on " + EngineName(e));
      // NATS has its own column because dot, space, star and greater are refused there and
      // accepted on the other engines.
      const bool want = e == E::kNats ? c.acceptedOnNats : c.accepted;
      const std::string why = CheckName(c.name, e);
      EXPECT_EQ(why.empty(), want) << why;
      // The reason is compared only for a refusal; accepted cases carry an empty one, which find
      // would match in anything.
      if (!want) {
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      }
    }
  }
}

TEST(Names, PrefixIsLevelsWithinItsBound) {
  struct Case {
    std::string prefix;
    BrokerEngine engine;
    const char* reason;  // empty: accepted
  };
  // An empty level is refused at the start, in the middle and at the end. The rules of the engine
  // hold inside a level too: plant.3 passes on mosquitto and fails on NATS.
  const Case cases[] = {
      {"acme/plant-3", BrokerEngine::kGeneric, ""},
      {"acme/plant.3", BrokerEngine::kMosquitto, ""},
      {"acme/plant.3", BrokerEngine::kNats, "'.'"},
      {std::string(kMaxPrefixBytes, 'p'), BrokerEngine::kGeneric, ""},
      {std::string(70000, 'p'), BrokerEngine::kGeneric, "70000 bytes long (at most 1024)"},
      {"acme//x", BrokerEngine::kGeneric, "empty topic level"},
      {"/acme", BrokerEngine::kGeneric, "empty topic level"},
      {"acme/", BrokerEngine::kGeneric, "empty topic level"},
      {"$SYS/x", BrokerEngine::kGeneric, "'$'"},
      {"site/+", BrokerEngine::kGeneric, "'+'"},
      {"site/\x01", BrokerEngine::kGeneric, "U+0001"},
      {"site/a b", BrokerEngine::kNats, "a space"},
      {"site/a b", BrokerEngine::kRabbitmq, ""},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters, or the case of 70,000 would flood the failure output.
    SCOPED_TRACE(c.prefix.substr(0, 40) + " on " + EngineName(c.engine));
    const std::string why = CheckTopicPrefix(c.prefix, c.engine);
    if (*c.reason == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
  // 65535 is the most that the two-byte length of an MQTT string can express; RabbitMQ's bound is
  // far lower.
  EXPECT_EQ(MaxTopicBytes(BrokerEngine::kGeneric), 65535u);
  EXPECT_EQ(MaxTopicBytes(BrokerEngine::kRabbitmq), 255u);
}

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it chose in place of the X characters.
    char tmpl[] = "/tmp/uhf-gw-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string dir_;
};

TEST_F(Files, OnlyRegularFilesWithinTheBoundAreRead) {
  const std::string fifo = dir_ + "/fifo";
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    uint64_t max;
    const char* reason;  // empty: read
  };
  // The bound is inclusive: with a maximum of 3, three bytes are read and four refused. The
  // devices never reach an end of file, so they must be refused by their type.
  const Case cases[] = {
      {Write("small", "abc"), 3, ""},
      {Write("empty", ""), 3, ""},
      {Write("big", "abcd"), 3, "is 4 bytes or more, more than the 3"},
      {"/dev/zero", kMaxConfigBytes, "is a character device, not a regular file"},
      {"/dev/urandom", kMaxConfigBytes, "is a character device"},
      {fifo, kMaxConfigBytes, "is a FIFO, not a regular file"},
      {dir_, kMaxConfigBytes, "is a directory"},
      {dir_ + "/missing", kMaxConfigBytes, "cannot be read: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string text, why;
    const bool ok = ReadBoundedFile(c.path, c.max, &text, &why);
    // Both functions must agree on the reason word for word, and on an empty one when the file can
    // be read.
    EXPECT_EQ(CheckReadableFile(c.path, c.max), why);
    if (*c.reason == '\0') {
      EXPECT_TRUE(ok) << why;
    } else {
      EXPECT_FALSE(ok);
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
  }
}

TEST_F(Files, PasswordIsTheFirstLineWithoutItsEndOrBom) {
  struct Case {
    std::string text;
    std::string password;
  };
  // Only the first line counts, without LF or CRLF and without a leading UTF-8 byte order mark.
  // Text that starts with a line end gives an empty password.
  const Case cases[] = {
      {"secret\n", "secret"},
      {"secret\r\n", "secret"},
      {"secret", "secret"},
      {"\xEF\xBB\xBFsecret\r\nsecond line\n", "secret"},
      {" secret \n", " secret "},  // spaces are part of it
      {"\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PasswordFromText(c.text), c.password) << c.text;

  const std::string path = Write("password", "x\n");
  // The mode is set explicitly because the one a new file gets depends on the umask.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_FALSE(OthersMayAccess(path));
  // Read access for the group alone already counts as access by others.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  EXPECT_TRUE(OthersMayAccess(path));
  ASSERT_EQ(chmod(path.c_str(), 0666), 0);
  EXPECT_TRUE(OthersMayAccess(path));
}

}  // namespace
}  // namespace gw
