// The spool as a log of segment files (the format is in spool_format.h).
//
// In memory: the list of segments, each with an index of its records
// (offset, events, time) and, for the newest segments up to a bound, a copy
// of its bytes, so that the sender's reads of the recent tail never touch
// the disk.  One mutex guards it all; the disk is written and synced
// outside it, and older segments are read outside it too.
//
// The writer thread owns the active (last) segment's file and its name
// table; the sender thread frees segments as acknowledgements cover them.
// One freed file is kept as the spare and written over as the next
// segment (spool_format.h).
#include "spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "log.h"
#include "spool_format.h"

namespace gw {

namespace {

namespace fmt = spoolfmt;
using Clock = std::chrono::steady_clock;

// Upper bounds in seconds, in ascending order, shared by the write and sync histograms. Histogram
// sizes its counts from this list and Stats() hands it out unchanged, so a bound added here
// reaches both without other edits. The order matters: Histogram::Add stops at the first bound
// that is not exceeded.
const std::vector<double> kLatencyBounds = {0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025,
                                            0.005,   0.01,   0.025,   0.05,   0.1,   0.25,
                                            0.5,     1,      2.5,     5};

std::string Reason(int err) { return std::system_category().message(err); }

// Writes all of the bytes at offset; 0 or the errno of the failure.
int WriteAll(int fd, const char* p, size_t n, uint64_t offset) {
  // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped. It takes an
  // explicit offset and leaves the file position alone, which lets the sender read through the
  // same descriptor while the writer appends.
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Zero bytes without an error would make the loop spin for good, so it counts as an I/O error.
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return 0;
}

// The reading twin of WriteAll: all n bytes or an errno, with no partial success. A caller that
// gets 0 back may use the whole buffer.
int ReadAll(int fd, char* p, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (r == 0) return EIO;  // the file is shorter than its index says
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return 0;
}

// One segment file and all that is known of it in memory. Two kinds of offset live here: file
// offsets, where a compressed block is short, and raw offsets, as if no block were compressed. The
// index and the cache use raw offsets; blocks translate between the two. Record ids are not stored
// per entry: entry i has id firstId + i, so ids in a segment must have no gap.
struct Segment {
  struct Entry {
    uint32_t raw;  // offset of its frame in the segment's raw bytes
    // Cut off at UINT32_MAX when filled in, and used for the held, acknowledged and
    // unreadable-loss counts.
    uint32_t events;
  };
  // What one write put in the file: its frames as they are, or one block
  // frame that holds them compressed.  Raw bytes are the file's with every
  // block replaced by the frames it holds; the header is raw [0, 16).
  struct Block {
    // 32 bits are enough only while a segment's raw bytes stay below 4 GiB, which Append checks
    // before it encodes a record.
    uint32_t file;  // offset in the file
    uint32_t fileSize;
    uint32_t raw;  // offset of its frames in the raw bytes
    uint32_t rawSize;
    // Equals the index size before the write. A block may hold no record at all, for example a
    // lone stream frame; the block after it then has the same firstIndex.
    uint32_t firstIndex;  // its first record's
    bool compressed;
    int64_t minTimeMs;  // of its records
  };
  uint64_t firstId = 0;
  std::string name;
  int fd = -1;
  // Also the offset of the next write. A reused file can be longer than this: the bytes past size
  // are its earlier content and belong to no record here.
  uint64_t size = 0;  // of the file: whole frames only
  uint64_t rawSize = fmt::kSegmentHeader;
  std::vector<Entry> index;
  std::vector<Block> blocks;
  std::vector<std::string> names;
  // Starts out true for a loaded or new segment and goes to false once, in ReleaseCacheLocked;
  // nothing fills the cache again after that.
  bool cached = false;
  std::string cache;  // the raw bytes [0, rawSize) while cached
  // Set under the spool's mutex when the segment leaves the list. A reader that let go of the
  // mutex during a disk read checks it to learn that its result is void.
  bool dropped = false;

