// Result-code names, the error category and uhf::Error, over the library's
// one table of names (uhf_rfid_names.h).
#include "uhf_rfid/reader.hpp"
#include "uhf_rfid_names.h"

#include <cstdio>

namespace uhf {

namespace {

// Turns a signed result code into text and into exceptions. Positive codes are handled as reader
// statuses, the busy code has its own wording, and the rest go to the table lookup, with a
// fallback for codes it lacks. The error category and the what() text of Error both draw on these
// same functions, so their wording agrees.
const UHF_RFID_ResultInfo* Entry(int32_t code) { return UHF_RFID_FindResult(code); }

class Category final : public std::error_category {
 public:
  const char* name() const noexcept override { return "uhf_rfid"; }
  std::string message(int value) const override { return ResultDescription(value); }
};

// Code 5 with context "read" gives "read: UHF_RFID_READER_STATUS (5): reader status 0x05"; an
// empty context drops the leading "read: ".
std::string WhatOf(int32_t code, const std::string& context) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", static_cast<int>(code));
  std::string what = context;
  if (!what.empty()) what += ": ";
  what += ResultName(code);
  what += " (";
  what += number;
  what += "): ";
  what += ResultDescription(code);
  return what;
}

}  // namespace

const char* ResultName(int32_t code) noexcept {
  if (code > 0) return "UHF_RFID_READER_STATUS";
  if (code == kErrBusy) return "UHF_RFID_ERR_BUSY";
  const UHF_RFID_ResultInfo* e = Entry(code);
  return e != nullptr ? e->name : "UHF_RFID_ERR_UNKNOWN";
}

std::string ResultDescription(int32_t code) {
  char text[64];
  if (code > 0) {
    std::snprintf(text, sizeof text, "reader status 0x%02X", static_cast<unsigned>(code));
    return text;
  }
  if (code == kErrBusy) return "a background inventory owns the reader's frames";
  const UHF_RFID_ResultInfo* e = Entry(code);
  if (e != nullptr) return e->meaning;
  std::snprintf(text, sizeof text, "unknown result code %d", static_cast<int>(code));
  return text;
}

const std::error_category& ErrorCategory() noexcept {
  // Error categories compare by address, so every code must refer to this single instance.
  static const Category category;
  return category;
}

std::error_code MakeErrorCode(int32_t code) noexcept {
  return std::error_code(static_cast<int>(code), ErrorCategory());
}

// Immutable and held through a shared pointer, so copies of an exception share it instead of
// copying the string and bytes.
struct Error::Detail {
  std::string context;
  std::vector<uint8_t> reply;
};

Error::Error(int32_t code, const std::string& context) : Error(code, context, {}) {}

Error::Error(int32_t code, const std::string& context, std::vector<uint8_t> reply)
    : std::runtime_error(WhatOf(code, context)),
      code_(code),
      detail_(std::make_shared<const Detail>(Detail{context, std::move(reply)})) {}

// The reference stays valid only while some copy of the Error still holds the detail.
const std::string& Error::context() const noexcept { return detail_->context; }

const std::vector<uint8_t>& Error::reply() const noexcept { return detail_->reply; }

}  // namespace uhf
