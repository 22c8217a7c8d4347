// Reader settings: RF power, frequency record, antenna, modu, duty, sleep
// time, network values, and the per-selector query and select/sort
// configurations.
//
// All of these are rows of the exchange runner (protocol/exchange.h): an
// Exchange plus the request and reply field maps.  The select/sort pair
// builds its request and decodes its mask by hand, since their lengths
// depend on the mask.
#include <cstring>

#include "commands/command_codes.h"
#include "protocol/exchange.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {

constexpr uint8_t kSubRead = 0x02;
constexpr uint8_t kSubWrite = 0x01;

constexpr Exchange kGetRFPower = Exact(kCodeGetRFPower, 800, 3);
constexpr Exchange kSetRFPower = Exact(kCodeSetRFPower, 10000, 1);
constexpr Exchange kGetFreq = Exact(kCodeGetFreq, 800, 9);
constexpr Exchange kSetFreq = Exact(kCodeSetFreq, 10000, 1);
constexpr Exchange kGetAntenna = Exact(kCodeGetAntenna, 5000, 2);
constexpr Exchange kSetAntenna = Exact(kCodeSetAntenna, 10000, 2);
// The read's echo is judged by hand, after the byte is stored.
constexpr Exchange kGetModu = Exact(kCodeModu, 800, 3);
constexpr Exchange kSetModu = Exact(kCodeModu, 10000, 2, kSubWrite);
constexpr Exchange kGetDuty = Exact(kCodeGetDuty, 800, 6);   // 0x11 without request bytes
constexpr Exchange kSetDuty = Exact(kCodeSetDuty, 1500, 1);  // 0x10 with 5 request bytes
constexpr Exchange kGetSleepTime = Exact(kCodeGetSleepTime, 800, 3);
constexpr Exchange kSetSleepTime = Exact(kCodeSetSleepTime, 1500, 1);
constexpr Exchange kGetNetworkInfo = Exact(kCodeGetNetworkInfo, 800, 15);
constexpr Exchange kSetNetworkInfo = Exact(kCodeSetNetworkInfo, 1500, 1);
// Both echo the caller's selector.
constexpr Exchange kQueryCfgGet = Exact(kCodeQueryCfgGet, 800, 5);
constexpr Exchange kQueryCfgSet = Exact(kCodeQueryCfgSet, 800, 2);  // 0x12 with 4 request bytes

// The select/sort pair: 0x11 with one request byte reads, 0x10 with 8 or
// more writes; both echo the selector.
// Read reply: status, selector echo, 4 parameters, mask pointer (2), bit
// length: 9 bytes before the mask.
constexpr uint8_t kSelectReplyHead = 9;
// Write request: selector, 4 parameters, mask pointer (2), bit length: 8
// bytes before the mask.
constexpr uint8_t kSelectRequestHead = 8;
constexpr Exchange kSelectOrSortGet = AtLeast(kCodeSelectOrSortGet, 800, kSelectReplyHead);
constexpr Exchange kSelectOrSortSet = Exact(kCodeSelectOrSortSet, 800, 2);

}  // namespace

// ---- RF configuration ----

int32_t CUHFRFIDProto::GetRFPower(DeviceHandle h, uint8_t* power1, uint8_t* power2) {
  if (power1 == nullptr || power2 == nullptr) return UHF_RFID_ERR_PARAM;
  return RunExchange(*this, h, kGetRFPower, {}, {{1, power1}, {2, power2}});
}

int32_t CUHFRFIDProto::SetRFPower(DeviceHandle h, uint8_t power1, uint8_t power2) {
  return RunExchange(*this, h, kSetRFPower, {{0, 1, power1}, {1, 1, power2}}, {});
}

int32_t CUHFRFIDProto::GetFreq(DeviceHandle h, UHF_RFID_FreqCfg* cfg) {
  if (cfg == nullptr) return UHF_RFID_ERR_PARAM;
  return RunExchange(*this, h, kGetFreq, {},
             {{1, &cfg->freqByte1}, {2, &cfg->freqWord1}, {4, &cfg->freqWord2},
              {6, &cfg->freqWord3}, {8, &cfg->freqByte2}});
}

int32_t CUHFRFIDProto::SetFreq(DeviceHandle h, const UHF_RFID_FreqCfg* cfg) {
  return RunExchange(*this, h, kSetFreq,
             {{0, 1, cfg->freqByte1}, {1, 2, cfg->freqWord1}, {3, 2, cfg->freqWord2},
              {5, 2, cfg->freqWord3}, {7, 1, cfg->freqByte2}},
             {});
}

int32_t CUHFRFIDProto::GetAntenna(DeviceHandle h, uint8_t* antenna) {
  if (antenna == nullptr) return UHF_RFID_ERR_PARAM;
  return RunExchange(*this, h, kGetAntenna, {}, {{1, antenna}});
}

int32_t CUHFRFIDProto::SetAntenna(DeviceHandle h, uint8_t* antenna) {
  if (antenna == nullptr) return UHF_RFID_ERR_PARAM;
  // The caller's byte is sent and, on success only, replaced by the value
  // the reader returns.
  return RunExchange(*this, h, kSetAntenna, {{0, 1, *antenna}}, {{1, antenna}});
}