  // The descriptor closes with the last SegmentPtr. A reader or the list of unsynced segments can
  // thus go on using the file after it was dropped and its name deleted or changed.
  ~Segment() {
    if (fd >= 0) ::close(fd);
  }
  uint64_t EndId() const { return firstId + index.size(); }
  // For a segment without records this is firstId - 1, the id before it. The comparisons with the
  // acknowledged position count on that.
  uint64_t LastId() const { return EndId() - 1; }
  // The end of record i is the start of record i + 1, so the span also takes in stream frames that
  // sit between the two. Readers of such a span must skip them.
  uint64_t RawEnd(size_t i) const { return i + 1 < index.size() ? index[i + 1].raw : rawSize; }
  const Block& BlockOf(size_t i) const {
    // Finds the last block whose firstIndex is not above i. With firstIndex values 0, 5, 5 and i =
    // 7 it takes the third, which is right because the second holds no record. The caller must
    // pass the index of an existing record, or there is no block to step back to.
    auto it = std::upper_bound(blocks.begin(), blocks.end(), i,
                               [](size_t i, const Block& b) { return i < b.firstIndex; });
    return *(it - 1);
  }
  // Adds what a write put at file offset `file`; merges plain ones.
  void AddBlock(uint64_t file, uint64_t fileSize, uint64_t rawSize, size_t firstIndex,
                bool compressed, int64_t minTimeMs) {
    // Plain frames can be cut at any raw offset, so neighbours become one block and the list stays
    // short. A compressed block stays by itself, because it can only be read and decompressed
    // whole. Both the file and the raw positions must join up.
    if (!compressed && !blocks.empty() && !blocks.back().compressed &&
        blocks.back().file + blocks.back().fileSize == file &&
        blocks.back().raw + blocks.back().rawSize == this->rawSize) {
      blocks.back().fileSize += static_cast<uint32_t>(fileSize);
      blocks.back().rawSize += static_cast<uint32_t>(rawSize);
      blocks.back().minTimeMs = std::min(blocks.back().minTimeMs, minTimeMs);
    } else {
      blocks.push_back({static_cast<uint32_t>(file), static_cast<uint32_t>(fileSize),
                        static_cast<uint32_t>(this->rawSize), static_cast<uint32_t>(rawSize),
                        static_cast<uint32_t>(firstIndex), compressed, minTimeMs});
    }
    // Both sizes move here and nowhere else during appends, so any raw offset derived from rawSize
    // has to be worked out before this call.
    size += fileSize;
    this->rawSize += rawSize;
  }
};
using SegmentPtr = std::shared_ptr<Segment>;

// The frames a block frame holds.
bool Decompress(const fmt::Frame& frame, std::string* out, const char** why) {
  // One context per thread: it is costly to create and must not be shared by calls that run at the
  // same time, such as a read by the sender and one by the writer dropping a segment.
  thread_local std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> ctx(ZSTD_createDCtx(),
                                                                      ZSTD_freeDCtx);
  const char* p = frame.body;
  const char* end = p + frame.length;
  uint64_t rawSize = 0;
  // The claimed size is checked before the buffer is sized from it, so that a damaged length
  // cannot ask for a huge allocation.
  if (!fmt::GetVarint(p, end, &rawSize) || rawSize == 0 || rawSize > fmt::kMaxFrameBody) {
    *why = "a bad block frame";
    return false;
  }
  out->resize(static_cast<size_t>(rawSize));
  const size_t n =
      ZSTD_decompressDCtx(ctx.get(), out->data(), out->size(), p, static_cast<size_t>(end - p));
  // The stated size must match exactly: the index and block offsets are built from it.
  if (ZSTD_isError(n) || n != rawSize) {
    *why = "a block that does not decompress";
    return false;
  }
  return true;
}

// Indexes the stream and record frames in [p, p + n), which sit at raw
// offset rawBase of the segment; false (with the reason) at the first bad
// one.  Records must go on from the segment's last id, below nextFirstId.
bool ScanFrames(const char* p, size_t n, uint64_t rawBase, Segment* seg, uint64_t nextFirstId,
                int64_t* minTimeMs, const char** why, bool* stale) {
  // On failure the segment may already have names and entries from the frames before the bad one.
  // The caller has to take them off again, as LoadSegment does.
  size_t offset = 0;
  while (offset < n) {
    fmt::Frame frame;
    if (fmt::NextFrame(p + offset, n - offset, &frame, why) != fmt::Scan::kFrame) return false;
    if (frame.kind == fmt::kKindStream) {
      uint64_t index = 0;
      std::string name;
      // Streams are numbered 0, 1, 2 and so on in the order their frames appear in a segment. Any
      // other number means the frame was written for another use of the file.
      if (!fmt::DecodeStream(frame, &index, &name) || index != seg->names.size()) {
        *why = "a bad stream frame";
        *stale = true;  // whole, but not of this segment
        return false;
      }
      seg->names.push_back(std::move(name));
    } else if (frame.kind == fmt::kKindRecord) {
      fmt::RecordView r;
      if (!fmt::DecodeRecord(frame, &r)) {
        *why = "a bad record frame";
        return false;
      }
      // Ids only grow, so an id below the segment's first one comes from the segment this file was
      // before it was reused.
      if (r.id < seg->firstId) {
        *why = "a record of the file's earlier use";
        *stale = true;
        return false;
      }
      if (r.stream >= seg->names.size()) {
        *why = "a record of an unknown stream";
        return false;
      }
      // Entry i must have id firstId + i, so a gap or a repeat ends the scan. The upper limit
      // keeps a segment from claiming ids that the next file's name already covers.
      if (r.id != seg->EndId() || r.id >= nextFirstId) {
        *why = "a record out of order";
        return false;
      }
      seg->index.push_back({static_cast<uint32_t>(rawBase + offset),
                            static_cast<uint32_t>(std::min<uint64_t>(r.events, UINT32_MAX))});
      *minTimeMs = std::min(*minTimeMs, r.timeMs);
    } else {
      *why = "a frame of unknown kind";
      // This also turns down a block inside a block: only stream and record frames may be in the
      // scanned bytes.
      return false;
    }
    offset += frame.total;
  }
  return true;
}

// The raw bytes [rawBegin, rawEnd) of a closed segment, from its file.
int ReadRaw(const Segment& seg, uint64_t rawBegin, uint64_t rawEnd, std::string* out,
            const char** why) {
  // Translates a raw range into the blocks that cover it, reads their file bytes in one go, and
  // copies out the wanted part of each. The range must not be empty and must start at or after the
  // segment header, since no block covers the header.
  const auto byRaw = [](uint64_t raw, const Segment::Block& b) { return raw < b.raw; };
  const size_t b0 =
      static_cast<size_t>(std::upper_bound(seg.blocks.begin(), seg.blocks.end(), rawBegin, byRaw) -
                          seg.blocks.begin() - 1);
  // Looks up the last wanted byte, not the end: a range that ends exactly where a block ends must
  // not pull in the next block.
  const size_t b1 = static_cast<size_t>(
      std::upper_bound(seg.blocks.begin(), seg.blocks.end(), rawEnd - 1, byRaw) -
      seg.blocks.begin() - 1);
  // A plain block can be entered at any byte, a compressed one only as a whole. Say a plain block
  // has raw and file offset 16 and size 1000, and a compressed one follows at 1016 with 900 file
  // bytes for 4000 raw ones. Raw [500, 2000) then reads file [500, 1916).
  const auto fileOf = [&](const Segment::Block& b, uint64_t raw, bool start) -> uint64_t {
    if (!b.compressed) return b.file + (raw - b.raw);
    return start ? b.file : b.file + b.fileSize;
  };
  const uint64_t fileBegin = fileOf(seg.blocks[b0], rawBegin, true);
  const uint64_t fileEnd = fileOf(seg.blocks[b1], rawEnd, false);
  std::string file(static_cast<size_t>(fileEnd - fileBegin), '\0');
  if (const int err = ReadAll(seg.fd, file.data(), file.size(), fileBegin)) return err;
  out->clear();
  std::string frames;
  for (size_t b = b0; b <= b1; ++b) {
    const Segment::Block& block = seg.blocks[b];
    // The part of this block inside the range. In the example above the plain block gives raw
    // [500, 1016), 516 bytes, and the compressed one raw [1016, 2000), the first 984 of its
    // decompressed bytes: 1500 in all.
    const uint64_t lo = std::max<uint64_t>(rawBegin, block.raw);
    const uint64_t hi = std::min<uint64_t>(rawEnd, block.raw + block.rawSize);
    if (!block.compressed) {
      out->append(file, static_cast<size_t>(block.file + (lo - block.raw) - fileBegin),
                  static_cast<size_t>(hi - lo));
      continue;
    }
    fmt::Frame frame;
    const char* p = file.data() + (block.file - fileBegin);
    // The frame was good when it was written or loaded, but the disk may give back something else
    // by now. A size other than the indexed one would shift the records behind it.
    if (fmt::NextFrame(p, block.fileSize, &frame, why) != fmt::Scan::kFrame ||
        frame.kind != fmt::kKindBlock || !Decompress(frame, &frames, why) ||
        frames.size() != block.rawSize) {
      if (*why == nullptr) *why = "a block that is not what the index says";
      return EIO;
    }
    out->append(frames, static_cast<size_t>(lo - block.raw), static_cast<size_t>(hi - lo));
  }
  return 0;
}

// Has no lock of its own: the spool's two histograms are changed and read with mu_ held.
struct Histogram {
  // One more than the bounds: the last count is for values above the largest bound.
  std::vector<uint64_t> counts = std::vector<uint64_t>(kLatencyBounds.size() + 1);
  double sum = 0;
  uint64_t count = 0;
  void Add(double seconds) {
    // A value equal to a bound belongs to that bound. For example 0.0003 s passes 0.00005, 0.0001
    // and 0.00025 and is counted at index 3, the bucket up to 0.0005; 7 s passes all bounds and
    // lands in the last one.
    size_t i = 0;
    while (i < kLatencyBounds.size() && seconds > kLatencyBounds[i]) ++i;
    ++counts[i];
    sum += seconds;
    ++count;
  }
  std::vector<uint64_t> Cumulative() const {
    std::vector<uint64_t> out(counts.size());
    uint64_t total = 0;
    // Each output is the sum of the counts so far: 2, 0, 3 becomes 2, 2, 5. The last one equals
    // count.
    for (size_t i = 0; i < counts.size(); ++i) out[i] = total += counts[i];
    return out;
  }
};

// The writer calls Append, Sync and MaybeSync; the sender calls Read, WaitForData and AckThrough.
// Members under mu_ may be touched by both, those marked as the writer's own have no lock and must
// stay on that one thread. Segments are shared pointers, so a segment dropped by one thread stays
// valid for the other until it lets go.
class SegmentSpool final : public Spool {
 public:
  explicit SegmentSpool(const SpoolOptions& options);
  ~SegmentSpool() override;

  size_t Append(std::vector<SpoolRecord>& records) override;
  void Sync() override;
  void MaybeSync() override;
  size_t Read(uint64_t after, size_t maxRecords, size_t maxBytes,
              std::vector<SpoolRecord>& out) override;
  bool WaitForData(uint64_t after, Clock::time_point deadline) override;
  void Wake() override;
  void AckThrough(uint64_t id) override;
  uint64_t AckedThrough() const override;
  uint64_t LastId() const override;
  std::vector<SpoolLoss> TakeLosses() override;
  SpoolStats Stats() const override;

 private:
  // kRetry means that nothing was written but room was made, so the same records may be encoded
  // again from the start. kFailed means nothing was written and nothing can be done about it here.
  enum class Commit { kOk, kRetry, kFailed };

  // Used while opening, where there is no spool to go on with: it throws. After that, disk
  // failures are passed back as text and kept in lastError_.
  [[noreturn]] void Fail(const std::string& what, int err) const;
  void OpenDirectory();
  void ReadAckFile(uint64_t* acked, uint64_t* lastId);
  void WriteAckSlot(uint64_t acked, uint64_t lastId, std::string* failure);
  void Recover();
  SegmentPtr LoadSegment(uint64_t firstId, uint64_t nextFirstId);

  // Writer thread.
  bool Prepare(std::string* failure);
  bool CreateActive(std::string* failure);
  bool Roll(std::string* failure);
  static size_t StreamFrameSize(const std::string& stream, uint32_t index);
  static size_t RecordFrameSize(uint64_t id, uint32_t stream, const SpoolRecord& record);
  void Encode(uint64_t id, const SpoolRecord& record, bool known, uint32_t stream);
  Commit Write(std::string* failure);
  bool Compress();
  bool MakeRoom(uint64_t need, std::string* failure);
  bool FreeOldest(std::string* failure);

  // With mu_ held.
  void DropLocked(const SegmentPtr& seg, bool advanceAck, std::vector<std::string>* unlink);
  void AddLossLocked(const std::string& stream, uint64_t firstSeq, uint64_t lastSeq,
                     uint64_t events, uint64_t records);
  void FreeAckedLocked(std::vector<std::string>* unlink);
  void EvictCachesLocked();
  void ReleaseCacheLocked(Segment& seg);
  SegmentPtr FindLocked(uint64_t id) const;
  void Unlink(const std::vector<std::string>& names);

  SpoolOptions options_;
  uint64_t segmentLimit_;
  // Files are opened, renamed and deleted relative to this descriptor, and syncing it makes
  // created and renamed names durable.
  int dirFd_ = -1;
  int lockFd_ = -1;
  int ackFd_ = -1;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Remembers a Wake() that comes while nobody waits, so that the next WaitForData returns at
  // once. It is used up by one wait.
  bool woken_ = false;
  std::deque<SegmentPtr> segments_;  // oldest first; the last one is written
  // Changed by the writer alone, under mu_. That is why the writer may read it without the lock
  // while other threads may not.
  uint64_t lastId_ = 0;
  uint64_t acked_ = 0;
  // The sum of the listed segments' sizes, headers included, and the number held against maxBytes.
  // The spare file is not in it.
  uint64_t bytes_ = 0;
  // Counts the capacity of the caches, not their length, so each place that may grow a cache has
  // to add the difference.
  uint64_t cacheBytes_ = 0;
  uint64_t heldRecords_ = 0, heldEvents_ = 0;
  uint64_t appendedRecords_ = 0, appendedEvents_ = 0;
  uint64_t ackedRecords_ = 0, ackedEvents_ = 0;
  uint64_t lostRecords_ = 0, lostEvents_ = 0;
  bool healthy_ = true;
  std::string lastError_;
  Histogram write_, fsync_;
  // Per stream, in the order the losses happened; TakeLosses sorts and merges them and empties the
  // map.
  std::map<std::string, std::vector<SpoolLoss>> losses_;
  std::string spare_;       // a segment's buffer, for the next one
  bool spareFile_ = false;  // kSpareFile is there, to be reused

