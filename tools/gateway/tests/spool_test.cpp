// The spool on real files: append, read, acknowledge and free; recovery
// after a restart, a torn or damaged tail and a SIGKILL; the policies when
// full; a disk that fills (a small tmpfs), writes the kernel refuses, a
// directory that cannot be used, and a directory another gateway holds.
#include "spool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "spool_format.h"

namespace gw {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Owns a fresh directory for one test and removes it with its content. Tests declare it before the
// spool, so that on the way out the spool, destroyed first, closes its files while they still
// exist. Keep it a local or a member and do not copy it: a copy would remove the same directory a
// second time.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "uhf-spool-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
    // path_ can be taken from pattern after the call but not before.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // The overload with an error_code does not throw on a failed removal, which in a destructor
    // would end the whole test program; a directory that cannot be removed is left behind.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A tmpfs of the given size mounted on a fresh directory (root only).
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& options) {
    // A failed mount is kept as text instead of thrown, so that a test without the privilege to
    // mount can skip and say why. errno is read at once, before another call can change it.
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
      mounted_ = true;
    else
      error_ = std::strerror(errno);
  }
  ~Tmpfs() {
    // MNT_DETACH takes the mount away even while files on it are open. This body runs before dir_
    // is destroyed, so TempDir then removes a plain empty directory and not a mount point.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  std::string path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

// Record i of a stream carries seqs [10 i + 1, 10 i + 10] and data that
// says which it is: bytes that do not compress (so that records are
// written as they are, one frame each), or, compressible, a few tags over
// and over as a reader's events are.
SpoolRecord MakeRecord(const std::string& stream, uint64_t i, size_t size = 300,
                       bool compressible = false) {
  // The result depends on the arguments alone, which lets ExpectRecord build the wanted record
  // anew instead of the tests keeping copies. Record 0 covers seqs 1 to 10, record 1 seqs 11 to
  // 20, so the seqs of one stream have no gap. The id stays as it is by default: Append gives it.
  SpoolRecord r;
  r.meta.stream = stream;
  r.meta.firstSeq = 10 * i + 1;
  r.meta.lastSeq = 10 * i + 10;
  r.meta.events = 10;
  r.meta.timeMs = 1'700'000'000'000 + static_cast<int64_t>(i);
  r.data = stream + "#" + std::to_string(i) + ":";
  // Stream and i both go into the seed, so two records that were mixed up differ in their bytes
  // too. std::hash need give the same value within one run of the program only; that is enough,
  // since writer and checker share a run, also across a fork.
  uint64_t x = std::hash<std::string>()(stream) ^ (i * 0x9e3779b97f4a7c15ULL) ^ 1;
  while (r.data.size() < size) {
    // A 64-bit xorshift step: each pass gives a new state, of which the plain form takes the low
    // byte and the compressible form a number from 0 to 7.
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    if (compressible)
      r.data += "EPC:30" + std::to_string(x % 8) + "4257BF7000000000" + std::to_string(i % 3);
    else
      r.data.push_back(static_cast<char>(x));
  }
  // A tag is longer than one byte and may run past size; this cuts the data to the exact length
  // asked for, which the byte sums in the tests count on.
  r.data.resize(size);
  return r;
}

// Checks that a record read back is MakeRecord(stream, i).
void ExpectRecord(const SpoolRecord& got, const std::string& stream, uint64_t i, size_t size = 300,
                  bool compressible = false) {
  // The arguments must be those the record was made with, size and compressible included, or the
  // data differs. The id is not compared here, so callers check it where it matters.
  const SpoolRecord want = MakeRecord(stream, i, size, compressible);
  EXPECT_EQ(got.meta.stream, stream);
  EXPECT_EQ(got.meta.firstSeq, want.meta.firstSeq);
  EXPECT_EQ(got.meta.lastSeq, want.meta.lastSeq);
  EXPECT_EQ(got.meta.events, want.meta.events);
  EXPECT_EQ(got.meta.timeMs, want.meta.timeMs);
  EXPECT_EQ(got.data, want.data);
}

// Appends records [from, to) of each stream, interleaved, one batch.
size_t AppendBatch(Spool& spool, const std::vector<std::string>& streams, uint64_t from,
                   uint64_t to, size_t size = 300, bool compressible = false) {
  // The order fixes the ids the tests compute. With streams a and b in an empty spool, record i of
  // a gets id 2i + 1 and that of b 2i + 2. Backwards, id 242 gives 241 % 2 = 1, so stream b, and
  // 241 / 2 = 120, so record 120. The result is the number of records kept, not the ids.
  std::vector<SpoolRecord> batch;
  for (uint64_t i = from; i < to; ++i)
    for (const std::string& s : streams) batch.push_back(MakeRecord(s, i, size, compressible));
  return spool.Append(batch);
}

// Takes the batch by value so that a braced list can be passed. The ids are set in this copy and
// lost to the caller; a test that needs them calls Spool::Append on its own vector.
size_t Append(Spool& spool, std::vector<SpoolRecord> batch) { return spool.Append(batch); }

// Reads in steps of up to 1000 records or 1 MiB, each from the last id already held, until a step
// adds nothing. It relies on Read adding to the end of out and on ids going up; the next step
// would otherwise start at the wrong place.
std::vector<SpoolRecord> ReadAll(Spool& spool, uint64_t after = 0) {
  std::vector<SpoolRecord> out;
  while (true) {
    const size_t before = out.size();
    spool.Read(out.empty() ? after : out.back().id, 1000, 1 << 20, out);
    if (out.size() == before) break;
  }
  return out;
}

// Counts just the files whose name parses as a segment's, so the spare and other files in the
// directory stay out. The directory is listed in no particular order; after the sort, callers take
// front() as the oldest and back() as the newest, which holds because the names sort as their ids
// do.
std::vector<std::string> SegmentFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    uint64_t id;
    if (spoolfmt::ParseSegmentName(e.path().filename().string(), &id)) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

SpoolOptions Options(const std::string& dir) {
  SpoolOptions o;
  o.dir = dir;
  // Small segments make the tests roll over to new files quickly: 16384 / 300 is 54, so a segment
  // holds at most about fifty of the default records when they are not compressed.
  o.segmentBytes = 16 << 10;
  o.fsyncInterval = milliseconds(200);
  return o;
}

TEST(SpoolTest, AppendsReadsAcknowledgesAndFreesWholeSegments) {
  TempDir dir;
  auto spool = Spool::Open(Options(dir.path()));
  std::vector<SpoolRecord> batch;
  for (uint64_t i = 0; i < 200; ++i) batch.push_back(MakeRecord(i % 2 ? "dock-1" : "dock-2", i));
  ASSERT_EQ(spool->Append(batch), 200u);
  // Append writes the ids into the batch passed to it, from 1 in a new spool and one for each
  // record, whatever its stream.
  for (size_t i = 0; i < batch.size(); ++i) EXPECT_EQ(batch[i].id, i + 1);
  EXPECT_EQ(spool->LastId(), 200u);

  // Limits: by count, by bytes (at least one record), and after an id.
  std::vector<SpoolRecord> out;
  EXPECT_EQ(spool->Read(0, 7, 1 << 20, out), 7u);
  EXPECT_EQ(out.back().id, 7u);
  out.clear();
  // One byte is less than any record here, yet one record must come back: a reader whose limit is
  // below the size of the next record would otherwise never get past it.
  EXPECT_EQ(spool->Read(10, 100, 1, out), 1u);
  EXPECT_EQ(out[0].id, 11u);
  out = ReadAll(*spool);
  ASSERT_EQ(out.size(), 200u);
  for (uint64_t i = 0; i < 200; ++i) {
    EXPECT_EQ(out[i].id, i + 1);
    ExpectRecord(out[i], i % 2 ? "dock-1" : "dock-2", i);
  }

  SpoolStats s = spool->Stats();
  EXPECT_EQ(s.records, 200u);
  EXPECT_EQ(s.events, 2000u);
  // The time of a record depends on i and not on the stream, so an empty stream name does for the
  // comparison.
  EXPECT_EQ(s.oldestTimeMs, MakeRecord("", 0).meta.timeMs);
  const size_t segments = SegmentFiles(dir.path()).size();
  // The data alone is 200 * 300 = 60000 bytes, more than three segments of 16384 hold.
  ASSERT_GT(segments, 3u) << "16 KiB segments of 300-byte records";

  spool->AckThrough(150);
  spool->AckThrough(100);  // behind: changes nothing
  s = spool->Stats();
  EXPECT_EQ(s.ackedThrough, 150u);
  EXPECT_EQ(s.records, 50u);
  EXPECT_EQ(s.events, 500u);
  EXPECT_EQ(s.ackedRecords, 150u);
  // Id 151 is the oldest record not yet acknowledged, and ids are one ahead of i, hence record
  // 150.
  EXPECT_EQ(s.oldestTimeMs, MakeRecord("", 150).meta.timeMs);
  EXPECT_LT(SegmentFiles(dir.path()).size(), segments);
  // Segments are freed whole, so acknowledged records that share a file with held ones still take
  // room. The bound allows 400 bytes for each of the 50 records held and two segments on top:
  // 20000 + 32768 = 52768, still less than the 60000 bytes of data first written.
  EXPECT_LT(s.bytes, 50 * 400u + (16 << 10) * 2);
  out = ReadAll(*spool, 150);
  ASSERT_EQ(out.size(), 50u);
  EXPECT_EQ(out.front().id, 151u);

  spool->AckThrough(1000);  // beyond the last: through the last
  s = spool->Stats();
  EXPECT_EQ(s.ackedThrough, 200u);
  EXPECT_EQ(s.records, 0u);
  EXPECT_EQ(s.oldestTimeMs, 0);
  EXPECT_EQ(SegmentFiles(dir.path()).size(), 1u) << "the segment written stays";
  EXPECT_TRUE(ReadAll(*spool, 200).empty());
}

TEST(SpoolTest, ReadsOlderRecordsFromTheFilesBeyondTheMemoryTail) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  // The records are 2000 * 300 = 600000 bytes of data, about nine times this limit, so ReadAll has
  // to cross from the files into memory without a gap or a repeat.
  o.memoryBytes = 64 << 10;
  auto spool = Spool::Open(o);
  for (uint64_t i = 0; i < 2000; i += 50) ASSERT_EQ(AppendBatch(*spool, {"r"}, i, i + 50), 50u);
  std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_EQ(out.size(), 2000u);
  for (uint64_t i = 0; i < 2000; ++i) ExpectRecord(out[i], "r", i);
  // The same after a restart, which keeps only the newest in memory.
  spool.reset();
  // The reset has to come first. In a bare assignment Open would run while the old spool still
  // held the directory, and be refused as a second user of it.
  spool = Spool::Open(o);
  out = ReadAll(*spool);
  ASSERT_EQ(out.size(), 2000u);
  for (uint64_t i = 0; i < 2000; ++i) ExpectRecord(out[i], "r", i);
}

