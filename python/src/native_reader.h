// The reader as the native module holds it (NativeReader), and the
// inventory stream that feeds Python from the reader's background
// inventory (Stream, InventoryHandle).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "common.h"

namespace uhfpy {

// ---- Inventory stream -------------------------------------------------------
// The reader's background inventory feeding a bounded queue.  The library's
// thread pushes each read (waiting while the queue is full, so no read is
// lost and the reader's own buffering absorbs the pause); the Python side
// drains it in batches.  Closing wakes a waiting producer before the
// background inventory is stopped, so the stop never waits on a full queue.
class Stream {
 public:
  explicit Stream(size_t capacity) : capacity_(capacity) {}

  void Push(const uhf::TagRead& t) {
    std::unique_lock<std::mutex> lock(mu_);
    space_.wait(lock, [&] { return queue_.size() < capacity_ || closed_; });
    if (closed_) return;
    queue_.push_back(t);
    if (queue_.size() == 1) data_.notify_one();
    if (queue_.size() == kBatch) batchWait_.notify_one();
  }
  void End(std::error_code ec, const uhf::InventoryStats& stats) {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
    endCode_ = ec;
    stats_ = stats;
    data_.notify_all();
    batchWait_.notify_all();
  }
  // Waits up to wait for reads (GIL released by the caller); moves up to
  // max of them into out.  Returns false once the inventory has ended and
  // every read was taken.
  bool Take(std::vector<uhf::TagRead>& out, milliseconds wait, size_t max) {
    std::unique_lock<std::mutex> lock(mu_);
    data_.wait_for(lock, wait, [&] { return !queue_.empty() || ended_; });
    // A fast stream is taken in batches: a waking thread and a GIL
    // hand-over per read cost more than the read.  The wait for more is
    // short (kCoalesce), so a read reaches Python at most that late; a
    // slow stream (under a read per millisecond since the last take) is
    // not held back at all, which would only add a wake-up per read.
    const auto now = std::chrono::steady_clock::now();
    const bool fast = lastTaken_ * std::chrono::milliseconds(1) > now - lastTake_;
    if (fast && !queue_.empty() && queue_.size() < kBatch && !ended_) {
      batchWait_.wait_for(lock, kCoalesce, [&] { return queue_.size() >= kBatch || ended_; });
    }
    const size_t n = std::min(max, queue_.size());
    if (n > 0) {
      lastTake_ = now;
      lastTaken_ = n;
    }
    for (size_t i = 0; i < n; ++i) {
      out.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    if (n > 0) space_.notify_one();
    return !(ended_ && queue_.empty() && n == 0);
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    space_.notify_all();
  }
  // The stats the inventory ended with (also when it failed).
  uhf::InventoryStats Stats() {
    std::lock_guard<std::mutex> lock(mu_);
    return stats_;
  }
  bool Ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }
  // How the inventory ended, as the stop of the reader's inventory told
  // it: kept for a handle closed after something else stopped it (the
  // reader's close()).
  void SetOutcome(const uhf::InventoryStats& stats, std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(mu_);
    outcomeSet_ = true;
    outcomeStats_ = stats;
    outcomeError_ = std::move(error);
  }
  // The stats of that end, or its error raised.  An inventory that ended
  // by itself and whose end the next start took up has only what it told
  // as it ended.
  uhf::InventoryStats Outcome() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!outcomeSet_) {
      if (endCode_) {
        throw uhf::Error(endCode_.value(), "the inventory ended: " + endCode_.message());
      }
      return stats_;
    }
    if (outcomeError_) std::rethrow_exception(outcomeError_);
    return outcomeStats_;
  }

 private:
  static constexpr size_t kBatch = 64;
  static constexpr milliseconds kCoalesce{2};
  const size_t capacity_;
  std::mutex mu_;
  std::condition_variable data_, space_, batchWait_;
  std::deque<uhf::TagRead> queue_;
  std::chrono::steady_clock::time_point lastTake_{};
  size_t lastTaken_ = 0;
  bool ended_ = false, closed_ = false;
  std::error_code endCode_;
  uhf::InventoryStats stats_;
  bool outcomeSet_ = false;
  uhf::InventoryStats outcomeStats_;
  std::exception_ptr outcomeError_;
};

class NativeReader;

// What Python holds while it iterates an inventory.
class InventoryHandle {
 public:
  InventoryHandle(NativeReader* owner, std::shared_ptr<Stream> stream)
      : owner_(owner), stream_(std::move(stream)) {}
  // A handle dropped without close() (a generator collected mid-loop)
  // still stops the reader's inventory.  The reader outlives the handle
  // (keep_alive in the binding).
  ~InventoryHandle();
  // A list of read tuples; an empty list when none came within wait; None
  // once the inventory has ended (raising the error that ended it).
  py::object Next(double waitSeconds, size_t max);
  // Stops the reader's inventory; returns its stats.  raise_errors=False
  // swallows the error that ended it (a generator closed by break).
  py::object Close(bool raiseErrors);
  bool Closed() const { return finished_; }
  // True while a thread waits in Next() without the GIL: a stream closed
  // as the program ends is waited for until that thread is back in
  // Python, which it could not be once the interpreter finalises.
  bool Busy() const { return waiting_ > 0; }

