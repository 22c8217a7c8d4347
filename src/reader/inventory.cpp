// The inventory loop of uhf::Reader, in the foreground and on a background
// thread of the reader's own, and the trace sink that feeds the reader's
// trace callback.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "api/trace_text.h"
#include "base/clock.h"
#include "commands/command_codes.h"
#include "commands/tag_common.h"
#include "protocol/frame.h"
#include "reader/inventory_run.h"
#include "reader/reader_impl.h"

namespace uhf {

namespace {

// Results of a report fetch after which the reader is still there and the
// inventory goes on.
bool IsDamaged(int32_t r) { return r == UHF_RFID_ERR_CRC || r == UHF_RFID_ERR_RESPONSE; }

// Codes that say the link itself failed, as opposed to an answer of the
// reader that was not the one expected.
bool IsLinkFailure(int32_t r) {
  return r == UHF_RFID_ERR_TIMEOUT || r == UHF_RFID_ERR_RECEIVE || r == UHF_RFID_ERR_SEND ||
         r == UHF_RFID_ERR_TRANSPORT || r == UHF_RFID_ERR_NOT_CONNECTED ||
         r == UHF_RFID_ERR_CONN_RESET || r == UHF_RFID_ERR_HANDLE;
}

}  // namespace

// ---- The steps of one inventory ------------------------------------------------

InventoryRun::InventoryRun(Reader::Impl& impl, const InventoryOptions& o, const TagCallback& onTag,
                           bool lockPerStep, InventoryStats& stats)
    : impl_(impl),
      options_(o),
      onTag_(onTag),
      lockPerStep_(lockPerStep),
      stats_(stats),
      what_(o.gb ? "GB inventory" : "ISO inventory") {
  stats_ = InventoryStats{};
  if (o.duration.count() < 0) {
    throw Error(UHF_RFID_ERR_PARAM, impl_.Context(what_) + ": negative duration");
  }
  if (o.silenceLimit.count() < 0) {
    throw Error(UHF_RFID_ERR_PARAM, impl_.Context(what_) + ": negative silence limit");
  }
  fetchMs_ = TimeoutMs(o.fetchWait, kMaxTimeout16, "inventory fetch wait");
  stopMs_ = TimeoutMs(o.stopTimeout, kMaxTimeout16, "inventory stop timeout");
}

// Runs one engine step, under the lock when the caller does not hold it.
template <typename F>
auto InventoryRun::Step(F&& f) {
  if (!lockPerStep_) return f(impl_.engine);
  std::lock_guard<std::recursive_mutex> lock(impl_.mu);
  return f(impl_.engine);
}

std::chrono::milliseconds InventoryRun::Since(Clock::time_point t) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

Error InventoryRun::Failed(InventoryEnd end, int32_t code, const std::string& context) {
  stats_.end = end;
  stats_.elapsed = Since(start_);
  return Error(code, context);
}

void InventoryRun::Start() {
  handle_ = Step([](CUHFRFIDProto& e) { return e.ActiveHandle(); });
  if (handle_ == UHF_RFID_INVALID_HANDLE) {
    throw Error(UHF_RFID_ERR_HANDLE, impl_.Context(what_) + ": the reader is closed");
  }
  start_ = lastHeard_ = Clock::now();
  const int32_t r = Step([&](CUHFRFIDProto& e) {
    return options_.gb ? e.GbInventoryContinue(handle_, options_.option, options_.param)
                       : e.IsoInventoryContinue(handle_, options_.option, options_.param);
  });
  if (r != UHF_RFID_OK) {
    stats_.end = InventoryEnd::kStartFailed;
    throw Error(r, impl_.Context(what_) + ": starting");
  }
}

bool InventoryRun::LimitReached() const {
  if (impl_.stopRequested || impl_.closing) return true;
  if (options_.duration.count() > 0 && Since(start_) >= options_.duration) return true;
  return options_.maxReads > 0 && stats_.reads >= options_.maxReads;
}

int32_t InventoryRun::FetchWait() const {
  if (options_.duration.count() <= 0) return fetchMs_;
  const int64_t left = (options_.duration - Since(start_)).count();
  return static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(fetchMs_, left)));
}