TEST(SpoolTest, WaitForDataWakesOnAppendAndOnWake) {
  TempDir dir;
  auto spool = Spool::Open(Options(dir.path()));
  const auto soon = std::chrono::steady_clock::now() + milliseconds(50);
  // Nothing was appended, so the wait runs to its deadline and returns false.
  EXPECT_FALSE(spool->WaitForData(0, soon));
  std::thread writer([&] {
    std::this_thread::sleep_for(milliseconds(50));
    Append(*spool, {MakeRecord("r", 0)});
  });
  // The deadline is far beyond the writer's 50 ms so that a slow machine does not fail the test; a
  // wait that works returns long before it.
  EXPECT_TRUE(spool->WaitForData(0, std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  writer.join();
  std::thread waker([&] {
    std::this_thread::sleep_for(milliseconds(50));
    spool->Wake();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(spool->WaitForData(1, start + std::chrono::seconds(10)));
  // False alone would also come from the deadline at ten seconds; returning in under five shows
  // that Wake ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  waker.join();
}

// The writer and the sender on their own threads, as in the gateway: the
// sender sees every record kept, in order and intact, also while the
// writer drops the oldest segments under it (and reads come from files).
struct Concurrent {
  const char* name;
  // Also decides what is expected at the end: from 64 MiB up nothing may be lost, below that
  // something must be.
  uint64_t maxBytes;
  bool acks;  // the sender acknowledges what it read; else not before the end
};

class SpoolConcurrentTest : public ::testing::TestWithParam<Concurrent> {};

TEST_P(SpoolConcurrentTest, TheSenderSeesWhatTheWriterKeptInOrder) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  o.maxBytes = GetParam().maxBytes;
  o.memoryBytes = 64 << 10;
  o.fsyncInterval = milliseconds(5);
  auto spool = Spool::Open(o);
  constexpr uint64_t kRecords = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (uint64_t i = 0; i < kRecords; i += 40) {
      std::vector<SpoolRecord> batch;
      // Sizes run from 100 to 499 bytes by k, so frames end at varied places in the segments and a
      // record read from the wrong offset does not match by chance.
      for (uint64_t k = i; k < i + 40; ++k) batch.push_back(MakeRecord("s", k, 100 + k % 400));
      // Append must keep the whole batch in both cases; when the spool is full, what goes is older
      // records, not the new ones.
      EXPECT_EQ(spool->Append(batch), batch.size());
      spool->MaybeSync();
      // i goes up by 40, so this pauses once in 50 batches and gives the sender time to catch up a
      // little.
      if (i % 2000 == 0) std::this_thread::sleep_for(milliseconds(1));
    }
    // Set before Wake, so that a sender woken by it finds done true and does not wait once more.
    done = true;
    spool->Wake();
  });
  uint64_t after = 0, seen = 0;
  std::vector<SpoolRecord> out;
  while (after < kRecords) {
    // A wait that ends without data is not the end by itself, since the writer may just be slow.
    // done is read before LastId: once it is true the last id is final, and nothing after it can
    // be missed.
    if (!spool->WaitForData(after, std::chrono::steady_clock::now() + std::chrono::seconds(10)) &&
        done && spool->LastId() <= after)
      break;
    // Read adds to out, so without this the records of the round before would be checked again and
    // fail the id test below.
    out.clear();
    spool->Read(after, 64, 16 << 10, out);
    for (const SpoolRecord& r : out) {
      // Greater, not greater by one: where segments were dropped before they were read, the ids
      // jump.
      ASSERT_GT(r.id, after);
      // With one stream, record k has id k + 1, so the id gives back both the content and the
      // size. Id 1001 is record 1000, of 100 + 1000 % 400 = 300 bytes.
      ExpectRecord(r, "s", r.id - 1, 100 + (r.id - 1) % 400);
      after = r.id;
      ++seen;
    }
    // Acknowledged after the checks, up to the last record read. In the dropping case nothing is
    // acknowledged here, so the spool makes room by dropping alone.
    if (!out.empty() && GetParam().acks) spool->AckThrough(after);
  }
  writer.join();
  // Acknowledges what is left once the writer has ended, so that the counts below must account for
  // each record as either acknowledged or lost.
  spool->AckThrough(spool->LastId());
  const SpoolStats s = spool->Stats();
  EXPECT_EQ(s.appendedRecords, kRecords);
  EXPECT_EQ(s.records, 0u);
  EXPECT_EQ(s.ackedRecords + s.lostRecords, kRecords);
  // Read once each (ids only go up), or lost; a record read but not yet
  // acknowledged when its segment was dropped is both.
  EXPECT_GE(seen + s.lostRecords, kRecords);
  if (GetParam().maxBytes >= (64u << 20)) {
    EXPECT_EQ(s.lostRecords, 0u);
    EXPECT_EQ(seen, kRecords);
  } else {
    EXPECT_GT(s.lostRecords, 0u);
  }
  EXPECT_LE(SegmentFiles(dir.path()).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Threads, SpoolConcurrentTest,
                         ::testing::Values(Concurrent{"Lossless", 64u << 20, true},
                                           Concurrent{"DroppingTheOldest", 128u << 10, false}),
                         [](const ::testing::TestParamInfo<Concurrent>& info) {
                           return std::string(info.param.name);
                         });

TEST(SpoolTest, RestartRestoresTheAcknowledgedPositionAndOffersTheRestInOrder) {
  TempDir dir;
  {
    auto spool = Spool::Open(Options(dir.path()));
    for (uint64_t i = 0; i < 300; i += 30) AppendBatch(*spool, {"a", "b"}, i, i + 30);
    // An odd id, in the middle of a batch and of a pair of streams: the position must come back as
    // the exact record, not rounded to a batch or a file.
    spool->AckThrough(241);
    spool->MaybeSync();
    // MaybeSync may do nothing while the interval of 200 ms has not passed; Sync does not wait for
    // it.
    spool->Sync();
  }
  auto spool = Spool::Open(Options(dir.path()));
  EXPECT_EQ(spool->AckedThrough(), 241u);
  EXPECT_EQ(spool->LastId(), 600u);
  const std::vector<SpoolRecord> out = ReadAll(*spool, spool->AckedThrough());
  // Two streams of 300 records make 600 ids, less the 241 acknowledged.
  ASSERT_EQ(out.size(), 359u);
  for (size_t k = 0; k < out.size(); ++k) {
    const uint64_t id = 242 + k;
    EXPECT_EQ(out[k].id, id);
    ExpectRecord(out[k], (id - 1) % 2 ? "b" : "a", (id - 1) / 2);
  }
  SpoolStats s = spool->Stats();
  EXPECT_EQ(s.records, 359u);
  EXPECT_EQ(s.events, 3590u);
  // Ids go on after the last one.
  std::vector<SpoolRecord> batch = {MakeRecord("c", 0)};
  ASSERT_EQ(spool->Append(batch), 1u);
  EXPECT_EQ(batch[0].id, 601u);
}

TEST(SpoolTest, GroupCommitSyncsAtMostEveryIntervalAndZeroSyncsEachAppend) {
  struct Case {
    milliseconds interval;
    uint64_t syncsAfterFiveAppends;  // each followed by MaybeSync
  };
  // Zero makes a sync due at each MaybeSync. An hour never passes within the test, so there the
  // explicit Sync below is the first.
  for (const Case& c : {Case{milliseconds(0), 5}, Case{std::chrono::hours(1), 0}}) {
    SCOPED_TRACE(c.interval.count());
    TempDir dir;
    SpoolOptions o = Options(dir.path());
    o.fsyncInterval = c.interval;
    auto spool = Spool::Open(o);
    for (uint64_t i = 0; i < 5; ++i) {
      AppendBatch(*spool, {"a"}, i, i + 1);
      spool->MaybeSync();
    }
    EXPECT_EQ(spool->Stats().fsyncCount, c.syncsAfterFiveAppends);
    // One write for each Append, whatever the interval: the interval puts off the sync and not the
    // write.
    EXPECT_EQ(spool->Stats().writeCount, 5u);
    spool->Sync();
    // With interval zero all is on disk already and Sync has nothing to add; with an hour it makes
    // the one sync still due.
    EXPECT_EQ(spool->Stats().fsyncCount, c.syncsAfterFiveAppends + (c.interval.count() ? 1 : 0));
  }
}

// The acknowledged position goes to disk with the group commit, not only
// when the spool is closed: a process that ends without closing it keeps it.
TEST(SpoolTest, TheAcknowledgedPositionIsWrittenByTheGroupCommit) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  o.fsyncInterval = milliseconds(20);
  // The child has its own copy of dir. It must end by _exit, since a normal return would run the
  // destructor of TempDir and delete the files the parent is about to open.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto spool = Spool::Open(o);
    AppendBatch(*spool, {"a"}, 0, 50);
    spool->MaybeSync();
    spool->AckThrough(30);
    // Longer than the interval of 20 ms, so the next MaybeSync is due and has the new position to
    // write.
    std::this_thread::sleep_for(milliseconds(30));
    spool->MaybeSync();  // idle: no append, the position alone
    ::_exit(0);          // no destructor, no Sync of its own
  }
  // The child has to be gone before the parent opens the spool, because the directory can be held
  // by one at a time. WIFEXITED then tells an orderly end from a crash, after which the checks
  // would mean little.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  auto spool = Spool::Open(o);
  EXPECT_EQ(spool->AckedThrough(), 30u);
  EXPECT_EQ(ReadAll(*spool, 30).size(), 20u);
}

