// The protocol engine's core: framing, the exchange of one command and its
// response, and status mapping.
#include "protocol/uhf_rfid_proto.h"

#include <cstdlib>
#include <cstring>

#include "base/clock.h"
#include "protocol/frame_scan.h"

namespace uhf {

namespace {
// The reader needs a moment after code 0x0002 (state word / inventory stop)
// before its reply is read.
constexpr uint16_t kPausedCode = 0x0002;
constexpr uint32_t kPauseMs = 200;
}  // namespace

CUHFRFIDProto::~CUHFRFIDProto() {
  if (!closeAllOnDestroy_) return;
  activeDevice = nullptr;
  tcpClient.Close();
  comPort.Close();
}

// ---- Connection ------------------------------------------------------

int32_t CUHFRFIDProto::OpenTcp(const char* address, uint16_t port, uint32_t timeoutMs) {
  openCause_ = LinkCause::kNone;
  if (port == 0) return UHF_RFID_ERR_HANDLE;
  int32_t r = tcpClient.Connect(address, port, timeoutMs);
  if (r != 0) {
    openCause_ = tcpClient.ConnectCause();
    return r;
  }
  // A serial port still open is closed: nothing could reach it again (its
  // handle fails every check once the TCP client is active, and opening it
  // anew fails while it is held).
  comPort.Close();
  activeDevice = &tcpClient;
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::OpenSerial(const char* portName) {
  if (std::strncmp(portName, "COM", 3) != 0) return UHF_RFID_ERR_HANDLE;
  // The number after "COM": leading decimal digits only, none gives 0.
  unsigned number = 0;
  for (const char* p = portName + 3; *p >= '0' && *p <= '9'; ++p) {
    number = number * 10u + static_cast<unsigned>(*p - '0');
    if (number > 1000000u) break;  // far beyond any port; stays non-zero
  }
  if (number == 0) return UHF_RFID_ERR_HANDLE;
  if (std::strlen(portName) > kComMaxNameLength) return UHF_RFID_ERR_HANDLE;
  openCause_ = LinkCause::kNone;
  int32_t r = comPort.Open(portName, kComSettings);
  if (r != 0) return r;
  activeDevice = &comPort;
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::OpenSerialPath(const char* devicePath) {
  if (devicePath == nullptr || devicePath[0] == '\0') return UHF_RFID_ERR_HANDLE;
  openCause_ = LinkCause::kNone;
  int32_t r = comPort.OpenPath(devicePath, kComSettings);
  if (r != 0) return r;
  activeDevice = &comPort;
  return UHF_RFID_OK;
}

const char* CUHFRFIDProto::LastCauseText() const {
  if (openCause_ != LinkCause::kNone) return LinkCauseText(openCause_);
  return activeDevice != nullptr ? LinkCauseText(activeDevice->LastCause()) : "";
}

void CUHFRFIDProto::CloseConnection() {
  if (activeDevice == nullptr) return;
  (void)activeDevice->Cancel();
  activeDevice->Close();
  activeDevice = nullptr;
}

// ---- Frame exchange -------------------------------------------------

uint8_t* CUHFRFIDProto::PrepareCommand(uint16_t code, uint8_t payloadLength) {
  txFrame[kOffStart] = kStartByte;
  txFrame[kOffDir] = kDirCommand;
  PutU16(txFrame + kOffCodeHi, code);
  txFrame[kOffLength] = payloadLength;
  return txFrame + kOffPayload;
}

int32_t CUHFRFIDProto::SendCommand(DeviceHandle handle) {
  const size_t n = txFrame[kOffLength];
  if (activeDevice == nullptr) return UHF_RFID_ERR_SEND;
  PutU16(txFrame + kOffPayload + n, CalcCrc16(txFrame, CommandCrcSpan(n)));
  return WriteTxFrame(handle, static_cast<uint32_t>(FrameLength(n)));
}

int32_t CUHFRFIDProto::WriteTxFrame(DeviceHandle handle, uint32_t total) {
  int32_t dwError = 0;
  if (activeDevice->Write(handle, txFrame, total, &dwError) != total) {
    return dwError != 0 ? dwError : UHF_RFID_ERR_SEND;
  }
  if (traceSink_ != nullptr) traceSink_->OnFrame(TraceDirection::kSent, txFrame, total);
  return UHF_RFID_OK;
}

void CUHFRFIDProto::SetTraceSink(ITraceSink* sink) noexcept {
  traceSink_ = sink;
  tcpClient.SetDiscardSink(sink);
  comPort.SetDiscardSink(sink);
  if (activeDevice != nullptr) activeDevice->SetDiscardSink(sink);
}

void CUHFRFIDProto::TraceSkipped(const uint8_t* bytes, size_t length) {
  if (length != 0) traceSink_->OnDiscard(DiscardReason::kNoise, bytes, length);
}

void CUHFRFIDProto::TraceSkippedRun(const uint8_t* bytes, size_t length) {
  uhf::TraceSkippedRun(*traceSink_, bytes, length);
}

int32_t CUHFRFIDProto::SendAndReceive(DeviceHandle handle, int32_t timeoutMs) {
  const uint16_t code = GetU16(txFrame + kOffCodeHi);
  int32_t r = SendCommand(handle);
  if (r != 0) return r;
  if (code == kPausedCode) SleepMs(kPauseMs);
  int32_t iPackLen = 0;
  return ReceiveResponse(handle, &iPackLen, timeoutMs, code);
}

// The exchange rules over one run of bytes that have arrived (a window),
// from wherever the last window left the frame being read (pending_ bytes
// of it in rxFrame).  A byte that does not fit where it stands gives up the
// header read so far, except that a 0xCF in the direction's place is kept
// as the start of a new frame; bytes given up are never looked at again.
// Past the deadline the first byte that does not fit ends the call.
//
// With a trace sink, the bytes given up within a window are reported as one
// run from the window's start (TraceSkippedRun finds the whole frames of
// another code in it); the bytes of a header begun in an earlier window,
// when it is given up, are reported first.
CUHFRFIDProto::Scan CUHFRFIDProto::ScanWindow(const uint8_t* p, size_t n, uint16_t code,
                                              bool pastDeadline, size_t* used) {
  const uint8_t codeHi = static_cast<uint8_t>(code >> 8);
  const uint8_t codeLo = static_cast<uint8_t>(code);
  ITraceSink* const sink = traceSink_;
  // Where the frame being read began in this window; 0 when it began in an
  // earlier one (carried), n when there is none.
  bool carried = pending_ != 0;
  size_t begun = carried ? 0 : n;
  size_t i = 0;
  // The frame being read is given up at byte i, which is taken.  Its bytes
  // from earlier windows are reported now; those of this window join the
  // skipped run.  keepStart: byte i is a 0xCF that starts a new frame.
  auto giveUp = [&](bool keepStart) {
    if (carried && sink != nullptr) TraceSkipped(rxFrame, pending_ - i);
    carried = false;
    pending_ = keepStart ? 1 : 0;
    keptStart_ = keepStart;
    begun = keepStart ? i : n;
    ++i;
  };
  // Ends the scan: the skipped run is [0, end).
  auto finish = [&](Scan result, size_t end) {
    if (sink != nullptr) TraceSkippedRun(p, end);
    *used = i;
    return result;
  };

  while (i < n) {
    switch (pending_) {
      case kOffStart: {
        if (pastDeadline && p[i] != kStartByte) {
          ++i;
          return finish(Scan::kTimeout, i);
        }
        const void* cf = std::memchr(p + i, kStartByte, n - i);
        if (cf == nullptr) {
          i = n;
          break;
        }
        i = static_cast<size_t>(static_cast<const uint8_t*>(cf) - p);
        begun = i++;
        rxFrame[kOffStart] = kStartByte;
        pending_ = 1;
        keptStart_ = false;
        break;
      }
      case kOffDir:
        if (p[i] == kDirResponse) {
          rxFrame[pending_++] = p[i++];
          break;
        }
        giveUp(p[i] == kStartByte);
        if (pastDeadline) {
          pending_ = 0;  // the kept start byte is taken with the rest
          return finish(Scan::kTimeout, i);
        }
        break;
      case kOffCodeHi:
      case kOffCodeLo:
        if (p[i] == (pending_ == kOffCodeHi ? codeHi : codeLo)) {
          rxFrame[pending_++] = p[i++];
          break;
        }
        giveUp(false);
        if (pastDeadline) return finish(Scan::kTimeout, i);
        break;
      case kOffLength:
        rxFrame[pending_++] = p[i++];
        break;
      default: {
        // The header is whole: the rest of the frame is copied as it comes.
        const size_t total = FrameLength(rxFrame[kOffLength]);
        size_t take = total - pending_;
        if (take > n - i) take = n - i;
        std::memcpy(rxFrame + pending_, p + i, take);
        pending_ += take;
        i += take;
        if (pending_ < total) break;
        pending_ = 0;
        const uint8_t len = rxFrame[kOffLength];
        const bool good =
            CalcCrc16(rxFrame, ResponseCrcSpan(len)) == GetU16(rxFrame + kOffPayload + len);
        const Scan result = finish(good ? Scan::kFrame : Scan::kBadCrc, begun);
        if (sink != nullptr) {
          if (good) {
            sink->OnFrame(TraceDirection::kReceived, rxFrame, total);
          } else {
            sink->OnDiscard(DiscardReason::kBadCrc, rxFrame, total);
          }
        }
        return result;
      }
    }
  }
  // The window is used up; a frame begun in it waits for the next one.
  return finish(Scan::kMore, begun);
}

int32_t CUHFRFIDProto::ReceiveResponse(DeviceHandle handle, int32_t* iPackLen, int32_t timeoutMs,
                                       uint16_t code) {
  replyWhole_ = false;
  pending_ = 0;
  if (activeDevice == nullptr) return UHF_RFID_ERR_RECEIVE;
  if (timeoutMs <= 0) return UHF_RFID_ERR_PARAM;
  const uint32_t timeout = static_cast<uint32_t>(timeoutMs);
  // The clock is read first when the call has to wait: a reply already
  // buffered is taken without it (no time passes in between that counts).
  uint32_t start = 0;
  bool clockStarted = false;
  auto elapsed = [&]() -> uint32_t {
    if (!clockStarted) {
      start = TickMs();
      clockStarted = true;
    }
    return TickMs() - start;
  };
  // Time left before the deadline: bounds each wait so that a call never
  // waits much past its own timeout (at least 1 ms per wait).
  auto timeLeft = [&]() -> uint32_t {
    const uint32_t e = elapsed();
    return e >= timeout ? 1u : timeout - e;
  };
  // The first window is judged at the start of the call, inside the
  // deadline; every later one after a wait, which may have passed it.
  bool first = true;
  int32_t dwError = 0;
  uint8_t single = 0;  // the window of a device that has no buffer of its own
  for (;;) {
    size_t n = 0;
    const uint8_t* p = activeDevice->PeekBuffered(&n);
    if (n == 0) {
      if (activeDevice->WaitBuffered(handle, &dwError, timeLeft())) {
        first = false;
        p = activeDevice->PeekBuffered(&n);
      } else if (dwError == 0) {
        if (activeDevice->ReadByte(handle, &single, &dwError, timeLeft()) == 1) {
          p = &single;
          n = 1;
        }
      }
      first = false;
    }
    if (n == 0) {
      // Nothing came within the wait.  A gap abandons the frame being read,
      // all but a kept start byte; the device's own wait expiring (-238) is
      // absorbed until the call's deadline, any other error ends the call.
      if (pending_ != 0 && !(pending_ == 1 && keptStart_)) {
        if (traceSink_ != nullptr) TraceSkipped(rxFrame, pending_);
        pending_ = 0;
      }
      if (elapsed() > timeout) {
        dwError = UHF_RFID_ERR_TIMEOUT;
      } else if (dwError == UHF_RFID_ERR_TIMEOUT) {
        dwError = 0;
      }
      if (dwError != 0) break;
      continue;
    }
    const bool pastDeadline = !first && elapsed() > timeout;
    size_t used = 0;
    const Scan scan = ScanWindow(p, n, code, pastDeadline, &used);
    if (p != &single) activeDevice->ConsumeBuffered(used);
    if (scan == Scan::kFrame) {
      *iPackLen = static_cast<int32_t>(FrameLength(rxFrame[kOffLength]));
      replyWhole_ = true;
      return UHF_RFID_OK;
    }
    if (scan == Scan::kBadCrc) {
      activeDevice->PurgeInput();
      return UHF_RFID_ERR_CRC;
    }
    if (scan == Scan::kTimeout) {
      dwError = UHF_RFID_ERR_TIMEOUT;
      break;
    }
    first = false;
  }
  // A start byte still kept is the last byte taken: it is reported too.
  if (pending_ != 0 && traceSink_ != nullptr) TraceSkipped(rxFrame, pending_);
  pending_ = 0;
  return dwError;
}

int32_t CUHFRFIDProto::MapStatus(int status) {
  switch (status) {
    case 0x00: return UHF_RFID_OK;
    case 0x01: return UHF_RFID_ERR_PARAM;
    case 0x02: return UHF_RFID_ERR_STATUS_02;
    case 0x03: return UHF_RFID_ERR_STATUS_03;
    case 0x12: return UHF_RFID_ERR_STATUS_12;
    case 0x14: return UHF_RFID_ERR_STATUS_14;
    case 0x15: return UHF_RFID_ERR_STATUS_15;
    case 0x16: return UHF_RFID_ERR_STATUS_16;
    case 0x17: return UHF_RFID_ERR_STATUS_17;
    case 0x21: return UHF_RFID_ERR_STATUS_21;
    case 0x22: return UHF_RFID_ERR_STATUS_22;
    case 0xFF: return UHF_RFID_ERR_STATUS_FF;
    default: return status;
  }
}

int32_t CUHFRFIDProto::StatusOfReply() const {
  // A reply of length 0 carries no status byte: byte 5 would be its CRC.
  if (ReplyLength() == 0) return UHF_RFID_ERR_RESPONSE;
  return MapStatus(Reply()[0]);
}

int32_t CUHFRFIDProto::Transact(DeviceHandle handle, int32_t timeoutMs) {
  int32_t r = SendAndReceive(handle, timeoutMs);
  if (r != 0) return r;
  return StatusOfReply();
}

int32_t CUHFRFIDProto::ReceiveStatus(DeviceHandle handle, int32_t timeoutMs, uint16_t code) {
  int32_t iPackLen = 0;
  int32_t r = ReceiveResponse(handle, &iPackLen, timeoutMs, code);
  if (r != 0) return r;
  return StatusOfReply();
}

void CUHFRFIDProto::DiscardInput() {
  if (activeDevice != nullptr) activeDevice->PurgeInput();
}

// ---- Unframed traffic of the firmware update -------------------------

int32_t CUHFRFIDProto::SendXorCommand(DeviceHandle handle) {
  if (activeDevice == nullptr) return UHF_RFID_ERR_SEND;
  // Header and payload, then one byte: the XOR of all of them.
  const size_t n = txFrame[kOffLength];
  uint8_t check = 0;
  for (size_t i = 0; i < kHeaderLen + n; ++i) check ^= txFrame[i];
  txFrame[kHeaderLen + n] = check;
  return WriteTxFrame(handle, static_cast<uint32_t>(XorFrameLength(n)));
}

int32_t CUHFRFIDProto::WriteRaw(DeviceHandle handle, const uint8_t* data, uint32_t length) {
  if (activeDevice == nullptr) return UHF_RFID_ERR_SEND;
  int32_t dwError = 0;
  if (activeDevice->Write(handle, data, length, &dwError) != length) {
    return dwError != 0 ? dwError : UHF_RFID_ERR_SEND;
  }
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::ReadRawByte(DeviceHandle handle, uint8_t* byte, uint32_t waitMs) {
  if (activeDevice == nullptr) return UHF_RFID_ERR_RECEIVE;
  int32_t dwError = 0;
  if (activeDevice->ReadByte(handle, byte, &dwError, waitMs) == 1) {
    lastRawByte_ = *byte;
    return UHF_RFID_OK;
  }
  return dwError != 0 ? dwError : UHF_RFID_ERR_RECEIVE;
}

}  // namespace uhf
