// Reader settings: RF power, frequency record, antenna, modu, duty, sleep
// time, network values, and the per-selector query and select/sort
// configurations.
//
// Most of these are one exchange that differs from the next only in its
// code, timeout, reply length, echo and the positions of its fields, so
// each is written as data: an Exchange row plus the request and reply
// field maps.  Hand-written code is kept for the select/sort pair, whose
// length depends on the mask.
#include <cstring>
#include <initializer_list>

#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

// Code, timeout and exact reply length (status included) of one exchange.
struct Exchange {
  uint16_t code;
  int32_t timeoutMs;
  uint8_t replyLength;
};

constexpr Exchange kGetRFPower{0x54, 800, 3};
constexpr Exchange kSetRFPower{0x53, 10000, 1};
constexpr Exchange kGetFreq{0x56, 800, 9};
constexpr Exchange kSetFreq{0x55, 10000, 1};
constexpr Exchange kGetAntenna{0x58, 5000, 2};
constexpr Exchange kSetAntenna{0x57, 10000, 2};
constexpr Exchange kGetModu{0x0A, 800, 3};
constexpr Exchange kSetModu{0x0A, 10000, 2};
constexpr Exchange kGetDuty{0x11, 800, 6};      // 0x11 without request bytes
constexpr Exchange kSetDuty{0x10, 1500, 1};     // 0x10 with 5 request bytes
constexpr Exchange kGetSleepTime{0x1A, 800, 3};
constexpr Exchange kSetSleepTime{0x19, 1500, 1};
constexpr Exchange kGetNetworkInfo{0x1C, 800, 15};
constexpr Exchange kSetNetworkInfo{0x1B, 1500, 1};
constexpr Exchange kQueryCfgGet{0x13, 800, 5};
constexpr Exchange kQueryCfgSet{0x12, 800, 2};  // 0x12 with 4 request bytes

// The select/sort pair: 0x11 with one request byte reads, 0x10 with 8 or
// more writes.
constexpr uint16_t kCodeSelectOrSortGet = 0x11;
constexpr uint16_t kCodeSelectOrSortSet = 0x10;
constexpr int32_t kSelectOrSortTimeout = 800;
// Read reply: status, selector echo, 4 parameters, mask pointer (2), bit
// length: 9 bytes before the mask.
constexpr uint8_t kSelectReplyHead = 9;
// Write request: selector, 4 parameters, mask pointer (2), bit length: 8
// bytes before the mask.
constexpr uint8_t kSelectRequestHead = 8;
constexpr uint8_t kSelectSetReplyLength = 2;

constexpr uint8_t kSubRead = 0x02;
constexpr uint8_t kSubWrite = 0x01;

// Reply byte 1 is an echo that must match.
constexpr int kNoEcho = -1;

// A request field: the low `width` bytes of value, most significant first,
// from request byte `at`.
struct In {
  uint8_t at;
  uint8_t width;
  uint32_t value;
};

// A reply field: reply bytes from `at` into one caller variable, as wide as
// the variable.
class Out {
 public:
  Out(uint8_t at, uint8_t* v) : at_(at), u8_(v) {}
  Out(uint8_t at, uint16_t* v) : at_(at), u16_(v) {}
  Out(uint8_t at, uint32_t* v) : at_(at), u32_(v) {}
  void Store(const uint8_t* reply) const {
    if (u8_ != nullptr) *u8_ = reply[at_];
    if (u16_ != nullptr) *u16_ = GetU16(reply + at_);
    if (u32_ != nullptr) *u32_ = GetU32(reply + at_);
  }

 private:
  uint8_t at_;
  uint8_t* u8_ = nullptr;
  uint16_t* u16_ = nullptr;
  uint32_t* u32_ = nullptr;
};

void PutField(uint8_t* p, const In& f) {
  for (uint8_t i = 0; i < f.width; ++i) {
    p[f.at + i] = static_cast<uint8_t>(f.value >> (8 * (f.width - 1 - i)));
  }
}