TEST(SpoolTest, IdsGoOnWhenEverythingWasAcknowledged) {
  TempDir dir;
  {
    auto spool = Spool::Open(Options(dir.path()));
    AppendBatch(*spool, {"a"}, 0, 500);
    // Closed right after this without a Sync call, so closing the spool must itself write the
    // position.
    spool->AckThrough(500);
  }
  auto spool = Spool::Open(Options(dir.path()));
  EXPECT_EQ(spool->AckedThrough(), 500u);
  EXPECT_EQ(spool->Stats().records, 0u);
  std::vector<SpoolRecord> batch = {MakeRecord("a", 500)};
  spool->Append(batch);
  // Ids must not start again at 1 although no record is held: a new record with an id up to 500
  // would count as acknowledged already.
  EXPECT_EQ(batch[0].id, 501u);
}

// Damage to the end of the last segment, or to an older segment's end.
struct Damage {
  const char* name;
  // True picks the last segment but one, whose last record has whole segments after it; false
  // picks the newest, where a restart goes on writing.
  bool olderSegment;
  // Changes the file; what it leaves of the damaged segment's last record.
  void (*apply)(const std::string& path, uint64_t lastFrame);
};

void Truncate(const std::string& path, uint64_t size) { fs::resize_file(path, size); }
// Changes one bit and keeps the file's length, so the damage can be found by the content and not
// by the size.
void FlipByte(const std::string& path, uint64_t offset) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  char c = 0;
  f.read(&c, 1);
  c = static_cast<char>(c ^ 0x20);
  // A file stream needs a seek between reading and writing, and the read has moved the position
  // one byte on.
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(&c, 1);
}