int32_t InventoryRun::Fetch(UHF_RFID_TagUii& record) {
  const int32_t wait = FetchWait();
  return Step([&](CUHFRFIDProto& e) { return FetchReport(e, record, wait); });
}

// The frame rules of the engine's receive, over the run's own buffer: the
// reports already read come first, then reads of what has arrived until
// one is whole or the wait has passed.  A frame that no byte has added to
// for the whole wait is given up at its start byte (as a gap abandons the
// frame the engine is reading).
int32_t InventoryRun::FetchReport(CUHFRFIDProto& e, UHF_RFID_TagUii& record, int32_t waitMs) {
  constexpr size_t kScanBuffer = 4096;
  scan_.Reserve(kScanBuffer);
  const TagFamily& family = options_.gb ? kGbFamily : kIsoFamily;
  IDevice* const device = e.ActiveDevice();
  if (device == nullptr) return UHF_RFID_ERR_RECEIVE;
  ITraceSink* const sink = impl_.trace ? &impl_ : nullptr;
  const uint32_t start = TickMs();
  bool grew = false;
  for (;;) {
    const ReportScan::Found f = scan_.Next(family.inventoryStart, sink);
    if (f.kind == ReportScan::Found::Kind::kFrame) {
      return DecodeTagUii(family, f.frame + kOffPayload, f.frame[kOffLength], &record);
    }
    if (f.kind == ReportScan::Found::Kind::kDamaged) return UHF_RFID_ERR_CRC;
    scan_.Compact();
    const uint32_t spent = TickMs() - start;
    if (spent >= static_cast<uint32_t>(waitMs)) {
      if (!grew && scan_.GiveUpPartial(sink)) continue;
      return UHF_RFID_ERR_TIMEOUT;
    }
    int32_t error = 0;
    const uint32_t got = device->Read(handle_, scan_.Space(), static_cast<uint32_t>(scan_.Room()),
                                      &error, static_cast<uint32_t>(waitMs) - spent);
    if (got > 0) {
      scan_.Added(got);
      grew = true;
    } else if (error != UHF_RFID_ERR_TIMEOUT) {
      return error != 0 ? error : UHF_RFID_ERR_RECEIVE;
    }
  }
}

bool InventoryRun::Take(int32_t r, const UHF_RFID_TagUii& rec) {
  if (r == UHF_RFID_OK) {
    lastHeard_ = Clock::now();
    ++stats_.reads;
    TagRead read = ToTagRead(rec, options_.gb);
    if (seen_.insert(read.uii).second) ++stats_.tags;
    if (!onTag_(read)) return false;
    return !(options_.maxTags > 0 && stats_.tags >= options_.maxTags);
  }
  if (IsDamaged(r)) {
    lastHeard_ = Clock::now();
    ++stats_.damaged;
    ++(r == UHF_RFID_ERR_CRC ? stats_.crcErrors : stats_.malformed);
    return true;
  }
  if (r > 0 || (r >= UHF_RFID_ERR_PARAM && r <= UHF_RFID_ERR_STATUS_22) ||
      r == UHF_RFID_ERR_STATUS_FF) {
    // A one-byte status frame of the reader: counted, the inventory goes on.
    lastHeard_ = Clock::now();
    ++stats_.statusFrames;
    if (options_.onStatus) options_.onStatus(r);
    return true;
  }
  throw Failed(IsLinkFailure(r) ? InventoryEnd::kLinkFailed : InventoryEnd::kFetchFailed, r,
               impl_.Context(what_) + ": fetching a report");
}

bool InventoryRun::Idle() {
  if (options_.onIdle) options_.onIdle();
  return options_.silenceLimit.count() > 0 && Since(lastHeard_) >= options_.silenceLimit;
}

