// The firmware update of uhf::Reader: the start sub-command, the reader's
// "C", the image as XMODEM-style blocks (xmodem.h: XMODEM-CRC or checksum,
// 128 or 1024 data bytes, numbered from 1 modulo 256), EOT, and the
// reader's reports.  The image is read from its source one block at a time.
// Each step that fails throws FirmwareError naming it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "reader/reader_impl.h"
#include "reader/xmodem.h"

namespace uhf {

namespace {

constexpr uint8_t kReportReceived = 16;  // length of the "transfer received" report
constexpr unsigned kMaxRejectedReports = 5;
constexpr int32_t kStartStepTimeoutMs = 2000;
constexpr unsigned kMaxRetries = 100;
// The start sub-command is the action byte and its data in one frame.
constexpr size_t kMaxStartData = 254;

std::string HexByte(uint8_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

std::string Tries(unsigned n) { return std::to_string(n) + (n == 1 ? " try" : " tries"); }

// One update or transfer: the counts so far, the reader's steps, and the
// failure of a step as a FirmwareError that carries them.
class Transfer {
 public:
  Transfer(Reader::Impl::Op& op, std::string where, FirmwareSource& image,
           const FirmwareOptions& options, const ProgressCallback& progress)
      : op_(op),
        where_(std::move(where)),
        image_(image),
        o_(options),
        progress_(progress),
        check_(options.checksum ? xmodem::Check::kSum : xmodem::Check::kCrc16) {}

  // Refuses bad options and an image of no or too many bytes before
  // anything is sent.
  void CheckOptions(bool update) {
    if (o_.blockSize != 128 && o_.blockSize != 1024) {
      op_.Fail(UHF_RFID_ERR_PARAM, "block size 128 or 1024");
    }
    if (o_.retries > kMaxRetries) op_.Fail(UHF_RFID_ERR_PARAM, "more than 100 retries");
    startMs_ = TimeoutMs(o_.startTimeout, kMaxTimeout16, "firmware start timeout");
    blockMs_ = TimeoutMs(o_.blockTimeout, kMaxTimeout16, "firmware block timeout");
    if (update) {
      reportMs_ = TimeoutMs(o_.reportTimeout, kMaxTimeout16, "firmware report timeout");
      if (o_.startAction == UHF_RFID_UPDATE_WAIT_START ||
          o_.startAction == UHF_RFID_UPDATE_SEND_BLOCK) {
        op_.Fail(UHF_RFID_ERR_PARAM, "start action " + HexByte(o_.startAction) +
                                         " is a raw update step, not a sub-command");
      }
      if (o_.startData && o_.startData->size() > kMaxStartData) {
        op_.Fail(UHF_RFID_ERR_PARAM, "start data above 254 bytes");
      }
    }
    size_ = image_.Size();
    if (size_ == 0) Fail(UHF_RFID_ERR_PARAM, FirmwareStep::kImage, "the image is empty");
    if (size_ > kMaxFirmwareSize) {
      Fail(UHF_RFID_ERR_PARAM, FirmwareStep::kImage,
           "the image is " + std::to_string(size_) +
               " bytes; a firmware image is at most 16 MiB (" + std::to_string(kMaxFirmwareSize) +
               " bytes)");
    }
    total_ = xmodem::BlockCount(size_, o_.blockSize);
  }

  // Puts the reader into update mode.
  void Start() {
    const std::vector<uint8_t> data =
        o_.startData.value_or(o_.checksum ? std::vector<uint8_t>{0x01} : std::vector<uint8_t>{});
    const std::string action = "(sub-command " + HexByte(o_.startAction) + ")";
    const int32_t r =
        op_.engine().Update(op_.h(), o_.startAction, static_cast<uint16_t>(data.size()),
                            data.empty() ? nullptr : data.data(), kStartStepTimeoutMs);
    if (r > 0) {
      Fail(r, FirmwareStep::kStart,
           "the reader refused to start the update " + action + ": status " +
               HexByte(static_cast<uint8_t>(r)));
    }
    if (r != UHF_RFID_OK) Fail(r, FirmwareStep::kStart, "starting the update " + action);
    FirmwareEvent e;
    e.kind = FirmwareEvent::Kind::kStarted;
    Tell(e);
  }

  // The reader's "C", every block, the end of transfer.
  void Blocks() {
    const int32_t r = op_.engine().Update(op_.h(), UHF_RFID_UPDATE_WAIT_START, 0, nullptr,
                                          static_cast<uint16_t>(startMs_));
    if (r != UHF_RFID_OK) {
      Fail(r, FirmwareStep::kWaitStart, "waiting for the reader to ask for the transfer (\"C\")");
    }
    // From here the reader is in its transfer: whatever ends it before the
    // end of transfer was acknowledged (a block not taken, the image, a
    // callback that throws) tells the reader so, as an XMODEM sender
    // does, so that it leaves the transfer for the next call.
    try {
      SendImage();
    } catch (...) {
      Cancel();
      throw;
    }
  }

  // The reader's reports, each acknowledged by the engine: a 16-byte one
  // that the transfer arrived, then the 17-byte one with the outcome.  A
  // report of another length is rejected and awaited again.  A reader that
  // keeps sending either kind without the final one ends the update after
  // a few: each report restarts its timeout, and it would never end.
  void Reports() {
    unsigned rejected = 0, received = 0;
    for (;;) {
      uint8_t length = 0, outcome = 0;
      const int32_t r =
          op_.engine().RecvUpdate(op_.h(), &length, &outcome, static_cast<uint16_t>(reportMs_));
      if (r == UHF_RFID_ERR_RESPONSE && rejected < kMaxRejectedReports) {
        ++rejected;
        FirmwareEvent e;
        e.kind = FirmwareEvent::Kind::kReportRejected;
        e.length = length;
        Tell(e);
        continue;
      }
      if (r != UHF_RFID_OK) {
        Fail(r, FirmwareStep::kReport,
             result_.reports == 0 ? "waiting for the reader's report"
                                  : "waiting for the reader's final report");
      }
      ++result_.reports;
      FirmwareEvent e;
      e.kind = FirmwareEvent::Kind::kReport;
      e.length = length;
      e.result = outcome;
      Tell(e);
      if (length == kReportReceived) {
        if (++received > kMaxRejectedReports) {
          Fail(UHF_RFID_ERR_RESPONSE, FirmwareStep::kReport,
               "the reader repeats that the transfer arrived without a final report");
        }
        continue;
      }
      result_.outcome = outcome;
      if (outcome != 0) {
        Fail(outcome, FirmwareStep::kOutcome,
             "the reader could not write the new firmware: result " + HexByte(outcome));
      }
      return;
    }
  }

  const FirmwareResult& result() const { return result_; }

 private:
  [[noreturn]] void Fail(int32_t code, FirmwareStep step, std::string detail, size_t block = 0) {
    throw FirmwareError(code, step, where_, std::move(detail), block, total_, result_);
  }

  void Tell(FirmwareEvent e) {
    if (!o_.onEvent) return;
    e.blocks = total_;
    Reader::Impl::InCallback in(op_.impl());
    o_.onEvent(e);
  }

  void Progress(const FirmwareProgress& p) {
    if (!progress_) return;
    Reader::Impl::InCallback in(op_.impl());
    progress_(p);
  }

  // The blocks, told to the progress callback from 0, then the EOT.
  void SendImage() {
    FirmwareProgress p{0, total_, 0, size_};
    Progress(p);

    std::vector<uint8_t> data(o_.blockSize);
    std::vector<uint8_t> block;
    for (size_t i = 0; i < total_; ++i) {
      const size_t offset = i * o_.blockSize;
      const size_t want = std::min(o_.blockSize, size_ - offset);
      if (op_.Closing()) {
        Fail(UHF_RFID_ERR_HANDLE, FirmwareStep::kBlock,
             "the reader was closed (stopped before block " + std::to_string(i + 1) +
                 "; no end of transfer sent)",
             i + 1);
      }
      ReadImage(i + 1, offset, want, data.data());
      xmodem::BuildBlock(xmodem::BlockNumber(i), data.data(), want, o_.blockSize, check_, &block);
      unsigned tries = 0;
      int32_t r = Send(block.data(), block.size(), i + 1, &tries);
      if (closed_) {
        Fail(r, FirmwareStep::kBlock,
             "the reader was closed (stopped while block " + std::to_string(i + 1) +
                 " was tried again; no end of transfer sent)",
             i + 1);
      }
      if (cancelled_) {
        Fail(r, FirmwareStep::kBlock,
             "the reader cancelled the transfer at block " + std::to_string(i + 1) + " of " +
                 std::to_string(total_) + " (CAN)",
             i + 1);
      }
      if (r != UHF_RFID_OK) {
        Fail(r, FirmwareStep::kBlock,
             "sending block " + std::to_string(i + 1) + " of " + std::to_string(total_) +
                 " (after " + Tries(tries) + ")",
             i + 1);
      }
      result_.blocks = i + 1;
      result_.bytes = offset + want;
      p.blocksDone = result_.blocks;
      p.bytesDone = result_.bytes;
      Progress(p);
    }
    const uint8_t eot = xmodem::kEot;
    unsigned tries = 0;
    const int32_t r = Send(&eot, 1, total_ + 1, &tries);
    if (closed_) {
      Fail(r, FirmwareStep::kEndOfTransfer,
           "the reader was closed (stopped while the end of transfer was tried again)");
    }
    if (cancelled_) {
      Fail(r, FirmwareStep::kEndOfTransfer, "the reader cancelled the transfer at its end (CAN)");
    }
    if (r != UHF_RFID_OK) Fail(r, FirmwareStep::kEndOfTransfer, "ending the transfer (EOT)");
  }

  // CAN CAN, unless the reader cancelled itself; what the write gives
  // cannot change the failure that called it.
  void Cancel() {
    if (cancelled_) return;
    static const uint8_t kCancel[] = {xmodem::kCan, xmodem::kCan};
    (void)op_.engine().WriteRaw(op_.h(), kCancel, sizeof kCancel);
  }

  // After an answer of -241: true when it was the reader's CAN and another
  // CAN follows within the block timeout (one alone may be line noise).
  bool ReaderCancelled() {
    if (op_.engine().LastRawByte() != xmodem::kCan) return false;
    uint8_t next = 0;
    const int32_t r = op_.engine().ReadRawByte(op_.h(), &next, static_cast<uint32_t>(blockMs_));
    return r == UHF_RFID_OK && next == xmodem::kCan;
  }

  // Fills out with the want bytes of block n (from 1) at offset.  A source
  // that fails or comes back short ends the transfer here: block n and
  // the end of transfer are not sent.
  void ReadImage(size_t n, size_t offset, size_t want, uint8_t* out) {
    const std::string stopped =
        " (stopped before block " + std::to_string(n) + "; no end of transfer sent)";
    size_t got = 0;
    try {
      got = image_.Read(offset, out, want);
    } catch (const FirmwareError& e) {
      Fail(e.code(), FirmwareStep::kImageRead, e.detail() + stopped, n);
    } catch (const Error& e) {
      Fail(e.code(), FirmwareStep::kImageRead, e.what() + stopped, n);
    }
    if (got != want) {
      Fail(UHF_RFID_ERR_PARAM, FirmwareStep::kImageRead,
           "the image source ended before its size" + stopped, n);
    }
  }

  // One block (or the EOT: block total + 1), with the tries again after a
  // timeout or a stray answer (a receiver takes a repeated block number as
  // a resend); the engine resends on NAK itself.  A transport failure ends
  // it at once, and so does the reader's CAN CAN (cancelled_ set); a Close
  // on another thread ends it before the next try (closed_ set).
  int32_t Send(const uint8_t* bytes, size_t length, size_t block, unsigned* tries) {
    auto once = [&] {
      ++*tries;
      return op_.engine().Update(op_.h(), UHF_RFID_UPDATE_SEND_BLOCK, static_cast<uint16_t>(length),
                                 bytes, static_cast<uint16_t>(blockMs_));
    };
    int32_t r = once();
    for (;;) {
      if (r == UHF_RFID_ERR_RESPONSE && ReaderCancelled()) {
        cancelled_ = true;
        return r;
      }
      if (*tries > o_.retries || (r != UHF_RFID_ERR_TIMEOUT && r != UHF_RFID_ERR_RESPONSE)) break;
      if (op_.Closing()) {
        closed_ = true;
        return UHF_RFID_ERR_HANDLE;
      }
      ++result_.retries;
      FirmwareEvent e;
      e.kind = FirmwareEvent::Kind::kBlockRetried;
      e.block = block;
      e.code = r;
      Tell(e);
      r = once();
    }
    return r;
  }

  Reader::Impl::Op& op_;
  const std::string where_;
  FirmwareSource& image_;
  const FirmwareOptions& o_;
  const ProgressCallback& progress_;
  const xmodem::Check check_;
  int32_t startMs_ = 0, blockMs_ = 0, reportMs_ = 0;
  size_t size_ = 0, total_ = 0;
  bool cancelled_ = false;  // the reader sent CAN CAN
  bool closed_ = false;     // a Close came between two tries
  FirmwareResult result_;
};

}  // namespace

FirmwareResult Reader::SendFirmwareBlocks(FirmwareSource& image, const FirmwareOptions& options,
                                          const ProgressCallback& progress) {
  static const char* const kWhat = "firmware transfer";
  Impl::Op op(impl_.get(), kWhat);
  Transfer t(op, impl_->Context(kWhat), image, options, progress);
  t.CheckOptions(false);
  t.Blocks();
  return t.result();
}

FirmwareResult Reader::UpdateFirmware(FirmwareSource& image, const FirmwareOptions& options,
                                      const ProgressCallback& progress) {
  static const char* const kWhat = "firmware update";
  Impl::Op op(impl_.get(), kWhat);
  Transfer t(op, impl_->Context(kWhat), image, options, progress);
  t.CheckOptions(true);
  t.Start();
  t.Blocks();
  t.Reports();
  return t.result();
}

}  // namespace uhf