// The offset of the last frame in a segment file.
uint64_t LastFrame(const std::string& path) {
  // Goes from frame to frame by the length in the first four bytes of each header and keeps the
  // last offset that had room for a header. Lengths are not checked, so call it while the file is
  // still intact. A segment without frames gives the offset right after the segment header.
  std::ifstream f(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  uint64_t offset = spoolfmt::kSegmentHeader, last = offset;
  while (offset + spoolfmt::kFrameHeader <= bytes.size()) {
    last = offset;
    offset += spoolfmt::kFrameHeader + spoolfmt::GetU32(bytes.data() + offset);
  }
  return last;
}

class SpoolDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(SpoolDamageTest, CutsTheDamagedTailAndKeepsEverythingBeforeIt) {
  const Damage& damage = GetParam();
  TempDir dir;
  {
    auto spool = Spool::Open(Options(dir.path()));
    for (uint64_t i = 0; i < 200; i += 10) AppendBatch(*spool, {"r"}, i, i + 10);
  }
  const std::vector<std::string> files = SegmentFiles(dir.path());
  ASSERT_GT(files.size(), 2u);
  const std::string& victim = damage.olderSegment ? files[files.size() - 2] : files.back();
  // The first id after the damaged segment. Ids run to 200, so that is 201 for the newest segment;
  // for an older one the name of the segment that follows carries it. The record lost is the one
  // just before.
  uint64_t nextFirst = 201;
  if (damage.olderSegment)
    spoolfmt::ParseSegmentName(fs::path(files.back()).filename(), &nextFirst);
  // Taken before the damage, since a changed length would lead the walk astray.
  const uint64_t lastFrame = LastFrame(victim);
  damage.apply(victim, lastFrame);

  ::testing::internal::CaptureStderr();
  auto spool = Spool::Open(Options(dir.path()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(fs::path(victim).filename().string()), std::string::npos) << log;
  EXPECT_NE(log.find("cut"), std::string::npos) << log;
  // These records do not compress, so each has a frame of its own and the cut takes away exactly
  // one record.
  EXPECT_EQ(fs::file_size(victim), lastFrame) << "cut back to the last whole record";

  // Everything but the damaged segment's last record.
  const uint64_t lost = nextFirst - 1;
  const std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_EQ(out.size(), 199u);
  uint64_t expect = 1;
  for (const SpoolRecord& r : out) {
    // Steps over the one missing id. For an older segment the gap lies in the middle and the later
    // segments must still be read; for the newest it is id 200 and the loop ends before it.
    if (expect == lost) ++expect;
    ASSERT_EQ(r.id, expect);
    ExpectRecord(r, "r", expect - 1);
    ++expect;
  }
  std::vector<SpoolRecord> batch = {MakeRecord("r", 999)};
  ASSERT_EQ(spool->Append(batch), 1u);
  // With the newest segment damaged the last id kept is 199, so 200 is given out again. With an
  // older one damaged, id 200 is still held and the gap is not filled.
  EXPECT_EQ(batch[0].id, damage.olderSegment ? 201u : 200u);
  EXPECT_EQ(ReadAll(*spool, batch[0].id - 1).front().data, batch[0].data);
}

// The cases cover a frame with too few bytes for its data, one too short for its header, and one
// of full length with wrong content. The flip at last + 1 hits the second of the four length
// bytes. The lambdas capture nothing, as they are stored as plain function pointers.
INSTANTIATE_TEST_SUITE_P(
    Tails, SpoolDamageTest,
    ::testing::Values(
        Damage{"CutByAFewBytes", false,
               [](const std::string& p, uint64_t) { Truncate(p, fs::file_size(p) - 3); }},
        Damage{"CutInsideTheFrameHeader", false,
               [](const std::string& p, uint64_t last) { Truncate(p, last + 5); }},
        Damage{"AByteFlippedInTheData", false,
               [](const std::string& p, uint64_t) { FlipByte(p, fs::file_size(p) - 10); }},
        Damage{"AByteFlippedInTheLength", false,
               [](const std::string& p, uint64_t last) { FlipByte(p, last + 1); }},
        Damage{"AnOlderSegmentCut", true,
               [](const std::string& p, uint64_t) { Truncate(p, fs::file_size(p) - 3); }},
        Damage{"AnOlderSegmentFlipped", true,
               [](const std::string& p, uint64_t) { FlipByte(p, fs::file_size(p) - 10); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Compressible records go to disk as one zstd block per Append: they are
// read back the same from memory, from the files and after a restart, and
// take far less room.
TEST(SpoolTest, CompressedBlocksReadBackFromMemoryFilesAndAfterARestart) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  o.memoryBytes = 64 << 10;
  auto spool = Spool::Open(o);
  for (uint64_t i = 0; i < 3000; i += 50)
    ASSERT_EQ(AppendBatch(*spool, {"a", "b"}, i, i + 50, 300, true), 100u);
  SpoolStats s = spool->Stats();
  // The data is 6000 * 300 = 1800000 bytes, so the files must stay below 600000.
  EXPECT_LT(s.bytes, 6000u * 300 / 3) << "compressed at least threefold";
  EXPECT_GT(SegmentFiles(dir.path()).size(), 2u);
  const auto check = [](const std::vector<SpoolRecord>& out, uint64_t firstId) {
    // Ids from firstId to 6000 are expected: from 1235 that is 4766 records. A failed ASSERT in a
    // lambda leaves the lambda and not the test, so the steps after it still run.
    ASSERT_EQ(out.size(), 6001 - firstId);
    for (size_t k = 0; k < out.size(); ++k) {
      const uint64_t id = firstId + k;
      ASSERT_EQ(out[k].id, id);
      ExpectRecord(out[k], (id - 1) % 2 ? "b" : "a", (id - 1) / 2, 300, true);
    }
  };
  check(ReadAll(*spool), 1);
  spool->AckThrough(1234);
  // The oldest record held is id 1235: 1234 % 2 = 0, so stream a, and 1234 / 2 = 617.
  EXPECT_EQ(spool->Stats().oldestTimeMs, MakeRecord("", 617).meta.timeMs);
  spool.reset();
  spool = Spool::Open(o);
  EXPECT_EQ(spool->AckedThrough(), 1234u);
  // Id 1235 was appended together with ids 1201 to 1300, so this read starts within a block and
  // must leave out its first 34 records.
  check(ReadAll(*spool, 1234), 1235);
  // Small reads that start inside a block.
  std::vector<SpoolRecord> out;
  ASSERT_EQ(spool->Read(1500, 3, 1 << 20, out), 3u);
  EXPECT_EQ(out[0].id, 1501u);
  // The third record is id 1503, so 1502 / 2 = 751, and 1502 is even, so stream a.
  ExpectRecord(out[2], "a", 751, 300, true);
}

TEST(SpoolTest, DropOldestReportsTheLossesOfCompressedSegmentsReadFromTheFiles) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  // Room for two full segments. The memory limit below is half a segment, so a segment is dropped
  // long after its records left memory, and the seqs lost have to come from the file.
  o.maxBytes = 32 << 10;
  o.memoryBytes = 8 << 10;
  auto spool = Spool::Open(o);
  for (uint64_t i = 0; i < 4000; i += 40)
    ASSERT_EQ(AppendBatch(*spool, {"a"}, i, i + 40, 300, true), 40u);
  const SpoolStats s = spool->Stats();
  EXPECT_GT(s.lostRecords, 0u);
  EXPECT_EQ(s.lostRecords + s.records, 4000u);
  const std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_EQ(out.size(), s.records);
  ExpectRecord(out.back(), "a", 3999, 300, true);
  const std::vector<SpoolLoss> losses = spool->TakeLosses();
  // Many segments are dropped one after the other, but their seqs follow on, so they are reported
  // as one range for the stream.
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].firstSeq, 1u);
  // The loss ends right before the first record held: no seq is both reported and held, and none
  // is missing from both.
  EXPECT_EQ(losses[0].lastSeq + 1, out.front().meta.firstSeq);
  EXPECT_EQ(losses[0].records, s.lostRecords);
}

TEST(SpoolTest, ADamagedBlockIsCutWholeAndWhatCameBeforeIsKept) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  // The data is 60000 bytes before compression, so all 20 blocks lie in one file and the last
  // frame is the last Append's block.
  o.segmentBytes = 1 << 20;
  {
    auto spool = Spool::Open(o);
    for (uint64_t i = 0; i < 200; i += 10)
      ASSERT_EQ(AppendBatch(*spool, {"r"}, i, i + 10, 300, true), 10u);
  }
  const std::string file = SegmentFiles(dir.path()).back();
  const uint64_t last = LastFrame(file);
  FlipByte(file, fs::file_size(file) - 5);
  ::testing::internal::CaptureStderr();
  auto spool = Spool::Open(o);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cut"), std::string::npos) << log;
  EXPECT_EQ(fs::file_size(file), last);
  const std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_EQ(out.size(), 190u) << "the last Append's block is gone, nothing else";
  for (uint64_t i = 0; i < out.size(); ++i) ExpectRecord(out[i], "r", i, 300, true);
  std::vector<SpoolRecord> batch = {MakeRecord("r", 999)};
  ASSERT_EQ(spool->Append(batch), 1u);
  EXPECT_EQ(batch[0].id, 191u);
}

// A freed segment file is kept as the spare and written over as a later
// segment: its earlier content after the new end is neither read nor taken
// for damage, before or after a restart.
TEST(SpoolTest, AReusedSegmentFileHoldsOnlyItsNewRecords) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  const std::string spare = dir.path() + "/" + spoolfmt::kSpareFile;
  uint64_t next = 0, end = 0;
  {
    auto spool = Spool::Open(o);
    // Each round fills segments and then acknowledges them all, so files are freed again and
    // again. Rounds alternate between plain frames and blocks, so the old content left in a reused
    // file may be of either form.
    for (int round = 0; round < 6; ++round) {
      ASSERT_EQ(AppendBatch(*spool, {"a"}, next, next + 150, 300, round % 2 == 1), 150u);
      next += 150;
      spool->AckThrough(spool->LastId());
    }
    ASSERT_TRUE(fs::exists(spare));
    // Up to the next segment, which is the spare written over, and a few
    // records in it: its earlier content follows them.
    const std::string current = SegmentFiles(dir.path()).back();
    end = next;
    // Single records that do not compress are added until a new file appears, which is the moment
    // the spare is put to use. Nothing is acknowledged any more, so the spare is not made anew.
    while (SegmentFiles(dir.path()).back() == current) {
      ASSERT_EQ(AppendBatch(*spool, {"a"}, end, end + 1), 1u);
      ++end;
    }
    EXPECT_FALSE(fs::exists(spare));
    ASSERT_EQ(AppendBatch(*spool, {"a"}, end, end + 5), 5u);
    end += 5;
    const std::vector<SpoolRecord> out = ReadAll(*spool, spool->AckedThrough());
    ASSERT_EQ(out.size(), end - next);
    // Six rounds of 150 bring next to 900, and all before it is acknowledged. The records held are
    // therefore 900 and up, whatever number the loop above needed.
    for (size_t k = 0; k < out.size(); ++k) ExpectRecord(out[k], "a", next + k);
  }
  const std::string last = SegmentFiles(dir.path()).back();
  // Measured with the old content still behind the new records; the restart must make the file
  // shorter than this.
  const uint64_t size = fs::file_size(last);
  ::testing::internal::CaptureStderr();
  auto spool = Spool::Open(o);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_LT(fs::file_size(last), size) << "its earlier content is cut";
  // Removing old content is the normal course here. The log must not report it as a cut or as
  // damage, as it does for a torn tail.
  EXPECT_EQ(log.find("cut"), std::string::npos) << log;
  EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
  EXPECT_EQ(spool->LastId(), end);
  const std::vector<SpoolRecord> out = ReadAll(*spool, spool->AckedThrough());
  ASSERT_EQ(out.size(), end - next);
  for (size_t k = 0; k < out.size(); ++k) ExpectRecord(out[k], "a", next + k);
  std::vector<SpoolRecord> batch = {MakeRecord("a", 9999)};
  ASSERT_EQ(spool->Append(batch), 1u);
  // Records 0 to end - 1 have the ids 1 to end, so the next one is end + 1.
  EXPECT_EQ(batch[0].id, end + 1);
}