  // The writer thread's own.
  SegmentPtr active_;
  // Stream name to its number in the active segment. The numbers start again from 0 in each
  // segment, so it is cleared with a new one.
  std::unordered_map<std::string, uint32_t> activeNames_;
  std::vector<std::string> pendingNames_;  // added by the frames in buffer_
  std::string buffer_;
  std::string compressed_;
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx_{nullptr, ZSTD_freeCCtx};
  int skipCompress_ = 0;
  // What Write needs to index a record once its bytes are in the file. The index is not touched
  // before that, so a failed write leaves no entry behind.
  struct Pending {
    uint32_t offset;  // in buffer_
    uint64_t events;
    int64_t timeMs;
  };
  std::vector<Pending> pending_;  // the records in buffer_
  // Closed segments with writes not yet synced. The pointers keep their descriptors open until
  // Sync gets to them.
  std::vector<SegmentPtr> unsynced_;
  bool activeDirty_ = false;
  bool dirDirty_ = false;
  bool repairNeeded_ = false;  // the active file may hold bytes past its last whole frame
  bool rollFailing_ = false;
  uint64_t writeBackFrom_ = 0;  // of the active segment
  Clock::time_point lastSync_ = Clock::now();
  // The position last written to the acknowledgement file. Sync compares it with acked_ and so
  // skips the write when nothing moved.
  uint64_t persistedAck_ = 0;
  // Goes up by one with each slot written; its parity picks the slot and the higher one wins on
  // reading.
  uint64_t ackCounter_ = 0;
};

SegmentSpool::SegmentSpool(const SpoolOptions& options) : options_(options) {
  // Drop-oldest frees whole segments: keep them small beside the bound.
  segmentLimit_ = std::min<uint64_t>(options_.segmentBytes, options_.maxBytes / 8);
  segmentLimit_ = std::clamp<uint64_t>(segmentLimit_, 4 << 10, uint64_t{1} << 30);
  OpenDirectory();
  Recover();
}

// The last Sync also writes the acknowledged position, so that a restart does not offer
// acknowledged records again. Other threads must be done with the spool by now. The lock is
// released after the segment files are closed.
SegmentSpool::~SegmentSpool() {
  Sync();
  segments_.clear();
  active_.reset();
  unsynced_.clear();
  if (ackFd_ >= 0) ::close(ackFd_);
  if (lockFd_ >= 0) ::close(lockFd_);  // releases the lock
  if (dirFd_ >= 0) ::close(dirFd_);
}

void SegmentSpool::Fail(const std::string& what, int err) const {
  throw std::runtime_error("spool directory " + options_.dir + ": " + what + ": " + Reason(err));
}

void SegmentSpool::OpenDirectory() {
  if (options_.dir.empty()) throw std::runtime_error("spool: no directory given");
  // Create it and its parents.
  for (size_t pos = 1; pos <= options_.dir.size(); ++pos) {
    // Stops at each slash and at the end: "/a/b" makes "/a" and then "/a/b". Starting at 1 skips a
    // leading slash, which would give an empty name. EEXIST is the normal case for the parents.
    if (pos != options_.dir.size() && options_.dir[pos] != '/') continue;
    const std::string part = options_.dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create " + part, errno);
  }
  dirFd_ = ::open(options_.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd_ < 0) Fail("cannot open it", errno);
  lockFd_ = ::openat(dirFd_, fmt::kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd_ < 0) Fail("cannot write in it", errno);
  // Two processes writing the same segments would ruin them. The kernel drops the lock when the
  // process ends, however it ends, so a lock file left behind does not block the next start.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    // Saved at once, because the calls that follow may change errno.
    const int err = errno;
    if (err == EWOULDBLOCK) {
      char pid[32] = {};
      const ssize_t n = ::pread(lockFd_, pid, sizeof pid - 1, 0);
      std::string owner = n > 0 ? std::string(pid, static_cast<size_t>(n)) : "";
      while (!owner.empty() && (owner.back() == '\n' || owner.back() == ' ')) owner.pop_back();
      throw std::runtime_error("spool directory " + options_.dir + " is in use by another gateway" +
                               (owner.empty() ? std::string() : " (pid " + owner + ")"));
    }
    Fail("cannot lock it", err);
  }
  // Who holds it, for the message above (a full disk may refuse it).
  const std::string pid = std::to_string(::getpid()) + "\n";
  // Emptied first, since a shorter pid written over a longer one would leave digits of the old one
  // behind. A failure is let pass: the lock is what counts, the pid only serves the message.
  if (::ftruncate(lockFd_, 0) == 0) WriteAll(lockFd_, pid.data(), pid.size(), 0);
  ackFd_ = ::openat(dirFd_, fmt::kAckFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (ackFd_ < 0) Fail("cannot write in it", errno);
}

void SegmentSpool::ReadAckFile(uint64_t* acked, uint64_t* lastId) {
  char slots[2 * fmt::kAckSlot] = {};
  const ssize_t n = ::pread(ackFd_, slots, sizeof slots, 0);
  *acked = *lastId = 0;
  bool found = false;
  for (size_t s = 0; s < 2; ++s) {
    const char* p = slots + s * fmt::kAckSlot;
    // A slot that the file does not hold in full is not looked at, and neither is the one after
    // it. A failed read gives -1 and ends the loop the same way.
    if (n < static_cast<ssize_t>((s + 1) * fmt::kAckSlot)) break;
    // The checksum covers the counter and both ids, so a slot torn by a crash is passed over and
    // the other one is used.
    if (std::memcmp(p + 28, fmt::kAckMagic, 4) != 0 || fmt::GetU32(p + 24) != fmt::Crc(0, p, 24))
      continue;
    const uint64_t counter = fmt::GetU64(p);
    // Takes the slot with the higher counter whichever place it is in: with 8 in the first slot
    // and 7 in the second, the first one stands.
    if (found && counter < ackCounter_) continue;
    found = true;
    ackCounter_ = counter;
    *acked = fmt::GetU64(p + 8);
    *lastId = fmt::GetU64(p + 16);
  }
  if (!found && n > 0)
    Log(Level::kWarn, "spool") << options_.dir << "/" << fmt::kAckFile
                               << " holds no valid position: every record is offered again";
}

void SegmentSpool::WriteAckSlot(uint64_t acked, uint64_t lastId, std::string* failure) {
  char slot[fmt::kAckSlot];
  const uint64_t counter = ackCounter_ + 1;
  fmt::PutU64(slot, counter);
  fmt::PutU64(slot + 8, acked);
  fmt::PutU64(slot + 16, lastId);
  fmt::PutU32(slot + 24, fmt::Crc(0, slot, 24));
  std::memcpy(slot + 28, fmt::kAckMagic, 4);
  // The two slots are written in turn: counter 7 goes to the second, 8 to the first. The slot with
  // the latest good position is thus not the one being overwritten, and a crash in the middle
  // costs one step at most.
  int err = WriteAll(ackFd_, slot, sizeof slot, (counter % 2) * fmt::kAckSlot);
  if (err == 0 && ::fdatasync(ackFd_) != 0) err = errno;
  if (err != 0) {
    *failure = "writing " + options_.dir + "/" + fmt::kAckFile + ": " + Reason(err);
    return;
  }
  // Moved only after the sync worked. After a failure persistedAck_ still differs from acked_, so
  // the next Sync writes again, with the same counter and into the same slot.
  ackCounter_ = counter;
  persistedAck_ = acked;
}

// Reads a whole segment file, indexes it up to the first frame that does not fit, and cuts the
// rest off, so that the file ends on a whole frame and can be appended to. Returns null for a file
// set aside; throws when the file cannot be read or repaired. The caller has to count the
// segment's size and cache.
SegmentPtr SegmentSpool::LoadSegment(uint64_t firstId, uint64_t nextFirstId) {
  auto seg = std::make_shared<Segment>();
  seg->firstId = firstId;
  seg->name = fmt::SegmentName(firstId);
  const std::string path = options_.dir + "/" + seg->name;
  seg->fd = ::openat(dirFd_, seg->name.c_str(), O_RDWR | O_CLOEXEC);
  if (seg->fd < 0) Fail("cannot open " + seg->name, errno);
  struct stat st {};
  if (::fstat(seg->fd, &st) != 0) Fail("cannot read " + seg->name, errno);
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  seg->size = fmt::kSegmentHeader;
  if (int err = ReadAll(seg->fd, bytes.data(), bytes.size(), 0))
    Fail("cannot read " + seg->name, err);

  if (bytes.size() < fmt::kSegmentHeader) {
    // Torn while it was being created: it holds no record.
    char header[fmt::kSegmentHeader];
    fmt::SegmentHeader(header, firstId);
    if (::ftruncate(seg->fd, 0) != 0 || WriteAll(seg->fd, header, sizeof header, 0) != 0)
      Fail("cannot repair " + seg->name, errno ? errno : EIO);
    if (!bytes.empty())
      Log(Level::kWarn, "spool") << path << ": a torn header of " << bytes.size()
                                 << " bytes, written again";
    bytes.assign(header, sizeof header);
  } else if (std::memcmp(bytes.data(), fmt::kSegmentMagic, 4) == 0 &&
             fmt::GetU16(bytes.data() + 4) == fmt::kSegmentVersion &&
             fmt::GetU64(bytes.data() + 8) < firstId) {
    // A reused file whose new header did not reach the disk (a power cut
    // right after it was renamed): it holds nothing of this segment.
    char header[fmt::kSegmentHeader];
    fmt::SegmentHeader(header, firstId);
    if (::ftruncate(seg->fd, 0) != 0 || WriteAll(seg->fd, header, sizeof header, 0) != 0)
      Fail("cannot repair " + seg->name, errno ? errno : EIO);
    bytes.assign(header, sizeof header);
  } else if (std::memcmp(bytes.data(), fmt::kSegmentMagic, 4) != 0 ||
             fmt::GetU16(bytes.data() + 4) != fmt::kSegmentVersion ||
             fmt::GetU64(bytes.data() + 8) != firstId) {
    // The file is renamed and not deleted, so its bytes stay there to be looked at. The new name
    // must not parse as a segment name, or the next start would load it again.
    const std::string aside = seg->name + ".damaged";
    ::renameat(dirFd_, seg->name.c_str(), dirFd_, aside.c_str());
    Log(Level::kError, "spool") << path << " is not a spool segment of this version"
                                << " (a damaged header): set aside as " << aside << ", "
                                << bytes.size() << " bytes not read";
    return nullptr;
  }

  size_t offset = fmt::kSegmentHeader;
  const char* why = nullptr;
  bool stale = false;
  // Starts with the header so that raw.size() is the raw offset of the next frame throughout the
  // loop, in step with seg->rawSize.
  std::string raw(bytes.data(), fmt::kSegmentHeader);
  std::string frames;
  while (true) {
    fmt::Frame frame;
    const fmt::Scan scan =
        fmt::NextFrame(bytes.data() + offset, bytes.size() - offset, &frame, &why);
    if (scan != fmt::Scan::kFrame) break;
    // The state before this frame, to go back to if it turns out bad. The record count is also the
    // block's firstIndex.
    const size_t names = seg->names.size();
    const size_t records = seg->index.size();
    int64_t minTime = std::numeric_limits<int64_t>::max();
    const bool compressed = frame.kind == fmt::kKindBlock;
    bool good;
    if (compressed) {
      good = Decompress(frame, &frames, &why) &&
             ScanFrames(frames.data(), frames.size(), raw.size(), seg.get(), nextFirstId, &minTime,
                        &why, &stale);
    } else {
      good = ScanFrames(bytes.data() + offset, frame.total, raw.size(), seg.get(), nextFirstId,
                        &minTime, &why, &stale);
    }
    // A block is taken whole or not at all: its frames share one stretch of the file, and a cut in
    // the middle of it is not possible.
    if (!good) {
      seg->names.resize(names);  // none of a damaged block is kept
      seg->index.resize(records);
      break;
    }
    const std::string_view rawFrames = compressed
                                           ? std::string_view(frames)
                                           : std::string_view(bytes.data() + offset, frame.total);
    seg->AddBlock(offset, frame.total, rawFrames.size(), records, compressed, minTime);
    raw.append(rawFrames);
    offset += frame.total;
  }
  if (offset < bytes.size() && stale) {
    // A reused file: what follows is its earlier content.
    if (::ftruncate(seg->fd, static_cast<off_t>(offset)) != 0)
      Fail("cannot cut the earlier content of " + seg->name, errno);
  } else if (offset < bytes.size()) {
    // A torn or damaged tail: cut it, keep everything before it.
    const size_t cut = bytes.size() - offset;
    // Without the cut, new frames would go after bytes that stop the scan, and the next start
    // would not reach them.
    if (::ftruncate(seg->fd, static_cast<off_t>(offset)) != 0)
      Fail("cannot cut the damaged tail of " + seg->name, errno);
    auto log = Log(Level::kWarn, "spool");
    log << path << ": " << why << " at offset " << offset << ": cut " << cut << " bytes";
    if (seg->index.empty())
      log << " (no record before it in this segment)";
    else
      log << ", kept records " << seg->firstId << " to " << seg->LastId();
    if (nextFirstId != std::numeric_limits<uint64_t>::max() && seg->EndId() < nextFirstId)
      log << "; records " << seg->EndId() << " to " << nextFirstId - 1 << " are lost";
  }
  seg->size = offset;
  seg->cache = std::move(raw);
  seg->cached = true;
  return seg;
}

// Rebuilds the lists and counters from the directory: the acknowledged position first, then the
// segments in id order, then the segment to write to. Runs in the constructor, before another
// thread can know the spool.
void SegmentSpool::Recover() {
  uint64_t fileAcked = 0, fileLast = 0;
  ReadAckFile(&fileAcked, &fileLast);
  persistedAck_ = fileAcked;

  std::vector<uint64_t> ids;
  // closedir closes the descriptor it was given, so it gets a duplicate and dirFd_ stays open.
  DIR* dir = ::fdopendir(::dup(dirFd_));
  if (dir == nullptr) Fail("cannot list it", errno);
  while (dirent* e = ::readdir(dir)) {
    uint64_t id = 0;
    if (fmt::ParseSegmentName(e->d_name, &id)) ids.push_back(id);
  }
  ::closedir(dir);
  std::sort(ids.begin(), ids.end());
  struct stat spare {};
  spareFile_ = ::fstatat(dirFd_, fmt::kSpareFile, &spare, 0) == 0 && S_ISREG(spare.st_mode);

  std::vector<std::string> unlink;
  for (size_t k = 0; k < ids.size(); ++k) {
    const uint64_t next = k + 1 < ids.size() ? ids[k + 1] : std::numeric_limits<uint64_t>::max();
    // A segment ends where the next one starts, so the names alone show that it is done with: if
    // the next starts at 501 and 500 is acknowledged, the file need not be read. The last segment
    // has no such end and is loaded in any case.
    if (k + 1 < ids.size() && next - 1 <= fileAcked) {
      unlink.push_back(fmt::SegmentName(ids[k]));  // acknowledged to its end
      continue;
    }
    if (SegmentPtr seg = LoadSegment(ids[k], next)) {
      std::lock_guard<std::mutex> lock(mu_);
      bytes_ += seg->size;
      cacheBytes_ += seg->cache.capacity();
      segments_.push_back(std::move(seg));
      EvictCachesLocked();  // the newest stay: memory holds the bound, not the spool
    }
  }

  // The acknowledgement file also keeps the last id, since segments can lose their tail. If it
  // says 120 and the segments end at 115, the next record gets 121 and the ids 116 to 120 are not
  // given out twice.
  lastId_ = std::max(fileAcked, fileLast);
  if (!segments_.empty()) lastId_ = std::max(lastId_, segments_.back()->LastId());
  acked_ = fileAcked;
  // Nothing exists before the oldest segment, so nothing can be waited for there. Without a valid
  // acknowledgement file and with an oldest segment starting at 501, the position becomes 500.
  if (!segments_.empty()) acked_ = std::max(acked_, segments_.front()->firstId - 1);
  acked_ = std::min(acked_, lastId_);

  for (const SegmentPtr& seg : segments_) {
    for (size_t i = 0; i < seg->index.size(); ++i) {
      // A segment may be acknowledged in part: its records up to acked_ stay in the file but are
      // not counted as held.
      if (seg->firstId + i <= acked_) continue;
      ++heldRecords_;
      heldEvents_ += seg->index[i].events;
    }
  }
  // The last segment is written on only if the next id follows its last record, because ids inside
  // a segment have no gap. Otherwise a new segment starts at lastId_ + 1.
  if (!segments_.empty() && segments_.back()->EndId() == lastId_ + 1) {
    active_ = segments_.back();
    // What was there at the start has been read from the file and needs no write-back request.
    writeBackFrom_ = active_->size;
    for (size_t i = 0; i < active_->names.size(); ++i)
      activeNames_[active_->names[i]] = static_cast<uint32_t>(i);
    std::lock_guard<std::mutex> lock(mu_);
    const size_t before = active_->cache.capacity();
    // Reserved up front so that appends do not move the cache to a new buffer again and again. The
    // growth is added to cacheBytes_ on the line after.
    active_->cache.reserve(std::min<uint64_t>(segmentLimit_ + (64 << 10), options_.memoryBytes));
    cacheBytes_ += active_->cache.capacity() - before;
  } else {
    // A full disk is no reason not to start: appends try again.
    std::string failure;
    if (!CreateActive(&failure)) {
      Log(Level::kError, "spool") << failure << "; records are refused until it works";
      healthy_ = false;
      lastError_ = failure;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    FreeAckedLocked(&unlink);
    EvictCachesLocked();
  }
  Unlink(unlink);
  // Makes the changed names durable before work starts.
  if (!unlink.empty()) ::fsync(dirFd_);
  Log(Level::kInfo, "spool") << options_.dir << ": " << heldRecords_ << " records (" << heldEvents_
                             << " events) not acknowledged, in " << segments_.size()
                             << " segments; acknowledged through " << acked_ << ", next id "
                             << lastId_ + 1;
}

// ---- the writer ---------------------------------------------------------

bool SegmentSpool::CreateActive(std::string* failure) {
  auto seg = std::make_shared<Segment>();
  seg->firstId = lastId_ + 1;
  seg->name = fmt::SegmentName(seg->firstId);
  char header[fmt::kSegmentHeader];
  fmt::SegmentHeader(header, seg->firstId);
  {
    // The spare file, with its new header before it takes the name.
    std::lock_guard<std::mutex> lock(mu_);
    // mu_ is held until the rename is done: Unlink on the sender's thread renames freed files to
    // the same spare name, and must not put another file there in between. The flag is cleared
    // first because the spare is gone afterwards either way, used or deleted.
    if (spareFile_) {
      spareFile_ = false;
      const int fd = ::openat(dirFd_, fmt::kSpareFile, O_RDWR | O_CLOEXEC);
      if (fd >= 0 && WriteAll(fd, header, sizeof header, 0) == 0 &&
          ::renameat(dirFd_, fmt::kSpareFile, dirFd_, seg->name.c_str()) == 0) {
        seg->fd = fd;
      } else {
        if (fd >= 0) ::close(fd);
        ::unlinkat(dirFd_, fmt::kSpareFile, 0);
      }
    }
  }
  int err = 0;
  if (seg->fd < 0) {
    seg->fd = ::openat(dirFd_, seg->name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    err = seg->fd < 0 ? errno : 0;
    if (err == 0) err = WriteAll(seg->fd, header, sizeof header, 0);
  }
  if (err != 0) {
    *failure = "creating " + options_.dir + "/" + seg->name + ": " + Reason(err);
    // Leaves no file with half a header behind. The descriptor closes with seg.
    if (seg->fd >= 0) ::unlinkat(dirFd_, seg->name.c_str(), 0);
    return false;
  }
  seg->size = sizeof header;
  seg->cached = true;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Takes over the buffer of a released cache, with its memory already in use, in place of a
    // fresh allocation.
    seg->cache.swap(spare_);
  }
  seg->cache.reserve(std::min<uint64_t>(segmentLimit_ + (64 << 10), options_.memoryBytes));
  seg->cache.assign(header, sizeof header);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // From here on the sender can see the segment, and the one before it counts as closed: it may
    // now be freed and its cache evicted.
    segments_.push_back(seg);
    bytes_ += seg->size;
    cacheBytes_ += seg->cache.capacity();
  }
  // The old segment may hold writes that were not synced. activeDirty_ is about to stand for the
  // new one, so the old one is put on the list for the next Sync.
  if (active_ && activeDirty_) unsynced_.push_back(active_);
  active_ = std::move(seg);
  writeBackFrom_ = 0;
  activeNames_.clear();
  activeDirty_ = true;
  // The new name is in the directory only; a synced file whose name is lost in a power cut would
  // be lost with it.
  dirDirty_ = true;
  repairNeeded_ = false;
  return true;
}

bool SegmentSpool::Roll(std::string* failure) {
  if (!CreateActive(failure)) return false;
  std::vector<std::string> unlink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The old segment was kept because it was being written. If its records are all acknowledged
    // already, this is the moment it can go.
    FreeAckedLocked(&unlink);
    EvictCachesLocked();
  }
  Unlink(unlink);
  return true;
}

bool SegmentSpool::Prepare(std::string* failure) {
  // There is no active segment after a failed CreateActive, at the start or in FreeOldest. Each
  // Append tries again here, which is how the spool recovers once the disk has room.
  if (!active_) return CreateActive(failure);
  if (repairNeeded_) {
    // A failed write may have left part of a frame behind: nothing goes
    // after it until it is cut.
    if (::ftruncate(active_->fd, static_cast<off_t>(active_->size)) != 0) {
      *failure = "cutting a failed write from " + options_.dir + "/" + active_->name + ": " +
                 Reason(errno);
      return false;
    }
    repairNeeded_ = false;
  }
  return true;
}

size_t SegmentSpool::StreamFrameSize(const std::string& stream, uint32_t index) {
  // Must agree byte for byte with what Encode writes for a stream; Append decides on limits by
  // this number before it encodes. The 1 goes with the frame's kind.
  return fmt::kFrameHeader + 1 + fmt::VarintSize(index) + stream.size();
}

size_t SegmentSpool::RecordFrameSize(uint64_t id, uint32_t stream, const SpoolRecord& r) {
  // The same for a record frame: a field added to Encode has to be added here too. The last
  // sequence number is stored as its distance from the first, so 1000000 to 1000049 is written as
  // 1000000 and 49.
  return fmt::kFrameHeader + 1 + fmt::VarintSize(id) + fmt::VarintSize(stream) +
         fmt::VarintSize(r.meta.firstSeq) + fmt::VarintSize(r.meta.lastSeq - r.meta.firstSeq) +
         fmt::VarintSize(r.meta.events) + fmt::VarintSize(fmt::ZigZag(r.meta.timeMs)) +
         r.data.size();
}

void SegmentSpool::Encode(uint64_t id, const SpoolRecord& r, bool known, uint32_t stream) {
  // A stream's name goes into the segment once, right before its first record, and later records
  // carry its number. That makes each segment readable without the others.
  if (!known) {
    const size_t start = fmt::BeginFrame(buffer_, fmt::kKindStream);
    fmt::PutVarint(buffer_, stream);
    buffer_.append(r.meta.stream);
    fmt::FinishFrame(buffer_, start);
    // Entered now, so that a later record in the same batch finds the name. pendingNames_ keeps
    // track of it, because Write must take it out again if the frames do not reach the file.
    activeNames_.emplace(r.meta.stream, stream);
    pendingNames_.push_back(r.meta.stream);
  }
  const size_t start = fmt::BeginFrame(buffer_, fmt::kKindRecord);
  // Points at the record's own frame, past a stream frame that may have been put before it.
  pending_.push_back({static_cast<uint32_t>(start), r.meta.events, r.meta.timeMs});
  fmt::PutVarint(buffer_, id);
  fmt::PutVarint(buffer_, stream);
  fmt::PutVarint(buffer_, r.meta.firstSeq);
  fmt::PutVarint(buffer_, r.meta.lastSeq - r.meta.firstSeq);
  fmt::PutVarint(buffer_, r.meta.events);
  // Zigzag turns small negative numbers into small positive ones, so that a time before 1970 does
  // not become a varint of full length.
  fmt::PutVarint(buffer_, fmt::ZigZag(r.meta.timeMs));
  buffer_.append(r.data);
  fmt::FinishFrame(buffer_, start);
}

// Puts buffer_ into the active file as one write and, once that has worked, indexes its records
// and makes them visible. Index, cache and counters change under one lock, so the sender sees all
// of the batch or nothing of it.
SegmentSpool::Commit SegmentSpool::Write(std::string* failure) {
  Segment& seg = *active_;
  const size_t count = pending_.size();
  const uint64_t at = seg.size;
  // A reference, not a copy: comparing its address with compressed_ later tells which form was
  // written.
  const std::string& bytes = Compress() ? compressed_ : buffer_;
  const int err = WriteAll(seg.fd, bytes.data(), bytes.size(), at);
  if (err != 0) {
    // Cuts off what a partial write left. If that fails too, repairNeeded_ makes Prepare try again
    // before the next write.
    if (::ftruncate(seg.fd, static_cast<off_t>(at)) != 0) repairNeeded_ = true;
    // Their stream frames are not in the file, so a later record using these numbers would refer
    // to an unknown stream. The next attempt writes the names anew.
    for (const std::string& name : pendingNames_) activeNames_.erase(name);
    pendingNames_.clear();
    *failure = "writing " + options_.dir + "/" + seg.name + ": " + Reason(err);
    // A full disk is a full spool: with drop-oldest, make room and try again.
    if (err == ENOSPC && options_.onFull == OnFull::kDropOldest && !repairNeeded_) {
      std::string why;
      // lastId_ has not moved, so the records get the same ids on the retry. They must be encoded
      // again because the active segment may have been replaced and its stream numbers with it.
      if (FreeOldest(&why)) return Commit::kRetry;
    }
    return Commit::kFailed;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    seg.names.insert(seg.names.end(), pendingNames_.begin(), pendingNames_.end());
    uint64_t events = 0;
    int64_t minTime = std::numeric_limits<int64_t>::max();
    const size_t firstIndex = seg.index.size();
    for (const Pending& p : pending_) {
      // The frames are about to go at raw offset rawSize: with rawSize 5000 and buffer offsets 0
      // and 120 the entries are 5000 and 5120. This has to come before AddBlock, which moves
      // rawSize on.
      seg.index.push_back({static_cast<uint32_t>(seg.rawSize + p.offset),
                           static_cast<uint32_t>(std::min<uint64_t>(p.events, UINT32_MAX))});
      events += p.events;
      minTime = std::min(minTime, p.timeMs);
    }
    seg.AddBlock(at, bytes.size(), buffer_.size(), firstIndex, &bytes == &compressed_, minTime);
    bytes_ += bytes.size();
    if (seg.cached) {
      const size_t before = seg.cache.capacity();
      // The uncompressed frames, whatever went into the file, since the index points into raw
      // bytes.
      seg.cache.append(buffer_);
      cacheBytes_ += seg.cache.capacity() - before;
    }
    lastId_ += count;
    heldRecords_ += count;
    heldEvents_ += events;
    appendedRecords_ += count;
    appendedEvents_ += events;
  }
  // Called after the lock is released, so that a woken reader does not run into it at once.
  cv_.notify_all();
  pendingNames_.clear();
  activeDirty_ = true;
  // Start the write-back of each whole MiB now, so that the next fsync has
  // little left to wait for.
  if (seg.size - writeBackFrom_ >= (1 << 20)) {
    ::sync_file_range(seg.fd, static_cast<off_t>(writeBackFrom_),
                      static_cast<off_t>(seg.size - writeBackFrom_), SYNC_FILE_RANGE_WRITE);
    writeBackFrom_ = seg.size;
  }
  return Commit::kOk;
}

// Puts the frames in buffer_ into one block frame in compressed_ when that
// saves a tenth or more.  Data that does not compress is tried again only
// every 16th write.
bool SegmentSpool::Compress() {
  // Below 256 bytes a block frame has little to gain.
  if (!options_.compress || buffer_.size() < 256) return false;
  if (skipCompress_ > 0) {
    --skipCompress_;
    return false;
  }
  if (!cctx_) cctx_.reset(ZSTD_createCCtx());
  compressed_.clear();
  const size_t start = fmt::BeginFrame(compressed_, fmt::kKindBlock);
  fmt::PutVarint(compressed_, buffer_.size());
  const size_t at = compressed_.size();
  const size_t bound = ZSTD_compressBound(buffer_.size());
  compressed_.resize(at + bound);
  const size_t n = ZSTD_compressCCtx(cctx_.get(), compressed_.data() + at, bound, buffer_.data(),
                                     buffer_.size(), 1);
  // Compares the whole frame so far, with its header and size field, and not just the compressed
  // part. For 1000 bytes the frame may take 900 at most. Otherwise buffer_ is written as it is and
  // the next 15 writes of 256 bytes or more go without a try.
  if (ZSTD_isError(n) || at + n > buffer_.size() - buffer_.size() / 10) {
    skipCompress_ = 15;
    return false;
  }
  compressed_.resize(at + n);
  fmt::FinishFrame(compressed_, start);
  return true;
}

// Gives up the oldest thing on disk: the spare file if there is one, else the first segment with
// its unacknowledged records. True means that something was freed, not that it was enough, so
// callers check again. False means that there is nothing left to give.
bool SegmentSpool::FreeOldest(std::string* failure) {
  std::vector<std::string> unlink;
  bool replaceActive = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (spareFile_) {  // room that holds nothing
      spareFile_ = false;
      ::unlinkat(dirFd_, fmt::kSpareFile, 0);
      return true;
    }
    if (segments_.empty()) return false;
    SegmentPtr seg = segments_.front();
    if (seg == active_) {
      // An empty active segment is just its header: dropping it would gain nothing, and the caller
      // would loop.
      if (seg->index.empty()) return false;
      replaceActive = true;
    }
    DropLocked(seg, true, &unlink);
  }
  Unlink(unlink);
  if (replaceActive) {
    // The file being written was the one dropped. Its names and its pending repair go with it, and
    // the new segment starts at lastId_ + 1, so ids go on without being used twice.
    active_.reset();
    activeNames_.clear();
    repairNeeded_ = false;
    CreateActive(failure);  // when it fails, the next Prepare tries again
  }
  return true;
}

