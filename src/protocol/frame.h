// Frame layout and CRC of the reader protocol.
//
// Command (host to reader):  CF FF code_hi code_lo N payload[N] crc_hi crc_lo
//   the CRC covers bytes 0 .. 4+N (header and whole payload: N+5 bytes).
// Response (reader to host): CF 00 code_hi code_lo N status data[N-1] crc_hi crc_lo
//   the CRC covers bytes 0 .. 3+N (header and payload less its last byte:
//   N+4 bytes).  This asymmetry is the reader's, and both sides keep it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace uhf {

constexpr uint8_t kStartByte = 0xCF;
constexpr uint8_t kDirCommand = 0xFF;
constexpr uint8_t kDirResponse = 0x00;

constexpr size_t kOffStart = 0;
constexpr size_t kOffDir = 1;
constexpr size_t kOffCodeHi = 2;
constexpr size_t kOffCodeLo = 3;
constexpr size_t kOffLength = 4;
constexpr size_t kOffPayload = 5;       // response: status byte
constexpr size_t kOffData = 6;          // response: first data byte
constexpr size_t kHeaderLen = 5;        // start, direction, code (2), length
constexpr size_t kCrcLen = 2;
constexpr size_t kMaxPayload = 255;     // one length byte
constexpr size_t kMaxFrame = kHeaderLen + kMaxPayload + kCrcLen;  // 5 + 255 + 2 = 262
constexpr size_t kFrameBufferSize = 512;                          // holds any frame
static_assert(kMaxFrame <= kFrameBufferSize, "frame buffers must hold the largest frame");

// Whole frame length for payload length n: header + n + CRC.
constexpr size_t FrameLength(size_t n) { return kHeaderLen + n + kCrcLen; }
// The firmware-update acknowledgement closes a command with one XOR check
// byte in place of the CRC: header + n + 1.
constexpr size_t kXorCheckLen = 1;
constexpr size_t XorFrameLength(size_t n) { return kHeaderLen + n + kXorCheckLen; }
// Bytes covered by the CRC of a command frame (n + 5) and of a response (n + 4).
constexpr size_t CommandCrcSpan(size_t n) { return kHeaderLen + n; }
constexpr size_t ResponseCrcSpan(size_t n) { return kHeaderLen + n - 1; }

// CRC-16/MCRF4XX: reflected polynomial 0x8408, initial value 0xFFFF, no
// final XOR.  Check value: "123456789" -> 0x6F91.  The count is a full
// size_t: long frames are covered whole, never modulo 256.
uint16_t CalcCrc16(const uint8_t* data, size_t count);

inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline uint16_t GetU16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void PutU24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline uint32_t GetU24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
inline void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline uint32_t GetU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace uhf