// A power cut right after the spare took its new name, before its new
// header reached the disk: the segment is empty, nothing is set aside.
TEST(SpoolTest, AReusedFileWithItsOldHeaderIsAnEmptySegment) {
  TempDir dir;
  {
    auto spool = Spool::Open(Options(dir.path()));
    AppendBatch(*spool, {"a"}, 0, 30);
  }
  const std::string first = SegmentFiles(dir.path()).front();
  // 30 records of 300 bytes fit one segment, and the next would start at id 31. The copy carries
  // that name but the header and records of the segment that starts at 1, and so stands for a
  // renamed spare not yet written over.
  const std::string next = dir.path() + "/" + spoolfmt::SegmentName(31);
  fs::copy_file(first, next);
  ::testing::internal::CaptureStderr();
  auto spool = Spool::Open(Options(dir.path()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("damaged"), std::string::npos) << log;
  EXPECT_EQ(spool->LastId(), 30u);
  // The copied records must not be read a second time under the new name, which would give 60.
  EXPECT_EQ(ReadAll(*spool).size(), 30u);
  std::vector<SpoolRecord> batch = {MakeRecord("a", 30)};
  ASSERT_EQ(spool->Append(batch), 1u);
  EXPECT_EQ(batch[0].id, 31u);
  EXPECT_EQ(ReadAll(*spool, 30).front().data, batch[0].data);
}

TEST(SpoolTest, ATornSegmentHeaderIsWrittenAgain) {
  TempDir dir;
  {
    auto spool = Spool::Open(Options(dir.path()));
    AppendBatch(*spool, {"r"}, 0, 10);
  }
  // A crash right after the next segment was created.
  const std::string next = dir.path() + "/" + spoolfmt::SegmentName(11);
  // Three bytes are too few for a segment header. The temporary stream closes at the end of this
  // statement, so they are in the file before Open looks at it.
  std::ofstream(next, std::ios::binary).write("USP", 3);
  auto spool = Spool::Open(Options(dir.path()));
  EXPECT_EQ(ReadAll(*spool).size(), 10u);
  std::vector<SpoolRecord> batch = {MakeRecord("r", 10)};
  ASSERT_EQ(spool->Append(batch), 1u);
  EXPECT_EQ(batch[0].id, 11u);
  spool.reset();
  // Opened once more because the new header is tested by reading it back: a bad one would lose
  // record 11 here.
  spool = Spool::Open(Options(dir.path()));
  EXPECT_EQ(ReadAll(*spool).size(), 11u);
}

TEST(SpoolTest, ASigkillLosesNothingWhoseAppendReturned) {
  TempDir dir;
  // The child reports through this pipe the last id of each batch, after Append has returned, so
  // an id the parent reads is one the spool has taken on.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    SpoolOptions o = Options(dir.path());
    o.fsyncInterval = std::chrono::hours(1);  // nothing is synced: a SIGKILL keeps it anyway
    auto spool = Spool::Open(o);
    // Runs until it is killed. A failed Append or write ends it with _exit instead; the parent
    // then reads end of file, and its ASSERT fails instead of waiting for ever.
    for (uint64_t i = 0;; i += 5) {
      std::vector<SpoolRecord> batch;
      // Every other batch compresses: plain frames and blocks in turn.
      for (uint64_t k = i; k < i + 5; ++k)
        batch.push_back(MakeRecord("r", k, 100 + k % 700, (k / 5) % 2 == 0));
      if (spool->Append(batch) != batch.size()) ::_exit(3);
      const uint64_t last = batch.back().id;
      // A pipe takes a write this small whole or not at all, so the kill cannot leave the parent
      // half an id.
      if (::write(pipeFds[1], &last, sizeof last) != sizeof last) ::_exit(4);
    }
  }
  ::close(pipeFds[1]);
  // The parent has closed its own writing end above. While that stayed open, the loop that drains
  // the pipe after the kill would never see end of file and would hang.
  uint64_t last = 0;
  while (last < 2000) ASSERT_EQ(::read(pipeFds[0], &last, sizeof last), sizeof last);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The child may have appended more after its last report.
  while (::read(pipeFds[0], &last, sizeof last) == sizeof last) {
  }
  ::close(pipeFds[0]);

  auto spool = Spool::Open(Options(dir.path()));
  // Not equal: the kill may fall between an Append and its report, so the spool can hold more than
  // was reported but never less.
  EXPECT_GE(spool->LastId(), last);
  const std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_GE(out.size(), last);
  for (uint64_t i = 0; i < out.size(); ++i) {
    ASSERT_EQ(out[i].id, i + 1);
    // Size and form follow from i just as in the child. Record 1003 has 100 + 303 = 403 bytes, and
    // 1003 / 5 = 200 is even, so it is compressible.
    ExpectRecord(out[i], "r", i, 100 + i % 700, (i / 5) % 2 == 0);
  }
}

