// The spool's store, measured: the gateway's own log of segment files
// (gw::Spool) beside SQLite in WAL mode and LMDB, under the gateway's load:
// batches of records (one reader's batch each: 100 B to 4 KiB, mostly 300
// to 800 B) appended every 10 ms by a writer thread, a commit to disk every
// 200 ms, and a sender thread that reads them back and acknowledges them,
// which frees their space.  The floor is a raw write(2) of the same bytes
// with an fdatasync every 200 ms.
//
//   uhf_gateway_spool_bench [--dir DIR] [--seconds S] [--payload tags|random] [--store NAME]
//
// DIR (default: a new directory under the system's temporary directory)
// should be on the disk the spool is meant for.  Prints, per store and
// rate: records/s achieved, CPU time per record of the writer and of the
// sender, the append call's latency (p50/p99), the commit's (fsync)
// latency, and the bytes on disk per record.
#include <fcntl.h>
#include <lmdb.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "log.h"
#include "spool.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using gw::SpoolRecord;

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

uint64_t DiskBytes(const std::string& dir) {
  uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  return total;
}

// The pool the writer takes its records from: sizes as a reader's batches
// come (most 300-800 B, some small, a few up to 4 KiB), 50 readers.  The
// data is random bytes, or ("tags") events as a reader's: an 18-byte event
// (EPC-96, antenna, RSSI, time and seq deltas) of one of the 200 tags in
// that reader's field.
std::vector<SpoolRecord> MakePool(size_t n, bool tags) {
  std::mt19937_64 rng(42);
  std::vector<SpoolRecord> pool(n);
  std::vector<uint64_t> seq(50, 1);
  for (SpoolRecord& r : pool) {
    const double u = std::uniform_real_distribution<double>(0, 1)(rng);
    size_t size;
    if (u < 0.15)
      size = std::uniform_int_distribution<size_t>(100, 300)(rng);
    else if (u < 0.92)
      size = std::uniform_int_distribution<size_t>(300, 800)(rng);
    else
      size = std::uniform_int_distribution<size_t>(800, 4096)(rng);
    const size_t reader = rng() % 50;
    char name[32];
    std::snprintf(name, sizeof name, "dock-door-%02zu", reader);
    r.meta.stream = name;
    r.meta.events = static_cast<uint32_t>(std::max<size_t>(1, size / 20));
    r.meta.firstSeq = seq[reader];
    r.meta.lastSeq = seq[reader] + r.meta.events - 1;
    seq[reader] += r.meta.events;
    r.meta.timeMs = 1'766'000'000'000 + static_cast<int64_t>(rng() % 1000);
    r.data.resize(size);
    if (!tags) {
      for (char& c : r.data) c = static_cast<char>(rng());
      continue;
    }
    for (size_t at = 0; at + 18 <= size; at += 18) {
      const uint64_t tag = reader * 1000 + rng() % 200;
      const char epc[12] = {0x30,
                            0x14,
                            0x25,
                            0x7b,
                            static_cast<char>(0xf7),
                            0x00,
                            static_cast<char>(tag >> 24),
                            static_cast<char>(tag >> 16),
                            static_cast<char>(tag >> 8),
                            static_cast<char>(tag),
                            0,
                            0};
      std::memcpy(&r.data[at], epc, 12);
      r.data[at + 12] = static_cast<char>(1 + rng() % 4);
      r.data[at + 13] = static_cast<char>(180 + rng() % 40);
      r.data[at + 14] = static_cast<char>(rng() % 40);
      r.data[at + 15] = 0;
      r.data[at + 16] = 1;
      r.data[at + 17] = 0;
    }
  }
  return pool;
}

double PoolBytes(const std::vector<SpoolRecord>& pool) {
  double total = 0;
  for (const SpoolRecord& r : pool) total += static_cast<double>(r.data.size());
  return total / static_cast<double>(pool.size());
}

