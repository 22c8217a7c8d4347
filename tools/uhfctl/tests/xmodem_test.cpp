// The block builder and the sender's control flow, over a scripted link.
#include "xmodem.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "uhf_rfid.h"

namespace uhfctl {
namespace {

TEST(Crc16Xmodem, CheckValue) {
  // The catalogue check value of CRC-16/XMODEM over the ASCII digits 1-9.
  const std::string digits = "123456789";
  EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x31C3);
  // With size 0 the loop never touches the pointer, so null is allowed here and the result is the
  // starting value 0.
  EXPECT_EQ(Crc16Xmodem(nullptr, 0), 0x0000);
}

TEST(XmodemBlock, LayoutAndPadding) {
  const uint8_t data[] = {0x10, 0x20, 0x30};
  const auto block = BuildXmodemBlock(7, data, sizeof data, 128);
  // 3 header bytes, 128 of data and 2 of CRC make 133.
  ASSERT_EQ(block.size(), 133u);
  EXPECT_EQ(block[0], kXmodemSoh);
  EXPECT_EQ(block[1], 7);
  // The third byte is the complement of the block number: 0xFF - 7 = 0xF8.
  EXPECT_EQ(block[2], 0xF8);
  EXPECT_EQ(block[3], 0x10);
  EXPECT_EQ(block[5], 0x30);
  // The three data bytes sit at 3 to 5, so padding runs from 6 to 130 and the CRC follows at 131,
  // high byte first.
  for (size_t i = 6; i < 131; ++i) ASSERT_EQ(block[i], kXmodemPad) << "byte " << i;
  const uint16_t crc = Crc16Xmodem(block.data() + 3, 128);
  EXPECT_EQ(block[131], crc >> 8);
  EXPECT_EQ(block[132], crc & 0xFF);

  const auto big = BuildXmodemBlock(1, data, sizeof data, 1024);
  ASSERT_EQ(big.size(), 1029u);
  EXPECT_EQ(big[0], kXmodemStx);

  // Checksum mode: one byte, the data's sum modulo 256, padding included.
  const auto summed = BuildXmodemBlock(1, data, sizeof data, 128, BlockCheck::kSum);
  ASSERT_EQ(summed.size(), 132u);
  // 125 is the 128-byte block less its three data bytes. The header stays out of the sum.
  EXPECT_EQ(summed[131], static_cast<uint8_t>(0x10 + 0x20 + 0x30 + 125 * kXmodemPad));
}

TEST(XmodemBlock, NumbersStartAtOneAndWrap) {
  // One byte beyond 300 whole blocks: enough blocks to pass number 255, and a last block with a
  // single data byte.
  std::vector<uint8_t> image(300 * 128 + 1, 0xAB);
  const auto blocks = SplitIntoBlocks(image, 128);
  ASSERT_EQ(blocks.size(), 301u);
  EXPECT_EQ(blocks[0][1], 1);
  EXPECT_EQ(blocks[254][1], 255);
  // Index i carries (i + 1) modulo 256, so 0 is a real block number after 255 and is not skipped.
  EXPECT_EQ(blocks[255][1], 0);
  EXPECT_EQ(blocks[256][1], 1);
  EXPECT_EQ(blocks[300][3], 0xAB);
  EXPECT_EQ(blocks[300][4], kXmodemPad);
  // An image of whole blocks gets no extra padding block.
  EXPECT_EQ(SplitIntoBlocks(std::vector<uint8_t>(256, 1), 128).size(), 2u);
}

// Answers each call from a script and records what was sent.
class ScriptedLink : public BlockLink {
 public:
  // One OK lets the transfer start; a test that wants another outcome replaces the queue.
  std::deque<int32_t> startAnswers{UHF_RFID_OK};
  std::deque<int32_t> blockAnswers;  // empty: ACK
  std::vector<std::vector<uint8_t>> sent;

