// CRC-16/MCRF4XX against its catalogue check value and the reader's worked
// frames; command framing in the transmit buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_device.h"
#include "protocol/frame.h"
#include "protocol/uhf_rfid_proto.h"

namespace {

using uhftest::Bytes;

TEST(Crc16, CatalogueCheckValueAndEmptyRange) {
  const char* check = "123456789";
  EXPECT_EQ(uhf::CalcCrc16(reinterpret_cast<const uint8_t*>(check), 9), 0x6F91);
  // With no bytes to process, the result is the CRC's starting value, 0xFFFF, and the null pointer
  // must not be read.
  EXPECT_EQ(uhf::CalcCrc16(nullptr, 0), 0xFFFF);
}

TEST(Crc16, KnownFrames) {
  struct Case { Bytes bytes; uint16_t crc; };
  // The last two rows share a length byte of 3: 7 bytes (3+4) stop before the final payload byte
  // 0x05, and 8 bytes (5+3) include it.
  const Case cases[] = {
      {{0xCF, 0xFF, 0x00, 0x61, 0x00}, 0xA85C},              // command 0x61
      {{0xCF, 0xFF, 0x00, 0x02, 0x00}, 0xE761},              // command 0x02
      {{0xCF, 0x00, 0x00, 0x61, 0x03, 0x00, 0x19}, 0xCC1B},  // response range: N+4
      {{0xCF, 0x00, 0x00, 0x61, 0x03, 0x00, 0x19, 0x05}, 0xF933},
  };
  for (const Case& c : cases) EXPECT_EQ(uhf::CalcCrc16(c.bytes.data(), c.bytes.size()), c.crc);
}

TEST(Crc16, LongRangeIsCoveredWhole) {
  // 255-byte payload command: the CRC spans 260 bytes, not 260 mod 256.
  Bytes frame(uhf::CommandCrcSpan(255), 0xA5);
  const uint16_t whole = uhf::CalcCrc16(frame.data(), frame.size());
  // 260 % 256 is 4, so this is the CRC a length cut to eight bits would give, covering only four
  // bytes.
  const uint16_t wrapped = uhf::CalcCrc16(frame.data(), frame.size() % 256);
  EXPECT_NE(whole, wrapped);
  // One flipped bit must change a CRC that reaches the last byte.
  frame.back() ^= 1;
  EXPECT_NE(uhf::CalcCrc16(frame.data(), frame.size()), whole);
}

TEST(PrepareCommand, WritesHeaderAndSendAppendsCrc) {
  uhf::CUHFRFIDProto proto;
  uhftest::FakeDevice dev;
  proto.AttachDevice(&dev);
  uint8_t* payload = proto.PrepareCommand(0x0061, 0);
  EXPECT_EQ(payload, proto.TxFrame() + 5);
  // The length is explicit because the header contains zero bytes.
  EXPECT_EQ(0, std::memcmp(proto.TxFrame(), "\xCF\xFF\x00\x61\x00", 5));
  ASSERT_EQ(proto.SendCommand(dev.kHandle), 0);
  ASSERT_EQ(dev.writes.size(), 1u);
  // The CRC goes out high byte first: 0xA85C becomes A8, 5C.
  EXPECT_EQ(dev.writes[0], (Bytes{0xCF, 0xFF, 0x00, 0x61, 0x00, 0xA8, 0x5C}));
}

TEST(PrepareCommand, MaximalPayloadFrameFitsAndCarriesSoundCrc) {
  uhf::CUHFRFIDProto proto;
  uhftest::FakeDevice dev;
  proto.AttachDevice(&dev);
  uint8_t* p = proto.PrepareCommand(0x00AB, 255);
  // The payload is filled in place before SendCommand, whose CRC must cover it.
  for (int i = 0; i < 255; ++i) p[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(proto.SendCommand(dev.kHandle), 0);
  const Bytes& f = dev.writes.at(0);
  ASSERT_EQ(f.size(), 262u);
  // 5 header bytes and 255 payload bytes put the CRC at offset 260.
  EXPECT_EQ(uhf::GetU16(&f[260]), uhf::CalcCrc16(f.data(), 260));
}

}  // namespace