// The common exchange: request built from its fields, status mapped, exact
// reply length and (when given) the echo in reply byte 1 checked, and only
// then the reply fields stored.
int32_t Run(CUHFRFIDProto& proto, DeviceHandle h, const Exchange& x,
            std::initializer_list<In> request, std::initializer_list<Out> reply,
            int echo = kNoEcho) {
  uint8_t length = 0;
  for (const In& f : request) {
    if (f.at + f.width > length) length = static_cast<uint8_t>(f.at + f.width);
  }
  uint8_t* p = proto.PrepareCommand(x.code, length);
  for (const In& f : request) PutField(p, f);
  int32_t r = proto.Transact(h, x.timeoutMs);
  if (r != 0) return r;
  if (proto.ReplyLength() != x.replyLength) return UHF_RFID_ERR_RESPONSE;
  if (echo != kNoEcho && proto.Reply()[1] != echo) return UHF_RFID_ERR_RESPONSE;
  for (const Out& f : reply) f.Store(proto.Reply());
  return UHF_RFID_OK;
}

}  // namespace

// ---- RF configuration ----

int32_t CUHFRFIDProto::GetRFPower(DeviceHandle h, uint8_t* power1, uint8_t* power2) {
  if (power1 == nullptr || power2 == nullptr) return UHF_RFID_ERR_PARAM;
  return Run(*this, h, kGetRFPower, {}, {{1, power1}, {2, power2}});
}

int32_t CUHFRFIDProto::SetRFPower(DeviceHandle h, uint8_t power1, uint8_t power2) {
  return Run(*this, h, kSetRFPower, {{0, 1, power1}, {1, 1, power2}}, {});
}

int32_t CUHFRFIDProto::GetFreq(DeviceHandle h, UHF_RFID_FreqCfg* cfg) {
  if (cfg == nullptr) return UHF_RFID_ERR_PARAM;
  return Run(*this, h, kGetFreq, {},
             {{1, &cfg->freqByte1}, {2, &cfg->freqWord1}, {4, &cfg->freqWord2},
              {6, &cfg->freqWord3}, {8, &cfg->freqByte2}});
}

int32_t CUHFRFIDProto::SetFreq(DeviceHandle h, const UHF_RFID_FreqCfg* cfg) {
  return Run(*this, h, kSetFreq,
             {{0, 1, cfg->freqByte1}, {1, 2, cfg->freqWord1}, {3, 2, cfg->freqWord2},
              {5, 2, cfg->freqWord3}, {7, 1, cfg->freqByte2}},
             {});
}

int32_t CUHFRFIDProto::GetAntenna(DeviceHandle h, uint8_t* antenna) {
  if (antenna == nullptr) return UHF_RFID_ERR_PARAM;
  return Run(*this, h, kGetAntenna, {}, {{1, antenna}});
}

int32_t CUHFRFIDProto::SetAntenna(DeviceHandle h, uint8_t* antenna) {
  if (antenna == nullptr) return UHF_RFID_ERR_PARAM;
  // The caller's byte is sent and, on success only, replaced by the value
  // the reader returns.
  return Run(*this, h, kSetAntenna, {{0, 1, *antenna}}, {{1, antenna}});
}

int32_t CUHFRFIDProto::GetModu(DeviceHandle h, uint8_t* modu) {
  // The byte is stored before the echo is judged: a wrong echo still
  // updates the caller's byte.
  int32_t r = Run(*this, h, kGetModu, {{0, 1, kSubRead}}, {{2, modu}});
  if (r != 0) return r;
  return Reply()[1] == kSubRead ? UHF_RFID_OK : UHF_RFID_ERR_RESPONSE;
}

int32_t CUHFRFIDProto::SetModu(DeviceHandle h, uint8_t modu) {
  return Run(*this, h, kSetModu, {{0, 1, kSubWrite}, {1, 1, modu}}, {}, kSubWrite);
}

int32_t CUHFRFIDProto::GetDuty(DeviceHandle h, uint8_t* duty1, uint32_t* duty2) {
  return Run(*this, h, kGetDuty, {}, {{1, duty1}, {2, duty2}});
}

int32_t CUHFRFIDProto::SetDuty(DeviceHandle h, uint8_t duty1, uint32_t duty2) {
  return Run(*this, h, kSetDuty, {{0, 1, duty1}, {1, 4, duty2}}, {});
}

int32_t CUHFRFIDProto::GetSleepTime(DeviceHandle h, uint16_t* sleepTime) {
  return Run(*this, h, kGetSleepTime, {}, {{1, sleepTime}});
}

int32_t CUHFRFIDProto::SetSleepTime(DeviceHandle h, uint16_t sleepTime, uint8_t sleepExtra) {
  return Run(*this, h, kSetSleepTime, {{0, 2, sleepTime}, {2, 1, sleepExtra}}, {});
}

int32_t CUHFRFIDProto::GetRFIcReg(DeviceHandle, uint8_t*, uint8_t) { return UHF_RFID_OK; }

