// Turns traced frames into one line each.  The names come from the command
// codes; a code that several commands share (the reader tells them apart by
// request length or sub-operation byte) is shown with every name it has.
#include "api/trace_text.h"

#include <cstdio>

#include "protocol/frame.h"

namespace uhf {

namespace {

struct CodeName {
  uint16_t code;
  const char* name;
};

// In code order.  Keep in step with the command codes of src/commands.
const CodeName kCodeNames[] = {
    {0x0001, "IsoInventory"},
    {0x0002, "DeviceState/IsoInventoryStop"},
    {0x0003, "IsoReadTag"},
    {0x0004, "IsoWriteTag"},
    {0x0005, "IsoLockTag"},
    {0x0006, "IsoKillTag"},
    {0x0007, "IsoSetSelectMask"},
    {0x0008, "IsoSetCoil"},
    {0x0009, "IsoGetCoil"},
    {0x000A, "Modu"},
    {0x000E, "SaveSetting"},
    {0x000F, "RestoreSetting"},
    {0x0010, "SetDuty/SelectOrSortSet"},
    {0x0011, "GetDuty/SelectOrSortGet"},
    {0x0012, "QueryCfgSet/Update"},
    {0x0013, "QueryCfgGet"},
    {0x0019, "SetSleepTime"},
    {0x001A, "GetSleepTime"},
    {0x001B, "SetNetworkInfo"},
    {0x001C, "GetNetworkInfo"},
    {0x0031, "GbSetRFParam"},
    {0x0032, "GbGetRFParam"},
    {0x0033, "GbSetSort"},
    {0x0034, "GbGetSort"},
    {0x0035, "GbSetQuery"},
    {0x0036, "GbGetQuery"},
    {0x0037, "GbSetCoil"},
    {0x0038, "GbGetCoil"},
    {0x003B, "GbSaveSetting"},
    {0x003C, "GbInventory"},
    {0x003D, "GbInventoryStop"},
    {0x003E, "GbReadTag"},
    {0x003F, "GbWriteTag"},
    {0x0040, "GbEraseTag"},
    {0x0041, "GbLockTag"},
    {0x0042, "GbKillTag"},
    {0x0046, "GbSparm"},
    {0x0047, "GbMSAuth"},
    {0x004A, "GbTestTrans"},
    {0x004B, "GbSetSortMask"},
    {0x0051, "GetInfo"},
    {0x0052, "Reboot"},
    {0x0053, "SetRFPower/IsoSetSelect"},
    {0x0054, "GetRFPower/IsoGetSelect"},
    {0x0055, "SetFreq/IsoSetQuery"},
    {0x0056, "GetFreq/IsoGetQuery"},
    {0x0057, "SetAntenna"},
    {0x0058, "GetAntenna"},
    {0x0059, "RFIDType"},
    {0x005B, "IsoSaveSetting"},
    {0x0060, "SetTemperature"},
    {0x0061, "GetTemperature"},
    {0x0062, "IsoBlockWrite"},
    {0x0063, "IsoBlockErase"},
    {0x0064, "IsoBlockPermalock"},
    {0x0067, "IsoSparm"},
    {0x0068, "IsoMSAuth"},
    {0x006A, "IsoTestTrans"},
    {0x0083, "IsoSetRFParam"},
    {0x0084, "IsoGetRFParam"},
    {0x00C1, "CpInit"},
    {0x00C2, "CpSensTest0"},
    {0x00C3, "CpSensTest1"},
    {0x00C4, "CpSensTest2"},
    {0x00C5, "CpQuery0"},
    {0x00C6, "CpQuery1"},
    {0x00C7, "CpQuery2"},
    {0x00C8, "CpManualSjc"},
    {0x00C9, "CpAutoSjc"},
    {0x00D1, "EnterShell"},
    {0x00D2, "BatchRegs"},
    {0x00D3, "SetWatchCR"},
    {0x00D4, "SwitchWatchCR"},
    {0x00D5, "ReadCRLog"},
    {0x00D6, "SetWatchInt"},
    {0x00D7, "SwitchWatchInt"},
    {0x00D8, "ReadIntStatus"},
    {0x00D9, "SetWatchFifo"},
    {0x00DA, "SwitchWatchFifo"},
    {0x00DB, "ReadFifo"},
    {0x00DC, "SetLogLen"},
    {0x00DD, "ReadLog"},
    {0x00DE, "SwitchSelect"},
    {0x00DF, "ContinueSendData"},
    {0x00E1, "Test1"},
    {0x00E2, "Test2"},
    {0x00E3, "TestTxPower"},
    {0x00E4, "TestSJC"},
    {0x00E5, "TestFreqCfg"},
    {0x00E6, "TestBlPower"},
    {0x00E7, "TestSensitivity"},
    {0x00E8, "SwitchRfPower"},
};

const char* NameOf(uint16_t code) {
  for (const CodeName& c : kCodeNames) {
    if (c.code == code) return c.name;
  }
  return "?";
}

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
    const bool blockForm = code == 0x0062 || code == 0x0063;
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

bool IsInventoryCode(uint16_t code) { return code == 0x0001 || code == 0x003C; }

}  // namespace

int PasswordOffset(uint16_t code, uint8_t payloadLength) {
  int offset;
  switch (code) {
    case 0x0003: case 0x0004:                // ISO read, write
    case 0x0062: case 0x0063:                // ISO block write, block erase
    case 0x003E: case 0x003F: case 0x0040:   // GB read, write, erase
      offset = 1;  // after the option byte
      break;
    case 0x0005: case 0x0006: case 0x0064:   // ISO lock, kill, block permalock
    case 0x0041: case 0x0042:                // GB lock, kill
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
  out += NameOf(code);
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