TEST(SpoolTest, DropOldestRemovesWholeOldSegmentsAndReportsTheirSeqRanges) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  o.maxBytes = 256 << 10;
  o.onFull = OnFull::kDropOldest;
  auto spool = Spool::Open(o);
  const uint64_t n = 3000;  // ~1 MiB of 300-byte records
  for (uint64_t i = 0; i < n; i += 20) {
    ASSERT_EQ(AppendBatch(*spool, {"a", "b"}, i, i + 20), 40u);
    // Ids 1 to 10 are the first five records of each stream, seqs 1 to 50, so the first seq that
    // can be lost is 51.
    if (i == 0) spool->AckThrough(10);  // these are not lost when dropped
  }

  SpoolStats s = spool->Stats();
  EXPECT_LE(s.bytes, o.maxBytes);
  EXPECT_GT(s.lostRecords, 0u);
  // Each of the 6000 records is counted once: dropped, still held or acknowledged. A dropped
  // record that was acknowledged before counts as acknowledged.
  EXPECT_EQ(s.lostRecords + s.records + s.ackedRecords, 2 * n);
  EXPECT_EQ(s.lostEvents, 10 * s.lostRecords);
  EXPECT_TRUE(s.healthy);

  // What is held is the newest, in order, without a gap.
  const std::vector<SpoolRecord> out = ReadAll(*spool, spool->AckedThrough());
  ASSERT_EQ(out.size(), s.records);
  EXPECT_EQ(out.back().id, 2 * n);
  for (size_t k = 1; k < out.size(); ++k) ASSERT_EQ(out[k].id, out[k - 1].id + 1);

  // Per stream: one range, from the first seq to the one before the first held.
  std::map<std::string, uint64_t> firstHeld;
  // Records come in id order, so the first one met of a stream has its lowest seq held.
  for (const SpoolRecord& r : out)
    if (!firstHeld.count(r.meta.stream)) firstHeld[r.meta.stream] = r.meta.firstSeq;
  const std::vector<SpoolLoss> losses = spool->TakeLosses();
  ASSERT_EQ(losses.size(), 2u);
  uint64_t lostRecords = 0;
  for (const SpoolLoss& loss : losses) {
    SCOPED_TRACE(loss.stream);
    EXPECT_EQ(loss.firstSeq, 51u) << "records 1-10 (seqs 1-50 of each) were acknowledged";
    EXPECT_EQ(loss.lastSeq + 1, firstHeld[loss.stream]);
    // A record covers ten seqs with ten events, so the length of a range without holes equals its
    // events.
    EXPECT_EQ(loss.events, loss.lastSeq - loss.firstSeq + 1);
    lostRecords += loss.records;
  }
  EXPECT_EQ(lostRecords, s.lostRecords);
  // TakeLosses hands over the losses and forgets them, so that each is reported once.
  EXPECT_TRUE(spool->TakeLosses().empty());
}

