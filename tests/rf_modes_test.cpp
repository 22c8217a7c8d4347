// RF test modes: requests, reply waits and decoding, the room rule of the
// second general test, and the sensitivity test's data file, against the
// scripted device and the simulator over both links.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "diag_fixture.h"
#include "open_descriptors.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::DiagExportTest;
using uhftest::DiagSimTest;
using uhftest::OpenDescriptors;
using uhftest::Utf16;
using uhftest::Wide;

// ---- Plain commands ----

TEST_F(DiagExportTest, PlainRfTestCommands) {
  // Static, so the lambdas below can use it without a capture.
  static const uint8_t bytes[] = {0x09, 0x08, 0x07};
  // Each row gives the call, then the command code, request bytes and reply wait it must produce.
  // Multi-byte values travel high byte first: 0x000D6D8C goes out as 00 0D 6D 8C. The frequency
  // row passes its own timeout, 1234, and expects exactly that as the wait.
  ExpectPlainCommands({
      {"select", [](DeviceHandle d) { return UHF_RFID_TEST_SwitchSelect(d, 0x5A); }, 0xDE, {0x5A}, 800, true},
      {"rf power", [](DeviceHandle d) { return UHF_RFID_TEST_SwitchRfPower(d, 0x01); }, 0xE8, {0x01}, 800, false},
      {"test1", [](DeviceHandle d) { return UHF_RFID_TEST_Test1(d, 3, bytes); }, 0xE1, {0x09, 0x08, 0x07}, 800, true},
      {"test1 empty", [](DeviceHandle d) { return UHF_RFID_TEST_Test1(d, 0, bytes); }, 0xE1, {}, 800, true},
      {"freq cfg", [](DeviceHandle d) { return UHF_RFID_TEST_TestFreqCfg(d, 0x000D6D8C, 1234); }, 0xE5,
       {0x00, 0x0D, 0x6D, 0x8C}, 1234, false},
      {"continue send", [](DeviceHandle d) { return UHF_RFID_TEST_ContinueSendData(d, 0x01F4, 0xA1, 0xA2); },
       0xDF, {0x01, 0xF4, 0xA1, 0xA2}, 800, true},
  });
}

TEST_F(DiagExportTest, ContinueSendDataWaitFollowsTheSendingTime) {
  struct Case { uint16_t durationMs; uint32_t wait; };
  // The wait is the duration plus 100 ms, but at least 800: 700 still gives 800, 701 gives 801.
  // The longest duration, 65535, gives 65635, which no longer fits 16 bits, so the sum has to be
  // made in a wider type.
  for (const Case& c : {Case{0, 800}, Case{700, 800}, Case{701, 801}, Case{1000, 1100},
                        Case{0xFFFF, 65635}}) {
    // The scripted device answers only with what was queued beforehand, so each reply is set up
    // before its call.
    ReplyWith(0xDF, {0x00});
    ASSERT_EQ(UHF_RFID_TEST_ContinueSendData(h, c.durationMs, 0, 0), 0);
    EXPECT_TRUE(uhftest::WaitedFor(dev, c.wait)) << c.durationMs;
  }
}

TEST_F(DiagExportTest, Test1SendsUpTo255Bytes) {
  Bytes data(255);
  // Counting values make a shifted, cut or repeated byte visible in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  ReplyWith(0xE1, {0x00});
  ASSERT_EQ(UHF_RFID_TEST_Test1(h, 255, data.data()), 0);
  EXPECT_EQ(LastRequest(), data);
  // 255 payload bytes plus the 7 bytes that a frame without payload takes.
  EXPECT_EQ(dev.writes.back().size(), 262u);
}

