// Entry checks, closing, and the device information and state exports.
#include <gtest/gtest.h>

#include <cstring>

#include "export_fixture.h"
#include "uhf_rfid.h"

namespace {

using uhftest::Bytes;
using uhftest::ExportTest;

// ---- Entry checks ----

TEST(EntryChecks, WithoutConnection) {
  // The protocol object is shared across tests, so a device left attached would turn the handle
  // errors below into real exchanges.
  uhf::Proto().AttachDevice(nullptr);
  uint8_t t1 = 0, t2 = 0;
  uint16_t st = 0;
  UHF_RFID_DeviceInfo info;
  // All ones: -255 before anything else, even with null pointers.
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(UHF_RFID_INVALID_HANDLE, nullptr, nullptr), UHF_RFID_ERR_HANDLE);
  // Argument checks come before the connection checks...
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(7, &t1, nullptr), UHF_RFID_ERR_PARAM);
  // Handle 7 is not the all-ones value, so the call gets as far as the pointer check.
  EXPECT_EQ(UHF_RFID_GRL_GetRFIDType(7, nullptr), UHF_RFID_ERR_PARAM);
  // ...except where the pointer is tested after them.
  EXPECT_EQ(UHF_RFID_GRL_GetDeviceSta(7, nullptr), UHF_RFID_ERR_HANDLE);
  // Null and valid pointers give the same result for these two exports, because the missing
  // connection is noticed first.
  EXPECT_EQ(UHF_RFID_GRL_GetInfo(7, nullptr), UHF_RFID_ERR_HANDLE);
  // Valid arguments from here on, which leaves the missing connection as the only cause.
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(7, &t1, &t2), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_GetDeviceSta(7, &st), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_GetInfo(7, &info), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(7), UHF_RFID_ERR_HANDLE);
}

TEST_F(ExportTest, AllOnesHandleFailsEvenWhileOpen) {
  EXPECT_EQ(UHF_RFID_GRL_RebootDevice(UHF_RFID_INVALID_HANDLE), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(UHF_RFID_INVALID_HANDLE), UHF_RFID_ERR_HANDLE);
  // A handle that is neither all ones nor the open one is refused as well.
  EXPECT_EQ(UHF_RFID_GRL_RebootDevice(h + 1), UHF_RFID_ERR_HANDLE);
  EXPECT_TRUE(dev.writes.empty());
}

// One close must cancel pending work, close the device once and detach it from the protocol
// object, so that the old handle stops working.
TEST_F(ExportTest, CloseCancelsClosesAndForgetsTheDevice) {
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), 0);
  EXPECT_EQ(dev.cancels, 1);
  EXPECT_EQ(dev.closes, 1);
  EXPECT_EQ(uhf::Proto().ActiveDevice(), nullptr);
  // The device is gone by now, so a second close reports a handle error instead of closing twice.
  EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_SaveSetting(h), UHF_RFID_ERR_HANDLE);
}

TEST(OpenArguments, NullAndMalformed) {
  // A marker value: a failed open must not write to the caller's handle.
  DeviceHandle hd = 99;
  EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(nullptr, "127.0.0.1", 1, 100), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(&hd, nullptr, 1, 100), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_OpenNetConnection(&hd, "127.0.0.1", 0, 100), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(nullptr, "COM1"), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&hd, nullptr), UHF_RFID_ERR_HANDLE);
  // Accepted names are an upper-case COM followed by a number other than zero; each entry breaks
  // one part of that.
  for (const char* name : {"COM0", "COM", "com3", "LPT1", "COMx", "COM00"}) {
    EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&hd, name), UHF_RFID_ERR_HANDLE) << name;
  }
  // Starts like a valid name but is 134 characters long.
  const std::string longName = "COM1" + std::string(130, '0');
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&hd, longName.c_str()), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(hd, 99u);
  EXPECT_EQ(uhf::Proto().ActiveDevice(), nullptr);
}

// ---- Device information and state ----

TEST_F(ExportTest, RequestsOnTheWire) {
  // A plain function pointer is enough: the exports fit as they are, and lambdas without captures
  // convert to it.
  struct Case { const char* name; int32_t (*call)(DeviceHandle); uint16_t code; Bytes request; };
  const Case cases[] = {
      {"reboot", UHF_RFID_GRL_RebootDevice, 0x52, {}},
      {"save", UHF_RFID_GRL_SaveSetting, 0x0E, {}},
      {"restore", UHF_RFID_GRL_RestoreSetting, 0x0F, {}},
      {"set temp", [](DeviceHandle d) { return UHF_RFID_GRL_SetTemperature(d, 0x21, 0x42); },
       0x60, {0x21, 0x42}},
      {"set type", [](DeviceHandle d) { return UHF_RFID_GRL_SetRFIDType(d, 0x07); }, 0x59,
       {0x01, 0x07}},
  };
  for (const Case& c : cases) {
    // Code 0x59 must answer with its sub-command 0x01 after the status; the other codes answer
    // with a status alone.
    ReplyWith(c.code, c.code == 0x59 ? Bytes{0x00, 0x01} : Bytes{0x00});
    EXPECT_EQ(c.call(h), 0) << c.name;
    EXPECT_EQ(LastCode(), c.code) << c.name;
    EXPECT_EQ(LastRequest(), c.request) << c.name;
  }
}

