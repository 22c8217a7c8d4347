// What the tag commands share: the two air interfaces behind one table of
// exports, and the decoding of the reports that the reader streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"
#include "uhf_rfid.h"

namespace uhfctl {

// The exports of one air interface.  A member is null where the interface
// has no such operation.
struct TagFamily {
  const char* name;  // "iso" or "gb"
  int32_t (*inventoryStart)(DeviceHandle, uint8_t option, uint32_t param);
  int32_t (*inventoryStop)(DeviceHandle, uint16_t timeoutMs);
  int32_t (*getTagUii)(DeviceHandle, UHF_RFID_TagUii*, uint16_t timeoutMs);
  int32_t (*getTagResp)(DeviceHandle, uint16_t cmdCode, uint8_t* buffer, uint16_t timeoutMs);
  int32_t (*getReadTagResp)(DeviceHandle, uint8_t* tagInfo, uint8_t* wordCount, uint8_t* data,
                            uint16_t timeoutMs);
  int32_t (*readTag)(DeviceHandle, uint8_t option, const uint8_t* pwd, uint8_t bank,
                     uint16_t wordPtr, uint8_t wordCount);
  int32_t (*writeTag)(DeviceHandle, uint8_t option, const uint8_t* pwd, uint8_t bank,
                      uint16_t wordPtr, uint8_t wordCount, const uint8_t* data);
  int32_t (*killTag)(DeviceHandle, const uint8_t* pwd);
  // ISO locks with two parameter bytes and ignores the third.
  int32_t (*lockTag)(DeviceHandle, const uint8_t* pwd, uint8_t p1, uint8_t p2, uint8_t p3);
  // The streamed erase (GB only).
  int32_t (*eraseTag)(DeviceHandle, uint8_t option, const uint8_t* pwd, uint8_t bank,
                      uint16_t wordPtr, uint8_t wordCount);
  // Report codes of the streamed commands.
  uint16_t writeCode, lockCode, killCode, eraseCode;
  // The result byte of a tag that did what was asked (the first report
  // byte); any other value is an ISO 18000-63 tag error code.
  uint8_t tagDone;
};

const TagFamily& IsoFamily();
const TagFamily& GbFamily();

// One tag report of an access command: six report bytes, then the UII.
struct AccessReport {
  uint8_t bytes[6] = {};
  std::vector<uint8_t> uii;
  std::vector<uint8_t> data;  // read reports: the words read
};

// Decodes the buffer layout of the access fetchers: six bytes, L, L bytes.
AccessReport DecodeAccessReport(const uint8_t* buffer);

// A UII for a text table: hex, "(none)" when empty, long ones shortened.
std::string UiiText(const std::vector<uint8_t>& uii);

// The text of a report's result byte.
std::string TagResultText(const TagFamily& family, uint8_t result);

// A row of the access table: uii, result, and the report's other bytes.
Json AccessRow(const TagFamily& family, const AccessReport& report);

// The most UII bytes a tag filter compares: a Select or Sort mask length
// travels as one byte of bits, at most 255, so whole bytes stop at 31.
constexpr size_t kMaxFilterBytes = 31;

// A one-byte status frame closes the reports of every read, write, lock,
// kill and erase; the fetch returns it as this mapped status.
constexpr int32_t kStreamEnd = UHF_RFID_ERR_STATUS_12;

}  // namespace uhfctl