void InventoryRun::CheckSilence() {
  // The probe's command discards the input not yet read; a frame begun in
  // the buffer cannot be finished after it.
  scan_.Clear();
  // Silence: is the reader still there?  A temperature read has a code of
  // its own, so no report can be taken for its reply.
  uint8_t t1 = 0, t2 = 0;
  JudgeProbe(Step([&](CUHFRFIDProto& e) { return e.GetTemperature(handle_, &t1, &t2); }));
  uint8_t replyLength = 0;
  const int32_t r = Step([&](CUHFRFIDProto&) { return StopExchange(&replyLength); });
  JudgeStop(r, replyLength);
  Restart();
}

// The probe, the stop and the restart written without waiting for a reply.
namespace {
// The temperature read's reply wait, as its exchange has it.
constexpr std::chrono::milliseconds kProbeWait{2000};
// The engine's pause before it reads the reply of a command of code 0x0002
// (the ISO stop), which the stop's own wait follows.
constexpr std::chrono::milliseconds kStopPause{200};
}  // namespace

InventoryRun::Awaited InventoryRun::SendProbe() {
  const int32_t r = Step([&](CUHFRFIDProto& e) {
    (void)e.PrepareCommand(kCodeGetTemperature, 0);
    return e.SendCommand(handle_);
  });
  if (r != UHF_RFID_OK) {
    throw Failed(InventoryEnd::kReaderSilent, r, Quiet() + " and the probe cannot be sent");
  }
  return {kCodeGetTemperature, kProbeWait};
}

InventoryRun::Awaited InventoryRun::ProbeAnswered(int32_t result) {
  JudgeProbe(result);
  const uint16_t stop = options_.gb ? kGbFamily.inventoryStop : kIsoFamily.inventoryStop;
  const int32_t r = Step([&](CUHFRFIDProto& e) {
    (void)e.PrepareCommand(stop, 0);
    return e.SendCommand(handle_);
  });
  if (r != UHF_RFID_OK) JudgeStop(r, 0);
  return {stop, std::chrono::milliseconds(stopMs_) + kStopPause};
}

void InventoryRun::StopAnswered(int32_t result, uint8_t replyLength) {
  JudgeStop(result, replyLength);
  Restart();
}

std::string InventoryRun::Quiet() const {
  return impl_.Context(what_) + ": no report for " + std::to_string(Since(lastHeard_).count()) +
         " ms";
}

void InventoryRun::JudgeProbe(int32_t probe) {
  if (IsLinkFailure(probe)) {
    throw Failed(InventoryEnd::kReaderSilent, probe, Quiet() + " and the reader does not answer");
  }
}

// It answers.  Does it still run the inventory (an empty field), or has
// the inventory ended in the reader (a reboot ends it, and then no report
// will ever come)?  The ISO stop frame is also the state query: a running
// inventory answers it as a stop (the status byte alone), an idle reader
// with its state word.  The GB stop is answered alike either way, so
// there the inventory is stopped and started again, which also brings
// back one that had ended.
void InventoryRun::JudgeStop(int32_t r, uint8_t replyLength) {
  if (IsLinkFailure(r)) {
    throw Failed(InventoryEnd::kReaderSilent, r, Quiet() + " and the reader does not answer");
  }
  if (r != UHF_RFID_OK) {
    throw Failed(InventoryEnd::kFetchFailed, r,
                 Quiet() + ": asking the reader whether its inventory still runs");
  }
  if (!options_.gb && replyLength > 1) {
    throw Failed(InventoryEnd::kInventoryEnded, UHF_RFID_ERR_TIMEOUT,
                 Quiet() + " although the reader answers: the inventory ended in the reader "
                           "(did it reboot?)");
  }
}

void InventoryRun::Restart() {
  ++stats_.restarts;
  const int32_t r = Step([&](CUHFRFIDProto& e) {
    return options_.gb ? e.GbInventoryContinue(handle_, options_.option, options_.param)
                       : e.IsoInventoryContinue(handle_, options_.option, options_.param);
  });
  if (r != UHF_RFID_OK) {
    throw Failed(IsLinkFailure(r) ? InventoryEnd::kReaderSilent : InventoryEnd::kStartFailed, r,
                 Quiet() + ": starting the inventory again");
  }
  lastHeard_ = Clock::now();
}