// Uses complete frames instead of the helpers, so that the framing and the CRC are pinned to fixed
// bytes in both directions.
TEST_F(ExportTest, GetTemperature) {
  // The code 0x0061 sits in bytes 2 and 3 and the length 3 in byte 4; then come the status, both
  // temperatures and the two CRC bytes.
  dev.Feed({0xCF, 0x00, 0x00, 0x61, 0x03, 0x00, 0x19, 0x05, 0xCC, 0x1B});
  uint8_t t1 = 0, t2 = 0;
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h, &t1, &t2), 0);
  // The same layout with length 0, so the CRC follows directly.
  EXPECT_EQ(dev.writes.at(0), (Bytes{0xCF, 0xFF, 0x00, 0x61, 0x00, 0xA8, 0x5C}));
  EXPECT_EQ(t1, 0x19);
  EXPECT_EQ(t2, 0x05);
}

TEST_F(ExportTest, DeviceStateWordAndLengthRule) {
  uint16_t st = 0xBEEF;
  ReplyWith(0x02, {0x00, 0x12, 0x34});
  ASSERT_EQ(UHF_RFID_GRL_GetDeviceSta(h, &st), 0);
  EXPECT_EQ(st, 0x1234);
  // One byte short and one byte long: only a status plus exactly two bytes is taken.
  for (const Bytes& bad : {Bytes{0x00, 0x12}, Bytes{0x00, 0x12, 0x34, 0x56}}) {
    st = 0xBEEF;
    ReplyWith(0x02, bad);
    EXPECT_EQ(UHF_RFID_GRL_GetDeviceSta(h, &st), UHF_RFID_ERR_RESPONSE);
    EXPECT_EQ(st, 0xBEEF);
  }
  // With a connection the null pointer is reached and reported; without one the same call gives a
  // handle error.
  EXPECT_EQ(UHF_RFID_GRL_GetDeviceSta(h, nullptr), UHF_RFID_ERR_PARAM);
}

TEST_F(ExportTest, StatusBytesLeaveOutputsAlone) {
  struct Case { uint8_t status; int32_t result; };
  // Three statuses are mapped to negative codes; 0x05 is not in the mapping and comes back as it
  // is.
  for (const Case& c : {Case{0x01, -252}, Case{0x05, 5}, Case{0xFF, -235}, Case{0x02, -250}}) {
    uint8_t t1 = 0xAA, t2 = 0xBB, type = 0xCC;
    // The replies have the right length and echo, so nothing but the status can cause the failure.
    ReplyWith(0x61, {c.status, 0x19, 0x05});
    EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h, &t1, &t2), c.result);
    ReplyWith(0x59, {c.status, 0x02, 0x07});
    EXPECT_EQ(UHF_RFID_GRL_GetRFIDType(h, &type), c.result);
    EXPECT_EQ(t1, 0xAA);
    EXPECT_EQ(t2, 0xBB);
    EXPECT_EQ(type, 0xCC);
    UHF_RFID_DeviceInfo info;
    // Filled with 0x99 to show that GetInfo clears the record even when it fails, unlike the
    // exports above, which leave their outputs alone.
    std::memset(&info, 0x99, sizeof info);
    // A full reply: the status and blocks of 32, 32, 12 and 12 bytes make 89.
    Bytes payload(89, 0x11);
    payload[0] = c.status;
    ReplyWith(0x51, payload);
    EXPECT_EQ(UHF_RFID_GRL_GetInfo(h, &info), c.result);
    const UHF_RFID_DeviceInfo zero{};
    EXPECT_EQ(0, std::memcmp(&info, &zero, sizeof info));
  }
}

