// The inventory loop of uhf::Reader, in the foreground and on a background
// thread of the reader's own, and the trace sink that feeds the reader's
// trace callback.
#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "api/trace_text.h"
#include "protocol/frame.h"
#include "reader/reader_impl.h"

namespace uhf {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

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

void Reader::Impl::RunInventory(const InventoryOptions& o, const TagCallback& onTag,
                                bool lockPerStep, InventoryStats& stats) {
  const char* what = o.gb ? "GB inventory" : "ISO inventory";
  stats = InventoryStats{};
  if (o.duration.count() < 0) throw Error(UHF_RFID_ERR_PARAM, Context(what) + ": negative duration");
  if (o.silenceLimit.count() < 0) {
    throw Error(UHF_RFID_ERR_PARAM, Context(what) + ": negative silence limit");
  }
  const int32_t fetchMs = TimeoutMs(o.fetchWait, kMaxTimeout16, "inventory fetch wait");
  const int32_t stopMs = TimeoutMs(o.stopTimeout, kMaxTimeout16, "inventory stop timeout");

  // Runs one engine step, under the lock when the caller does not hold it.
  auto step = [&](auto&& f) {
    if (!lockPerStep) return f();
    std::lock_guard<std::recursive_mutex> lock(mu);
    return f();
  };
  const DeviceHandle h = step([&] { return engine.ActiveHandle(); });
  if (h == UHF_RFID_INVALID_HANDLE) {
    throw Error(UHF_RFID_ERR_HANDLE, Context(what) + ": the reader is closed");
  }

  const Clock::time_point start = Clock::now();
  int32_t r = step([&] {
    return o.gb ? engine.GbInventoryContinue(h, o.option, o.param)
                : engine.IsoInventoryContinue(h, o.option, o.param);
  });
  if (r != UHF_RFID_OK) {
    stats.end = InventoryEnd::kStartFailed;
    throw Error(r, Context(what) + ": starting");
  }

  // Every way out stops the reader's inventory, unless the reader has
  // stopped answering: a stop into that silence would only add its
  // timeouts.  A stop whose reply is lost or damaged is sent again (twice
  // at most): a second stop is harmless, an inventory left running is not.
  auto stop = [&]() {
    int32_t result = UHF_RFID_OK;
    for (int attempt = 0; attempt < 3; ++attempt) {
      result = step([&] {
        return o.gb ? engine.GbInventoryStop(h, stopMs) : engine.IsoInventoryStop(h, stopMs);
      });
      if (result != UHF_RFID_ERR_CRC && result != UHF_RFID_ERR_TIMEOUT &&
          result != UHF_RFID_ERR_RESPONSE) {
        break;
      }
    }
    return result;
  };
  // How the loop failed, set just before it throws.
  auto failed = [&](InventoryEnd end, int32_t code, const std::string& context) {
    stats.end = end;
    stats.elapsed = Since(start);
    return Error(code, context);
  };
  try {
    Clock::time_point lastHeard = start;
    std::set<std::vector<uint8_t>> seen;
    for (;;) {
      if (stopRequested) break;
      const auto elapsed = Since(start);
      if (o.duration.count() > 0 && elapsed >= o.duration) break;
      if (o.maxReads > 0 && stats.reads >= o.maxReads) break;
      int32_t wait = fetchMs;
      if (o.duration.count() > 0) {
        wait = static_cast<int32_t>(
            std::max<int64_t>(1, std::min<int64_t>(wait, (o.duration - elapsed).count())));
      }
      UHF_RFID_TagUii rec{};
      r = step([&] {
        return o.gb ? engine.GbGetTagUii(h, &rec, wait) : engine.IsoGetTagUii(h, &rec, wait);
      });
      if (r == UHF_RFID_OK) {
        lastHeard = Clock::now();
        ++stats.reads;
        TagRead read = ToTagRead(rec, o.gb);
        if (seen.insert(read.uii).second) ++stats.tags;
        if (!onTag(read)) break;
        if (o.maxTags > 0 && stats.tags >= o.maxTags) break;
        continue;
      }
      if (IsDamaged(r)) {
        lastHeard = Clock::now();
        ++stats.damaged;
        ++(r == UHF_RFID_ERR_CRC ? stats.crcErrors : stats.malformed);
        continue;
      }
      if (r == UHF_RFID_ERR_TIMEOUT) {
        if (o.onIdle) o.onIdle();
        if (o.silenceLimit.count() == 0 || Since(lastHeard) < o.silenceLimit) continue;
        // Silence: is the reader still there?  A temperature read has a
        // code of its own, so no report can be taken for its reply.
        uint8_t t1 = 0, t2 = 0;
        const int32_t probe = step([&] { return engine.GetTemperature(h, &t1, &t2); });
        const std::string quiet =
            Context(what) + ": no report for " + std::to_string(Since(lastHeard).count()) + " ms";
        if (IsLinkFailure(probe)) {
          throw failed(InventoryEnd::kReaderSilent, probe, quiet + " and the reader does not answer");
        }
        // It answers.  Does it still run the inventory (an empty field), or
        // has the inventory ended in the reader (a reboot ends it, and then
        // no report will ever come)?  The ISO stop frame is also the state
        // query: a running inventory answers it as a stop (the status byte
        // alone), an idle reader with its state word.  The GB stop is
        // answered alike either way, so there the inventory is stopped and
        // started again, which also brings back one that had ended.
        uint8_t replyLength = 0;
        r = step([&] {
          const int32_t s = o.gb ? engine.GbInventoryStop(h, stopMs) : engine.IsoInventoryStop(h, stopMs);
          replyLength = engine.ReplyLength();
          return s;
        });
        if (IsLinkFailure(r)) {
          throw failed(InventoryEnd::kReaderSilent, r, quiet + " and the reader does not answer");
        }
        if (r != UHF_RFID_OK) {
          throw failed(InventoryEnd::kFetchFailed, r,
                       quiet + ": asking the reader whether its inventory still runs");
        }
        if (!o.gb && replyLength > 1) {
          throw failed(InventoryEnd::kInventoryEnded, UHF_RFID_ERR_TIMEOUT,
                       quiet + " although the reader answers: the inventory ended in the reader "
                               "(did it reboot?)");
        }
        ++stats.restarts;
        r = step([&] {
          return o.gb ? engine.GbInventoryContinue(h, o.option, o.param)
                      : engine.IsoInventoryContinue(h, o.option, o.param);
        });
        if (r != UHF_RFID_OK) {
          throw failed(IsLinkFailure(r) ? InventoryEnd::kReaderSilent : InventoryEnd::kStartFailed,
                       r, quiet + ": starting the inventory again");
        }
        lastHeard = Clock::now();
        continue;
      }
      if (r > 0 || (r >= UHF_RFID_ERR_PARAM && r <= UHF_RFID_ERR_STATUS_22) ||
          r == UHF_RFID_ERR_STATUS_FF) {
        // A one-byte status frame of the reader: counted, the inventory
        // goes on.
        lastHeard = Clock::now();
        ++stats.statusFrames;
        if (o.onStatus) o.onStatus(r);
        continue;
      }
      throw failed(IsLinkFailure(r) ? InventoryEnd::kLinkFailed : InventoryEnd::kFetchFailed, r,
                   Context(what) + ": fetching a report");
    }
  } catch (...) {
    if (stats.end == InventoryEnd::kNotStarted) {  // not one of the failures above
      stats.end = InventoryEnd::kCallbackThrew;
      stats.elapsed = Since(start);
    }
    if (stats.end != InventoryEnd::kReaderSilent && stats.end != InventoryEnd::kLinkFailed) {
      (void)stop();
    }
    throw;
  }
  stats.elapsed = Since(start);
  r = stop();
  if (r != UHF_RFID_OK) {
    stats.end = InventoryEnd::kStopFailed;
    throw Error(r, Context(what) + ": stopping");
  }
  stats.end = InventoryEnd::kCompleted;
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

void Reader::RunInventoryOp(const InventoryOptions& options, const TagCallback& onTag,
                            InventoryStats& stats) {
  Impl::Op op(impl_.get(), options.gb ? "GB inventory" : "ISO inventory");
  if (!onTag) op.Fail(UHF_RFID_ERR_PARAM, "no tag callback");
  impl_->stopRequested = false;
  impl_->RunInventory(options, onTag, false, stats);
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
  trace(e);
}

void Reader::Impl::OnDiscard(DiscardReason reason, const uint8_t* bytes, size_t length) {
  if (!trace) return;
  TraceEvent e;
  e.kind = TraceEvent::Kind::kDiscarded;
  e.reason = ToDiscard(reason);
  e.time = std::chrono::system_clock::now();
  e.bytes = ByteView{bytes, length};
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
