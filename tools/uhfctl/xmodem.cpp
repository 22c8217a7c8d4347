/*
 * Frames an image as XMODEM blocks and drives their transfer over a BlockLink. SendXmodem waits
 * for the start request, then pulls one block at a time from the source, frames it with
 * BuildXmodemBlock and waits for its answer before going on, and closes with EOT. One result is
 * filled in along the way and returned at the first failure, its stage telling how far the
 * transfer came. The overload for an image in memory runs the same loop, while SplitIntoBlocks
 * frames a whole image without a link.
 */
#include "xmodem.h"

#include <algorithm>

#include "uhf_rfid.h"

namespace uhfctl {

uint16_t Crc16Xmodem(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    // The byte enters at the top of the register because bits are shifted out from the high end.
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::vector<uint8_t> BuildXmodemBlock(uint8_t number, const uint8_t* data, size_t size,
                                      size_t blockSize, BlockCheck check, uint8_t pad) {
  std::vector<uint8_t> block;
  block.reserve(blockSize + 5);
  // Only 1024 selects STX; every other size goes out under SOH.
  block.push_back(blockSize == 1024 ? kXmodemStx : kXmodemSoh);
  block.push_back(number);
  block.push_back(static_cast<uint8_t>(0xFF - number));
  // Data beyond blockSize is dropped without an error, so callers cut the image themselves.
  block.insert(block.end(), data, data + std::min(size, blockSize));
  // Pads a short block to full length. This has to come before the check, which covers the padding
  // too.
  block.resize(3 + blockSize, pad);
  if (check == BlockCheck::kSum) {
    uint8_t sum = 0;
    for (size_t i = 3; i < block.size(); ++i) sum = static_cast<uint8_t>(sum + block[i]);
    block.push_back(sum);
  } else {
    const uint16_t crc = Crc16Xmodem(block.data() + 3, blockSize);
    block.push_back(static_cast<uint8_t>(crc >> 8));
    block.push_back(static_cast<uint8_t>(crc & 0xFF));
  }
  return block;
}

std::vector<std::vector<uint8_t>> SplitIntoBlocks(const std::vector<uint8_t>& image,
                                                  size_t blockSize, BlockCheck check, uint8_t pad) {
  std::vector<std::vector<uint8_t>> blocks;
  uint8_t number = 1;
  for (size_t offset = 0; offset < image.size(); offset += blockSize) {
    const size_t n = std::min(blockSize, image.size() - offset);
    blocks.push_back(BuildXmodemBlock(number, image.data() + offset, n, blockSize, check, pad));
    ++number;  // wraps from 255 to 0, as XMODEM numbers do
  }
  return blocks;
}

XmodemResult SendXmodem(BlockLink& link, uint64_t imageSize, const ImageSource& source,
                        const XmodemOptions& options, const XmodemProgress& progress) {
  XmodemResult result;
  // Rounds up: 300 bytes at 128 give 427 / 128 = 3. An empty image gives 0 blocks, so only EOT is
  // sent. blockSize must not be 0.
  const size_t total = static_cast<size_t>((imageSize + options.blockSize - 1) / options.blockSize);

  result.stage = "start";
  result.code = link.WaitStart(options.startTimeoutMs);
  if (result.code != UHF_RFID_OK) return result;
  if (progress) progress(0, total);

  // A block is tried again only on a timeout or an answer that is neither
  // ACK nor NAK; a transport failure ends the transfer at once.
  auto send = [&](const std::vector<uint8_t>& bytes) {
    int32_t r = link.SendBlock(bytes, options.blockTimeoutMs);
    // retries counts the repeats after the first try, so 3 allows four sends of the same bytes.
    for (unsigned attempt = 0;
         attempt < options.retries && (r == UHF_RFID_ERR_TIMEOUT || r == UHF_RFID_ERR_RESPONSE);
         ++attempt) {
      ++result.retries;
      r = link.SendBlock(bytes, options.blockTimeoutMs);
    }
    return r;
  };

  std::vector<uint8_t> data(options.blockSize);
  uint8_t number = 1;  // wraps from 255 to 0, as XMODEM numbers do
  for (size_t i = 0; i < total; ++i, ++number) {
    const uint64_t offset = static_cast<uint64_t>(i) * options.blockSize;
    // The last block may be short: 300 - 256 = 44. The buffer then still holds older bytes past n,
    // which is why n, not the block size, is passed on as the data length.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(options.blockSize, imageSize - offset));
    if (!source(offset, n, data.data())) {
      result.stage = "read";
      result.code = UHF_RFID_ERR_PARAM;
      result.failedBlock = i + 1;
      // Returns without EOT, so the receiver is not told that a partial image is complete.
      return result;
    }
    result.stage = "block";
    result.code = send(BuildXmodemBlock(number, data.data(), n, options.blockSize, options.check));
    if (result.code != UHF_RFID_OK) {
      result.failedBlock = i + 1;
      return result;
    }
    result.blocksSent = i + 1;
    if (progress) progress(i + 1, total);
  }

  result.stage = "end of transfer";
  // EOT is retried like a block; if it fails, blocksSent already equals the total.
  result.code = send({kXmodemEot});
  return result;
}

XmodemResult SendXmodem(BlockLink& link, const std::vector<uint8_t>& image,
                        const XmodemOptions& options, const XmodemProgress& progress) {
  return SendXmodem(
      link, image.size(),
      [&image](uint64_t offset, size_t n, uint8_t* out) {
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, out);
        return true;
      },
      options, progress);
}

}  // namespace uhfctl
