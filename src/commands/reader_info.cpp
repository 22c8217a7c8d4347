// Reader information and state: information record, state word,
// temperatures, reboot, save/restore and RFID type.
#include <cstring>

#include "commands/command_codes.h"
#include "protocol/exchange.h"
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {
constexpr uint8_t kSubRead = 0x02;
constexpr uint8_t kSubWrite = 0x01;

constexpr int32_t kShortTimeout = 800;
constexpr int32_t kTemperatureTimeout = 2000;
constexpr int32_t kLongTimeout = 10000;

// The information reply: status + 88 record bytes; 73 is the shortest
// accepted.
constexpr uint8_t kInfoMinLength = 73;
constexpr size_t kInfoFullLength = 1 + sizeof(UHF_RFID_DeviceInfo);

constexpr Exchange kGetInfo = AtLeast(kCodeGetInfo, kShortTimeout, kInfoMinLength);
constexpr Exchange kGetDeviceSta = Exact(kCodeDeviceState, kShortTimeout, 3);
constexpr Exchange kSetTemperature = Exact(kCodeSetTemperature, kTemperatureTimeout, 1);
constexpr Exchange kGetTemperature = Exact(kCodeGetTemperature, kTemperatureTimeout, 3);
constexpr Exchange kReboot = Exact(kCodeReboot, kShortTimeout, 1);
constexpr Exchange kSaveSetting = Exact(kCodeSaveSetting, kLongTimeout, 1);
constexpr Exchange kRestoreSetting = Exact(kCodeRestoreSetting, kShortTimeout, 1);
// One code for both; the read's echo is judged by hand, after the byte is
// stored.
constexpr Exchange kGetRfidType = Exact(kCodeRFIDType, kShortTimeout, 3);
constexpr Exchange kSetRfidType = Exact(kCodeRFIDType, kLongTimeout, 2, kSubWrite);
}  // namespace

int32_t CUHFRFIDProto::GetInfo(DeviceHandle h, UHF_RFID_DeviceInfo* info) {
  int32_t r = RunExchange(*this, h, kGetInfo, {}, {});
  if (r != 0) return r;
  const size_t n = ReplyLength();
  // Reply bytes 1..88 hold blocks B (32), A (32), C (12), D (12).  A reply
  // shorter than the full 89 fills only what it carries; the rest of the
  // record stays zero.
  struct Block { uint8_t* dest; size_t size; size_t from; };
  const Block blocks[] = {
      {info->infoB, sizeof info->infoB, 1},
      {info->infoA, sizeof info->infoA, 33},
      {info->infoC, sizeof info->infoC, 65},
      {info->infoD, sizeof info->infoD, 77},
  };
  const size_t available = n < kInfoFullLength ? n : kInfoFullLength;  // reply bytes 0..available-1
  for (const Block& b : blocks) {
    if (b.from >= available) continue;
    const size_t count = b.from + b.size <= available ? b.size : available - b.from;
    std::memcpy(b.dest, Reply() + b.from, count);
  }
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::GetDeviceSta(DeviceHandle h, uint16_t* deviceState) {
  if (deviceState == nullptr) return UHF_RFID_ERR_PARAM;
  return RunExchange(*this, h, kGetDeviceSta, {}, {{1, deviceState}});
}

int32_t CUHFRFIDProto::GetTemperature(DeviceHandle h, uint8_t* temp1, uint8_t* temp2) {
  return RunExchange(*this, h, kGetTemperature, {}, {{1, temp1}, {2, temp2}});
}

int32_t CUHFRFIDProto::SetTemperature(DeviceHandle h, uint8_t temp1, uint8_t temp2) {
  return RunExchange(*this, h, kSetTemperature, {{0, 1, temp1}, {1, 1, temp2}}, {});
}

int32_t CUHFRFIDProto::RebootDevice(DeviceHandle h) {
  return RunExchange(*this, h, kReboot, {}, {});
}

int32_t CUHFRFIDProto::SaveSetting(DeviceHandle h) {
  return RunExchange(*this, h, kSaveSetting, {}, {});
}

int32_t CUHFRFIDProto::RestoreSetting(DeviceHandle h) {
  return RunExchange(*this, h, kRestoreSetting, {}, {});
}

int32_t CUHFRFIDProto::GetRFIDType(DeviceHandle h, uint8_t* rfidType) {
  // The byte is stored before the echo is judged: a wrong echo still
  // updates the caller's byte.
  int32_t r = RunExchange(*this, h, kGetRfidType, {{0, 1, kSubRead}}, {{2, rfidType}});
  if (r != 0) return r;
  return Reply()[1] == kSubRead ? UHF_RFID_OK : UHF_RFID_ERR_RESPONSE;
}

int32_t CUHFRFIDProto::SetRFIDType(DeviceHandle h, uint8_t rfidType) {
  return RunExchange(*this, h, kSetRfidType, {{0, 1, kSubWrite}, {1, 1, rfidType}}, {});
}

}  // namespace uhf
