// The sending side of an XMODEM-style block transfer (XMODEM-CRC and
// XMODEM-1K block layouts), written over the two raw primitives that the
// library offers: wait for the receiver's "C", and send one block and wait
// for its ACK (the library resends the same bytes on NAK itself).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace uhfctl {

constexpr uint8_t kXmodemSoh = 0x01;  // 128-byte block
constexpr uint8_t kXmodemStx = 0x02;  // 1024-byte block
constexpr uint8_t kXmodemEot = 0x04;  // end of transfer
constexpr uint8_t kXmodemPad = 0x1A;  // fills the last block (CP/M end of file)

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR (check value 0x31C3 for "123456789").
uint16_t Crc16Xmodem(const uint8_t* data, size_t size);

// How a block's data is checked: CRC-16/XMODEM (two bytes, high first) or
// the classic one-byte sum of the data modulo 256.
enum class BlockCheck { kCrc16, kSum };

// One block: header byte (SOH for 128 data bytes, STX for 1024), block
// number, its complement, the data padded to the block size, then the check
// bytes.  size must not exceed blockSize.
std::vector<uint8_t> BuildXmodemBlock(uint8_t number, const uint8_t* data, size_t size,
                                      size_t blockSize, BlockCheck check = BlockCheck::kCrc16,
                                      uint8_t pad = kXmodemPad);

// The blocks of a whole image, numbered from 1 (wrapping after 255).
std::vector<std::vector<uint8_t>> SplitIntoBlocks(const std::vector<uint8_t>& image,
                                                  size_t blockSize,
                                                  BlockCheck check = BlockCheck::kCrc16,
                                                  uint8_t pad = kXmodemPad);

// What the sender needs from the link; results are library result codes.
class BlockLink {
 public:
  virtual ~BlockLink() = default;
  // Waits for the receiver's "C": 0, -238 on timeout, -241 for another byte.
  virtual int32_t WaitStart(uint16_t timeoutMs) = 0;
  // Sends one block (or the end-of-transfer byte) and waits for ACK,
  // resending on NAK: 0 on ACK, -238 on timeout, -241 for another byte.
  virtual int32_t SendBlock(const std::vector<uint8_t>& block, uint16_t timeoutMs) = 0;
};

struct XmodemOptions {
  size_t blockSize = 128;  // 128 or 1024
  BlockCheck check = BlockCheck::kCrc16;
  uint16_t startTimeoutMs = 10000;  // for the first "C"
  uint16_t blockTimeoutMs = 5000;   // per block, resends on NAK included
  // Further tries of a block after a timeout or an unexpected answer.  A
  // receiver that got the block twice takes the duplicate number as a
  // resend and acknowledges it.
  unsigned retries = 3;
};

struct XmodemResult {
  int32_t code = 0;        // 0, or the result that ended the transfer
  std::string stage;       // "start", "block", "end of transfer", "read"
  size_t failedBlock = 0;  // 1-based index of the block that failed
  size_t blocksSent = 0;
  size_t retries = 0;  // tries beyond the first, over all blocks
};

// Progress: blocks acknowledged so far and the total.
using XmodemProgress = std::function<void(size_t done, size_t total)>;

// Fills out with the n image bytes at offset; false when they cannot be
// read (the sender then stops with stage "read" and sends no EOT).
using ImageSource = std::function<bool(uint64_t offset, size_t n, uint8_t* out)>;

// Waits for "C", sends every block, then the end-of-transfer byte.  The
// image is asked for one block at a time, so only one block is held.
XmodemResult SendXmodem(BlockLink& link, uint64_t imageSize, const ImageSource& source,
                        const XmodemOptions& options, const XmodemProgress& progress = {});
// The same for an image in memory.
XmodemResult SendXmodem(BlockLink& link, const std::vector<uint8_t>& image,
                        const XmodemOptions& options, const XmodemProgress& progress = {});

}  // namespace uhfctl