// Frees until need more bytes fit under maxBytes. False with failure left empty means that the
// spool is simply full under its policy; with text in it, the disk failed. Append tells the two
// apart by that.
bool SegmentSpool::MakeRoom(uint64_t need, std::string* failure) {
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (bytes_ + need <= options_.maxBytes) return true;
    }
    if (options_.onFull == OnFull::kDropNewest) {
      // Only what is acknowledged may go; it goes with its segment.
      bool ackedActive = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // The active segment is not freed while it is written, even when all of it is
        // acknowledged. Rolling to a new one lets FreeAckedLocked take it, so a spool of few
        // segments does not stay full of finished records.
        ackedActive = !active_->index.empty() && active_->LastId() <= acked_;
      }
      if (!ackedActive || !Roll(failure)) return false;
      continue;
    }
    if (!FreeOldest(failure)) return false;
    // FreeOldest dropped the active segment and could not create another: there is nothing to
    // write to.
    if (!active_) return false;
  }
}

// Works in rounds: encode as many records as fit the segment and the bound, write them in one go,
// then roll or make room and go on. Returns how many were stored. They are the first ones of the
// batch and get their ids; the rest get id 0 and are counted as lost, so no later record is stored
// after a refused one of the same call.
size_t SegmentSpool::Append(std::vector<SpoolRecord>& records) {
  if (records.empty()) return 0;
  const auto start = Clock::now();
  size_t done = 0;
  std::string failure;
  bool diskError = false;
  bool rollBlocked = false;
  while (done < records.size()) {
    if (!Prepare(&failure)) {
      diskError = true;
      break;
    }
    buffer_.clear();
    pending_.clear();
    pendingNames_.clear();
    uint64_t used;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Read once per round. The sender may lower bytes_ meanwhile but only this thread raises it,
      // so the value can be too high, not too low.
      used = bytes_;
    }
    size_t end = done;
    bool roll = false, full = false, never = false;
    uint64_t need = 0;
    while (end < records.size()) {
      const SpoolRecord& r = records[end];
      // The id it will have if the write works: with lastId_ 100 and two records encoded before it
      // in this round, 103. lastId_ itself moves in Write.
      const uint64_t id = lastId_ + 1 + (end - done);
      const auto it = activeNames_.find(r.meta.stream);
      const bool known = it != activeNames_.end();
      const auto stream = known ? it->second : static_cast<uint32_t>(activeNames_.size());
      need = (known ? 0 : StreamFrameSize(r.meta.stream, stream)) + RecordFrameSize(id, stream, r);
      if (need > fmt::kMaxFrameBody || need + fmt::kSegmentHeader > options_.maxBytes) {
        never = true;  // it can never fit: refused with what follows, nothing dropped for it
        break;
      }
      const uint64_t after = active_->size + buffer_.size() + need;
      // The second condition lets a record larger than segmentLimit_ into a segment that holds
      // nothing yet. Without it such a record would start one new segment after another.
      if (!rollBlocked && after > segmentLimit_ && (after - need > fmt::kSegmentHeader)) {
        roll = true;
        break;
      }
      if (active_->rawSize + buffer_.size() + need > UINT32_MAX) {
        // The index holds 32-bit offsets: a segment that cannot be closed
        // takes no more.
        failure = "cannot start a new segment in " + options_.dir;
        never = diskError = true;
        break;
      }
      // Counted uncompressed, so the bound holds even if the data does not compress; a compressed
      // write just leaves room over.
      if (used + buffer_.size() + need > options_.maxBytes) {
        full = true;
        break;
      }
      Encode(id, r, known, stream);
      ++end;
    }
    // What is encoded is written before a roll or a drop, since its stream numbers and offsets
    // belong to the segment that is active now.
    if (end > done) {
      const Commit c = Write(&failure);
      if (c == Commit::kRetry) continue;
      if (c == Commit::kFailed) {
        diskError = true;
        break;
      }
      // lastId_ is now the id of the last record written: with done 0, end 3 and lastId_ 103 the
      // records get 101, 102 and 103.
      for (size_t k = done; k < end; ++k) records[k].id = lastId_ - (end - 1 - k);
      done = end;
    }
    if (roll) {
      std::string why;
      if (!Roll(&why)) {
        rollBlocked = true;  // go on in the full segment
        if (!rollFailing_) Log(Level::kWarn, "spool") << why << "; the current segment goes on";
        rollFailing_ = true;
      } else {
        rollFailing_ = false;
      }
      continue;
    }
    if (never) break;
    if (full) {
      std::string why;
      if (!MakeRoom(need, &why)) {
        if (!why.empty()) {
          failure = why;
          diskError = true;
        }
        break;
      }
    }
  }
  if (done < records.size()) {
    // Refused records are reported as losses like dropped ones, so that the gap in the sequence
    // numbers is accounted for.
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t k = done; k < records.size(); ++k) {
      const SpoolMeta& m = records[k].meta;
      records[k].id = 0;
      AddLossLocked(m.stream, m.firstSeq, m.lastSeq, m.events, 1);
    }
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (diskError) {
      // Logged when the state or the message changes, not on each refused batch.
      if (healthy_ || lastError_ != failure)
        Log(Level::kError, "spool") << failure << "; records are refused until it works again";
      healthy_ = false;
      lastError_ = failure;
    } else {
      if (!failure.empty()) lastError_ = failure;  // overcome by the policy
      if (!healthy_) Log(Level::kInfo, "spool") << options_.dir << ": writes work again";
      healthy_ = true;
    }
    // Taken before the Sync below, so the write figures do not hold the time of the fsync, which
    // has a histogram of its own.
    write_.Add(std::chrono::duration<double>(Clock::now() - start).count());
  }
  if (options_.fsyncInterval.count() == 0) Sync();
  return done;
}