// What the runs drive: the writer thread appends and syncs; the sender
// thread reads and acknowledges.
class Store {
 public:
  virtual ~Store() = default;
  virtual void Append(std::vector<SpoolRecord>& batch) = 0;
  virtual void Sync() = 0;
  virtual size_t Read(uint64_t after, size_t max, std::vector<SpoolRecord>& out) = 0;
  virtual void Ack(uint64_t id) = 0;
};

// (a) The gateway's own segment log.
class SegmentLog : public Store {
 public:
  explicit SegmentLog(const std::string& dir) {
    gw::SpoolOptions o;
    o.dir = dir;
    o.maxBytes = uint64_t{8} << 30;
    o.fsyncInterval = std::chrono::milliseconds(200);
    spool_ = gw::Spool::Open(o);
  }
  void Append(std::vector<SpoolRecord>& batch) override { spool_->Append(batch); }
  void Sync() override { spool_->Sync(); }
  size_t Read(uint64_t after, size_t max, std::vector<SpoolRecord>& out) override {
    return spool_->Read(after, max, 1 << 20, out);
  }
  void Ack(uint64_t id) override { spool_->AckThrough(id); }

 private:
  std::unique_ptr<gw::Spool> spool_;
};

// Stream names as small numbers, as the segment log does per segment.
class Names {
 public:
  uint32_t Id(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    names_.push_back(name);
    return ids_[name] = static_cast<uint32_t>(names_.size() - 1);
  }

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> names_;
};

// (b) SQLite in WAL mode: a transaction per batch with synchronous=NORMAL
// (no sync at the commit, the WAL synced before each checkpoint: a crash
// of the process keeps the commits, a power cut loses the last ones but
// not the database), and every 200 ms a transaction with
// synchronous=FULL, whose commit syncs the WAL and so everything before
// it.  The sender hands its acknowledged position to the writer, which
// deletes in its next batch.
class Sqlite : public Store {
 public:
  explicit Sqlite(const std::string& dir) {
    const std::string path = dir + "/spool.db";
    Check(sqlite3_open(path.c_str(), &writer_), writer_);
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec(
        "CREATE TABLE IF NOT EXISTS records (id INTEGER PRIMARY KEY, stream INTEGER,"
        " first_seq INTEGER, last_seq INTEGER, events INTEGER, time_ms INTEGER, data BLOB)");
    Exec("CREATE TABLE IF NOT EXISTS acked (k INTEGER PRIMARY KEY, id INTEGER)");
    Exec("INSERT OR IGNORE INTO acked VALUES (0, 0)");
    Prepare(writer_, "INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?)", &insert_);
    Prepare(writer_, "DELETE FROM records WHERE id <= ?", &delete_);
    Prepare(writer_, "UPDATE acked SET id = ? WHERE k = 0", &ackRow_);
    Check(sqlite3_open(path.c_str(), &reader_), reader_);
    Prepare(reader_,
            "SELECT id, stream, first_seq, last_seq, events, time_ms, data FROM records"
            " WHERE id > ? ORDER BY id LIMIT ?",
            &select_);
  }
  ~Sqlite() override {
    for (sqlite3_stmt* s : {insert_, delete_, ackRow_, select_}) sqlite3_finalize(s);
    sqlite3_close(reader_);
    sqlite3_close(writer_);
  }
  void Append(std::vector<SpoolRecord>& batch) override {
    Exec("BEGIN");
    DeleteAcked();
    for (SpoolRecord& r : batch) {
      r.id = ++lastId_;
      sqlite3_bind_int64(insert_, 1, static_cast<sqlite3_int64>(r.id));
      sqlite3_bind_int64(insert_, 2, names_.Id(r.meta.stream));
      sqlite3_bind_int64(insert_, 3, static_cast<sqlite3_int64>(r.meta.firstSeq));
      sqlite3_bind_int64(insert_, 4, static_cast<sqlite3_int64>(r.meta.lastSeq));
      sqlite3_bind_int64(insert_, 5, r.meta.events);
      sqlite3_bind_int64(insert_, 6, r.meta.timeMs);
      sqlite3_bind_blob(insert_, 7, r.data.data(), static_cast<int>(r.data.size()), SQLITE_STATIC);
      Step(insert_);
    }
    Exec("COMMIT");
  }
  void Sync() override {
    Exec("PRAGMA synchronous=FULL");
    Exec("BEGIN");
    DeleteAcked();
    sqlite3_bind_int64(ackRow_, 1, static_cast<sqlite3_int64>(deleted_));
    Step(ackRow_);
    Exec("COMMIT");
    Exec("PRAGMA synchronous=NORMAL");
  }
  size_t Read(uint64_t after, size_t max, std::vector<SpoolRecord>& out) override {
    sqlite3_bind_int64(select_, 1, static_cast<sqlite3_int64>(after));
    sqlite3_bind_int64(select_, 2, static_cast<sqlite3_int64>(max));
    size_t n = 0;
    while (sqlite3_step(select_) == SQLITE_ROW) {
      SpoolRecord& r = out.emplace_back();
      r.id = static_cast<uint64_t>(sqlite3_column_int64(select_, 0));
      r.meta.stream = std::to_string(sqlite3_column_int64(select_, 1));
      r.meta.firstSeq = static_cast<uint64_t>(sqlite3_column_int64(select_, 2));
      r.meta.lastSeq = static_cast<uint64_t>(sqlite3_column_int64(select_, 3));
      r.meta.events = static_cast<uint32_t>(sqlite3_column_int64(select_, 4));
      r.meta.timeMs = sqlite3_column_int64(select_, 5);
      const auto* data = static_cast<const char*>(sqlite3_column_blob(select_, 6));
      r.data.assign(data, static_cast<size_t>(sqlite3_column_bytes(select_, 6)));
      ++n;
    }
    sqlite3_reset(select_);
    return n;
  }
  void Ack(uint64_t id) override { acked_.store(id, std::memory_order_relaxed); }

