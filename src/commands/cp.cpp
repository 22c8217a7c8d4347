// CP procedures: initialisation, sensitivity tests, queries and the SJC
// procedure (started here, collected by a receive-only call).
#include <cstring>

#include "commands/command_codes.h"
#include "protocol/exchange.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

constexpr int32_t kCpTimeout = 1500;
constexpr Exchange kInit = Exact(kCodeCpInit, kCpTimeout, 1);

// Sensitivity test: one code per kind; every kind's reply is status + 14.
constexpr uint16_t kSensCodes[] = {kCodeCpSensTest0, kCodeCpSensTest1, kCodeCpSensTest2};
constexpr uint8_t kSensReplyLength = 15;

// Query: one code per kind, with the data length its reply carries.
struct QueryKind {
  uint16_t code;
  uint8_t resultLen;
};
constexpr QueryKind kQueryKinds[] = {{kCodeCpQuery0, 3}, {kCodeCpQuery1, 5}, {kCodeCpQuery2, 5}};
constexpr uint8_t kQueryRequestLength = 11;

// SJC: code per kind (0 manual, 1 automatic); the request is the caller's
// four bytes.
constexpr uint16_t kSjcCodes[] = {kCodeCpManualSjc, kCodeCpAutoSjc};
constexpr uint8_t kSjcParamLength = 4;
// The data bytes of an SJC reply start at reply byte 2, after the status
// and the byte returned in sjcData[0].
constexpr size_t kSjcDataFrom = 2;

int32_t StartSjc(CUHFRFIDProto& p, DeviceHandle h, uint16_t code, const uint8_t* sjcParam) {
  if (sjcParam == nullptr) return UHF_RFID_ERR_PARAM;
  std::memcpy(p.PrepareCommand(code, kSjcParamLength), sjcParam, kSjcParamLength);
  return p.SendCommand(h);
}

}  // namespace

int32_t CUHFRFIDProto::CpInit(DeviceHandle h) { return RunExchange(*this, h, kInit, {}, {}); }

int32_t CUHFRFIDProto::CpSensTest(DeviceHandle h, uint8_t kind, const UHF_RFID_CpSensParam* param,
                                  UHF_RFID_CpSensResult* sensResult) {
  // param and sensResult were tested by the export, before the connection
  // checks; the kind is tested after them.
  if (kind > 2) return UHF_RFID_ERR_PARAM;
  // Kind 0 opens the request with the low 24 bits of sensDword1, the other
  // kinds with its low 8 bits; the rest of the layout is shared.
  const size_t o = kind == 0 ? 3 : 1;
  uint8_t* q = PrepareCommand(kSensCodes[kind], static_cast<uint8_t>(o + 11));
  if (kind == 0) {
    PutU24(q, param->sensDword1);
  } else {
    q[0] = static_cast<uint8_t>(param->sensDword1);
  }
  q[o] = param->sensByte1;
  q[o + 1] = param->sensByte2;
  PutU16(q + o + 2, param->sensWord1);
  PutU16(q + o + 4, param->sensWord2);
  PutU32(q + o + 6, param->sensDword2);
  q[o + 10] = param->sensByte3;

  int32_t r = RunPrepared(*this, h, Exact(kSensCodes[kind], kCpTimeout, kSensReplyLength));
  if (r != 0) return r;
  const uint8_t* p = Reply();
  UHF_RFID_CpSensResult res;
  res.resDword1 = GetU32(p + 1);
  res.resDword2 = GetU32(p + 5);
  // Kind 0 carries a 24-bit third value; the other kinds a single byte, and
  // their reply bytes 13 and 14 are not stored.
  const size_t b = kind == 0 ? 12 : 10;
  res.resDword3 = kind == 0 ? GetU24(p + 9) : p[9];
  res.resByte1 = p[b];
  res.resByte2 = p[b + 1];
  res.resByte3 = p[b + 2];
  *sensResult = res;
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::CpQuery(DeviceHandle h, uint8_t kind, uint8_t qryArg1,
                               const UHF_RFID_CpQueryParam* param, uint8_t qryArg2,
                               uint8_t qryArg3, uint8_t qryArg4, uint8_t resultLen,
                               uint8_t* resultBuf) {
  // kind was tested by the export before the connection checks; the
  // pointers and resultLen are tested after them.
  if (param == nullptr || resultBuf == nullptr) return UHF_RFID_ERR_PARAM;
  const QueryKind& qk = kQueryKinds[kind];
  if (resultLen != qk.resultLen) return UHF_RFID_ERR_PARAM;
  uint8_t* q = PrepareCommand(qk.code, kQueryRequestLength);
  q[0] = qryArg1;
  PutU16(q + 1, param->qryWord1);
  PutU16(q + 3, param->qryWord2);
  PutU16(q + 5, param->qryWord3);
  q[7] = param->qryByte4;
  q[8] = qryArg2;
  q[9] = qryArg3;
  q[10] = qryArg4;
  return RunPrepared(*this, h, Exact(qk.code, kCpTimeout, static_cast<uint8_t>(resultLen + 1)),
                     {{1, resultBuf, resultLen}});
}

int32_t CUHFRFIDProto::CpManuSJC(DeviceHandle h, const uint8_t* sjcParam) {
  return StartSjc(*this, h, kSjcCodes[0], sjcParam);
}

int32_t CUHFRFIDProto::CpAutoSJC(DeviceHandle h, const uint8_t* sjcParam) {
  return StartSjc(*this, h, kSjcCodes[1], sjcParam);
}

int32_t CUHFRFIDProto::CpGetSJCData(DeviceHandle h, uint8_t kind, uint8_t* sjcData,
                                    int32_t timeoutMs) {
  // kind, timeoutMs and sjcData were tested by the export.
  int32_t r = ReceiveStatus(h, timeoutMs, kSjcCodes[kind]);
  if (r != 0) return r;
  // Status alone: no byte for sjcData[0] and no count to give.
  const size_t n = ReplyLength();
  if (n < kSjcDataFrom) return UHF_RFID_ERR_RESPONSE;
  const size_t count = n - kSjcDataFrom;  // at most 253
  sjcData[0] = Reply()[1];
  sjcData[1] = static_cast<uint8_t>(count);
  std::memcpy(sjcData + 2, Reply() + kSjcDataFrom, count);
  return UHF_RFID_OK;
}

}  // namespace uhf