void SegmentSpool::Sync() {
  const auto start = Clock::now();
  bool did = false;
  std::string failure;
  // Segments that were dropped since are still open through their pointers, so they are synced
  // here like the others.
  for (const SegmentPtr& seg : unsynced_) {
    if (::fdatasync(seg->fd) != 0)
      failure = "syncing " + options_.dir + "/" + seg->name + ": " + Reason(errno);
    did = true;
  }
  unsynced_.clear();
  if (active_ && activeDirty_) {
    if (::fdatasync(active_->fd) != 0)
      failure = "syncing " + options_.dir + "/" + active_->name + ": " + Reason(errno);
    activeDirty_ = false;
    did = true;
  }
  if (dirDirty_) {
    if (::fsync(dirFd_) != 0) failure = "syncing " + options_.dir + ": " + Reason(errno);
    dirDirty_ = false;
    did = true;
  }
  uint64_t acked, last;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Both are read under one lock, so the pair written to the file fits together: the position is
    // not past the last id.
    acked = acked_;
    last = lastId_;
  }
  if (acked != persistedAck_) {
    WriteAckSlot(acked, last, &failure);
    did = true;
  }
  lastSync_ = Clock::now();
  // A call that found nothing to do is not counted, or idle calls would push the latency figures
  // towards zero.
  if (!did) return;
  std::lock_guard<std::mutex> lock(mu_);
  fsync_.Add(std::chrono::duration<double>(lastSync_ - start).count());
  if (!failure.empty()) {
    if (lastError_ != failure) Log(Level::kError, "spool") << failure;
    healthy_ = false;
    lastError_ = failure;
  }
}