TEST(SpoolTest, DropNewestRefusesTheNewRecordsUntilAcknowledgementsMakeRoom) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  o.maxBytes = 256 << 10;
  o.onFull = OnFull::kDropNewest;
  auto spool = Spool::Open(o);
  for (uint64_t i = 0; i < 3000; i += 10) {
    std::vector<SpoolRecord> batch;
    for (uint64_t k = i; k < i + 10; ++k) batch.push_back(MakeRecord("a", k));
    const size_t kept = spool->Append(batch);
    // The records kept are the first ones of the batch; a refused record has id 0. A caller can
    // tell from the returned count alone which went in.
    for (size_t k = 0; k < batch.size(); ++k) EXPECT_EQ(batch[k].id != 0, k < kept);
  }
  SpoolStats s = spool->Stats();
  EXPECT_LE(s.bytes, o.maxBytes);
  EXPECT_TRUE(s.healthy) << "a full spool is the policy, not a disk error";
  const std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_EQ(out.size(), s.records);
  for (size_t k = 0; k < out.size(); ++k) ExpectRecord(out[k], "a", k);  // the oldest kept
  const std::vector<SpoolLoss> losses = spool->TakeLosses();
  ASSERT_EQ(losses.size(), 1u);
  // With n records held, 0 to n - 1, the first refused is record n, which starts at seq 10n + 1.
  // All records have the same size, so once one is refused the later ones are too, and the losses
  // form one range.
  EXPECT_EQ(losses[0].firstSeq, 10 * out.size() + 1);
  EXPECT_EQ(losses[0].lastSeq, 30000u);
  EXPECT_EQ(losses[0].records, 3000 - out.size());

  // Acknowledged, the space comes back.
  spool->AckThrough(spool->LastId());
  std::vector<SpoolRecord> batch = {MakeRecord("a", 5000)};
  EXPECT_EQ(spool->Append(batch), 1u);
  EXPECT_EQ(ReadAll(*spool, spool->AckedThrough()).size(), 1u);
}

// A record that can never fit is refused alone: the policy does not empty
// the spool for it.
TEST(SpoolTest, ARecordLargerThanTheSpoolIsRefusedWithoutDroppingOthers) {
  for (const OnFull policy : {OnFull::kDropOldest, OnFull::kDropNewest}) {
    SCOPED_TRACE(policy == OnFull::kDropOldest ? "drop-oldest" : "drop-newest");
    TempDir dir;
    SpoolOptions o = Options(dir.path());
    o.maxBytes = 256 << 10;
    o.onFull = policy;
    auto spool = Spool::Open(o);
    ASSERT_EQ(AppendBatch(*spool, {"a"}, 0, 100), 100u);
    // 300 KiB is more than the 256 KiB of the whole spool. The small record after it is refused as
    // well: Append keeps a leading part of the batch and stops at the first record it cannot keep.
    std::vector<SpoolRecord> batch = {MakeRecord("a", 100, 300 << 10), MakeRecord("a", 101)};
    EXPECT_EQ(spool->Append(batch), 0u);
    const SpoolStats s = spool->Stats();
    EXPECT_EQ(s.lostRecords, 2u);
    EXPECT_EQ(s.records, 100u);
    EXPECT_EQ(ReadAll(*spool).size(), 100u);
    const std::vector<SpoolLoss> losses = spool->TakeLosses();
    ASSERT_EQ(losses.size(), 1u);
    // The two refused are records 100 and 101, seqs 1001 to 1010 and 1011 to 1020, joined to one
    // range.
    EXPECT_EQ(losses[0].firstSeq, 1001u);
    EXPECT_EQ(losses[0].lastSeq, 1020u);
  }
}

// Fills what the tmpfs has left with a file of its own.
void FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  // Goes on through short writes and stops when a write gets nothing in, so less than one block is
  // left free.
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

class SpoolFullDiskTest : public ::testing::TestWithParam<OnFull> {};

TEST_P(SpoolFullDiskTest, GoesOnUnderThePolicyAndWorksAgainOnceThereIsRoom) {
  Tmpfs disk("size=1m");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  SpoolOptions o = Options(disk.path() + "/spool");
  o.maxBytes = uint64_t{1} << 30;  // the disk is the bound
  o.onFull = GetParam();
  auto spool = Spool::Open(o);
  // Written before the disk is filled, so that there are old records for the one policy to drop
  // and for the other to keep.
  ASSERT_EQ(AppendBatch(*spool, {"a"}, 0, 100), 100u);
  FillUp(disk.path() + "/ballast");

  uint64_t i = 100, refused = 0;
  for (; i < 2100; i += 10) {
    std::vector<SpoolRecord> batch;
    for (uint64_t k = i; k < i + 10; ++k) batch.push_back(MakeRecord("a", k));
    // Append returns how many it kept; the rest of each batch was refused. Records dropped later
    // from the spool do not count here.
    refused += batch.size() - spool->Append(batch);
  }
  SpoolStats s = spool->Stats();
  EXPECT_NE(s.lastError.find("No space left on device"), std::string::npos) << s.lastError;
  EXPECT_NE(s.lastError.find(o.dir), std::string::npos) << s.lastError;
  const std::vector<SpoolLoss> losses = spool->TakeLosses();
  ASSERT_FALSE(losses.empty());
  // The losses handed out per range must add up to the running total, or a loss was counted and
  // not reported.
  EXPECT_EQ(s.lostRecords, [&] {
    uint64_t n = 0;
    for (const SpoolLoss& l : losses) n += l.records;
    return n;
  }());
  const std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_EQ(out.size(), s.records);
  for (size_t k = 1; k < out.size(); ++k) ASSERT_EQ(out[k].id, out[k - 1].id + 1);
  if (GetParam() == OnFull::kDropOldest) {
    EXPECT_TRUE(s.healthy) << "room was made by dropping";
    EXPECT_EQ(refused, 0u);
    // The loop ends with i = 2100, and the last record, 2099, ends at seq 21000.
    EXPECT_EQ(out.back().meta.lastSeq, 10 * i) << "the newest are held";
    EXPECT_EQ(losses[0].firstSeq, 1u) << "the oldest went";
  } else {
    // A refused write leaves the spool unhealthy until one succeeds, unlike reaching maxBytes,
    // which is no error of the disk.
    EXPECT_FALSE(s.healthy);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(out.front().meta.firstSeq, 1u) << "the oldest are held";
    EXPECT_EQ(losses.back().lastSeq, 10 * i) << "the newest went";
  }
  // Never a torn record: a reopen reads the same (done further down).

  fs::remove(disk.path() + "/ballast");
  std::vector<SpoolRecord> batch = {MakeRecord("a", i)};
  // The same open spool must take the record at the first try: no restart or other call stands
  // between the freed room and the Append.
  ASSERT_EQ(spool->Append(batch), 1u);
  s = spool->Stats();
  EXPECT_TRUE(s.healthy);
  EXPECT_EQ(ReadAll(*spool, batch[0].id - 1).front().data, batch[0].data);
  const uint64_t held = s.records;
  spool.reset();
  ::testing::internal::CaptureStderr();
  spool = Spool::Open(o);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // A record left half written when the disk was full would be cut now and show in the log.
  EXPECT_EQ(log.find("cut"), std::string::npos) << log;
  EXPECT_EQ(ReadAll(*spool).size(), held);
}

