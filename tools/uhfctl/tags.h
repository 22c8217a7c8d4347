// What the tag commands share: the two air interfaces behind one table of
// reader operations, and the decoding of the reports that the reader streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "uhfctl_json.h"
#include "uhf_rfid.h"
#include "uhf_rfid/reader.hpp"

namespace uhfctl {

// The reader operations of one air interface.  A member is null where the
// interface has no such operation.  Each throws uhf::Error as the reader's
// methods do.
struct TagFamily {
  const char* name;  // "iso" or "gb"
  bool gb;
  void (*inventoryStart)(uhf::Reader&, uint8_t option, uint32_t param);
  void (*inventoryStop)(uhf::Reader&, std::chrono::milliseconds timeout);
  uhf::TagRead (*fetchTag)(uhf::Reader&, std::chrono::milliseconds timeout);
  void (*readTag)(uhf::Reader&, uint8_t option, const uhf::Password& pwd, uhf::MemBank bank,
                  uint16_t wordPtr, uint8_t wordCount);
  void (*writeTag)(uhf::Reader&, uint8_t option, const uhf::Password& pwd, uhf::MemBank bank,
                   uint16_t wordPtr, uhf::ByteView data);
  void (*killTag)(uhf::Reader&, const uhf::Password& pwd);
  // ISO locks with two parameter bytes and ignores the third.
  void (*lockTag)(uhf::Reader&, const uhf::Password& pwd, uint8_t p1, uint8_t p2, uint8_t p3);
  // The streamed erase (GB only).
  void (*eraseTag)(uhf::Reader&, uint8_t option, const uhf::Password& pwd, uhf::MemBank bank,
                   uint16_t wordPtr, uint8_t wordCount);
  // Report codes of the streamed commands.
  uint16_t writeCode, lockCode, killCode, eraseCode;
  // The result byte of a tag that did what was asked (the first report
  // byte); any other value is an ISO 18000-63 tag error code.
  uint8_t tagDone;
};

const TagFamily& IsoFamily();
const TagFamily& GbFamily();

// One tag report of an access command: six report bytes, the UII, and for
// a read the words read.
using AccessReport = uhf::AccessReport;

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