TEST_F(ExportTest, InfoBlocksSwapFirstTwo) {
  // Each block gets its own byte value, so a misplaced or shifted copy is visible. The first block
  // on the wire belongs in infoB, the second in infoA.
  Bytes payload{0x00};
  payload.insert(payload.end(), 32, 0x11);
  payload.insert(payload.end(), 32, 0x22);
  payload.insert(payload.end(), 12, 0x33);
  payload.insert(payload.end(), 12, 0x44);
  payload.insert(payload.end(), 3, 0x55);  // beyond the record: ignored
  ReplyWith(0x51, payload);
  UHF_RFID_DeviceInfo info;
  ASSERT_EQ(UHF_RFID_GRL_GetInfo(h, &info), 0);
  EXPECT_EQ(Bytes(info.infoA, info.infoA + 32), Bytes(32, 0x22));
  EXPECT_EQ(Bytes(info.infoB, info.infoB + 32), Bytes(32, 0x11));
  EXPECT_EQ(Bytes(info.infoC, info.infoC + 12), Bytes(12, 0x33));
  EXPECT_EQ(Bytes(info.infoD, info.infoD + 12), Bytes(12, 0x44));
}

TEST_F(ExportTest, ShortInfoFillsOnlyWhatItCarries) {
  struct Case { size_t length; int32_t result; size_t nonZero; };
  // Length 73: reply bytes 1..72 (B whole, A whole, C 8 bytes); length 72: too short.
  for (const Case& c : {Case{73, 0, 72}, Case{80, 0, 79}, Case{72, -241, 0}}) {
    // Every data byte is nonzero, so counting nonzero bytes in the record counts the bytes that
    // were copied.
    Bytes payload(c.length, 0xEE);
    payload[0] = 0;
    ReplyWith(0x51, payload);
    UHF_RFID_DeviceInfo info;
    // Bytes the reply does not carry must end up 0; any left at 0x99 would raise the count.
    std::memset(&info, 0x99, sizeof info);
    EXPECT_EQ(UHF_RFID_GRL_GetInfo(h, &info), c.result) << c.length;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&info);
    size_t nonZero = 0;
    for (size_t i = 0; i < sizeof info; ++i) nonZero += raw[i] != 0;
    EXPECT_EQ(nonZero, c.nonZero) << c.length;
    if (c.length == 73) {
      // 72 data bytes fill both 32-byte blocks and leave 8 for infoC, so index 7 is the last one
      // written.
      EXPECT_EQ(info.infoC[7], 0xEE);
      EXPECT_EQ(info.infoC[8], 0x00);
      EXPECT_EQ(info.infoD[0], 0x00);
    }
  }
}

TEST_F(ExportTest, RfidTypeEchoRules) {
  uint8_t type = 0;
  ReplyWith(0x59, {0x00, 0x02, 0x07});
  EXPECT_EQ(UHF_RFID_GRL_GetRFIDType(h, &type), 0);
  EXPECT_EQ(LastRequest(), Bytes{0x02});
  EXPECT_EQ(type, 0x07);
  // A wrong echo still stores the byte.
  type = 0;
  // The echo 0x01 belongs to the write. The byte is stored before the echo is judged, so type
  // changes although the call fails.
  ReplyWith(0x59, {0x00, 0x01, 0x09});
  EXPECT_EQ(UHF_RFID_GRL_GetRFIDType(h, &type), UHF_RFID_ERR_RESPONSE);
  EXPECT_EQ(type, 0x09);
  ReplyWith(0x59, {0x00, 0x02});
  // For a write the accepted reply is exactly a status and 0x01. First the echo is wrong, then it
  // is right but a byte too many follows.
  EXPECT_EQ(UHF_RFID_GRL_SetRFIDType(h, 3), UHF_RFID_ERR_RESPONSE);
  ReplyWith(0x59, {0x00, 0x01, 0x00});
  EXPECT_EQ(UHF_RFID_GRL_SetRFIDType(h, 3), UHF_RFID_ERR_RESPONSE);
}

TEST_F(ExportTest, EmptyReplyHasNoStatusByte) {
  // N = 0: byte 5 is the CRC's high byte, not a status to pass through.
  ReplyWith(0x52, {});
  // The length must be checked before the status is looked at, or a CRC byte would be returned as
  // a result.
  EXPECT_EQ(UHF_RFID_GRL_RebootDevice(h), UHF_RFID_ERR_RESPONSE);
  uint8_t t1 = 1, t2 = 2;
  ReplyWith(0x61, {});
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h, &t1, &t2), UHF_RFID_ERR_RESPONSE);
  // The output keeps its starting value, since there was no data to decode.
  EXPECT_EQ(t1, 1);
}

TEST_F(ExportTest, ExactLengthReplies) {
  // The status reports success, but one extra byte is enough to reject the reply.
  ReplyWith(0x52, {0x00, 0x00});
  EXPECT_EQ(UHF_RFID_GRL_RebootDevice(h), UHF_RFID_ERR_RESPONSE);
  ReplyWith(0x60, {0x00, 0x01});
  EXPECT_EQ(UHF_RFID_GRL_SetTemperature(h, 1, 2), UHF_RFID_ERR_RESPONSE);
}

}  // namespace
