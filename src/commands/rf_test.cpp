// RF test modes: select and RF power switches, continuous sending, the two
// general test commands, the power, SJC and frequency tests, and the
// sensitivity test whose frames go into a file.
#include <cstring>

#include "commands/command_codes.h"
#include "commands/data_file.h"
#include "protocol/exchange.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

constexpr int32_t kTestTimeout = 800;

constexpr Exchange kSwitchSelect = AnyLength(kCodeSwitchSelect, kTestTimeout);
constexpr Exchange kSwitchRfPower = Exact(kCodeSwitchRfPower, kTestTimeout, 1);
constexpr Exchange kContinueSend = AnyLength(kCodeContinueSendData, kTestTimeout);
constexpr Exchange kTest1 = AnyLength(kCodeTest1, kTestTimeout);
// The caller gives the timeout of these.
constexpr Exchange kTxPower = Exact(kCodeTestTxPower, 0, 2);
constexpr Exchange kTestSjc = Exact(kCodeTestSJC, 0, 5);
constexpr Exchange kFreqCfg = Exact(kCodeTestFreqCfg, 0, 1);
constexpr Exchange kBlPower = Exact(kCodeTestBlPower, 0, 3);
// Test2 hands the caller every reply byte after the status.
constexpr Exchange kTest2 = AnyLength(kCodeTest2, kTestTimeout);

// Continuous sending: the reply comes once the sending time is over.
constexpr int32_t kContinueSendMargin = 100;

// Sensitivity frames: status 1 asks for the next frame, 0 ends the series.
constexpr uint8_t kSensMore = 0x01;
constexpr uint8_t kSensLast = 0x00;

// Longest data file path accepted, in UTF-8 bytes with its terminating
// zero.  The path is converted into a buffer on the stack.
constexpr size_t kMaxPathBytes = 4096;

// Converts a zero-terminated UTF-16 path to UTF-8.  False for an unpaired
// surrogate or a path that does not fit.
bool Utf16ToUtf8(const uint16_t* in, char* out, size_t capacity) {
  size_t o = 0;
  auto put = [&](uint32_t byte) {
    if (o + 1 >= capacity) return false;  // keep room for the zero
    out[o++] = static_cast<char>(byte);
    return true;
  };
  for (size_t i = 0; in[i] != 0; ++i) {
    uint32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      const uint32_t low = in[i + 1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    bool ok;
    if (c < 0x80) {
      ok = put(c);
    } else if (c < 0x800) {
      ok = put(0xC0 | (c >> 6)) && put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      ok = put(0xE0 | (c >> 12)) && put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
    } else {
      ok = put(0xF0 | (c >> 18)) && put(0x80 | ((c >> 12) & 0x3F)) &&
           put(0x80 | ((c >> 6) & 0x3F)) && put(0x80 | (c & 0x3F));
    }
    if (!ok) return false;
  }
  out[o] = '\0';
  return true;
}

}  // namespace

int32_t CUHFRFIDProto::SwitchSelect(DeviceHandle h, uint8_t selectValue) {
  return RunExchange(*this, h, kSwitchSelect, {{0, 1, selectValue}}, {});
}

int32_t CUHFRFIDProto::SwitchRfPower(DeviceHandle h, uint8_t rfSwitch) {
  return RunExchange(*this, h, kSwitchRfPower, {{0, 1, rfSwitch}}, {});
}

int32_t CUHFRFIDProto::ContinueSendData(DeviceHandle h, uint16_t durationMs, uint8_t sendByte1,
                                        uint8_t sendByte2) {
  // durationMs is 16 bits: the sum cannot overflow.
  const int32_t wait = int32_t{durationMs} + kContinueSendMargin;
  return RunExchange(*this, h, kContinueSend.WithTimeout(wait > kTestTimeout ? wait : kTestTimeout),
                     {{0, 2, durationMs}, {2, 1, sendByte1}, {3, 1, sendByte2}}, {});
}

int32_t CUHFRFIDProto::Test1(DeviceHandle h, uint8_t length, const uint8_t* data) {
  return RunExchange(*this, h, kTest1, data, length);
}