 private:
  static void Check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(writer_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      const std::string message = std::string("sqlite: ") + sql + ": " + (err ? err : "?");
      sqlite3_free(err);
      throw std::runtime_error(message);
    }
  }
  static void Prepare(sqlite3* db, const char* sql, sqlite3_stmt** stmt) {
    Check(sqlite3_prepare_v2(db, sql, -1, stmt, nullptr), db);
  }
  void Step(sqlite3_stmt* stmt) {
    if (sqlite3_step(stmt) != SQLITE_DONE)
      throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(writer_));
    sqlite3_reset(stmt);
  }
  void DeleteAcked() {
    const uint64_t acked = acked_.load(std::memory_order_relaxed);
    if (acked <= deleted_) return;
    sqlite3_bind_int64(delete_, 1, static_cast<sqlite3_int64>(acked));
    Step(delete_);
    deleted_ = acked;
  }

  sqlite3* writer_ = nullptr;
  sqlite3* reader_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* delete_ = nullptr;
  sqlite3_stmt* ackRow_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  Names names_;
  uint64_t lastId_ = 0;
  uint64_t deleted_ = 0;
  std::atomic<uint64_t> acked_{0};
};

// (c) LMDB: a write transaction per batch.  Group commit needs MDB_NOSYNC
// (the pages are written at the commit, so a crash of the process keeps
// them) and mdb_env_sync every 200 ms; but LMDB then reuses freed pages
// before a sync has made the commit that freed them durable, so a power
// cut between syncs can leave a corrupt database (its manual says so).
// The safe form syncs at every commit: both are measured.  Keys are the
// ids (MDB_INTEGERKEY, appended in order); the value is the packed meta
// and the data.  Deletes as for SQLite.
class Lmdb : public Store {
 public:
  Lmdb(const std::string& dir, bool syncEachCommit) {
    Check(mdb_env_create(&env_));
    Check(mdb_env_set_mapsize(env_, size_t{16} << 30));
    Check(mdb_env_open(env_, dir.c_str(), (syncEachCommit ? 0 : MDB_NOSYNC) | MDB_NOTLS, 0644));
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn));
    Check(mdb_dbi_open(txn, nullptr, MDB_INTEGERKEY | MDB_CREATE, &dbi_));
    Check(mdb_txn_commit(txn));
  }
  ~Lmdb() override { mdb_env_close(env_); }
  void Append(std::vector<SpoolRecord>& batch) override {
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, 0, &txn));
    DeleteAcked(txn);
    for (SpoolRecord& r : batch) {
      r.id = ++lastId_;
      value_.resize(32 + r.data.size());
      char* p = value_.data();
      const uint32_t stream = names_.Id(r.meta.stream);
      std::memcpy(p, &stream, 4);
      std::memcpy(p + 4, &r.meta.events, 4);
      std::memcpy(p + 8, &r.meta.firstSeq, 8);
      std::memcpy(p + 16, &r.meta.lastSeq, 8);
      std::memcpy(p + 24, &r.meta.timeMs, 8);
      std::memcpy(p + 32, r.data.data(), r.data.size());
      MDB_val key{sizeof r.id, &r.id};
      MDB_val val{value_.size(), value_.data()};
      Check(mdb_put(txn, dbi_, &key, &val, MDB_APPEND));
    }
    Check(mdb_txn_commit(txn));
  }
  void Sync() override { Check(mdb_env_sync(env_, 1)); }
  size_t Read(uint64_t after, size_t max, std::vector<SpoolRecord>& out) override {
    MDB_txn* txn = nullptr;
    Check(mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn));
    MDB_cursor* cursor = nullptr;
    Check(mdb_cursor_open(txn, dbi_, &cursor));
    uint64_t from = after + 1;
    MDB_val key{sizeof from, &from}, val{};
    size_t n = 0;
    for (int rc = mdb_cursor_get(cursor, &key, &val, MDB_SET_RANGE); rc == 0 && n < max;
         rc = mdb_cursor_get(cursor, &key, &val, MDB_NEXT)) {
      SpoolRecord& r = out.emplace_back();
      std::memcpy(&r.id, key.mv_data, 8);
      const char* p = static_cast<const char*>(val.mv_data);
      uint32_t stream = 0;
      std::memcpy(&stream, p, 4);
      r.meta.stream = std::to_string(stream);
      std::memcpy(&r.meta.events, p + 4, 4);
      std::memcpy(&r.meta.firstSeq, p + 8, 8);
      std::memcpy(&r.meta.lastSeq, p + 16, 8);
      std::memcpy(&r.meta.timeMs, p + 24, 8);
      r.data.assign(p + 32, val.mv_size - 32);
      ++n;
    }
    mdb_cursor_close(cursor);
    mdb_txn_abort(txn);
    return n;
  }
  void Ack(uint64_t id) override { acked_.store(id, std::memory_order_relaxed); }

 private:
  static void Check(int rc) {
    if (rc != 0) throw std::runtime_error(std::string("lmdb: ") + mdb_strerror(rc));
  }
  void DeleteAcked(MDB_txn* txn) {
    const uint64_t acked = acked_.load(std::memory_order_relaxed);
    if (acked <= deleted_) return;
    MDB_cursor* cursor = nullptr;
    Check(mdb_cursor_open(txn, dbi_, &cursor));
    MDB_val key{}, val{};
    while (mdb_cursor_get(cursor, &key, &val, MDB_FIRST) == 0) {
      uint64_t id = 0;
      std::memcpy(&id, key.mv_data, 8);
      if (id > acked) break;
      Check(mdb_cursor_del(cursor, 0));
    }
    mdb_cursor_close(cursor);
    deleted_ = acked;
  }

  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  Names names_;
  std::string value_;
  uint64_t lastId_ = 0;
  uint64_t deleted_ = 0;
  std::atomic<uint64_t> acked_{0};
};