// There is no timer behind it: the writer has to call it often enough, also when no records come
// in, for the interval to hold.
void SegmentSpool::MaybeSync() {
  if (Clock::now() - lastSync_ >= options_.fsyncInterval) Sync();
}

// ---- with mu_ held ------------------------------------------------------

void SegmentSpool::AddLossLocked(const std::string& stream, uint64_t firstSeq, uint64_t lastSeq,
                                 uint64_t events, uint64_t records) {
  lostRecords_ += records;
  lostEvents_ += events;
  std::vector<SpoolLoss>& ranges = losses_[stream];
  // Joins a loss to the one before it if the sequence numbers go on, so a long outage stays one
  // entry: 5 to 9 followed by 10 to 12 becomes 5 to 12. Losses without events are kept apart, as
  // their numbers do not stand for a range of events.
  if (!ranges.empty() && events > 0 && ranges.back().events > 0 &&
      ranges.back().lastSeq + 1 == firstSeq) {
    ranges.back().lastSeq = lastSeq;
    ranges.back().events += events;
    ranges.back().records += records;
    return;
  }
  ranges.push_back({stream, firstSeq, lastSeq, events, records});
}

// Drops a whole segment; its records not acknowledged are lost.
void SegmentSpool::DropLocked(const SegmentPtr& seg, bool advanceAck,
                              std::vector<std::string>* unlink) {
  // Records up to acked_ were delivered and are not losses. With acked_ 110 and a segment from 101
  // to 130, the count starts at 111, entry 10.
  const uint64_t from = std::max(acked_ + 1, seg->firstId);
  if (!seg->index.empty() && from <= seg->LastId()) {
    const size_t i0 = static_cast<size_t>(from - seg->firstId);
    const uint64_t begin = seg->index[i0].raw;
    std::string disk;
    const char* p = nullptr;
    int err = 0;
    if (seg->cached) {
      p = seg->cache.data() + begin;
    } else {
      const char* why = nullptr;
      // Read with mu_ held, unlike in Read: the segment has to be counted and taken off the list
      // in one step.
      err = ReadRaw(*seg, begin, seg->rawSize, &disk, &why);
      p = disk.data();
    }
    size_t offset = 0, kept = i0;
    const size_t length = seg->rawSize - begin;
    while (err == 0 && kept < seg->index.size()) {
      fmt::Frame frame;
      const char* why = nullptr;
      if (fmt::NextFrame(p + offset, length - offset, &frame, &why, !seg->cached) !=
          fmt::Scan::kFrame)
        break;
      offset += frame.total;
      fmt::RecordView r;
      // Stream frames between the records are passed over; their names are in seg->names already.
      if (frame.kind != fmt::kKindRecord || !fmt::DecodeRecord(frame, &r)) continue;
      const std::string& stream = r.stream < seg->names.size() ? seg->names[r.stream] : "";
      AddLossLocked(stream, r.firstSeq, r.lastSeq, r.events, 1);
      ++kept;
    }
    for (size_t i = i0; i < seg->index.size(); ++i) {
      // The records that could not be decoded still count as lost, with the events the index
      // knows, though their stream and sequence numbers are not known.
      if (i >= kept) AddLossLocked("", 0, 0, seg->index[i].events, 1);  // unreadable
      --heldRecords_;
      heldEvents_ -= seg->index[i].events;
    }
    // Asked for when the oldest segment goes, where nothing older is left to wait for. Read passes
    // false: records before the damaged segment may still be unacknowledged, and moving the
    // position would pass over them.
    if (advanceAck) acked_ = std::max(acked_, seg->LastId());
  }
  bytes_ -= seg->size;
  ReleaseCacheLocked(*seg);
  seg->dropped = true;
  segments_.erase(std::find(segments_.begin(), segments_.end(), seg));
  unlink->push_back(seg->name);
}

