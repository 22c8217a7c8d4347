/*
 * Fills one table of reader operations per air interface and turns access reports into text and
 * JSON. Code that holds a TagFamily calls through its function pointers and need not know which
 * interface it drives. The table also carries the report codes and the success byte, which
 * TagResultText and AccessRow need to judge a report.
 */
#include "tags.h"

#include <cstdio>

#include "parse.h"

namespace uhfctl {

using std::chrono::milliseconds;
using uhf::ByteView;
using uhf::MemBank;
using uhf::Password;
using uhf::Reader;

const TagFamily& IsoFamily() {
  // The initializers are positional and must follow the field order of TagFamily. The lambdas
  // capture nothing, which is what lets them convert to plain function pointers.
  static const TagFamily family{
      "iso",
      false,
      [](Reader& r, uint8_t option, uint32_t param) { r.IsoInventoryStart(option, param); },
      [](Reader& r, milliseconds t) { r.IsoInventoryStop(t); },
      [](Reader& r, milliseconds t) { return r.IsoFetchTag(t); },
      [](Reader& r, uint8_t option, const Password& pwd, MemBank bank, uint16_t ptr,
         uint8_t count) { r.IsoReadTag(option, pwd, bank, ptr, count); },
      [](Reader& r, uint8_t option, const Password& pwd, MemBank bank, uint16_t ptr,
         ByteView data) { r.IsoWriteTag(option, pwd, bank, ptr, data); },
      [](Reader& r, const Password& pwd) { r.IsoKillTag(pwd); },
      [](Reader& r, const Password& pwd, uint8_t p1, uint8_t p2, uint8_t) {
        r.IsoLockTag(pwd, p1, p2);
      },
      nullptr,
      0x0004,
      0x0005,
      0x0006,
      0,  // ISO erases with the synchronous block erase
      0xFF,
  };
  return family;
}

const TagFamily& GbFamily() {
  static const TagFamily family{
      "gb",
      true,
      [](Reader& r, uint8_t option, uint32_t param) { r.GbInventoryStart(option, param); },
      [](Reader& r, milliseconds t) { r.GbInventoryStop(t); },
      [](Reader& r, milliseconds t) { return r.GbFetchTag(t); },
      [](Reader& r, uint8_t option, const Password& pwd, MemBank bank, uint16_t ptr,
         uint8_t count) { r.GbReadTag(option, pwd, bank, ptr, count); },
      [](Reader& r, uint8_t option, const Password& pwd, MemBank bank, uint16_t ptr,
         ByteView data) { r.GbWriteTag(option, pwd, bank, ptr, data); },
      [](Reader& r, const Password& pwd) { r.GbKillTag(pwd); },
      [](Reader& r, const Password& pwd, uint8_t p1, uint8_t p2, uint8_t p3) {
        r.GbLockTag(pwd, p1, p2, p3);
      },
      [](Reader& r, uint8_t option, const Password& pwd, MemBank bank, uint16_t ptr,
         uint8_t count) { r.GbEraseTag(option, pwd, bank, ptr, count); },
      0x003F,
      0x0041,
      0x0042,
      0x0040,
      0x00,
  };
  return family;
}

std::string TagResultText(const TagFamily& family, uint8_t result) {
  // This test has to come before the table lookup, because the success byte differs: 0x00 is "ok"
  // for gb but "other error" for iso, where success is 0xFF.
  if (result == family.tagDone) return "ok";
  static const char* const kNames[] = {
      "other error",
      "not supported",
      "insufficient privileges",
      "memory overrun",
      "memory locked",
      "crypto suite error",
      "command not encapsulated",
      "response buffer overflow",
      "security timeout",
  };
  std::string text = "tag error " + HexByte(result);
  // The names are indexed by the code itself, 0 to 8, so their order matters. 0x0B lies outside
  // the table and is handled apart; a code such as 0x09 shows just its number.
  if (result < sizeof kNames / sizeof kNames[0]) {
    text += std::string(": ") + kNames[result];
  } else if (result == 0x0B) {
    text += ": insufficient power";
  }
  return text;
}

std::string UiiText(const std::vector<uint8_t>& uii) {
  if (uii.empty()) return "(none)";
  std::string hex = Hex(uii);
  // Up to 20 bytes (40 digits) are shown whole. 21 bytes make 42 digits and become 32 digits,
  // "..." and the last 4, 39 characters in all.
  if (hex.size() > 40) hex = hex.substr(0, 32) + "..." + hex.substr(hex.size() - 4);
  return hex;
}

Json AccessRow(const TagFamily& family, const AccessReport& report) {
  Json row = Json::object();
  row["uii"] = Hex(report.uii);
  // The first report byte is the result and is compared with the family's own success value, so
  // the same byte can be ok in one family and an error in the other.
  row["ok"] = report.bytes[0] == family.tagDone;
  row["result"] = report.bytes[0];
  row["resultText"] = TagResultText(family, report.bytes[0]);
  row["report"] = Hex(report.bytes.data(), 6);
  return row;
}

}  // namespace uhfctl