int32_t CUHFRFIDProto::Test2(DeviceHandle h, uint8_t length, const uint8_t* data,
                             uint8_t* capacity, uint8_t* replyData) {
  uint8_t* q = PrepareCommand(kTest2.code, length);
  if (length != 0) std::memcpy(q, data, length);
  const int32_t r = RunPrepared(*this, h, kTest2);
  if (r != 0) return r;
  const uint8_t n = static_cast<uint8_t>(ReplyLength() - 1);  // data bytes; length 0 was refused
  const uint8_t room = *capacity;
  // The caller learns the room it needs even when the data does not fit.
  *capacity = n;
  if (n > room) return UHF_RFID_ERR_PARAM;
  std::memcpy(replyData, Reply() + 1, n);
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::TestTxPower(DeviceHandle h, uint8_t testArg, int32_t timeoutMs,
                                   uint8_t* txValue) {
  if (txValue == nullptr) return UHF_RFID_ERR_PARAM;
  return RunExchange(*this, h, kTxPower.WithTimeout(timeoutMs), {{0, 1, testArg}},
                     {{1, txValue}});
}

int32_t CUHFRFIDProto::TestBlPower(DeviceHandle h, uint8_t testArg, int32_t timeoutMs,
                                   uint16_t* blValue) {
  if (blValue == nullptr) return UHF_RFID_ERR_PARAM;
  return RunExchange(*this, h, kBlPower.WithTimeout(timeoutMs), {{0, 1, testArg}},
                     {{1, blValue}});
}

int32_t CUHFRFIDProto::TestSJC(DeviceHandle h, int32_t timeoutMs, uint8_t* sjcByte1,
                               uint8_t* sjcByte2, uint8_t* sjcByte3, uint8_t* sjcByte4) {
  if (sjcByte1 == nullptr || sjcByte2 == nullptr || sjcByte3 == nullptr || sjcByte4 == nullptr) {
    return UHF_RFID_ERR_PARAM;
  }
  return RunExchange(*this, h, kTestSjc.WithTimeout(timeoutMs), {},
                     {{1, sjcByte1}, {2, sjcByte2}, {3, sjcByte3}, {4, sjcByte4}});
}

int32_t CUHFRFIDProto::TestFreqCfg(DeviceHandle h, uint32_t freqValue, int32_t timeoutMs) {
  return RunExchange(*this, h, kFreqCfg.WithTimeout(timeoutMs), {{0, 4, freqValue}}, {});
}

int32_t CUHFRFIDProto::TestSensitivity(DeviceHandle h, uint8_t mode, uint32_t parameter,
                                       int32_t timeoutMs, const uint16_t* path) {
  if (path == nullptr) return UHF_RFID_ERR_PARAM;
  char name[kMaxPathBytes];
  if (!Utf16ToUtf8(path, name, sizeof name)) return UHF_RFID_ERR_PARAM;
  // The file is emptied before the command goes out; a file that cannot be
  // opened stops the test before anything is sent.
  DataFile file;
  if (file.Open(name) != 0) return UHF_RFID_ERR_PARAM;
  // A FIFO or device may hold a write up for one frame's timeout.
  file.SetWriteWait(timeoutMs > 0 ? static_cast<uint32_t>(timeoutMs) : 0u);

  uint8_t* q = PrepareCommand(kCodeTestSensitivity, 5);
  q[0] = mode;
  PutU32(q + 1, parameter);
  int32_t r = SendAndReceive(h, timeoutMs);
  // Each frame: status 1 (more follow) or 0 (the last), then its data,
  // which goes to the file as it arrives.  Each frame has the whole
  // timeout.  The file is closed on every path; what was written stays.
  for (;;) {
    if (r != 0) break;
    if (ReplyLength() == 0) {
      r = UHF_RFID_ERR_RESPONSE;
      break;
    }
    const uint8_t s = Reply()[0];
    if (s != kSensLast && s != kSensMore) {
      r = MapStatus(s);
      break;
    }
    if (ReplyLength() > 1) {
      r = file.Write(Reply() + 1, ReplyLength() - 1u);
      if (r != 0) break;
    }
    if (s == kSensLast) break;
    int32_t iPackLen = 0;
    r = ReceiveResponse(h, &iPackLen, timeoutMs, kCodeTestSensitivity);
  }
  file.Close();
  return r;
}

}  // namespace uhf
