// The C++ face over one engine per reader: Reader::Impl owns a
// CUHFRFIDProto of its own (transport and frame buffers), the lock that
// serialises the calls on it, the background inventory thread and the trace
// callback.  Nothing here is shared between readers.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/trace.h"
#include "protocol/uhf_rfid_proto.h"
#include "uhf_rfid/reader.hpp"

namespace uhf {

class Reader::Impl final : public ITraceSink {
 public:
  Impl();
  ~Impl() override;

  // One operation: holds the reader's lock, refuses to run while the
  // background inventory owns the frames or when the reader is closed, and
  // turns a non-zero result into an Error that names the operation and the
  // reader.
  class Op {
   public:
    Op(Impl* impl, const char* what);
    CUHFRFIDProto& engine() { return impl_->engine; }
    DeviceHandle h() const { return handle_; }
    // Throws for any result but 0 (with the refused reply, see Error::reply).
    void Check(int32_t result) const;
    // Throws for a negative result only (a positive reader status is the
    // caller's to judge).
    int32_t CheckNegative(int32_t result) const;
    [[noreturn]] void Fail(int32_t result, const std::string& detail = {}) const;
    // Fail for a result of the engine's last exchange: the error also
    // carries the reply that the engine refused, when one came whole.
    [[noreturn]] void FailWithReply(int32_t result, const std::string& detail = {}) const;
    const char* what() const { return what_; }
    // A Close was asked on another thread meanwhile: a long operation ends
    // at its next step instead of holding the reader to its end.
    bool Closing() const { return impl_->closing; }
    Impl* impl() const { return impl_; }

   private:
    Impl* impl_;
    std::unique_lock<std::recursive_mutex> lock_;
    const char* what_;
    DeviceHandle handle_;
  };

  // Held around a call of a callback (trace, firmware progress and
  // events, the tag callback of Inventory()) that runs in the middle of an
  // operation: an operation on the
  // same reader started from the callback is refused with kErrBusy, where
  // it would send its command into the exchange in progress and take the
  // reply that one waits for (the reader's lock lets its own thread in).
  class InCallback {
   public:
    explicit InCallback(const Impl* impl) noexcept;
    ~InCallback();
    InCallback(const InCallback&) = delete;
    InCallback& operator=(const InCallback&) = delete;

   private:
    const Impl* outer_;
  };
  bool InCallbackOnThisThread() const noexcept;

  // ---- ITraceSink ----
  void OnFrame(TraceDirection direction, const uint8_t* frame, size_t length) override;
  void OnDiscard(DiscardReason reason, const uint8_t* bytes, size_t length) override;

  // The inventory loop; the lock is held by the caller (foreground) or
  // taken per step (background).  Stops the reader's inventory on every
  // path out but a reader that no longer answers.  stats is kept up to
  // date, so that it tells how far a failed inventory came and how it ended.
  // The caller clears stopRequested before (a stop asked for after that
  // ends this run, also one asked for before the loop starts).
  void RunInventory(const InventoryOptions& options, const TagCallback& onTag, bool lockPerStep,
                    InventoryStats& stats);

  std::string Context(const char* what) const;

  CUHFRFIDProto engine;
  std::recursive_mutex mu;
  std::string link;  // "tcp:HOST:PORT" / "serial:PATH"; "" while closed

  std::atomic<bool> stopRequested{false};
  // Set by Close before it waits for the reader, and never cleared (a
  // closed Impl is not opened again): an operation that gets the lock
  // after it is refused, an inventory ends, where stopRequested would be
  // cleared by an Inventory() that took the lock first.
  std::atomic<bool> closing{false};
  static_assert(std::atomic<bool>::is_always_lock_free,
                "StopInventory must be safe in a signal handler");
  // The background inventory: while active, every Op is refused.
  std::atomic<bool> backgroundActive{false};
  // Orders the starts, stops and closes of other threads among themselves;
  // held across the join.  Taken before mu, and never on the background
  // thread (its callbacks only raise flags there), so a join under it
  // cannot wait for itself.
  std::mutex backgroundMu;
  std::thread background;  // guarded by backgroundMu
  // Written by the background thread before it ends, read after the join.
  std::exception_ptr backgroundError;
  InventoryStats backgroundStats;
  // Asked on the background thread by its own callbacks (the first also
  // by a callback of Inventory(), on its thread): close the connection
  // once the reader's inventory is stopped, and delete this object when
  // the thread ends (the Reader was destroyed meanwhile).  Only that
  // thread touches them.
  bool closeWhenEnded = false;
  bool deleteWhenEnded = false;
  // True on the thread of this reader's background inventory.
  bool OnBackgroundThread() const noexcept;
  // True on the thread that runs this reader's Inventory() (in its tag
  // callback), where a Close leaves the connection to that Inventory()'s
  // end (closeWhenEnded).
  bool InForegroundInventory() const noexcept;
  // The end of a Reader's hold on its Impl: deleted now, or by its own
  // background thread when called from there (a callback that destroys
  // its reader).
  static void Dispose(std::unique_ptr<Impl> impl) noexcept;

  TraceCallback trace;  // guarded by mu
};

// Refuses a timeout that is not positive or above max, naming it.
int32_t TimeoutMs(std::chrono::milliseconds timeout, int64_t max, const char* what);
constexpr int64_t kMaxTimeout16 = 65535;
constexpr int64_t kMaxTimeout32 = 0x7FFFFFFF;

// The six-byte access report layout of the engine's fetchers: six report
// bytes, L, then L UII bytes.
AccessReport DecodeAccessBuffer(const uint8_t* buffer);
TagRead ToTagRead(const UHF_RFID_TagUii& record, bool gb);

}  // namespace uhf