  int32_t WaitStart(uint16_t) override {
    // A used-up script reads as a receiver that never asks, whereas a used-up block script
    // acknowledges everything.
    int32_t r = startAnswers.empty() ? UHF_RFID_ERR_TIMEOUT : startAnswers.front();
    if (!startAnswers.empty()) startAnswers.pop_front();
    return r;
  }
  int32_t SendBlock(const std::vector<uint8_t>& block, uint16_t) override {
    // Recorded before the answer is picked, so failed attempts count as well, and the EOT byte
    // lands here like any block.
    sent.push_back(block);
    if (blockAnswers.empty()) return UHF_RFID_OK;
    int32_t r = blockAnswers.front();
    blockAnswers.pop_front();
    return r;
  }
};

TEST(XmodemSender, SendsEveryBlockThenEndOfTransfer) {
  ScriptedLink link;
  // 200 bytes make two blocks of 128, the second with 72 data bytes; the test relies on that being
  // the default block size.
  std::vector<uint8_t> image(200, 0x55);
  std::vector<size_t> progress;
  XmodemResult r = SendXmodem(link, image, {}, [&](size_t done, size_t total) {
    EXPECT_EQ(total, 2u);
    progress.push_back(done);
  });
  EXPECT_EQ(r.code, UHF_RFID_OK);
  EXPECT_EQ(r.blocksSent, 2u);
  ASSERT_EQ(link.sent.size(), 3u);
  EXPECT_EQ(link.sent[0][1], 1);
  EXPECT_EQ(link.sent[1][1], 2);
  EXPECT_EQ(link.sent[2], std::vector<uint8_t>{kXmodemEot});
  // The 0 comes after the start request and before the first block, then one call follows each
  // acknowledged block. EOT adds none.
  EXPECT_EQ(progress, (std::vector<size_t>{0, 1, 2}));
}

TEST(XmodemSender, NoStartRequestSendsNothing) {
  ScriptedLink link;
  link.startAnswers = {UHF_RFID_ERR_TIMEOUT};
  XmodemResult r = SendXmodem(link, std::vector<uint8_t>(10, 1), {});
  EXPECT_EQ(r.code, UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(r.stage, "start");
  EXPECT_TRUE(link.sent.empty());
}

TEST(XmodemSender, RetriesTheSameBlockOnTimeoutAndStrayAnswers) {
  ScriptedLink link;
  // Block 1 takes the first OK; block 2 takes the timeout, the stray answer and the last OK. EOT
  // finds the script empty and is acknowledged. The default options must allow at least two
  // retries.
  link.blockAnswers = {UHF_RFID_OK, UHF_RFID_ERR_TIMEOUT, UHF_RFID_ERR_RESPONSE, UHF_RFID_OK};
  XmodemResult r = SendXmodem(link, std::vector<uint8_t>(256, 2), {});
  EXPECT_EQ(r.code, UHF_RFID_OK);
  EXPECT_EQ(r.retries, 2u);
  ASSERT_EQ(link.sent.size(), 5u);  // 1, 2, 2, 2, EOT
  // Whole vectors are compared, so a retry must repeat the number and check bytes too, not just
  // the data.
  EXPECT_EQ(link.sent[1], link.sent[2]);
  EXPECT_EQ(link.sent[2], link.sent[3]);
  EXPECT_EQ(link.sent[3][1], 2);
}

TEST(XmodemSender, GivesUpAfterTheRetriesAndNamesTheBlock) {
  ScriptedLink link;
  // One OK for block 1, then four timeouts for block 2: the first try and the three retries set
  // below.
  link.blockAnswers = {UHF_RFID_OK, UHF_RFID_ERR_TIMEOUT, UHF_RFID_ERR_TIMEOUT,
                       UHF_RFID_ERR_TIMEOUT, UHF_RFID_ERR_TIMEOUT};
  XmodemOptions options;
  options.retries = 3;
  XmodemResult r = SendXmodem(link, std::vector<uint8_t>(3 * 128, 2), options);
  EXPECT_EQ(r.code, UHF_RFID_ERR_TIMEOUT);
  EXPECT_EQ(r.stage, "block");
  // failedBlock counts from 1, while blocksSent holds only the blocks that were acknowledged.
  EXPECT_EQ(r.failedBlock, 2u);
  EXPECT_EQ(r.blocksSent, 1u);
  EXPECT_EQ(link.sent.size(), 5u);  // block 1, then block 2 four times; no EOT
}

TEST(XmodemSender, TransportFailureEndsAtOnce) {
  ScriptedLink link;
  // A reset is not one of the two codes that are retried, so a single answer is enough to end a
  // three-block transfer.
  link.blockAnswers = {UHF_RFID_ERR_CONN_RESET};
  XmodemResult r = SendXmodem(link, std::vector<uint8_t>(3 * 128, 2), {});
  EXPECT_EQ(r.code, UHF_RFID_ERR_CONN_RESET);
  EXPECT_EQ(r.failedBlock, 1u);
  EXPECT_EQ(link.sent.size(), 1u);
}

TEST(XmodemSender, AsksForTheImageOneBlockAtATime) {
  ScriptedLink link;
  std::vector<std::pair<uint64_t, size_t>> asked;
  XmodemResult r = SendXmodem(link, 300,
                              [&](uint64_t offset, size_t n, uint8_t* out) {
                                asked.emplace_back(offset, n);
                                // Fills each block with its own one-based number, so offset 256
                                // gives 3, and the check on the third block shows that its bytes
                                // came from the right request.
                                std::fill_n(out, n, static_cast<uint8_t>(offset / 128 + 1));
                                return true;
                              },
                              {});
  EXPECT_EQ(r.code, UHF_RFID_OK);
  EXPECT_EQ(asked, (std::vector<std::pair<uint64_t, size_t>>{{0, 128}, {128, 128}, {256, 44}}));
  ASSERT_EQ(link.sent.size(), 4u);
  EXPECT_EQ(link.sent[2][3], 3);
  // Data starts at index 3, so 3 + 44 is the first byte after the short block's data. It must be
  // padding, not a leftover of block 2.
  EXPECT_EQ(link.sent[2][3 + 44], kXmodemPad);
}

TEST(XmodemSender, ImageThatCannotBeReadStopsBeforeTheEnd) {
  ScriptedLink link;
  // The source serves offset 0 and refuses 128, so the failure falls on block 2 after block 1 has
  // been acknowledged.
  XmodemResult r =
      SendXmodem(link, 3 * 128, [](uint64_t offset, size_t, uint8_t*) { return offset < 128; }, {});
  EXPECT_EQ(r.stage, "read");
  EXPECT_NE(r.code, UHF_RFID_OK);
  EXPECT_EQ(r.failedBlock, 2u);
  EXPECT_EQ(r.blocksSent, 1u);
  EXPECT_EQ(link.sent.size(), 1u);  // block 1, and no EOT
}

}  // namespace
}  // namespace uhfctl