// The stop exchange, under the lock the caller holds.
int32_t InventoryRun::StopExchange(uint8_t* replyLength) {
  CUHFRFIDProto& e = impl_.engine;
  const int32_t s = options_.gb ? e.GbInventoryStop(handle_, stopMs_) : e.IsoInventoryStop(handle_, stopMs_);
  *replyLength = e.ReplyLength();
  return s;
}

// Every way out stops the reader's inventory, unless the reader has
// stopped answering: a stop into that silence would only add its
// timeouts.  A stop whose reply is lost or damaged is sent again (twice
// at most): a second stop is harmless, an inventory left running is not.
int32_t InventoryRun::StopInReader() {
  int32_t result = UHF_RFID_OK;
  for (int attempt = 0; attempt < 3; ++attempt) {
    result = Step([&](CUHFRFIDProto& e) {
      return options_.gb ? e.GbInventoryStop(handle_, stopMs_) : e.IsoInventoryStop(handle_, stopMs_);
    });
    if (result != UHF_RFID_ERR_CRC && result != UHF_RFID_ERR_TIMEOUT &&
        result != UHF_RFID_ERR_RESPONSE) {
      break;
    }
  }
  return result;
}

void InventoryRun::Finish() {
  stats_.elapsed = Since(start_);
  const int32_t r = StopInReader();
  if (r != UHF_RFID_OK) {
    stats_.end = InventoryEnd::kStopFailed;
    throw Error(r, impl_.Context(what_) + ": stopping");
  }
  stats_.end = InventoryEnd::kCompleted;
}

void InventoryRun::Abort() noexcept {
  if (stats_.end == InventoryEnd::kNotStarted) {  // not one of the failures of the steps
    stats_.end = InventoryEnd::kCallbackThrew;
    stats_.elapsed = Since(start_);
  }
  if (stats_.end != InventoryEnd::kReaderSilent && stats_.end != InventoryEnd::kLinkFailed) {
    try {
      (void)StopInReader();
    } catch (...) {
      // A trace callback that throws; the inventory has failed already.
    }
  }
}

// ---- The blocking loop ------------------------------------------------------------

void Reader::Impl::RunInventory(const InventoryOptions& o, const TagCallback& onTag,
                                bool lockPerStep, InventoryStats& stats) {
  InventoryRun run(*this, o, onTag, lockPerStep, stats);
  run.Start();
  try {
    while (!run.LimitReached()) {
      UHF_RFID_TagUii rec{};
      const int32_t r = run.Fetch(rec);
      if (r == UHF_RFID_ERR_TIMEOUT) {
        if (run.Idle()) run.CheckSilence();
        continue;
      }
      if (!run.Take(r, rec)) break;
    }
  } catch (...) {
    run.Abort();
    throw;
  }
  run.Finish();
}

InventoryStats Reader::Inventory(const InventoryOptions& options, const TagCallback& onTag) {
  InventoryStats stats;
  RunInventoryOp(options, onTag, stats);
  return stats;
}

InventoryStats Reader::Inventory(const InventoryOptions& options, const TagCallback& onTag,
                                 std::error_code& ec) noexcept {
  InventoryStats stats;
  ec = Try([&](Reader& r) { r.RunInventoryOp(options, onTag, stats); });
  return stats;
}

namespace {
// The reader whose Inventory() runs on this thread, if any.
thread_local const Reader::Impl* tForegroundOf = nullptr;
}  // namespace

bool Reader::Impl::InForegroundInventory() const noexcept { return tForegroundOf == this; }

