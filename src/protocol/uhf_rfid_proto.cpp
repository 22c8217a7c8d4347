// The protocol engine's core: framing, the exchange of one command and its
// response, and status mapping.
#include "protocol/uhf_rfid_proto.h"

#include <cstdlib>
#include <cstring>

#include "protocol/clock.h"

namespace uhf {

namespace {
// The reader needs a moment after code 0x0002 (state word / inventory stop)
// before its reply is read.
constexpr uint16_t kPausedCode = 0x0002;
constexpr uint32_t kPauseMs = 200;
}  // namespace

CUHFRFIDProto::~CUHFRFIDProto() {
  if (!closeAllOnDestroy) return;
  activeDevice = nullptr;
  tcpClient.Close();
  comPort.Close();
}

// ---- Connection ------------------------------------------------------

int32_t CUHFRFIDProto::OpenTcp(const char* address, uint16_t port, uint32_t timeoutMs) {
  if (port == 0) return UHF_RFID_ERR_HANDLE;
  int32_t r = tcpClient.Connect(address, port, timeoutMs);
  if (r != 0) return r;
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
  int32_t r = comPort.Open(portName, kComSettings);
  if (r != 0) return r;
  activeDevice = &comPort;
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::OpenSerialPath(const char* devicePath) {
  if (devicePath == nullptr || devicePath[0] == '\0') return UHF_RFID_ERR_HANDLE;
  int32_t r = comPort.OpenPath(devicePath, kComSettings);
  if (r != 0) return r;
  activeDevice = &comPort;
  return UHF_RFID_OK;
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
  if (traceSink != nullptr) traceSink->OnFrame(TraceDirection::kSent, txFrame, total);
  return UHF_RFID_OK;
}

void CUHFRFIDProto::SetTraceSink(ITraceSink* sink) noexcept {
  traceSink = sink;
  tcpClient.SetDiscardSink(sink);
  comPort.SetDiscardSink(sink);
  if (activeDevice != nullptr) activeDevice->SetDiscardSink(sink);
}

void CUHFRFIDProto::TraceSkipped(const uint8_t* bytes, size_t length) {
  if (length != 0) traceSink->OnDiscard(DiscardReason::kNoise, bytes, length);
}

void CUHFRFIDProto::TraceSkippedRun(const uint8_t* bytes, size_t length) {
  size_t noise = 0;  // start of the noise not yet reported
  size_t i = 0;
  while (i + kHeaderLen <= length) {
    const size_t total = FrameLength(bytes[i + kOffLength]);
    if (bytes[i] == kStartByte && bytes[i + kOffDir] == kDirResponse && i + total <= length &&
        CalcCrc16(bytes + i, ResponseCrcSpan(bytes[i + kOffLength])) ==
            GetU16(bytes + i + total - kCrcLen)) {
      TraceSkipped(bytes + noise, i - noise);
      traceSink->OnDiscard(DiscardReason::kWrongCode, bytes + i, total);
      i += total;
      noise = i;
    } else {
      ++i;
    }
  }
  TraceSkipped(bytes + noise, length - noise);
}

CUHFRFIDProto::Scan CUHFRFIDProto::ScanBuffered(uint16_t code, size_t* frameLength) {
  size_t n = 0;
  const uint8_t* p = activeDevice->PeekBuffered(&n);
  // A device that buffers but cannot show its buffer is read byte by byte.
  if (n == 0) return Scan::kPartial;
  const uint8_t codeHi = static_cast<uint8_t>(code >> 8);
  const uint8_t codeLo = static_cast<uint8_t>(code);
  // settled: every byte before it has been judged, and the steps stand at
  // the start byte again.  Bytes from settled on are left to the byte-wise
  // steps when the buffer ends inside a frame.
  size_t settled = 0;
  Scan result = Scan::kNone;
  size_t taken = 0;  // bytes consumed in the end
  for (;;) {
    const void* cf = std::memchr(p + settled, kStartByte, n - settled);
    if (cf == nullptr) {
      settled = n;  // all noise
      taken = n;
      break;
    }
    const size_t first = static_cast<size_t>(static_cast<const uint8_t*>(cf) - p);
    settled = first;
    taken = first;
    // A 0xCF where the direction marker belongs is the new start byte.
    size_t start = first;
    size_t k = first + 1;
    while (k < n && p[k] == kStartByte) start = k++;
    if (k + 3 >= n) {  // the header is not all here
      result = Scan::kPartial;
      break;
    }
    if (p[k] != kDirResponse) {
      settled = k + 1;
      continue;
    }
    if (p[k + 1] != codeHi) {
      settled = k + 2;
      continue;
    }
    if (p[k + 2] != codeLo) {
      settled = k + 3;
      continue;
    }
    const size_t total = FrameLength(p[k + 3]);
    if (start + total > n) {  // the frame is not all here
      result = Scan::kPartial;
      break;
    }
    std::memcpy(rxFrame, p + start, total);
    *frameLength = total;
    taken = start + total;
    const uint8_t len = rxFrame[kOffLength];
    result = CalcCrc16(rxFrame, ResponseCrcSpan(len)) == GetU16(rxFrame + kOffPayload + len)
                 ? Scan::kFrame
                 : Scan::kBadCrc;
    settled = start;  // the skipped run ends where the frame starts
    break;
  }
  if (traceSink != nullptr) {
    TraceSkippedRun(p, settled);
    if (result == Scan::kFrame) traceSink->OnFrame(TraceDirection::kReceived, rxFrame, *frameLength);
    if (result == Scan::kBadCrc) traceSink->OnDiscard(DiscardReason::kBadCrc, rxFrame, *frameLength);
  }
  activeDevice->ConsumeBuffered(taken);
  return result;
}

int32_t CUHFRFIDProto::SendAndReceive(DeviceHandle handle, int32_t timeoutMs) {
  const uint16_t code = GetU16(txFrame + kOffCodeHi);
  int32_t r = SendCommand(handle);
  if (r != 0) return r;
  if (code == kPausedCode) SleepMs(kPauseMs);
  int32_t iPackLen = 0;
  return ReceiveResponse(handle, &iPackLen, timeoutMs, code);
}

int32_t CUHFRFIDProto::ReceiveResponse(DeviceHandle handle, int32_t* iPackLen,
                                       int32_t timeoutMs, uint16_t code) {
  int32_t dwError = 0;
  const uint32_t start = TickMs();
  uint32_t received = 0;
  replyWhole = false;
  if (activeDevice == nullptr) return UHF_RFID_ERR_RECEIVE;
  if (timeoutMs <= 0) return UHF_RFID_ERR_PARAM;
  const uint32_t timeout = static_cast<uint32_t>(timeoutMs);
  const uint8_t codeHi = static_cast<uint8_t>(code >> 8);

  // Time left before the deadline: bounds each read so that a call never
  // waits much past its own timeout (at least 1 ms per read).
  auto timeLeft = [&]() -> uint32_t {
    const uint32_t elapsed = TickMs() - start;
    return elapsed >= timeout ? 1u : timeout - elapsed;
  };
  auto readInto = [&](size_t offset) -> bool {
    // A byte already buffered by the device needs no wait bound (and no
    // clock reading).
    const uint32_t wait = activeDevice->HasBufferedInput() ? kNoWaitLimit : timeLeft();
    if (activeDevice->ReadByte(handle, rxFrame + offset, &dwError, wait) == 1) {
      received = static_cast<uint32_t>(offset + 1);
      return true;
    }
    return false;
  };
  // The deadline test, run after a read that delivered nothing or a byte
  // that did not fit.  The transport's own per-read expiry (-238) is
  // absorbed until the call's deadline; any other error ends the call.
  auto deadline = [&]() {
    if (TickMs() - start > timeout) {
      dwError = UHF_RFID_ERR_TIMEOUT;
    } else if (dwError == UHF_RFID_ERR_TIMEOUT) {
      dwError = 0;
    }
  };

  // With a trace sink, every byte read is reported once: in the accepted
  // frame, the frame with a bad CRC, or in a run of skipped bytes.  A header
  // given up reports the bytes read into it, except a 0xCF kept as the start
  // of the next frame.
  ITraceSink* const sink = traceSink;
  for (;;) {
    if (dwError != 0) return dwError;

    // At the start-byte step, with the deadline still ahead, what the device
    // has buffered is judged at once; with nothing buffered, it is waited
    // for without taking a byte.  Past the deadline the steps below judge
    // one byte at a time, so that the first byte that does not fit ends the
    // call as the deadline test says.
    if (!(received == 2 && rxFrame[kOffDir] == kStartByte)) {
      if (activeDevice->HasBufferedInput()) {
        if (TickMs() - start <= timeout) {
          size_t total = 0;
          const Scan scan = ScanBuffered(code, &total);
          received = 0;
          if (scan == Scan::kFrame) {
            *iPackLen = static_cast<int32_t>(total);
            replyWhole = true;
            return UHF_RFID_OK;
          }
          if (scan == Scan::kBadCrc) {
            activeDevice->PurgeInput();
            dwError = UHF_RFID_ERR_CRC;
          }
          if (scan != Scan::kPartial) continue;
        }
      } else if (activeDevice->WaitBuffered(handle, &dwError, timeLeft())) {
        continue;
      } else if (dwError != 0) {
        // Nothing came: as a start-byte read that delivered nothing.
        deadline();
        continue;
      }
    }

    // A 0xCF read where the direction marker was expected is taken as the
    // start byte of a new frame.
    if (!(received == 2 && rxFrame[kOffDir] == kStartByte)) {
      const bool gotStart = readInto(kOffStart);
      if (!gotStart || rxFrame[kOffStart] != kStartByte) {
        if (sink != nullptr && gotStart) TraceSkipped(rxFrame, 1);
        deadline();
        continue;
      }
    }
    const bool gotDir = readInto(kOffDir);
    if (!gotDir || rxFrame[kOffDir] != kDirResponse) {
      // A 0xCF here gives up only the old start byte; a kept 0xCF that
      // nothing followed stays kept.  Otherwise what was read is given up
      // (received drops to 0, which changes no step: only 2 keeps a start).
      if (gotDir && rxFrame[kOffDir] == kStartByte) {
        if (sink != nullptr) TraceSkipped(rxFrame, 1);
      } else if (gotDir || received == 1) {
        if (sink != nullptr) TraceSkipped(rxFrame, received);
        received = 0;
      }
      deadline();
      continue;
    }
    if (!readInto(kOffCodeHi) || rxFrame[kOffCodeHi] != codeHi) {
      if (sink != nullptr) TraceSkipped(rxFrame, received);
      deadline();
      continue;
    }
    if (!readInto(kOffCodeLo) || GetU16(rxFrame + kOffCodeHi) != code) {
      if (sink != nullptr) TraceSkipped(rxFrame, received);
      deadline();
      continue;
    }
    if (!readInto(kOffLength)) {
      if (sink != nullptr) TraceSkipped(rxFrame, received);
      deadline();
      continue;
    }
    const size_t n = rxFrame[kOffLength];
    const size_t total = FrameLength(n);
    bool complete = true;
    for (size_t i = kOffPayload; i < total; ++i) {
      if (!readInto(i)) {
        complete = false;
        break;
      }
    }
    if (!complete) {
      // A gap longer than the per-read wait abandons the partial frame.
      if (sink != nullptr) TraceSkipped(rxFrame, received);
      deadline();
      received = 0;
      continue;
    }
    const uint16_t crc = CalcCrc16(rxFrame, ResponseCrcSpan(n));
    if (crc == GetU16(rxFrame + kOffPayload + n)) {
      if (sink != nullptr) sink->OnFrame(TraceDirection::kReceived, rxFrame, total);
      *iPackLen = static_cast<int32_t>(received);
      replyWhole = true;
      return UHF_RFID_OK;
    }
    if (sink != nullptr) sink->OnDiscard(DiscardReason::kBadCrc, rxFrame, total);
    activeDevice->PurgeInput();
    dwError = UHF_RFID_ERR_CRC;
  }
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
  if (activeDevice->ReadByte(handle, byte, &dwError, waitMs) == 1) return UHF_RFID_OK;
  return dwError != 0 ? dwError : UHF_RFID_ERR_RECEIVE;
}

}  // namespace uhf