// Frees the segments acknowledged to their end, all but the one written.
void SegmentSpool::FreeAckedLocked(std::vector<std::string>* unlink) {
  // Stops at the first segment not fully acknowledged. The last one stays whatever its state,
  // because the writer may be appending to it. The names are collected for Unlink, which has to
  // wait until mu_ is released.
  while (segments_.size() > 1 && segments_.front()->LastId() <= acked_) {
    SegmentPtr seg = segments_.front();
    bytes_ -= seg->size;
    ReleaseCacheLocked(*seg);
    seg->dropped = true;
    segments_.pop_front();
    unlink->push_back(seg->name);
  }
}

void SegmentSpool::EvictCachesLocked() {
  // Goes from the oldest on and leaves out the last segment, so reads of the newest records need
  // no disk. The active cache alone may therefore exceed the bound.
  for (size_t k = 0; k + 1 < segments_.size() && cacheBytes_ > options_.memoryBytes; ++k) {
    if (segments_[k]->cached) ReleaseCacheLocked(*segments_[k]);
  }
}

// Keeps the largest buffer for the next segment: no fresh pages to fault
// in for each one.
void SegmentSpool::ReleaseCacheLocked(Segment& seg) {
  cacheBytes_ -= seg.cache.capacity();
  seg.cached = false;
  // The spare buffer is not part of cacheBytes_. After the swap seg.cache holds the smaller old
  // spare, which is freed below.
  if (seg.cache.capacity() > spare_.capacity()) {
    spare_.swap(seg.cache);
    spare_.clear();
  }
  // Swapped with an empty string because clear() would keep the memory.
  std::string().swap(seg.cache);
}

// The segment that holds id or, when id falls into a gap, the first one after it. Callers must
// therefore raise their id to the segment's firstId. Null when id is past the last segment's end.
SegmentPtr SegmentSpool::FindLocked(uint64_t id) const {
  for (const SegmentPtr& seg : segments_)
    if (seg->EndId() > id) return seg;
  return nullptr;
}

// Takes mu_ itself, so it must be called without it: the mutex is not recursive. The first file
// becomes the spare if there is none, the others are deleted.
void SegmentSpool::Unlink(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!spareFile_ && ::renameat(dirFd_, name.c_str(), dirFd_, fmt::kSpareFile) == 0) {
        spareFile_ = true;
        continue;
      }
    }
    if (::unlinkat(dirFd_, name.c_str(), 0) != 0 && errno != ENOENT)
      Log(Level::kWarn, "spool") << "cannot delete " << options_.dir << "/" << name << ": "
                                 << Reason(errno);
  }
}

// ---- the sender ---------------------------------------------------------