int32_t CUHFRFIDProto::GetModu(DeviceHandle h, uint8_t* modu) {
  // The byte is stored before the echo is judged: a wrong echo still
  // updates the caller's byte.
  int32_t r = RunExchange(*this, h, kGetModu, {{0, 1, kSubRead}}, {{2, modu}});
  if (r != 0) return r;
  return Reply()[1] == kSubRead ? UHF_RFID_OK : UHF_RFID_ERR_RESPONSE;
}

int32_t CUHFRFIDProto::SetModu(DeviceHandle h, uint8_t modu) {
  return RunExchange(*this, h, kSetModu, {{0, 1, kSubWrite}, {1, 1, modu}}, {});
}

int32_t CUHFRFIDProto::GetDuty(DeviceHandle h, uint8_t* duty1, uint32_t* duty2) {
  return RunExchange(*this, h, kGetDuty, {}, {{1, duty1}, {2, duty2}});
}

int32_t CUHFRFIDProto::SetDuty(DeviceHandle h, uint8_t duty1, uint32_t duty2) {
  return RunExchange(*this, h, kSetDuty, {{0, 1, duty1}, {1, 4, duty2}}, {});
}

int32_t CUHFRFIDProto::GetSleepTime(DeviceHandle h, uint16_t* sleepTime) {
  return RunExchange(*this, h, kGetSleepTime, {}, {{1, sleepTime}});
}

int32_t CUHFRFIDProto::SetSleepTime(DeviceHandle h, uint16_t sleepTime, uint8_t sleepExtra) {
  return RunExchange(*this, h, kSetSleepTime, {{0, 2, sleepTime}, {2, 1, sleepExtra}}, {});
}

int32_t CUHFRFIDProto::GetRFIcReg(DeviceHandle, uint8_t*, uint8_t) { return UHF_RFID_OK; }

int32_t CUHFRFIDProto::SetRFIcReg(DeviceHandle, uint8_t*, uint8_t) { return UHF_RFID_OK; }

// ---- Network ----

int32_t CUHFRFIDProto::GetNetworkInfo(DeviceHandle h, uint32_t* ipValue1, uint32_t* ipValue2,
                                      uint32_t* ipValue3, uint16_t* netPort) {
  return RunExchange(*this, h, kGetNetworkInfo, {},
             {{1, ipValue1}, {5, ipValue2}, {9, ipValue3}, {13, netPort}});
}

int32_t CUHFRFIDProto::SetNetworkInfo(DeviceHandle h, uint32_t ipValue1, uint32_t ipValue2,
                                      uint32_t ipValue3, uint16_t netPort) {
  return RunExchange(*this, h, kSetNetworkInfo,
             {{0, 4, ipValue1}, {4, 4, ipValue2}, {8, 4, ipValue3}, {12, 2, netPort}}, {});
}

// ---- Query configuration ----

int32_t CUHFRFIDProto::QueryCfgGet(DeviceHandle h, uint8_t cfgSelector, UHF_RFID_QueryCfg* cfg) {
  return RunExchange(*this, h, kQueryCfgGet.WithEcho(cfgSelector), {{0, 1, cfgSelector}},
                     {{2, &cfg->queryParam1}, {3, &cfg->queryParam2}, {4, &cfg->queryParam3}});
}

int32_t CUHFRFIDProto::QueryCfgSet(DeviceHandle h, uint8_t cfgSelector,
                                   const UHF_RFID_QueryCfg* cfg) {
  return RunExchange(*this, h, kQueryCfgSet.WithEcho(cfgSelector),
                     {{0, 1, cfgSelector}, {1, 1, cfg->queryParam1}, {2, 1, cfg->queryParam2},
                      {3, 1, cfg->queryParam3}},
                     {});
}

// ---- Select/sort configuration ----

int32_t CUHFRFIDProto::SelectOrSortGet(DeviceHandle h, uint8_t cfgSelector,
                                       UHF_RFID_SelectOrSortCfg* cfg) {
  int32_t r = RunExchange(*this, h, kSelectOrSortGet.WithEcho(cfgSelector),
                          {{0, 1, cfgSelector}}, {});
  if (r != 0) return r;
  const uint8_t n = ReplyLength();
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
  // The bit length travels in one byte: the export refuses more than 31
  // whole bytes (248 bits) before the connection checks.
  const uint8_t count = cfg->maskByteCount;
  uint8_t* p = PrepareCommand(kSelectOrSortSet.code,
                              static_cast<uint8_t>(kSelectRequestHead + count));
  p[0] = cfgSelector;
  p[1] = cfg->selParam1;
  p[2] = cfg->selParam2;
  p[3] = cfg->selParam3;
  p[4] = cfg->selParam4;
  PutU16(p + 5, cfg->maskPtr);
  p[7] = static_cast<uint8_t>(count * 8u);
  if (count != 0) std::memcpy(p + kSelectRequestHead, cfg->mask, count);
  return RunPrepared(*this, h, kSelectOrSortSet.WithEcho(cfgSelector));
}

}  // namespace uhf
