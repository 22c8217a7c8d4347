// Parsing and formatting of the values that users type and read: numbers in
// decimal or 0x-hex, hex byte strings, memory bank names, IPv4 addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <uhf_rfid/epc.hpp>

namespace uhfctl {

// Decimal or 0x-prefixed hexadecimal, at most max.  A leading zero does not
// mean octal.  Returns nothing for anything else (sign, junk, overflow).
std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t max);

// Hex digits, two per byte; spaces, ':' and '-' between bytes are allowed and
// an optional 0x prefix.  Returns nothing for an odd count or a non-hex
// character.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text);

// Upper-case hex without separators.
using uhf::epc::Hex;
std::string HexByte(uint8_t v);   // "0x1F"
std::string HexWord(uint16_t v);  // "0x001F"

// Memory banks: reserved, epc, tid, user, or a number 0-3.
std::optional<uint8_t> ParseBank(const std::string& text);
const char* BankName(uint8_t bank);

// Dotted-decimal IPv4 to the value a.b.c.d = a<<24 | b<<16 | c<<8 | d.
std::optional<uint32_t> ParseIpv4(const std::string& text);
std::string FormatIpv4(uint32_t value);

// The printable text of a zero-padded byte block: stops at the first zero,
// shows other non-printable bytes as '.'.
std::string BlockText(const uint8_t* bytes, size_t size);

}  // namespace uhfctl