void Reader::RunInventoryOp(const InventoryOptions& options, const TagCallback& onTag,
                            InventoryStats& stats) {
  Impl* const impl = impl_.get();
  Impl::Op op(impl, options.gb ? "GB inventory" : "ISO inventory");
  if (!onTag) op.Fail(UHF_RFID_ERR_PARAM, "no tag callback");
  impl->stopRequested = false;
  // A Close from a tag callback ends the inventory (closing) and leaves
  // the connection to be closed here, once the reader's inventory is
  // stopped: closed from the callback, no stop could be sent.
  struct Foreground {
    Impl* impl;
    const Impl* outer;
    explicit Foreground(Impl* i) : impl(i), outer(tForegroundOf) { tForegroundOf = i; }
    ~Foreground() {
      tForegroundOf = outer;
      if (impl->closeWhenEnded) {
        impl->closeWhenEnded = false;
        impl->engine.CloseConnection();
        impl->link.clear();
      }
    }
  } foreground(impl);
  // A command from the tag callback would take the reports of this
  // inventory: refused (kErrBusy), as from a trace callback.
  impl->RunInventory(
      options,
      [&](const TagRead& t) {
        Impl::InCallback in(impl);
        return onTag(t);
      },
      false, stats);
}

void Reader::StopInventory() noexcept {
  if (impl_) impl_->stopRequested = true;
}

namespace {
// The reader whose background inventory runs on this thread, if any.
thread_local const Reader::Impl* tBackgroundOf = nullptr;
}  // namespace

bool Reader::Impl::OnBackgroundThread() const noexcept { return tBackgroundOf == this; }

void Reader::Impl::Dispose(std::unique_ptr<Impl> impl) noexcept {
  if (impl && impl->OnBackgroundThread()) {
    impl->deleteWhenEnded = true;
    (void)impl.release();  // the background thread deletes it as it ends
  }
}

void Reader::StartBackgroundInventory(
    const InventoryOptions& options, std::function<void(const TagRead&)> onTag,
    std::function<void(std::error_code, const InventoryStats&)> onEnd) {
  Impl* impl = impl_.get();
  // Its own thread cannot be joined from there, nor started anew.
  if (impl != nullptr && impl->OnBackgroundThread()) {
    throw Error(kErrBusy, impl->Context("StartBackgroundInventory") +
                              " (called from a callback of the background inventory)");
  }
  std::unique_lock<std::mutex> background;
  if (impl != nullptr) background = std::unique_lock<std::mutex>(impl->backgroundMu);
  Impl::Op op(impl, "StartBackgroundInventory");
  if (!onTag) op.Fail(UHF_RFID_ERR_PARAM, "no tag callback");
  // A thread that ended on its own is joined before the next one starts.
  if (impl->background.joinable()) impl->background.join();
  impl->backgroundError = nullptr;
  impl->backgroundStats = InventoryStats{};
  impl->stopRequested = false;
  impl->backgroundActive = true;
  try {
    impl->background = std::thread([impl, options, onTag = std::move(onTag),
                                    onEnd = std::move(onEnd)]() {
      tBackgroundOf = impl;
      std::error_code ec;
      InventoryStats stats;
      try {
        impl->RunInventory(
            options,
            [&](const TagRead& t) {
              onTag(t);
              return true;
            },
            true, stats);
      } catch (const Error& e) {
        ec = e.error_code();
        impl->backgroundError = std::current_exception();
      } catch (...) {
        ec = MakeErrorCode(UHF_RFID_ERR_RESPONSE);
        impl->backgroundError = std::current_exception();
      }
      if (impl->closeWhenEnded) {
        std::lock_guard<std::recursive_mutex> lock(impl->mu);
        impl->engine.CloseConnection();
        impl->link.clear();
      }
      impl->backgroundStats = stats;
      impl->backgroundActive = false;
      if (onEnd) {
        try {
          onEnd(ec, stats);
        } catch (...) {
          // Nowhere to report it: the inventory has ended already.
        }
      }
      tBackgroundOf = nullptr;
      if (impl->deleteWhenEnded) {
        // The Reader was destroyed from a callback: nobody joins this thread.
        impl->background.detach();
        delete impl;
      }
    });
  } catch (...) {
    impl->backgroundActive = false;
    throw;
  }
}

