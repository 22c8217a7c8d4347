// The readable form of one traced frame: direction, command name, code,
// length, the fields known for that command, and the CRC verdict.  Shared
// by the C face's environment trace and the C++ interface.  Password bytes
// of access and kill commands are never printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace uhf {

// sent: a command frame (host to reader); otherwise a response frame.
std::string DescribeFrameText(bool sent, const uint8_t* frame, size_t length);

// Bytes the engine passed over or purged; reason is one of "noise",
// "bad CRC", "wrong code", "purge".
std::string DescribeDiscardText(const char* reason, const uint8_t* bytes, size_t length);

// Where the password of a command frame lies: its payload offset, or -1
// when the command carries none.  Used to mask it before bytes leave the
// library.
int PasswordOffset(uint16_t code, uint8_t payloadLength);
constexpr size_t kPasswordLength = 4;

}  // namespace uhf
