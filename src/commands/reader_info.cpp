// Reader information and state: information record, state word,
// temperatures, reboot, save/restore and RFID type.
#include <cstring>

#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {
constexpr uint16_t kCodeGetInfo = 0x51;
constexpr uint16_t kCodeDeviceState = 0x02;
constexpr uint16_t kCodeSetTemperature = 0x60;
constexpr uint16_t kCodeGetTemperature = 0x61;
constexpr uint16_t kCodeReboot = 0x52;
constexpr uint16_t kCodeSaveSetting = 0x0E;
constexpr uint16_t kCodeRestoreSetting = 0x0F;
constexpr uint16_t kCodeRfidType = 0x59;

constexpr uint8_t kSubRead = 0x02;
constexpr uint8_t kSubWrite = 0x01;

constexpr int32_t kShortTimeout = 800;
constexpr int32_t kTemperatureTimeout = 2000;
constexpr int32_t kLongTimeout = 10000;

// The information reply: status + 88 record bytes; 73 is the shortest
// accepted.
constexpr uint8_t kInfoMinLength = 73;
constexpr size_t kInfoFullLength = 1 + sizeof(UHF_RFID_DeviceInfo);
}  // namespace

int32_t CUHFRFIDProto::GetInfo(DeviceHandle h, UHF_RFID_DeviceInfo* info) {
  PrepareCommand(kCodeGetInfo, 0);
  int32_t r = Transact(h, kShortTimeout);
  if (r != 0) return r;
  const size_t n = ReplyLength();
  if (n < kInfoMinLength) return UHF_RFID_ERR_RESPONSE;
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
  int32_t r = Simple(h, kCodeDeviceState, nullptr, 0, kShortTimeout, 3);
  if (r != 0) return r;
  *deviceState = GetU16(Reply() + 1);
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::GetTemperature(DeviceHandle h, uint8_t* temp1, uint8_t* temp2) {
  int32_t r = Simple(h, kCodeGetTemperature, nullptr, 0, kTemperatureTimeout, 3);
  if (r != 0) return r;
  *temp1 = Reply()[1];
  *temp2 = Reply()[2];
  return UHF_RFID_OK;
}

int32_t CUHFRFIDProto::SetTemperature(DeviceHandle h, uint8_t temp1, uint8_t temp2) {
  const uint8_t request[] = {temp1, temp2};
  return Simple(h, kCodeSetTemperature, request, sizeof request, kTemperatureTimeout, 1);
}

int32_t CUHFRFIDProto::RebootDevice(DeviceHandle h) {
  return Simple(h, kCodeReboot, nullptr, 0, kShortTimeout, 1);
}

int32_t CUHFRFIDProto::SaveSetting(DeviceHandle h) {
  return Simple(h, kCodeSaveSetting, nullptr, 0, kLongTimeout, 1);
}

int32_t CUHFRFIDProto::RestoreSetting(DeviceHandle h) {
  return Simple(h, kCodeRestoreSetting, nullptr, 0, kShortTimeout, 1);
}

int32_t CUHFRFIDProto::GetRFIDType(DeviceHandle h, uint8_t* rfidType) {
  const uint8_t request[] = {kSubRead};
  int32_t r = Simple(h, kCodeRfidType, request, sizeof request, kShortTimeout, 3);
  if (r != 0) return r;
  // The byte is stored before the echo is judged: a wrong echo still
  // updates the caller's byte.
  *rfidType = Reply()[2];
  return Reply()[1] == kSubRead ? UHF_RFID_OK : UHF_RFID_ERR_RESPONSE;
}

int32_t CUHFRFIDProto::SetRFIDType(DeviceHandle h, uint8_t rfidType) {
  const uint8_t request[] = {kSubWrite, rfidType};
  int32_t r = Simple(h, kCodeRfidType, request, sizeof request, kLongTimeout, 2);
  if (r != 0) return r;
  return Reply()[1] == kSubWrite ? UHF_RFID_OK : UHF_RFID_ERR_RESPONSE;
}

}  // namespace uhf