TEST_F(DiagExportTest, Test2ReportsTheRoomItNeeds) {
  struct Case {
    const char* name;
    // Goes in as the room in the output buffer and comes back as the number of data bytes in the
    // reply.
    uint8_t capacity;
    Bytes reply;
    int32_t result;
    uint8_t capacityAfter;
    Bytes replyData;  // first 4 bytes afterwards
  };
  // The status byte doesn't count as data: a 4-byte reply needs room for 3. With room for 2 the
  // call fails, reports 3 and copies nothing, not even the part that would fit. A failure status
  // or a reply without a status byte leaves the capacity as it was.
  const Case cases[] = {
      {"too little room", 2, {0x00, 0x31, 0x32, 0x33}, -252, 3, {0xEE, 0xEE, 0xEE, 0xEE}},
      {"exact room", 3, {0x00, 0x31, 0x32, 0x33}, 0, 3, {0x31, 0x32, 0x33, 0xEE}},
      {"status only", 5, {0x00}, 0, 0, {0xEE, 0xEE, 0xEE, 0xEE}},
      {"status 0x02", 5, {0x02, 0x31}, -250, 5, {0xEE, 0xEE, 0xEE, 0xEE}},
      {"no status byte", 5, {}, -241, 5, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  const uint8_t request[] = {0xC0, 0xDE};
  for (const Case& c : cases) {
    ReplyWith(0xE2, c.reply);
    // A copy, because the call writes to it and the cases are const.
    uint8_t capacity = c.capacity;
    uint8_t out[8];
    // The filler shows which bytes were written; in the exact-room case the fourth byte proves
    // that the copy stopped at 3.
    std::memset(out, 0xEE, sizeof out);
    EXPECT_EQ(UHF_RFID_TEST_Test2(h, 2, request, &capacity, out), c.result) << c.name;
    EXPECT_EQ(LastRequest(), (Bytes{0xC0, 0xDE})) << c.name;
    EXPECT_EQ(capacity, c.capacityAfter) << c.name;
    EXPECT_EQ(Bytes(out, out + 4), c.replyData) << c.name;
  }
}

TEST_F(DiagExportTest, MeasurementTests) {
  // The outputs start with values that no reply below contains, so a call that stores nothing is
  // noticed.
  uint8_t tx = 0x77;
  uint16_t bl = 0x7777;
  uint8_t s[4] = {0x77, 0x77, 0x77, 0x77};
  // Transmit power: one byte out, reply length 2.
  ReplyWith(0xE3, {0x00, 0x1F});
  ASSERT_EQ(UHF_RFID_TEST_TestTxPower(h, 0x05, 333, &tx), 0);
  EXPECT_EQ(LastRequest(), Bytes{0x05});
  EXPECT_TRUE(uhftest::WaitedFor(dev, 333));
  EXPECT_EQ(tx, 0x1F);
  ReplyWith(0xE3, {0x00, 0x1F, 0x00});
  // The reply length must match exactly: one byte too many is refused as well as one too few.
  EXPECT_EQ(UHF_RFID_TEST_TestTxPower(h, 0x05, 333, &tx), UHF_RFID_ERR_RESPONSE);
  // Power: big-endian word, reply length 3.
  ReplyWith(0xE6, {0x00, 0x01, 0xF4});
  ASSERT_EQ(UHF_RFID_TEST_TestBlPower(h, 0x02, 400, &bl), 0);
  EXPECT_EQ(LastRequest(), Bytes{0x02});
  EXPECT_TRUE(uhftest::WaitedFor(dev, 400));
  // 0x01F4, high byte first, is 500.
  EXPECT_EQ(bl, 500);
  // Reset to the marker, so the check after the short reply can tell an untouched output from the
  // earlier 500.
  bl = 0x7777;
  ReplyWith(0xE6, {0x00, 0x01});
  EXPECT_EQ(UHF_RFID_TEST_TestBlPower(h, 0x02, 400, &bl), UHF_RFID_ERR_RESPONSE);
  EXPECT_EQ(bl, 0x7777);
  // SJC: four bytes, reply length 5, no request bytes.
  ReplyWith(0xE4, {0x00, 0xA1, 0xB2, 0xC3, 0xD4});
  ASSERT_EQ(UHF_RFID_TEST_TestSJC(h, 500, &s[0], &s[1], &s[2], &s[3]), 0);
  EXPECT_EQ(LastRequest(), Bytes{});
  EXPECT_TRUE(uhftest::WaitedFor(dev, 500));
  EXPECT_EQ(Bytes(s, s + 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
  ReplyWith(0xE4, {0x00, 1, 2, 3});
  EXPECT_EQ(UHF_RFID_TEST_TestSJC(h, 500, &s[0], &s[1], &s[2], &s[3]), UHF_RFID_ERR_RESPONSE);
  // Still the bytes of the good reply: the length is checked before any of the four outputs is
  // stored.
  EXPECT_EQ(Bytes(s, s + 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
}

// A caller timeout of 0 or below is refused by the receive, after the
// command went out.
TEST_F(DiagExportTest, NonPositiveCallerTimeoutsFailAfterSending) {
  uint8_t b = 0;
  uint16_t w = 0;
  // The wrappers hide that the timeout stands at a different position in each signature.
  const std::function<int32_t(int32_t)> calls[] = {
      [&](int32_t t) { return UHF_RFID_TEST_TestFreqCfg(h, 1, t); },
      [&](int32_t t) { return UHF_RFID_TEST_TestTxPower(h, 1, t, &b); },
      [&](int32_t t) { return UHF_RFID_TEST_TestBlPower(h, 1, t, &w); },
      [&](int32_t t) { return UHF_RFID_TEST_TestSJC(h, t, &b, &b, &b, &b); },
  };
  for (const auto& call : calls) {
    for (int32_t t : {0, -5}) {
      const size_t before = dev.writes.size();
      EXPECT_EQ(call(t), UHF_RFID_ERR_PARAM);
      // Exactly one more write per call shows that the command was sent before the timeout was
      // judged.
      EXPECT_EQ(dev.writes.size(), before + 1);
    }
  }
  // The refusal comes before the device is read at all, in all eight calls.
  EXPECT_EQ(dev.reads, 0);
}

// ---- Sensitivity data file ----

// A directory of its own for each test, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the X characters in place and so needs a writable buffer. If it fails the
  // path stays empty, which the tests check before using the directory. The testing:: prefix is
  // needed because plain TempDir means this class here.
  TempDir() {
    std::string tmpl = testing::TempDir() + "uhf_sens_XXXXXX";
    path_ = ::mkdtemp(&tmpl[0]) ? tmpl : std::string();
  }
  // Removes only entries directly inside; rmdir needs an empty directory, so a test that adds a
  // subdirectory has to remove it itself.
  ~TempDir() {
    if (path_.empty()) return;
    if (DIR* d = ::opendir(path_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") ::unlink((path_ + "/" + name).c_str());
      }
      ::closedir(d);
    }
    ::rmdir(path_.c_str());
  }
  // Only joins the strings; nothing is created on disk.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A file that can't be opened gives an empty result, just like an empty file.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the bytes are in the file before the call under test opens it.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Adds a private directory and a target path to the scripted-device fixture. Each test gets a new
// fixture object, so no file carries over from one test to the next. A failed directory creation
// ends SetUp with a fatal failure, and the test body is then skipped.
class SensitivityTest : public DiagExportTest {
 protected:
  void SetUp() override {
    DiagExportTest::SetUp();
    ASSERT_FALSE(dir.path().empty());
    file = dir.File("sens.bin");
    wide = Utf16(file);
  }
  // The two fixed arguments become the request 03 11 22 33 44. Tests that wait for a timeout pass
  // a shorter one.
  int32_t Run(int32_t timeoutMs = 200) {
    return UHF_RFID_TEST_TestSensitivity(h, 0x03, 0x11223344, timeoutMs, Wide(wide));
  }
  TempDir dir;
  std::string file;
  std::u16string wide;
};

TEST_F(SensitivityTest, FramesGoToTheFileAsTheyArrive) {
  // Status 0x01 announces further frames and 0x00 marks the last. Only the bytes after the status
  // go to the file, so the second frame adds nothing and the result is 41 42 43.
  ReplyWith(0xE7, {0x01, 0x41, 0x42});
  ReplyWith(0xE7, {0x01});
  ReplyWith(0x61, {0x00, 0x19, 0x05});  // another code's frame: passed over
  ReplyWith(0xE7, {0x00, 0x43});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile(file), (Bytes{0x41, 0x42, 0x43}));
  // One command brings all the frames; none of them is requested separately.
  ASSERT_EQ(dev.writes.size(), 1u);
  EXPECT_EQ(LastCode(), 0xE7);
  EXPECT_EQ(LastRequest(), (Bytes{0x03, 0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(dev.Pending(), 0u);
}

TEST_F(SensitivityTest, FailuresKeepWhatWasWritten) {
  struct Case {
    const char* name;
    std::vector<Bytes> frames;  // payloads of the 0xE7 frames that come
    int32_t result;
    Bytes file;
  };
  // Data of earlier good frames stays, but a failing frame adds nothing: 0x43 behind status 0x15
  // is dropped. Silence after a 0x01 status is a timeout, since a further frame was announced.
  const Case cases[] = {
      {"status 0x15 on the second frame", {{0x01, 0x41, 0x42}, {0x15, 0x43}}, -247, {0x41, 0x42}},
      {"status 0x01 then silence", {{0x01, 0x41}}, -238, {0x41}},
      {"frame without a status byte", {{0x01, 0x41}, {}}, -241, {0x41}},
      {"failure status first", {{0xFF}}, -235, {}},
  };
  for (const Case& c : cases) {
    // Old content in the file shows that it is emptied even when the very first frame reports a
    // failure.
    WriteFile(file, Bytes(10, 0x99));
    for (const Bytes& f : c.frames) ReplyWith(0xE7, f);
    EXPECT_EQ(Run(60), c.result) << c.name;
    EXPECT_EQ(ReadFile(file), c.file) << c.name;
  }
}

TEST_F(SensitivityTest, ExistingLongerFileIsEmptiedFirst) {
  WriteFile(file, Bytes(1000, 0x99));
  ReplyWith(0xE7, {0x00, 0x01, 0x02});
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(ReadFile(file), (Bytes{0x01, 0x02}));
  // Also when the receive is refused at once (timeout 0): the command went
  // out, the file was emptied.
  WriteFile(file, Bytes(10, 0x99));
  EXPECT_EQ(Run(0), UHF_RFID_ERR_PARAM);
  // The second write is the command of the call with timeout 0.
  EXPECT_EQ(dev.writes.size(), 2u);
  EXPECT_EQ(ReadFile(file), Bytes{});
}

TEST_F(SensitivityTest, FileThatCannotBeOpenedStopsBeforeSending) {
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string locked = dir.File("locked.bin");
  // The descriptor stays open through the loop, because closing it would release the lock. flock
  // locks belong to the open file description, so a second open of the same file conflicts even
  // within one process.
  const int lockFd = ::open(locked.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lockFd, 0);
  ASSERT_EQ(::write(lockFd, "keep", 4), 4);
  ASSERT_EQ(::flock(lockFd, LOCK_EX), 0);
  struct Case { const char* name; std::u16string path; };
  // The surrogate literal is split before "b" because a hex escape takes in every following hex
  // digit. Opening a FIFO for writing normally blocks until a reader comes, so that row would hang
  // rather than fail if the open were a blocking one.
  const Case cases[] = {
      {"directory that does not exist", Utf16(dir.File("missing/sens.bin"))},
      {"a directory", Utf16(dir.path())},
      {"FIFO without a reader (must not hang)", Utf16(fifo)},
      {"file another writer holds", Utf16(locked)},
      {"empty path", u""},
      {"unpaired surrogate", Utf16(dir.File("a")) + u"\xD800" + u"b"},
      {"lone low surrogate", Utf16(dir.File("a")) + u"\xDC00"},
      {"longer than any path", Utf16(dir.File(std::string(5000, 'x')))},
  };
  for (const Case& c : cases) {
    // A good reply is ready, so a call that wrongly went ahead would succeed instead of merely
    // timing out. It is purged after each case to keep it from reaching the next.
    ReplyWith(0xE7, {0x00, 0x01});
    EXPECT_EQ(UHF_RFID_TEST_TestSensitivity(h, 0, 0, 100, Wide(c.path)), UHF_RFID_ERR_PARAM) << c.name;
    EXPECT_TRUE(dev.writes.empty()) << c.name;
    dev.PurgeInput();
  }
  // Emptying has to wait until the lock is held; truncating as part of the open would already have
  // lost these four bytes.
  EXPECT_EQ(ReadFile(locked), (Bytes{'k', 'e', 'e', 'p'})) << "a held file is not emptied";
  ::close(lockFd);
  struct stat st;
  EXPECT_NE(::stat(dir.File("missing").c_str(), &st), 0) << "no directory is created";
}

TEST_F(SensitivityTest, NonAsciiPathIsCreatedAsUtf8) {
  // "dätä-" then U+1F600 as a surrogate pair.
  const std::u16string name = Utf16(dir.path() + "/d") + u"\u00E4t\u00E4-" + u"\U0001F600" + u".bin";
  ReplyWith(0xE7, {0x00, 0x7E});
  ASSERT_EQ(UHF_RFID_TEST_TestSensitivity(h, 0, 0, 100, Wide(name)), 0);
  // U+00E4 becomes C3 A4, and the surrogate pair becomes the one four-byte sequence F0 9F 98 80.
  // Converting each half of the pair by itself would give six bytes and another file name.
  EXPECT_EQ(ReadFile(dir.path() + "/d\xC3\xA4t\xC3\xA4-\xF0\x9F\x98\x80.bin"), Bytes{0x7E});
}

TEST_F(SensitivityTest, FailedWriteEndsTheCall) {
  // On Linux this device can be opened for writing, but every write of data fails as if the disk
  // were full.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::u16string full = Utf16("/dev/full");
  ReplyWith(0xE7, {0x01});          // no data: nothing to write yet
  ReplyWith(0xE7, {0x01, 0x41});    // the write fails here
  ReplyWith(0xE7, {0x00, 0x42});
  EXPECT_EQ(UHF_RFID_TEST_TestSensitivity(h, 0, 0, 100, Wide(full)), UHF_RFID_ERR_TRANSPORT);
  // The last frame is still unread, so the write error was noticed before the next receive and not
  // only on closing.
  EXPECT_EQ(dev.Pending(), uhftest::Response(0xE7, {0x00, 0x42}).size())
      << "the call ends at the failed write";
}

TEST_F(SensitivityTest, FileIsClosedOnEveryPath) {
  // Counted after SetUp, so descriptors the fixture holds are part of the baseline.
  const size_t before = OpenDescriptors();
  ReplyWith(0xE7, {0x00, 0x01});
  EXPECT_EQ(Run(), 0);
  ReplyWith(0xE7, {0x15});
  EXPECT_EQ(Run(), UHF_RFID_ERR_STATUS_15);
  // No reply is queued here, so the call runs into its timeout with the file open.
  EXPECT_EQ(Run(20), UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(Run(0), UHF_RFID_ERR_PARAM);
  // The file is opened before the command is sent, so a failed send has a descriptor to close too.
  dev.FailWrites(0, UHF_RFID_ERR_SEND);
  EXPECT_EQ(Run(), UHF_RFID_ERR_SEND);
  EXPECT_EQ(OpenDescriptors(), before);
}

// ---- Against the simulator ----

TEST_P(DiagSimTest, SensitivityFileHoldsTheExactBytes) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Covers an empty frame, a long one, and data bytes equal to status values, which must be stored
  // and not interpreted. Together they make 4 + 0 + 250 + 3 + 1 = 258 bytes.
  const std::vector<Bytes> frames = {
      {'S', 'E', 'N', 'S'}, {}, Bytes(250, 0x5A), {0x00, 0x01, 0x02}, {0xFF}};
  Bytes expected;
  for (const Bytes& f : frames) expected.insert(expected.end(), f.begin(), f.end());
  sim().WithModel([&](uhfsim::ReaderModel& m) { m.sensFrames = frames; });

  const std::string file = dir.File("sens.bin");
  const std::u16string wide = Utf16(file);
  ASSERT_EQ(UHF_RFID_TEST_TestSensitivity(h(), 1, 0xCAFEF00D, 1000, Wide(wide)), 0);
  EXPECT_EQ(ReadFile(file), expected);
  const auto received = sim().Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().code, 0xE7);
  EXPECT_EQ(received.back().payload, (Bytes{0x01, 0xCA, 0xFE, 0xF0, 0x0D}));

  // Over an existing longer file: only this call's data remains.
  WriteFile(file, Bytes(4000, 0x99));
  // The frames set in the model serve this second call as well, so the same 258 bytes are
  // expected.
  ASSERT_EQ(UHF_RFID_TEST_TestSensitivity(h(), 1, 0, 1000, Wide(wide)), 0);
  EXPECT_EQ(ReadFile(file), expected);

  // Into a directory that does not exist: refused, nothing sent.
  sim().ClearReceived();
  const std::u16string missing = Utf16(dir.File("no/such/dir/sens.bin"));
  EXPECT_EQ(UHF_RFID_TEST_TestSensitivity(h(), 1, 0, 1000, Wide(missing)), UHF_RFID_ERR_PARAM);
  EXPECT_TRUE(sim().Received().empty());
  // The link is still in step.
  uint8_t t1, t2;
  // A normal exchange succeeds only if no leftover reply bytes are in the way; the temperatures
  // themselves don't matter.
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h(), &t1, &t2), 0);
}

TEST_P(DiagSimTest, RfTestModesRoundTrip) {
  const uint8_t request[] = {1, 2, 3};
  uint8_t capacity = 2;
  uint8_t reply[8] = {};
  // Room for 2 is too little for the 3-byte reply. The failed call stores the needed size in
  // capacity, so the same call can be repeated at once and then fits.
  EXPECT_EQ(UHF_RFID_TEST_Test2(h(), 3, request, &capacity, reply), UHF_RFID_ERR_PARAM);
  EXPECT_EQ(capacity, 3);
  ASSERT_EQ(UHF_RFID_TEST_Test2(h(), 3, request, &capacity, reply), 0);
  // The simulator returns the request reversed, which tells a real reply from an echo of the bytes
  // sent.
  EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{3, 2, 1}));
  ASSERT_EQ(UHF_RFID_TEST_Test1(h(), 3, request), 0);
  uint16_t bl = 0;
  ASSERT_EQ(UHF_RFID_TEST_TestBlPower(h(), 4, 500, &bl), 0);
  EXPECT_EQ(bl, 504);
  uint8_t tx = 0;
  ASSERT_EQ(UHF_RFID_TEST_TestTxPower(h(), 4, 500, &tx), 0);
  EXPECT_EQ(tx, 0x14);
  uint8_t s[4] = {};
  ASSERT_EQ(UHF_RFID_TEST_TestSJC(h(), 500, &s[0], &s[1], &s[2], &s[3]), 0);
  EXPECT_EQ(Bytes(s, s + 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
  ASSERT_EQ(UHF_RFID_TEST_TestFreqCfg(h(), 915250, 500), 0);
  ASSERT_EQ(UHF_RFID_TEST_SwitchSelect(h(), 2), 0);
  ASSERT_EQ(UHF_RFID_TEST_SwitchRfPower(h(), 1), 0);
  // The reply comes after the sending time, inside the wait derived from it.
  ASSERT_EQ(UHF_RFID_TEST_ContinueSendData(h(), 900, 0x01, 0x02), 0);
  // These commands return no data, so the values the simulator stored are the evidence that their
  // arguments arrived intact.
  sim().WithModel([&](uhfsim::ReaderModel& m) {
    EXPECT_EQ(m.freqValue, 915250u);
    EXPECT_EQ(m.selectValue, 2);
    EXPECT_EQ(m.rfSwitch, 1);
    EXPECT_EQ(m.lastTest1, (Bytes{1, 2, 3}));
  });
}

}  // namespace