INSTANTIATE_TEST_SUITE_P(Policies, SpoolFullDiskTest,
                         ::testing::Values(OnFull::kDropOldest, OnFull::kDropNewest),
                         [](const ::testing::TestParamInfo<OnFull>& info) {
                           return info.param == OnFull::kDropOldest ? "DropOldest" : "DropNewest";
                         });

TEST(SpoolTest, StartsOnAFullDiskAndWorksOnceThereIsRoom) {
  Tmpfs disk("size=256k");
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk.error();
  FillUp(disk.path() + "/ballast");
  SpoolOptions o = Options(disk.path() + "/spool");
  ::testing::internal::CaptureStderr();
  // A full disk must not make Open throw, as a directory that cannot be used does: the spool opens
  // unhealthy and tries again with later appends.
  auto spool = Spool::Open(o);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(spool->Stats().healthy);
  EXPECT_NE(spool->Stats().lastError.find("No space left on device"), std::string::npos)
      << spool->Stats().lastError;
  EXPECT_EQ(AppendBatch(*spool, {"a"}, 0, 10), 0u);
  EXPECT_EQ(spool->Stats().lostRecords, 10u);
  fs::remove(disk.path() + "/ballast");
  EXPECT_EQ(AppendBatch(*spool, {"a"}, 10, 20), 10u);
  EXPECT_TRUE(spool->Stats().healthy);
  const std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_EQ(out.size(), 10u);
  // The ten refused records used up no ids, so record 10, the first one kept, gets id 1.
  EXPECT_EQ(out[0].id, 1u);
  ExpectRecord(out[0], "a", 10);
}

// The kernel refuses a write part of the way through (the file size
// limit: EFBIG after a short write): nothing torn is left, the records are
// counted lost, and writes work again once the limit is lifted.
TEST(SpoolTest, AFailedWriteLeavesNoTornRecordAndTheSpoolRecovers) {
  TempDir dir;
  SpoolOptions o = Options(dir.path());
  // Large enough for all batches, so the failed write and the one after it go to the same file.
  o.segmentBytes = 1 << 20;
  auto spool = Spool::Open(o);
  ASSERT_EQ(AppendBatch(*spool, {"a"}, 0, 10), 10u);
  const std::string segment = SegmentFiles(dir.path()).back();
  const uint64_t size = fs::file_size(segment);

  struct sigaction ignore {
  }, old{};
  // By default SIGXFSZ ends the process. Ignored, the write beyond the limit fails with EFBIG,
  // which the spool can handle.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limit = saved;
  // The batch has 3000 bytes of data, so the write gets about a third in before it is refused. The
  // soft limit alone is lowered, which is why it can be raised again later.
  limit.rlim_cur = size + 1000;  // the batch below goes beyond it
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const size_t kept = AppendBatch(*spool, {"a"}, 10, 20);
  // Results go into locals first and are checked after the limit is lifted: it holds for the whole
  // process, so the test's own output to a file could hit it, and an ASSERT that returned early
  // would leave it in force.
  const SpoolStats s = spool->Stats();
  const uint64_t sizeAfter = fs::file_size(segment);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(kept, 0u);
  EXPECT_EQ(sizeAfter, size) << "cut back to the last whole record";
  EXPECT_FALSE(s.healthy);
  EXPECT_NE(s.lastError.find("File too large"), std::string::npos) << s.lastError;
  EXPECT_EQ(s.lostRecords, 10u);
  const std::vector<SpoolLoss> losses = spool->TakeLosses();
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0].firstSeq, 101u);
  EXPECT_EQ(losses[0].lastSeq, 200u);

  ASSERT_EQ(AppendBatch(*spool, {"a"}, 20, 30), 10u);
  EXPECT_TRUE(spool->Stats().healthy);
  std::vector<SpoolRecord> out = ReadAll(*spool);
  ASSERT_EQ(out.size(), 20u);
  // Id 11 follows the ten kept records directly although it is record 20: the failed batch took no
  // ids.
  EXPECT_EQ(out[10].id, 11u);
  ExpectRecord(out[10], "a", 20);
  spool.reset();
  spool = Spool::Open(o);
  out = ReadAll(*spool);
  ASSERT_EQ(out.size(), 20u);
  ExpectRecord(out[19], "a", 29);
}

struct Unusable {
  const char* name;
  // Makes an unusable directory below base; returns its path ("" to skip).
  std::string (*make)(const std::string& base, std::string* skip);
  // Text of the system's error that the exception must contain beside the path.
  const char* reason;
};

class SpoolUnusableTest : public ::testing::TestWithParam<Unusable> {};

TEST_P(SpoolUnusableTest, OpenNamesTheDirectoryAndTheReason) {
  TempDir base;
  std::string skip;
  const std::string dir = GetParam().make(base.path(), &skip);
  if (dir.empty()) GTEST_SKIP() << skip;
  SpoolOptions o = Options(dir);
  try {
    // Must throw a std::runtime_error; an exception of another type is not caught here and fails
    // the test too.
    Spool::Open(o);
    ADD_FAILURE() << "opened " << dir;
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(dir), std::string::npos) << what;
    EXPECT_NE(what.find(GetParam().reason), std::string::npos) << what;
  }
  // This mount is made by the case itself and not by Tmpfs, so it is undone here, before base is
  // destroyed and tries to remove the directory under it.
  if (std::string(GetParam().name) == "ReadOnlyMount") ::umount2(dir.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(
    Directories, SpoolUnusableTest,
    ::testing::Values(Unusable{"UnderARegularFile",
                               [](const std::string& base, std::string*) {
                                 std::ofstream(base + "/file") << "x";
                                 return base + "/file/spool";
                               },
                               "Not a directory"},
                      Unusable{"ARegularFile",
                               [](const std::string& base, std::string*) {
                                 std::ofstream(base + "/file") << "x";
                                 return base + "/file";
                               },
                               "Not a directory"},
                      Unusable{"ReadOnlyMount",
                               [](const std::string& base, std::string* skip) -> std::string {
                                 const std::string dir = base + "/ro";
                                 fs::create_directory(dir);
                                 // A read-only mount and not a directory without write permission:
                                 // mounting takes root, and root may write in spite of permission
                                 // bits.
                                 if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY,
                                             "size=64k") != 0) {
                                   *skip = std::string("cannot mount a tmpfs here: ") +
                                           std::strerror(errno);
                                   return "";
                                 }
                                 return dir;
                               },
                               "Read-only file system"}),
    [](const ::testing::TestParamInfo<Unusable>& info) { return std::string(info.param.name); });

TEST(SpoolTest, ASecondOpenOfTheSameDirectoryIsRefused) {
  TempDir dir;
  auto spool = Spool::Open(Options(dir.path()));
  try {
    // The lock works within one process too, so the pid in the message is the test's own.
    Spool::Open(Options(dir.path()));
    ADD_FAILURE() << "opened twice";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(dir.path()), std::string::npos) << what;
    EXPECT_NE(what.find("in use by another gateway (pid " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << what;
  }
  spool.reset();
  // Closing the first spool must release the directory. The spool opened here is a temporary and
  // closes at the end of the statement, before dir is removed.
  EXPECT_NO_THROW(Spool::Open(Options(dir.path())));
}

}  // namespace
}  // namespace gw
