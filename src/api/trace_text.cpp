// Turns traced frames into one line each.  The names come from the one table
// of command codes (commands/command_codes.h); a code that several commands
// share is shown with every name it has.
#include "api/trace_text.h"

#include <cstdio>

#include "commands/command_codes.h"
#include "protocol/frame.h"

namespace uhf {

namespace {

void AppendHex(std::string& out, const uint8_t* bytes, size_t length) {
  char b[4];
  for (size_t i = 0; i < length; ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += b;
  }
}

void AppendField(std::string& out, const char* name, unsigned value, const char* format) {
  char b[48];
  std::snprintf(b, sizeof b, format, name, value);
  out += b;
}

// The fields of a tag-access command: option, password, bank, pointer,
// count, in the order the command carries them.
void DescribeAccessCommand(std::string& out, uint16_t code, const uint8_t* p, size_t n) {
  const int pwd = PasswordOffset(code, static_cast<uint8_t>(n));
  if (pwd < 0) return;
  if (pwd == 1) AppendField(out, "option", p[0], " %s=%02X");
  out += " pwd=**";
  const size_t after = static_cast<size_t>(pwd) + kPasswordLength;
  const bool addressed = pwd == 1;  // read, write, erase, block write/erase
  if (addressed && n >= after + 4) {
    AppendField(out, "bank", p[after], " %s=%u");
    AppendField(out, "ptr", GetU16(p + after + 1), " %s=%u");
    const bool blockForm = code == kCodeIsoBlockWrite || code == kCodeIsoBlockErase;
    if (blockForm && n >= after + 5) {
      AppendField(out, "count", GetU16(p + after + 3), " %s=%u");
    } else {
      AppendField(out, "count", p[after + 3], " %s=%u");
    }
    const size_t dataAt = after + (blockForm ? 5 : 4);
    if (n > dataAt) {
      out += " data=";
      AppendHex(out, p + dataAt, n - dataAt);
    }
  } else if (n > after) {
    out += " params=";
    AppendHex(out, p + after, n - after);
  }
}

bool IsInventoryCode(uint16_t code) { return code == kCodeIsoInventory || code == kCodeGbInventory; }

}  // namespace

int PasswordOffset(uint16_t code, uint8_t payloadLength) {
  int offset;
  switch (code) {
    case kCodeIsoReadTag:
    case kCodeIsoWriteTag:
    case kCodeIsoBlockWrite:
    case kCodeIsoBlockErase:
    case kCodeGbReadTag:
    case kCodeGbWriteTag:
    case kCodeGbEraseTag:
      offset = 1;  // after the option byte
      break;
    case kCodeIsoLockTag:
    case kCodeIsoKillTag:
    case kCodeIsoBlockPermalock:
    case kCodeGbLockTag:
    case kCodeGbKillTag:
      offset = 0;
      break;
    default:
      return -1;
  }
  return payloadLength >= offset + kPasswordLength ? offset : -1;
}

std::string DescribeFrameText(bool sent, const uint8_t* f, size_t length) {
  std::string out = sent ? "TX" : "RX";
  if (length < kHeaderLen) {
    out += " short frame (";
    AppendField(out, "", static_cast<unsigned>(length), "%s%u bytes): ");
    AppendHex(out, f, length);
    return out;
  }
  const uint16_t code = GetU16(f + kOffCodeHi);
  const size_t n = f[kOffLength];
  out += ' ';
  out += CommandName(code);
  AppendField(out, "code", code, " %s=0x%04X");
  AppendField(out, "len", static_cast<unsigned>(n), " %s=%u");
  const size_t have = length - kHeaderLen;
  const uint8_t* p = f + kOffPayload;
  const size_t shown = have < n ? have : n;
  if (sent) {
    if (PasswordOffset(code, static_cast<uint8_t>(shown)) >= 0) {
      DescribeAccessCommand(out, code, p, shown);
    } else if (shown > 0) {
      out += " data=";
      AppendHex(out, p, shown);
    }
  } else if (shown > 0) {
    AppendField(out, "status", p[0], " %s=%02X");
    if (IsInventoryCode(code) && shown >= 6 && shown >= 6u + p[5]) {
      // [0, PC hi, PC lo, RSSI, antenna, L, UII]
      AppendField(out, "pc", GetU16(p + 1), " %s=%04X");
      AppendField(out, "rssi", p[3], " %s=%02X");
      AppendField(out, "ant", p[4], " %s=%u");
      out += " uii=";
      AppendHex(out, p + 6, p[5]);
    } else if (shown > 1) {
      out += " data=";
      AppendHex(out, p + 1, shown - 1);
    }
  }
  if (length != FrameLength(n)) {
    AppendField(out, "", static_cast<unsigned>(length), " crc=? (frame of %s%u bytes)");
    return out;
  }
  const size_t span = sent ? CommandCrcSpan(n) : ResponseCrcSpan(n);
  const uint16_t want = GetU16(f + kHeaderLen + n);
  const bool good = CalcCrc16(f, span) == want;
  out += good ? " crc=ok" : " crc=BAD";
  return out;
}

std::string DescribeDiscardText(const char* reason, const uint8_t* bytes, size_t length) {
  std::string out = "DISCARD ";
  out += reason;
  AppendField(out, "", static_cast<unsigned>(length), " %s%u bytes: ");
  // A discarded frame may be a command echo with a password in it: the
  // bytes are shown only up to the payload of such a frame.
  size_t shown = length;
  if (length >= kHeaderLen && bytes[0] == kStartByte) {
    const int pwd = PasswordOffset(GetU16(bytes + kOffCodeHi), bytes[kOffLength]);
    if (pwd >= 0 && bytes[1] == kDirCommand) shown = kHeaderLen + static_cast<size_t>(pwd);
  }
  AppendHex(out, bytes, shown);
  if (shown < length) out += " ...";
  return out;
}

}  // namespace uhf