 private:
  NativeReader* owner_;
  int waiting_ = 0;  // touched with the GIL held only
  std::shared_ptr<Stream> stream_;
  bool finished_ = false;
  uhf::InventoryStats stats_;
};

// ---- The reader -------------------------------------------------------------

class NativeReader {
 public:
  explicit NativeReader(uhf::Reader r) : r_(std::move(r)) {}
  ~NativeReader() {
    py::gil_scoped_release release;
    CloseLocked();
  }

  static std::unique_ptr<NativeReader> Tcp(const std::string& host, uint16_t port, double timeout) {
    const milliseconds t = Ms(timeout);
    py::gil_scoped_release release;
    return std::make_unique<NativeReader>(uhf::Reader::Tcp(host, port, t));
  }
  static std::unique_ptr<NativeReader> Serial(const std::string& path) {
    py::gil_scoped_release release;
    return std::make_unique<NativeReader>(uhf::Reader::Serial(path));
  }

  void Close() {
    py::gil_scoped_release release;
    CloseLocked();
  }

  uhf::Reader& r() { return r_; }
  PendingError& pending() { return pending_; }

  std::unique_ptr<InventoryHandle> StartInventory(double duration, bool gb, size_t maxReads,
                                                  size_t maxTags, double silence, uint8_t option,
                                                  uint32_t param, size_t capacity) {
    uhf::InventoryOptions o;
    o.duration = Ms(duration);
    o.gb = gb;
    o.maxReads = maxReads;
    o.maxTags = maxTags;
    o.silenceLimit = Ms(silence);
    o.option = option;
    o.param = param;
    auto stream = std::make_shared<Stream>(capacity == 0 ? 1 : capacity);
    {
      py::gil_scoped_release release;
      std::lock_guard<std::mutex> lock(streamMu_);
      r_.StartBackgroundInventory(
          o, [stream](const uhf::TagRead& t) { stream->Push(t); },
          [stream](std::error_code ec, const uhf::InventoryStats& s) { stream->End(ec, s); });
      stream_ = stream;
    }
    return std::make_unique<InventoryHandle>(this, stream);
  }

  // Closes the stream and stops the background inventory (GIL released);
  // returns its stats or raises the error that ended it, also when the
  // reader's close() stopped it before.
  uhf::InventoryStats StopStream(const std::shared_ptr<Stream>& stream) {
    std::lock_guard<std::mutex> lock(streamMu_);
    stream->Close();
    if (stream_ == stream) {
      stream_.reset();
      try {
        stream->SetOutcome(r_.StopBackgroundInventory(), nullptr);
      } catch (...) {
        stream->SetOutcome(stream->Stats(), std::current_exception());
      }
    }
    return stream->Outcome();
  }

  void SetTrace(py::object callback) {
    uhf::TraceCallback cb;
    std::shared_ptr<py::object> holder;
    if (!callback.is_none()) {
      holder = std::make_shared<py::object>(std::move(callback));
      cb = [holder](const uhf::TraceEvent& e) {
        const std::string line = uhf::DescribeTraceEvent(e);
        py::gil_scoped_acquire gil;
        try {
          (*holder)(static_cast<int>(e.kind), static_cast<int>(e.reason), Epoch(e.time),
                    FromBytes(e.bytes.data, e.bytes.size), e.passwordMasked, line);
        } catch (py::error_already_set& err) {
          // A trace callback cannot end the exchange it watches.
          err.discard_as_unraisable("uhf_rfid trace callback");
        }
      };
    }
    // The callback being replaced drops its copy of the old holder without
    // the GIL; this copy keeps the object alive until the GIL is back.
    std::shared_ptr<py::object> old = std::move(traceHolder_);
    traceHolder_ = holder;
    {
      py::gil_scoped_release release;
      r_.SetTrace(std::move(cb));
    }
    old.reset();
  }

 private:
  void CloseLocked() {
    std::shared_ptr<Stream> s;
    {
      std::lock_guard<std::mutex> lock(streamMu_);
      s = stream_;
    }
    if (s) {
      try {
        StopStream(s);
      } catch (...) {
        // Closing: the error that ended the inventory has no one to go to.
      }
    }
    r_.Close();
  }

  uhf::Reader r_;
  std::mutex streamMu_;
  std::shared_ptr<Stream> stream_;
  std::shared_ptr<py::object> traceHolder_;
  PendingError pending_;
};

}  // namespace uhfpy