int32_t CUHFRFIDProto::SetRFIcReg(DeviceHandle, uint8_t*, uint8_t) { return UHF_RFID_OK; }

// ---- Network ----

int32_t CUHFRFIDProto::GetNetworkInfo(DeviceHandle h, uint32_t* ipValue1, uint32_t* ipValue2,
                                      uint32_t* ipValue3, uint16_t* netPort) {
  return Run(*this, h, kGetNetworkInfo, {},
             {{1, ipValue1}, {5, ipValue2}, {9, ipValue3}, {13, netPort}});
}

int32_t CUHFRFIDProto::SetNetworkInfo(DeviceHandle h, uint32_t ipValue1, uint32_t ipValue2,
                                      uint32_t ipValue3, uint16_t netPort) {
  return Run(*this, h, kSetNetworkInfo,
             {{0, 4, ipValue1}, {4, 4, ipValue2}, {8, 4, ipValue3}, {12, 2, netPort}}, {});
}

// ---- Query configuration ----

int32_t CUHFRFIDProto::QueryCfgGet(DeviceHandle h, uint8_t cfgSelector, UHF_RFID_QueryCfg* cfg) {
  return Run(*this, h, kQueryCfgGet, {{0, 1, cfgSelector}},
             {{2, &cfg->queryParam1}, {3, &cfg->queryParam2}, {4, &cfg->queryParam3}},
             cfgSelector);
}

int32_t CUHFRFIDProto::QueryCfgSet(DeviceHandle h, uint8_t cfgSelector,
                                   const UHF_RFID_QueryCfg* cfg) {
  return Run(*this, h, kQueryCfgSet,
             {{0, 1, cfgSelector}, {1, 1, cfg->queryParam1}, {2, 1, cfg->queryParam2},
              {3, 1, cfg->queryParam3}},
             {}, cfgSelector);
}

// ---- Select/sort configuration ----

int32_t CUHFRFIDProto::SelectOrSortGet(DeviceHandle h, uint8_t cfgSelector,
                                       UHF_RFID_SelectOrSortCfg* cfg) {
  uint8_t* p = PrepareCommand(kCodeSelectOrSortGet, 1);
  p[0] = cfgSelector;
  int32_t r = Transact(h, kSelectOrSortTimeout);
  if (r != 0) return r;
  const uint8_t n = ReplyLength();
  if (n < kSelectReplyHead || Reply()[1] != cfgSelector) return UHF_RFID_ERR_RESPONSE;
  const uint8_t* reply = Reply();
  const uint8_t bits = reply[8];
  const uint8_t count = static_cast<uint8_t>((bits + 7u) / 8u);  // 0 .. 32
  // A reply that does not carry the whole mask its length announces is
  // malformed: nothing is taken from beyond the received reply.
  if (kSelectReplyHead + count > n) return UHF_RFID_ERR_RESPONSE;
  cfg->selParam1 = reply[2];
  cfg->selParam2 = reply[3];
  cfg->selParam3 = reply[4];
  cfg->selParam4 = reply[5];
  cfg->maskPtr = GetU16(reply + 6);
  cfg->maskByteCount = count;
  if (count != 0) std::memcpy(cfg->mask, reply + kSelectReplyHead, count);
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::SelectOrSortSet(DeviceHandle h, uint8_t cfgSelector,
                                       const UHF_RFID_SelectOrSortCfg* cfg) {
  // The bit length travels in one byte: 31 whole bytes (248 bits) at most.
  const uint8_t count = cfg->maskByteCount;
  if (count > UHF_RFID_SELECT_MASK_WRITE_MAX) return UHF_RFID_ERR_PARAM;
  uint8_t* p = PrepareCommand(kCodeSelectOrSortSet, static_cast<uint8_t>(kSelectRequestHead + count));
  p[0] = cfgSelector;
  p[1] = cfg->selParam1;
  p[2] = cfg->selParam2;
  p[3] = cfg->selParam3;
  p[4] = cfg->selParam4;
  PutU16(p + 5, cfg->maskPtr);
  p[7] = static_cast<uint8_t>(count * 8u);
  if (count != 0) std::memcpy(p + kSelectRequestHead, cfg->mask, count);
  int32_t r = Transact(h, kSelectOrSortTimeout);
  if (r != 0) return r;
  if (ReplyLength() != kSelectSetReplyLength || Reply()[1] != cfgSelector) {
    return UHF_RFID_ERR_RESPONSE;
  }
  return UHF_RFID_OK;
}

}  // namespace uhf
