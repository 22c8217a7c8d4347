// RF test modes: select and RF power switches, continuous sending, the two
// general test commands, the power, SJC and frequency tests, and the
// sensitivity test whose frames go into a file.
#include <cstring>

#include "commands/data_file.h"
#include "commands/reply_rules.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

using cmd::kAnyLength;
using cmd::PlainCommand;

constexpr int32_t kTestTimeout = 800;

constexpr PlainCommand kSwitchSelect{0xDE, kTestTimeout, kAnyLength};
constexpr PlainCommand kSwitchRfPower{0xE8, kTestTimeout, 1};
constexpr PlainCommand kTest1{0xE1, kTestTimeout, kAnyLength};
constexpr uint16_t kCodeContinueSend = 0xDF;
constexpr uint16_t kCodeTest2 = 0xE2;
constexpr uint16_t kCodeTxPower = 0xE3;
constexpr uint16_t kCodeTestSjc = 0xE4;
constexpr uint16_t kCodeFreqCfg = 0xE5;
constexpr uint16_t kCodeBlPower = 0xE6;
constexpr uint16_t kCodeSensitivity = 0xE7;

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

// One exchange with a one-byte request and a fixed reply length.
int32_t ByteRequest(CUHFRFIDProto& p, DeviceHandle h, uint16_t code, uint8_t request,
                    int32_t timeoutMs, uint8_t replyLength) {
  const PlainCommand c{code, timeoutMs, replyLength};
  return cmd::RunPlain(p, h, c, &request, 1);
}

}  // namespace

int32_t CUHFRFIDProto::SwitchSelect(DeviceHandle h, uint8_t selectValue) {
  return cmd::RunPlain(*this, h, kSwitchSelect, &selectValue, 1);
}

int32_t CUHFRFIDProto::SwitchRfPower(DeviceHandle h, uint8_t rfSwitch) {
  return cmd::RunPlain(*this, h, kSwitchRfPower, &rfSwitch, 1);
}

int32_t CUHFRFIDProto::ContinueSendData(DeviceHandle h, uint16_t durationMs, uint8_t sendByte1,
                                        uint8_t sendByte2) {
  uint8_t q[4];
  PutU16(q, durationMs);
  q[2] = sendByte1;
  q[3] = sendByte2;
  // durationMs is 16 bits: the sum cannot overflow.
  const int32_t wait = int32_t{durationMs} + kContinueSendMargin;
  const PlainCommand c{kCodeContinueSend, wait > kTestTimeout ? wait : kTestTimeout, kAnyLength};
  return cmd::RunPlain(*this, h, c, q, sizeof q);
}

int32_t CUHFRFIDProto::Test1(DeviceHandle h, uint8_t length, const uint8_t* data) {
  if (data == nullptr) return UHF_RFID_ERR_PARAM;
  return cmd::RunPlain(*this, h, kTest1, data, length);
}

int32_t CUHFRFIDProto::Test2(DeviceHandle h, uint8_t length, const uint8_t* data,
                             uint8_t* capacity, uint8_t* replyData) {
  if (data == nullptr || capacity == nullptr || replyData == nullptr) return UHF_RFID_ERR_PARAM;
  uint8_t* q = PrepareCommand(kCodeTest2, length);
  if (length != 0) std::memcpy(q, data, length);
  const int32_t r = Transact(h, kTestTimeout);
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
  const int32_t r = ByteRequest(*this, h, kCodeTxPower, testArg, timeoutMs, 2);
  if (r != 0) return r;
  *txValue = Reply()[1];
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::TestBlPower(DeviceHandle h, uint8_t testArg, int32_t timeoutMs,
                                   uint16_t* blValue) {
  if (blValue == nullptr) return UHF_RFID_ERR_PARAM;
  const int32_t r = ByteRequest(*this, h, kCodeBlPower, testArg, timeoutMs, 3);
  if (r != 0) return r;
  *blValue = GetU16(Reply() + 1);
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::TestSJC(DeviceHandle h, int32_t timeoutMs, uint8_t* sjcByte1,
                               uint8_t* sjcByte2, uint8_t* sjcByte3, uint8_t* sjcByte4) {
  if (sjcByte1 == nullptr || sjcByte2 == nullptr || sjcByte3 == nullptr || sjcByte4 == nullptr) {
    return UHF_RFID_ERR_PARAM;
  }
  const PlainCommand c{kCodeTestSjc, timeoutMs, 5};
  const int32_t r = cmd::RunPlain(*this, h, c, nullptr, 0);
  if (r != 0) return r;
  *sjcByte1 = Reply()[1];
  *sjcByte2 = Reply()[2];
  *sjcByte3 = Reply()[3];
  *sjcByte4 = Reply()[4];
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::TestFreqCfg(DeviceHandle h, uint32_t freqValue, int32_t timeoutMs) {
  uint8_t q[4];
  PutU32(q, freqValue);
  const PlainCommand c{kCodeFreqCfg, timeoutMs, 1};
  return cmd::RunPlain(*this, h, c, q, sizeof q);
}

int32_t CUHFRFIDProto::TestSensitivity(DeviceHandle h, uint8_t mode, uint32_t parameter,
                                       int32_t timeoutMs, const uint16_t* path) {
  if (path == nullptr) return UHF_RFID_ERR_PARAM;
  char name[kMaxPathBytes];
  if (!Utf16ToUtf8(path, name, sizeof name)) return UHF_RFID_ERR_PARAM;
  // The file is emptied before the command goes out; a file that cannot be
  // opened stops the test before anything is sent.
  CDataFile file;
  if (file.Open(name) != 0) return UHF_RFID_ERR_PARAM;

  uint8_t* q = PrepareCommand(kCodeSensitivity, 5);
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
      // A FIFO or device may hold the write up for one frame's timeout.
      r = file.Write(Reply() + 1, ReplyLength() - 1u, static_cast<uint32_t>(timeoutMs));
      if (r != 0) break;
    }
    if (s == kSensLast) break;
    int32_t iPackLen = 0;
    r = ReceiveResponse(h, &iPackLen, timeoutMs, kCodeSensitivity);
  }
  file.Close();
  return r;
}

}  // namespace uhf