size_t SegmentSpool::Read(uint64_t after, size_t maxRecords, size_t maxBytes,
                          std::vector<SpoolRecord>& out) {
  size_t copied = 0;
  uint64_t bytes = 0;
  uint64_t next = after + 1;
  std::unique_lock<std::mutex> lock(mu_);
  while (copied < maxRecords) {
    SegmentPtr seg = FindLocked(next);
    if (!seg) break;
    // Skips ids that no longer exist: asked for 116 when the next segment starts at 121, it goes
    // on from 121.
    next = std::max(next, seg->firstId);
    const size_t i0 = static_cast<size_t>(next - seg->firstId);
    size_t i1 = i0;
    while (i1 < seg->index.size() && copied + (i1 - i0) < maxRecords) {
      const uint64_t span = seg->RawEnd(i1) - seg->index[i1].raw;
      // The first record is taken whatever its size. Otherwise one larger than maxBytes would stop
      // the sender for good.
      if (copied + (i1 - i0) > 0 && bytes + span > maxBytes) break;
      bytes += span;
      ++i1;
    }
    if (i1 == i0) break;
    const uint64_t begin = seg->index[i0].raw;
    const uint64_t end = seg->RawEnd(i1 - 1);
    std::string disk;
    const char* p;
    if (seg->cached) {
      p = seg->cache.data() + begin;
    } else {
      // A closed segment: its bytes and names do not change.
      lock.unlock();
      const char* why = nullptr;
      const int err = ReadRaw(*seg, begin, end, &disk, &why);
      lock.lock();
      // While the lock was off, the writer may have dropped this segment and reused its file, so
      // the bytes just read may be another segment's. They are thrown away and the search starts
      // again from the same id.
      if (seg->dropped) continue;  // dropped meanwhile: go on after it
      if (err != 0 && seg != segments_.back()) {
        Log(Level::kError, "spool")
            << "reading " << options_.dir << "/" << seg->name << ": "
            << (why ? why : Reason(err).c_str()) << ": its records are lost";
        std::vector<std::string> unlink;
        // The segment leaves the list so that the next round finds the one after it, and its
        // records go to the losses. The file itself keeps its name for now, as its name is not
        // passed on to Unlink here.
        DropLocked(seg, false, &unlink);
        continue;
      }
      if (err != 0) break;
      p = disk.data();
    }
    size_t offset = 0;
    size_t i = i0;
    // Where this segment's records begin in out, so that they can be taken back together if one of
    // them turns out bad.
    const size_t first = out.size();
    while (i < i1) {
      fmt::Frame frame;
      const char* why = nullptr;
      fmt::RecordView r;
      // The last argument is true for bytes that came from the disk and false for those from the
      // cache.
      if (fmt::NextFrame(p + offset, end - begin - offset, &frame, &why, !seg->cached) !=
          fmt::Scan::kFrame)
        break;
      offset += frame.total;
      if (frame.kind != fmt::kKindRecord) continue;
      // The id has to be the one the index gives for this place; anything else means that the file
      // and the index no longer agree.
      if (!fmt::DecodeRecord(frame, &r) || r.id != seg->firstId + i) break;
      SpoolRecord& rec = out.emplace_back();
      rec.id = r.id;
      rec.meta.stream = r.stream < seg->names.size() ? seg->names[r.stream] : "";
      rec.meta.firstSeq = r.firstSeq;
      rec.meta.lastSeq = r.lastSeq;
      rec.meta.events = static_cast<uint32_t>(r.events);
      rec.meta.timeMs = r.timeMs;
      // Copied, because r.data points into the cache or into the local buffer, and neither is sure
      // to last once the lock is released.
      rec.data.assign(r.data, r.size);
      ++i;
    }
    if (i < i1) {
      // The file no longer holds what its index says.
      out.resize(first);
      if (seg == segments_.back()) break;
      Log(Level::kError, "spool") << options_.dir << "/" << seg->name
                                  << ": a damaged record on reading: its records are lost";
      std::vector<std::string> unlink;
      DropLocked(seg, false, &unlink);
      continue;
    }
    copied += i1 - i0;
    next = seg->firstId + i1;
    if (bytes >= maxBytes) break;
  }
  return copied;
}

bool SegmentSpool::WaitForData(uint64_t after, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu_);
  // The loop guards against wake-ups without a cause. lastId_ is looked at before the first wait,
  // so data that came earlier is not missed.
  while (!woken_ && lastId_ <= after) {
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) break;
  }
  woken_ = false;
  // False after a Wake() without new data as well as at the deadline; the caller cannot tell the
  // two apart from the result.
  return lastId_ > after;
}

void SegmentSpool::Wake() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    woken_ = true;
  }
  cv_.notify_all();
}

void SegmentSpool::AckThrough(uint64_t id) {
  std::vector<std::string> unlink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An id beyond the last record is cut back to it, or records written later would count as
    // acknowledged before they were sent. The position does not go backwards either: an older id
    // is ignored.
    id = std::min(id, lastId_);
    if (id <= acked_) return;
    for (const SegmentPtr& seg : segments_) {
      if (seg->firstId > id) break;
      if (seg->EndId() <= acked_ + 1) continue;
      // Counts just the newly covered records. With acked_ 100, id 130 and segments 91 to 120 and
      // 121 on, the first gives entries 10 to 29, records 101 to 120, and the second entries 0 to
      // 9, records 121 to 130. Ids lost with a dropped segment are in no segment and are not
      // counted twice.
      const size_t i0 = static_cast<size_t>(std::max(acked_ + 1, seg->firstId) - seg->firstId);
      const size_t i1 = static_cast<size_t>(std::min(id + 1, seg->EndId()) - seg->firstId);
      for (size_t i = i0; i < i1; ++i) {
        const uint32_t events = seg->index[i].events;
        --heldRecords_;
        heldEvents_ -= events;
        ++ackedRecords_;
        ackedEvents_ += events;
      }
    }
    acked_ = id;
    FreeAckedLocked(&unlink);
  }
  // Renaming and deleting files is left until the lock is free. The new position reaches the disk
  // with the writer's next Sync; a crash before that means some records are offered again.
  Unlink(unlink);
}

uint64_t SegmentSpool::AckedThrough() const {
  std::lock_guard<std::mutex> lock(mu_);
  return acked_;
}

uint64_t SegmentSpool::LastId() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lastId_;
}

std::vector<SpoolLoss> SegmentSpool::TakeLosses() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<SpoolLoss> out;
  for (auto& [stream, ranges] : losses_) {
    // AddLossLocked joins only losses that arrive one after the other. Refused new records and
    // dropped old ones come mixed, so the ranges are sorted here before they are merged again.
    std::sort(ranges.begin(), ranges.end(),
              [](const SpoolLoss& a, const SpoolLoss& b) { return a.firstSeq < b.firstSeq; });
    for (SpoolLoss& loss : ranges) {
      if (!out.empty() && out.back().stream == stream && out.back().events > 0 && loss.events > 0 &&
          out.back().lastSeq + 1 >= loss.firstSeq) {
        // The larger end, since ranges may overlap: 5 to 12 with 8 to 10 stays 5 to 12. Events and
        // records are added up all the same.
        out.back().lastSeq = std::max(out.back().lastSeq, loss.lastSeq);
        out.back().events += loss.events;
        out.back().records += loss.records;
      } else {
        out.push_back(std::move(loss));
      }
    }
  }
  losses_.clear();
  return out;
}

SpoolStats SegmentSpool::Stats() const {
  std::lock_guard<std::mutex> lock(mu_);
  SpoolStats s;
  s.bytes = bytes_;
  s.records = heldRecords_;
  s.events = heldEvents_;
  s.appendedRecords = appendedRecords_;
  s.appendedEvents = appendedEvents_;
  s.ackedRecords = ackedRecords_;
  s.ackedEvents = ackedEvents_;
  s.lostRecords = lostRecords_;
  s.lostEvents = lostEvents_;
  s.lastId = lastId_;
  s.ackedThrough = acked_;
  if (SegmentPtr seg = FindLocked(acked_ + 1)) {
    const uint64_t id = std::max(acked_ + 1, seg->firstId);
    const auto i = static_cast<size_t>(id - seg->firstId);
    const uint64_t raw = seg->index[i].raw, rawEnd = seg->RawEnd(i);
    std::string disk;
    const char* why = nullptr;
    const char* p = seg->cached ? seg->cache.data() + raw : nullptr;
    if (!p && ReadRaw(*seg, raw, rawEnd, &disk, &why) == 0) p = disk.data();
    fmt::Frame frame;
    fmt::RecordView r;
    if (p && fmt::NextFrame(p, rawEnd - raw, &frame, &why, false) == fmt::Scan::kFrame &&
        fmt::DecodeRecord(frame, &r))
      s.oldestTimeMs = r.timeMs;
    else
      s.oldestTimeMs = seg->BlockOf(i).minTimeMs;  // of the write that holds it
  }
  s.healthy = healthy_;
  s.lastError = lastError_;
  s.latencyBounds = kLatencyBounds;
  s.writeBuckets = write_.Cumulative();
  s.writeSum = write_.sum;
  s.writeCount = write_.count;
  s.fsyncBuckets = fsync_.Cumulative();
  s.fsyncSum = fsync_.sum;
  s.fsyncCount = fsync_.count;
  return s;
}

}  // namespace

// Recovery is done when this returns, so the spool can be read and appended to at once. Throws
// std::runtime_error when the directory cannot be used or another process holds it.
std::unique_ptr<Spool> Spool::Open(const SpoolOptions& options) {
  return std::make_unique<SegmentSpool>(options);
}

}  // namespace gw
