// The gateway's spool: an append-only log on disk that holds every message
// that is to go to the broker, from the moment it is written until the
// broker has acknowledged it.  Readers are never made to wait for it: the
// events reach it through an in-memory queue, and one writer thread appends
// them here.  One sender thread reads from it and acknowledges.
//
// Records are numbered 1, 2, ... in append order (ids never go back in one
// spool directory, across restarts too).  The spool keeps the position up
// to which the broker has acknowledged everything (AckedThrough); on start
// every record after it is offered again, in order.
//
// Durability: a record is in the file once Append returns (a SIGKILL of the
// gateway loses nothing appended); fsync runs at most every fsync interval
// (a power cut may lose what was appended since the last one).
//
// Size: bounded by bytes.  When the next records do not fit, the policy
// decides: drop the oldest records (acknowledged or not) to make room, or
// refuse the new ones.  Every record lost that way is counted and reported
// with its stream and seq range (TakeLosses).  A disk error (full disk,
// I/O error, a directory that became unwritable) is handled the same way as
// a full spool: the spool stays consistent, never holds a torn record, and
// works again once the disk does, without a restart.
//
// Threads: Append, Sync and MaybeSync come from one writer thread; Read,
// WaitForData and AckThrough from one sender thread; Stats and TakeLosses
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace gw {

enum class OnFull { kDropOldest, kDropNewest };

struct SpoolOptions {
  std::string dir;
  uint64_t maxBytes = uint64_t{1} << 30;
  // fsync at most this often; 0: after every Append.
  std::chrono::milliseconds fsyncInterval{200};
  OnFull onFull = OnFull::kDropOldest;
  // The records (before compression) at which a segment file is closed
  // and a new one started (at most maxBytes / 8, so that dropping the
  // oldest segment frees a small part of the spool).
  uint64_t segmentBytes = uint64_t{16} << 20;
  // The recent tail kept in memory, so that reading it never touches the
  // disk (the segment being written is always kept).
  uint64_t memoryBytes = uint64_t{64} << 20;
  // Each Append's records are written as one zstd block when that saves a
  // tenth or more (events of tags that are read again and again compress
  // about threefold); data that does not compress costs a try every 16th
  // Append.  maxBytes bounds the records' bytes on disk, as written.
  bool compress = true;
};

// What a record says of itself: enough to report a loss and to age the
// backlog without decoding the data.
struct SpoolMeta {
  std::string stream;     // the reader's name; "" for none
  uint64_t firstSeq = 0;  // the seq range of the events it carries
  uint64_t lastSeq = 0;
  uint32_t events = 0;    // number of events in it
  int64_t timeMs = 0;     // the time of its oldest event, Unix milliseconds
};

struct SpoolRecord {
  uint64_t id = 0;  // set by Append
  SpoolMeta meta;
  std::string data;  // opaque to the spool
};

// Records lost to the policy or to a disk error, one entry per stream and
// contiguous seq range.
struct SpoolLoss {
  std::string stream;
  uint64_t firstSeq = 0;
  uint64_t lastSeq = 0;
  uint64_t events = 0;
  uint64_t records = 0;
};

struct SpoolStats {
  uint64_t bytes = 0;            // on disk, unacknowledged and not yet freed
  uint64_t records = 0;          // held, not acknowledged
  uint64_t events = 0;           // events in those records
  uint64_t appendedRecords = 0;  // since start
  uint64_t appendedEvents = 0;
  uint64_t ackedRecords = 0;
  uint64_t ackedEvents = 0;
  uint64_t lostRecords = 0;  // to the policy or to disk errors, since start
  uint64_t lostEvents = 0;
  uint64_t lastId = 0;
  uint64_t ackedThrough = 0;
  int64_t oldestTimeMs = 0;  // of the oldest unacknowledged record; 0 when none
  bool healthy = true;       // false while the disk refuses writes
  std::string lastError;     // the last disk error, in words ("" when none)
  // Latencies in seconds: one sample per Append (the write) and per fsync.
  std::vector<double> latencyBounds;        // bucket upper bounds
  std::vector<uint64_t> writeBuckets;       // cumulative, one more than bounds (+Inf)
  double writeSum = 0;
  uint64_t writeCount = 0;
  std::vector<uint64_t> fsyncBuckets;
  double fsyncSum = 0;
  uint64_t fsyncCount = 0;
};

class Spool {
 public:
  virtual ~Spool() = default;

  // Opens the directory (creating it) and recovers: a torn or damaged tail
  // is cut (and logged with what was cut), the acknowledged position is
  // restored.  Throws std::runtime_error with a message that names the
  // directory and the system's reason when it cannot be used (not a
  // directory, not writable, locked by another running gateway).
  static std::unique_ptr<Spool> Open(const SpoolOptions& options);

  // Appends the records in order, assigning their ids, under the policy.
  // Returns how many of them were kept (with drop-newest, or on a disk
  // error, the tail of the batch may be refused; those are counted as
  // lost, and their id is 0).  Never waits for fsync (but with an
  // interval of 0, it syncs before it returns).
  virtual size_t Append(std::vector<SpoolRecord>& records) = 0;
  // fsync now / when the interval since the last one has passed.  The
  // acknowledged position is written to disk here too: call MaybeSync
  // while idle as well (at least every interval), so that it keeps up
  // with the acknowledgements when nothing is appended.
  virtual void Sync() = 0;
  virtual void MaybeSync() = 0;

  // Copies records with id > after, in order, up to maxRecords or about
  // maxBytes of data (at least one record when there is one).  Records
  // that were dropped are skipped.  Returns the number copied.
  virtual size_t Read(uint64_t after, size_t maxRecords, size_t maxBytes,
                      std::vector<SpoolRecord>& out) = 0;
  // Waits until a record with id > after exists, or the deadline, or
  // Wake().  True when there is one.
  virtual bool WaitForData(uint64_t after, std::chrono::steady_clock::time_point deadline) = 0;
  virtual void Wake() = 0;

  // Every record up to id has been acknowledged.  Frees their space as
  // whole segments become acknowledged.  Ids at or below AckedThrough, or
  // of dropped records, are accepted and change nothing.
  virtual void AckThrough(uint64_t id) = 0;
  virtual uint64_t AckedThrough() const = 0;
  virtual uint64_t LastId() const = 0;

  // The losses since the last call, merged per stream into seq ranges.
  virtual std::vector<SpoolLoss> TakeLosses() = 0;
  virtual SpoolStats Stats() const = 0;
};

}  // namespace gw