InventoryStats Reader::StopBackgroundInventory() {
  if (!impl_) return {};
  Impl* impl = impl_.get();
  // From the background thread itself (a callback): only the request.
  if (impl->OnBackgroundThread()) {
    impl->stopRequested = true;
    return {};
  }
  std::lock_guard<std::mutex> background(impl->backgroundMu);
  if (!impl->background.joinable()) return {};
  impl->stopRequested = true;
  impl->background.join();
  InventoryStats stats = impl->backgroundStats;
  if (impl->backgroundError) {
    std::exception_ptr e = impl->backgroundError;
    impl->backgroundError = nullptr;
    std::rethrow_exception(e);
  }
  return stats;
}

bool Reader::BackgroundInventoryRunning() const noexcept {
  return impl_ && impl_->backgroundActive;
}

// ---- Trace ---------------------------------------------------------------------

namespace {

TraceEvent::Discard ToDiscard(DiscardReason reason) {
  switch (reason) {
    case DiscardReason::kNoise: return TraceEvent::Discard::kNoise;
    case DiscardReason::kBadCrc: return TraceEvent::Discard::kBadCrc;
    case DiscardReason::kWrongCode: return TraceEvent::Discard::kWrongCode;
    case DiscardReason::kPurge: return TraceEvent::Discard::kPurge;
  }
  return TraceEvent::Discard::kNone;
}

}  // namespace

void Reader::Impl::OnFrame(TraceDirection direction, const uint8_t* frame, size_t length) {
  if (!trace) return;
  TraceEvent e;
  e.kind = direction == TraceDirection::kSent ? TraceEvent::Kind::kSent : TraceEvent::Kind::kReceived;
  e.time = std::chrono::system_clock::now();
  // A command that carries a password leaves the library with the password
  // bytes replaced by '*' (the CRC stays that of the frame as sent).
  uint8_t masked[kFrameBufferSize];
  const int pwd = length >= kHeaderLen && direction == TraceDirection::kSent
                      ? PasswordOffset(GetU16(frame + kOffCodeHi), frame[kOffLength])
                      : -1;
  if (pwd >= 0 && length <= sizeof masked &&
      length >= kOffPayload + static_cast<size_t>(pwd) + kPasswordLength) {
    std::memcpy(masked, frame, length);
    std::memset(masked + kOffPayload + pwd, '*', kPasswordLength);
    e.bytes = ByteView{masked, length};
    e.passwordMasked = true;
  } else {
    e.bytes = ByteView{frame, length};
  }
  InCallback in(this);
  trace(e);
}

void Reader::Impl::OnDiscard(DiscardReason reason, const uint8_t* bytes, size_t length) {
  if (!trace) return;
  TraceEvent e;
  e.kind = TraceEvent::Kind::kDiscarded;
  e.reason = ToDiscard(reason);
  e.time = std::chrono::system_clock::now();
  e.bytes = ByteView{bytes, length};
  InCallback in(this);
  trace(e);
}

std::string DescribeTraceEvent(const TraceEvent& event) {
  switch (event.kind) {
    case TraceEvent::Kind::kSent:
    case TraceEvent::Kind::kReceived: {
      std::string line = DescribeFrameText(event.kind == TraceEvent::Kind::kSent,
                                           event.bytes.data, event.bytes.size);
      // The CRC of a masked frame was computed over the real password.
      if (event.passwordMasked) {
        const size_t at = line.rfind(" crc=");
        if (at != std::string::npos) line.replace(at, std::string::npos, " crc=ok");
      }
      return line;
    }
    case TraceEvent::Kind::kDiscarded:
      break;
  }
  const char* reason = "?";
  switch (event.reason) {
    case TraceEvent::Discard::kNoise: reason = "noise"; break;
    case TraceEvent::Discard::kBadCrc: reason = "bad CRC"; break;
    case TraceEvent::Discard::kWrongCode: reason = "wrong code"; break;
    case TraceEvent::Discard::kPurge: reason = "purge"; break;
    case TraceEvent::Discard::kNone: break;
  }
  return DescribeDiscardText(reason, event.bytes.data, event.bytes.size);
}

std::string DescribeFrame(bool sent, ByteView frame) {
  return DescribeFrameText(sent, frame.data, frame.size);
}

}  // namespace uhf
