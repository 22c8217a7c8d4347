// The simulated reader's firmware-update receiver.
//
// The start sub-command (command 0x12, request bytes kFirmwareStart and an
// optional check-mode byte) puts the reader into update mode: it answers
// the frame with status 0, sends "C", and from then on takes the raw byte
// stream in place of the frame parser.  It accepts XMODEM-style blocks
//   SOH (128 data bytes) or STX (1024), block number, 255 - number, data,
//   CRC-16/XMODEM of the data (high byte first) or, in checksum mode, one
//   byte of the data's sum,
// numbered from 1 (modulo 256), and answers each with ACK, or NAK when its
// header complement or check is wrong.  A repeated block (the previous
// number) is answered ACK and not stored again; any other number breaks
// the transfer: CAN CAN and update mode ends.  A CAN from the host ends it
// too (answered ACK).  A block left incomplete for a second is dropped and
// answered NAK.
//
// EOT (0x04) ends the transfer: ACK, then two report frames with code
// 0x12, each awaiting the host's XOR-check acknowledgement
// (CF FF 00 12 01 <answer> <xor>):
//   first report, 16 payload bytes: 00, blocks (2), image length (4),
//     CRC-16/XMODEM of the image (2), zeros;
//   second report, 17 payload bytes: the flash result, then the same 16.
// An accepted second report completes the update (the image is kept in
// the model).  A rejected report is sent again, at most three times.
//
// Switches in ReaderModel::firmware inject a NAK, a report of the wrong
// length, or silence (no "C", no ACK/NAK, no reports).
#pragma once

#include <cstddef>
#include <cstdint>

#include "simulator.h"

namespace uhfsim {

constexpr uint16_t kFirmwareCode = 0x12;
// Start sub-command; its optional data byte chooses the block check.
constexpr uint8_t kFirmwareStart = 0xA0;
constexpr uint8_t kFirmwareCheckCrc = 0x00;
constexpr uint8_t kFirmwareCheckSum = 0x01;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, not reflected, no
// final XOR ("123456789" gives 0x31C3).
uint16_t Crc16Xmodem(const uint8_t* data, size_t count);

// Handles a framed 0x12 sub-command: every 0x12 frame except the 4-byte
// query configuration write, for which it returns false.
bool HandleFirmwareSubCommand(Context& c);

}  // namespace uhfsim