// The floor: the records' bytes, one write(2) per batch, fdatasync every
// 200 ms; nothing read back.
class RawWrite : public Store {
 public:
  explicit RawWrite(const std::string& dir) {
    fd_ = ::open((dir + "/raw").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("raw: cannot create a file in " + dir);
  }
  ~RawWrite() override { ::close(fd_); }
  void Append(std::vector<SpoolRecord>& batch) override {
    buffer_.clear();
    for (SpoolRecord& r : batch) {
      r.id = ++lastId_;
      buffer_.append(r.data);
    }
    if (::write(fd_, buffer_.data(), buffer_.size()) != static_cast<ssize_t>(buffer_.size()))
      throw std::runtime_error("raw: write failed");
  }
  void Sync() override { ::fdatasync(fd_); }
  size_t Read(uint64_t, size_t, std::vector<SpoolRecord>&) override { return 0; }
  void Ack(uint64_t) override {}

 private:
  int fd_ = -1;
  std::string buffer_;
  uint64_t lastId_ = 0;
};

struct Result {
  double seconds = 0;
  uint64_t records = 0;
  uint64_t read = 0;
  double writerCpu = 0, senderCpu = 0;
  std::vector<double> append, fsync;
};

// rate 0: as fast as the store goes, batches of 200.
Result Run(Store& store, const std::vector<SpoolRecord>& pool, double rate, double seconds,
           bool readBack) {
  Result res;
  std::atomic<bool> writing{true};
  std::atomic<uint64_t> written{0};
  std::thread sender;
  if (readBack) {
    sender = std::thread([&] {
      const double cpu0 = ThreadCpuSeconds();
      std::vector<SpoolRecord> out;
      uint64_t after = 0;
      while (true) {
        out.clear();
        const size_t n = store.Read(after, 500, out);
        if (n == 0) {
          if (!writing && after >= written) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        after = out.back().id;
        res.read += n;
        store.Ack(after);
      }
      res.senderCpu = ThreadCpuSeconds() - cpu0;
    });
  }
  const double cpu0 = ThreadCpuSeconds();
  const auto start = Clock::now();
  auto lastSync = start;
  size_t next = 0;
  std::vector<SpoolRecord> batch;
  while (true) {
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (elapsed >= seconds) break;
    const uint64_t due = rate > 0 ? static_cast<uint64_t>(rate * elapsed) : res.records + 200;
    batch.clear();
    while (res.records + batch.size() < due) {
      batch.push_back(pool[next]);
      next = (next + 1) % pool.size();
    }
    if (!batch.empty()) {
      const auto t0 = Clock::now();
      store.Append(batch);
      res.append.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      res.records += batch.size();
      written = batch.back().id;
    }
    if (Clock::now() - lastSync >= std::chrono::milliseconds(200)) {
      const auto t0 = Clock::now();
      store.Sync();
      lastSync = Clock::now();
      res.fsync.push_back(std::chrono::duration<double>(lastSync - t0).count());
    }
    if (rate > 0) std::this_thread::sleep_until(now + std::chrono::milliseconds(10));
  }
  store.Sync();
  res.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  res.writerCpu = ThreadCpuSeconds() - cpu0;
  writing = false;
  if (sender.joinable()) sender.join();
  return res;
}

using Factory = std::function<std::unique_ptr<Store>(const std::string&)>;

}  // namespace

int main(int argc, char** argv) {
  std::string base;
  double seconds = 4;
  std::string only;  // a part of a store's name: that one only
  bool tags = true;  // --payload tags (default) or random
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--dir")
      base = argv[i + 1];
    else if (arg == "--seconds")
      seconds = std::stod(argv[i + 1]);
    else if (arg == "--store")
      only = argv[i + 1];
    else if (arg == "--payload")
      tags = std::string(argv[i + 1]) == "tags";
  }
  bool ownBase = false;
  if (base.empty()) {
    std::string pattern = (fs::temp_directory_path() / "uhf-spool-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    base = pattern;
    ownBase = true;
  }
  gw::SetLogLevel(gw::Level::kWarn);
  const std::vector<SpoolRecord> pool = MakePool(8192, tags);
  const double payload = PoolBytes(pool);
  std::printf(
      "spool stores in %s; records of %.0f B on average (100 B to 4 KiB) of %s, 50 "
      "streams;\n"
      "batches every 10 ms, a commit to disk every 200 ms, the sender reads back and "
      "acknowledges.\n\n",
      base.c_str(), payload, tags ? "tag events" : "random bytes");

  const std::vector<std::pair<const char*, Factory>> stores = {
      {"raw write (floor)", [](const std::string& d) { return std::make_unique<RawWrite>(d); }},
      {"segment log", [](const std::string& d) { return std::make_unique<SegmentLog>(d); }},
      {"sqlite wal", [](const std::string& d) { return std::make_unique<Sqlite>(d); }},
      {"lmdb nosync", [](const std::string& d) { return std::make_unique<Lmdb>(d, false); }},
      {"lmdb sync/commit", [](const std::string& d) { return std::make_unique<Lmdb>(d, true); }},
  };
  std::printf("%-18s %8s %10s %9s %9s %9s %9s %9s %9s %9s\n", "store", "offered", "records/s",
              "write", "read+ack", "append", "append", "commit", "commit", "disk B");
  std::printf("%-18s %8s %10s %9s %9s %9s %9s %9s %9s %9s\n", "", "/s", "", "us/rec", "us/rec",
              "p50 us", "p99 us", "p50 ms", "p99 ms", "/record");
  int run = 0;
  for (const double rate : {2000.0, 20000.0, 0.0}) {
    for (const auto& [name, make] : stores) {
      if (!only.empty() && std::string(name).find(only) == std::string::npos) continue;
      const std::string dir = base + "/run-" + std::to_string(run++);
      fs::create_directories(dir);
      double perRecord = 0;
      {
        // Bytes on disk per record: 50,000 records held, none acknowledged.
        fs::create_directories(dir + "/size");
        auto store = make(dir + "/size");
        std::vector<SpoolRecord> batch;
        for (size_t k = 0; k < 50000; ++k) {
          batch.push_back(pool[k % pool.size()]);
          if (batch.size() == 100) {
            store->Append(batch);
            batch.clear();
          }
        }
        store->Sync();
        perRecord = static_cast<double>(DiskBytes(dir + "/size")) / 50000;
      }
      fs::remove_all(dir + "/size");
      fs::create_directories(dir + "/run");
      Result r;
      {
        auto store = make(dir + "/run");
        const bool readBack = std::string(name).find("floor") == std::string::npos;
        r = Run(*store, pool, rate, rate > 0 ? seconds : seconds / 2, readBack);
        if (readBack && r.read != r.records)
          std::printf("  (%s read back %llu of %llu records)\n", name,
                      static_cast<unsigned long long>(r.read),
                      static_cast<unsigned long long>(r.records));
      }
      fs::remove_all(dir);
      const double n = static_cast<double>(r.records);
      char offered[16];
      if (rate > 0)
        std::snprintf(offered, sizeof offered, "%.0f", rate);
      else
        std::snprintf(offered, sizeof offered, "max");
      std::printf("%-18s %8s %10.0f %9.2f %9.2f %9.0f %9.0f %9.2f %9.2f %9.0f\n", name, offered,
                  n / r.seconds, r.writerCpu / n * 1e6, r.senderCpu / n * 1e6,
                  Percentile(r.append, 0.5) * 1e6, Percentile(r.append, 0.99) * 1e6,
                  Percentile(r.fsync, 0.5) * 1e3, Percentile(r.fsync, 0.99) * 1e3, perRecord);
    }
    std::printf("\n");
  }
  std::printf(
      "payload %.0f B per record; write/read+ack: CPU time of the writer thread and of "
      "the sender thread per record.\n",
      payload);
  if (ownBase) fs::remove_all(base);
  return 0;
}
