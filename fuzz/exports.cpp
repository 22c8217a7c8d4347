// The export table of the reply harness.  New exports are appended; the
// seed corpus is regenerated with every build, so the order may change.
#include "exports.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "protocol/frame.h"
#include "script_device.h"

namespace uhffuzz {

// Builds a whole reply: start byte, direction byte, code high and low, payload length, payload,
// then the CRC high and low. The length has a single byte, so the payload may hold at most 255
// bytes. Code 0x12 with the payload {0x00} gives 8 bytes: 7 of framing and 1 of payload.
std::vector<uint8_t> ResponseFrame(uint16_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f{uhf::kStartByte, uhf::kDirResponse, static_cast<uint8_t>(code >> 8),
                         static_cast<uint8_t>(code), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  // The CRC must be taken before its own two bytes are appended and after the length and payload
  // are in place. ResponseCrcSpan decides how much of the frame it covers, the same helper the
  // round trip benchmark uses when it checks a reply.
  const uint16_t crc = uhf::CalcCrc16(f.data(), uhf::ResponseCrcSpan(payload.size()));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

namespace {

// Puts reader bytes into a script in the escaped form of AppendEscaped, so callers can hand over
// plain frames or single raw bytes.
void Append(std::vector<uint8_t>& script, const std::vector<uint8_t>& bytes) {
  AppendEscaped(script, bytes.data(), bytes.size());
}

// The firmware-update primitive an entry's first argument byte picks: the
// wait for "C", a raw block, or a framed sub-command with action U8(1).
uint8_t UpdateAction(const Call& c) {
  // 0x00 to 0x3F picks the wait, 0x40 to 0x7F the raw block, and from 0x80 on the second argument
  // byte is the action itself. The sample arguments of GRL_Update start with 0x80, 0x33, so they
  // give action 0x33.
  const uint8_t pick = c.U8(0);
  return pick < 0x40 ? UHF_RFID_UPDATE_WAIT_START
                     : pick < 0x80 ? UHF_RFID_UPDATE_SEND_BLOCK : c.U8(1);
}

// Starts what a report fetch collects, then gives the simulated reader a
// moment to send it (corpus generation only).
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }
// Password for the prepare steps of the read and write fetches, which must first make the
// simulated reader produce a report.
const uint8_t kNoPassword[4] = {0, 0, 0, 0};
// Serves as the data of a two-word write, which needs 2 * 2 bytes, and also as the four-byte
// argument of CP_ManuSJC in its prepare step.
const uint8_t kTwoWords[4] = {0x12, 0x34, 0x56, 0x78};

// The room the header asks for in the buffers whose size the caller cannot
// choose.  GetTagResp: 7 + L with N = L + 8 <= 255.  GetReadTagResp:
// tagInfo 7 + L and data 2 * W with N = L + 2 * W + 9 <= 255.  Transfer
// test reply and block permalock bits: N - 3.  SJC data 255, log data 253.
constexpr size_t kTagRespRoom = 7 + (255 - 8);
// With W = 0 the largest L is 255 - 9 = 246, which gives 253 bytes here. The data buffer is sized
// for the opposite extreme, L = 0 and 2 * W = 246. One frame cannot reach both, but each buffer
// has to hold its own worst case.
constexpr size_t kReadInfoRoom = 7 + (255 - 9);
constexpr size_t kReadDataRoom = 255 - 9;
constexpr size_t kTransReplyRoom = 255 - 3;
constexpr size_t kPermaBitsRoom = 255 - 3;
// SjcData below accepts writes up to 2 + n bytes with n taken from the second byte, so this room
// covers n up to 253.
constexpr size_t kSjcDataRoom = 255;
constexpr size_t kLogDataRoom = 253;

// A caller's timeout of the signed kind: negative values reach the checks.
int32_t SignedTimeout(const Call& c, size_t at) { return static_cast<int16_t>(c.U16(at)); }

// The sensitivity test's data file, in the working directory.
const uint16_t kSensPath[] = {'f', 'u', 'z', 'z', '-', 's', 'e', 'n', 's', '.', 'b', 'i', 'n', 0};

// Gives 0 to limit inclusive: with a limit of 8, byte 8 stays 8 and byte 9 becomes 0. The sum
// limit + 1 is computed as int, so a limit of 255 divides by 256 and not by 0. The block write
// entry and its time budget both call this and so agree on the count.
uint16_t WordCount(const Call& c, uint8_t limit) { return static_cast<uint16_t>(c.U8(5) % (limit + 1)); }

// One row for each call to drive: its name, the call itself, a flag that is true where outputs may
// change although the call fails, sample argument bytes, and an optional step that makes the
// simulated reader send something first. Some rows add a function that appends reply bytes to a
// script. The name is the key into kBudgets and kChecks, so renaming a row here without renaming
// it there loses its budget and its check.
const ExportEntry kExports[] = {
    // ---- Device information and state ----
    {"GRL_GetInfo",
     [](Call& c) { return UHF_RFID_GRL_GetInfo(c.h, c.Out<UHF_RFID_DeviceInfo>()); },
     true /* the record is cleared before the exchange */, {}, nullptr},
    {"GRL_GetDeviceSta",
     [](Call& c) { return UHF_RFID_GRL_GetDeviceSta(c.h, c.Out<uint16_t>()); }, false, {},
     nullptr},
    {"GRL_GetTemperature",
     [](Call& c) {
       // The first pointer is taken in a statement of its own because C++ does not fix the order
       // in which arguments are evaluated. Written inline, the two Out calls could swap, and
       // pointers are numbered in the order they are made. Other entries with several buffers use
       // locals for the same reason.
       uint8_t* t1 = c.Out<uint8_t>();
       return UHF_RFID_GRL_GetTemperature(c.h, t1, c.Out<uint8_t>());
     },
     false, {}, nullptr},
    {"GRL_SetTemperature",
     [](Call& c) { return UHF_RFID_GRL_SetTemperature(c.h, c.U8(0), c.U8(1)); }, false,
     {0x20, 0x06}, nullptr},
    {"GRL_RebootDevice", [](Call& c) { return UHF_RFID_GRL_RebootDevice(c.h); }, false, {},
     nullptr},
    {"GRL_SaveSetting", [](Call& c) { return UHF_RFID_GRL_SaveSetting(c.h); }, false, {},
     nullptr},
    {"GRL_RestoreSetting", [](Call& c) { return UHF_RFID_GRL_RestoreSetting(c.h); }, false, {},
     nullptr},
    {"GRL_GetRFIDType",
     [](Call& c) { return UHF_RFID_GRL_GetRFIDType(c.h, c.Out<uint8_t>()); },
     true /* the type byte is stored before its echo is judged */, {}, nullptr},
    {"GRL_SetRFIDType", [](Call& c) { return UHF_RFID_GRL_SetRFIDType(c.h, c.U8(0)); }, false,
     {0x02}, nullptr},

    // ---- RF configuration, network, query, select/sort ----
    {"GRL_GetRFPower",
     [](Call& c) {
       uint8_t* p1 = c.Out<uint8_t>();
       return UHF_RFID_GRL_GetRFPower(c.h, p1, c.Out<uint8_t>());
     },
     false, {}, nullptr},
    {"GRL_SetRFPower", [](Call& c) { return UHF_RFID_GRL_SetRFPower(c.h, c.U8(0), c.U8(1)); },
     false, {0x10, 0x11}, nullptr},
    {"GRL_GetFreq", [](Call& c) { return UHF_RFID_GRL_GetFreq(c.h, c.Out<UHF_RFID_FreqCfg>()); },
     false, {}, nullptr},
    {"GRL_SetFreq", [](Call& c) { return UHF_RFID_GRL_SetFreq(c.h, c.In<UHF_RFID_FreqCfg>()); },
     false, {1, 2, 3, 4, 5, 6, 7, 8}, nullptr},
    {"GRL_GetAntenna", [](Call& c) { return UHF_RFID_GRL_GetAntenna(c.h, c.Out<uint8_t>()); },
     false, {}, nullptr},
    {"GRL_SetAntenna",
     [](Call& c) { return UHF_RFID_GRL_SetAntenna(c.h, c.Out<uint8_t>() /* in and out */); },
     false, {0, 0, 0, 0, 0, 0, 0, 0x02}, nullptr},
    {"GRL_GetModu", [](Call& c) { return UHF_RFID_GRL_GetModu(c.h, c.Out<uint8_t>()); },
     true /* stored before the echo is judged */, {}, nullptr},
    {"GRL_SetModu", [](Call& c) { return UHF_RFID_GRL_SetModu(c.h, c.U8(0)); }, false, {0x03},
     nullptr},
    {"GRL_GetDuty",
     [](Call& c) {
       uint8_t* d1 = c.Out<uint8_t>();
       return UHF_RFID_GRL_GetDuty(c.h, d1, c.Out<uint32_t>());
     },
     false, {}, nullptr},
    {"GRL_SetDuty", [](Call& c) { return UHF_RFID_GRL_SetDuty(c.h, c.U8(0), c.U32(1)); }, false,
     {0x50, 0, 0, 0x07, 0xD0}, nullptr},
    {"GRL_GetSleepTime",
     [](Call& c) { return UHF_RFID_GRL_GetSleepTime(c.h, c.Out<uint16_t>()); }, false, {},
     nullptr},
    {"GRL_SetSleepTime",
     [](Call& c) { return UHF_RFID_GRL_SetSleepTime(c.h, c.U16(0), c.U8(2)); }, false,
     {0x01, 0x00, 0x05}, nullptr},
    {"GRL_GetRFIcReg",
     [](Call& c) {
       // A count of 0 still gets a buffer of one byte, so the zero reaches the library together
       // with a real pointer. The same substitution appears in the other entries whose length may
       // be 0.
       const uint8_t count = c.U8(0);
       return UHF_RFID_GRL_GetRFIcReg(c.h, c.InBytes(count == 0 ? 1 : count), count);
     },
     false, {4}, nullptr},
    {"GRL_SetRFIcReg",
     [](Call& c) {
       const uint8_t count = c.U8(0);
       return UHF_RFID_GRL_SetRFIcReg(c.h, c.InBytes(count == 0 ? 1 : count), count);
     },
     false, {4}, nullptr},
    {"GRL_GetNetworkInfo",
     [](Call& c) {
       // The locals fix the three addresses as pointers 0 to 2; the last Out, the only one left in
       // the argument list, then becomes pointer 3.
       uint32_t* ip1 = c.Out<uint32_t>();
       uint32_t* ip2 = c.Out<uint32_t>();
       uint32_t* ip3 = c.Out<uint32_t>();
       return UHF_RFID_GRL_GetNetworkInfo(c.h, ip1, ip2, ip3, c.Out<uint16_t>());
     },
     false, {}, nullptr},
    {"GRL_SetNetworkInfo",
     [](Call& c) {
       // The parameters overlap in the argument bytes: the third value reuses bytes 2 to 5, which
       // belong partly to the first and partly to the second. That way 8 bytes feed 14 bytes of
       // parameters.
       return UHF_RFID_GRL_SetNetworkInfo(c.h, c.U32(0), c.U32(4), c.U32(2), c.U16(6));
     },
     false, {192, 168, 0, 7, 255, 255, 15, 161}, nullptr},
    {"GRL_QueryCfgGet",
     [](Call& c) { return UHF_RFID_GRL_QueryCfgGet(c.h, c.U8(0), c.Out<UHF_RFID_QueryCfg>()); },
     false, {0x03}, nullptr},
    {"GRL_QueryCfgSet",
     [](Call& c) { return UHF_RFID_GRL_QueryCfgSet(c.h, c.U8(3), c.In<UHF_RFID_QueryCfg>()); },
     false, {0x11, 0x22, 0x33, 0x03}, nullptr},
    {"GRL_SelectOrSortGet",
     [](Call& c) {
       return UHF_RFID_GRL_SelectOrSortGet(c.h, c.U8(0), c.Out<UHF_RFID_SelectOrSortCfg>());
     },
     false, {0x05}, nullptr},
    {"GRL_SelectOrSortSet",
     [](Call& c) {
       // Record bytes 0..7 cycle through the argument bytes: byte 6, the
       // mask byte count, is argument byte 6.
       return UHF_RFID_GRL_SelectOrSortSet(c.h, c.U8(0), c.In<UHF_RFID_SelectOrSortCfg>());
     },
     false, {0x05, 0xA1, 0xA2, 0xA3, 0x00, 0x20, 0x04, 0xEE}, nullptr},

    // ---- Firmware update ----
    {"GRL_Update",
     [](Call& c) {
       // Unlike the two entries that follow, this one lets the input choose the action, so unusual
       // pairs of action and length also reach the library.
       const uint8_t action = UpdateAction(c);
       // One argument byte limits the length to 255. A length of 0 goes with a null pointer here,
       // not with the one-byte buffer used elsewhere.
       const uint16_t length = c.U8(2);
       return UHF_RFID_GRL_Update(c.h, action, length,
                                  length == 0 ? nullptr : c.InBytes(length), c.U16(3));
     },
     false, {0x80, 0x33, 0x02, 0x01, 0xF4}, nullptr,
     [](std::vector<uint8_t>& script) { Append(script, ResponseFrame(0x12, {0x00})); }, true,
     true},
    {"GRL_Update_WaitStart",
     [](Call& c) {
       // The action is fixed, with length 0 and no data, so the argument bytes hold nothing but
       // the timeout. The scripted reply is the single raw byte "C", without a frame around it.
       return UHF_RFID_GRL_Update(c.h, UHF_RFID_UPDATE_WAIT_START, 0, nullptr, c.U16(0));
     },
     false, {0x01, 0xF4}, nullptr,
     [](std::vector<uint8_t>& script) { Append(script, {0x43}); }, true},
    {"GRL_Update_SendBlock",
     [](Call& c) {
       // A length of 0 is raised to 1, so this entry does not send an empty block; GRL_Update
       // above is where length 0 gets through. The sample byte 0x85 makes a block of 133 bytes.
       const uint16_t length = c.U8(2) == 0 ? 1 : c.U8(2);
       return UHF_RFID_GRL_Update(c.h, UHF_RFID_UPDATE_SEND_BLOCK, length, c.InBytes(length),
                                  c.U16(0));
     },
     false, {0x01, 0xF4, 0x85}, nullptr,
     [](std::vector<uint8_t>& script) { Append(script, {0x15, 0x06}); }, true},
    {"GRL_RecvUpdate",
     [](Call& c) {
       uint8_t* length = c.Out<uint8_t>();
       return UHF_RFID_GRL_RecvUpdate(c.h, length, c.Out<uint8_t>(), c.U16(0));
     },
     true /* the length is written also when it is refused */, {0x03, 0xE8}, nullptr,
     [](std::vector<uint8_t>& script) {
       // A 17-byte payload of zeros whose first byte is then set to 0x05. With the 7 bytes of
       // framing the script receives a frame of 24 bytes.
       std::vector<uint8_t> report(17, 0x00);
       report[0] = 0x05;
       Append(script, ResponseFrame(0x12, report));
     },
     true},
    // ---- ISO 18000-63 tags ----
    {"ISO_InventoryContinue",
     [](Call& c) { return UHF_RFID_ISO_InventoryContinue(c.h, c.U8(0), c.U32(1)); }, false, {},
     nullptr},
    {"ISO_GetTagUii",
     [](Call& c) { return UHF_RFID_ISO_GetTagUii(c.h, c.Out<UHF_RFID_TagUii>(), c.U16(0)); },
     false, {0x01, 0xF4}, [](DeviceHandle h) {
       // The result is ignored on purpose of the step: it only has to get a report on its way.
       // Settle then waits, so that the fetch which follows finds the report already sent.
       UHF_RFID_ISO_InventoryContinue(h, 0, 0);
       Settle();
     }},
    {"ISO_InventoryStop", [](Call& c) { return UHF_RFID_ISO_InventoryStop(c.h, c.U16(0)); },
     false, {0x03, 0xE8}, nullptr},
    {"ISO_ReadTag",
     [](Call& c) {
       return UHF_RFID_ISO_ReadTag(c.h, c.U8(0), c.InBytes(4), c.U8(1), c.U16(2), c.U8(4));
     },
     false, {0x00, 0x01, 0x00, 0x02, 0x02}, nullptr},
    {"ISO_GetReadTagResp",
     [](Call& c) {
       // The order of creation is part of the contract with ReadTagResp: the tag information is
       // pointer 0, the word count pointer 1 and the data pointer 2. The GB twin of this entry
       // keeps the same order and shares the check.
       uint8_t* info = c.OutRoom(kReadInfoRoom);
       uint8_t* count = c.Out<uint8_t>();
       return UHF_RFID_ISO_GetReadTagResp(c.h, info, count, c.OutRoom(kReadDataRoom), c.U16(0));
     },
     false, {0x01, 0xF4}, [](DeviceHandle h) {
       // Reads two words, so the report being fetched carries 4 data bytes, far below the room of
       // 246.
       UHF_RFID_ISO_ReadTag(h, 0, kNoPassword, 1, 2, 2);
       Settle();
     }},
    {"ISO_WriteTag",
     [](Call& c) {
       // The count is in words, so the data buffer has twice as many bytes: the sample count of 2
       // gives 4, and the largest, 255, gives 510.
       const uint8_t count = c.U8(4);
       const uint8_t* pwd = c.InBytes(4);
       return UHF_RFID_ISO_WriteTag(c.h, c.U8(0), pwd, c.U8(1), c.U16(2), count,
                                    c.InBytes(count == 0 ? 1 : 2u * count));
     },
     false, {0x00, 0x03, 0x00, 0x00, 0x02}, nullptr},
    {"ISO_GetTagResp",
     [](Call& c) {
       return UHF_RFID_ISO_GetTagResp(c.h, c.U16(0), c.OutRoom(kTagRespRoom), c.U16(2));
     },
     false, {0x00, 0x04, 0x01, 0xF4}, [](DeviceHandle h) {
       // A write is what makes a tag response arrive here; kTwoWords holds exactly the 4 bytes
       // that its count of 2 calls for.
       UHF_RFID_ISO_WriteTag(h, 0, kNoPassword, 3, 0, 2, kTwoWords);
       Settle();
     }},
    {"ISO_LockTag",
     [](Call& c) { return UHF_RFID_ISO_LockTag(c.h, c.InBytes(4), c.U8(0), c.U8(1)); }, false,
     {0x04, 0x00}, nullptr},
    {"ISO_KillTag", [](Call& c) { return UHF_RFID_ISO_KillTag(c.h, c.InBytes(4)); }, false,
     {0x77, 0x77, 0x77, 0x77}, nullptr},
    {"ISO_BlockWriteTag",
     [](Call& c) {
       // The same number sizes the data buffer and starts the in-out count. Taking them from
       // different bytes would let the library read beyond the data given to it.
       const uint16_t count = WordCount(c, UHF_RFID_MAX_BLOCK_WRITE_WORDS);
       const uint8_t* pwd = c.InBytes(4);
       uint16_t* inOut = c.InOut<uint16_t>(count);
       return UHF_RFID_ISO_BlockWriteTag(c.h, c.U8(0), pwd, c.U8(1), c.U16(2), inOut,
                                         c.InBytes(count == 0 ? 1 : 2u * count));
     },
     true /* the count is reset once the exchange has run */, {0x00, 0x03, 0x00, 0x00, 0, 2},
     nullptr},
    {"ISO_BlockEraseTag",
     [](Call& c) {
       // An erase carries no data, so its count needs no buffer to match and goes in as the whole
       // byte, 0 to 255, without the limit applied to block writes.
       const uint8_t* pwd = c.InBytes(4);
       return UHF_RFID_ISO_BlockEraseTag(c.h, c.U8(0), pwd, c.U8(1), c.U16(2),
                                         c.InOut<uint16_t>(c.U8(5)));
     },
     true /* the count is reset once the exchange has run */, {0x00, 0x03, 0x00, 0x04, 0, 2},
     nullptr},
    {"ISO_BlockPermalock",
     [](Call& c) {
       // The record cycles through the argument bytes: readLock U8(0),
       // memBank U8(1), blockPtr U16(2), blockRange U8(4).  The bits buffer
       // has the room the header asks for whatever the capacity given in
       // permaCount (whose unit is the reader's).
       const uint8_t capacity = c.U8(6);
       // Input buffers are numbered too: the password is pointer 0, the record 1, the count 2 and
       // the bits 3. The row for this call in kChecks, Counted<2, 3, 1>, depends on exactly this
       // order.
       const uint8_t* pwd = c.InBytes(4);
       const auto* prm = c.In<UHF_RFID_PermalockPrm>();
       uint8_t* count = c.InOut<uint8_t>(capacity);
       return UHF_RFID_ISO_BlockPermalock(c.h, pwd, prm, count, c.OutRoom(kPermaBitsRoom));
     },
     true /* count and bits are stored before the status is judged */,
     {0x00, 0x03, 0x00, 0x00, 0x01, 0, 0x04}, nullptr},
    {"ISO_MSAuth", [](Call& c) { return UHF_RFID_ISO_MSAuth(c.h); }, false, {}, nullptr},
    {"ISO_SetSelectPRM",
     [](Call& c) { return UHF_RFID_ISO_SetSelectPRM(c.h, c.In<UHF_RFID_IsoSelectPrm>()); },
     false, {0x00, 0x01, 0x02, 0x03, 0x01, 0x00, 0x20, 0x10}, nullptr},
    {"ISO_GetSelectPRM",
     [](Call& c) { return UHF_RFID_ISO_GetSelectPRM(c.h, c.Out<UHF_RFID_IsoSelectPrm>()); },
     false, {}, nullptr},
    {"ISO_SetSelectMask",
     [](Call& c) {
       // The mask length is in bits and the buffer is rounded up to whole bytes: 16 bits give 2
       // bytes, 17 give 3 and 255 give 32.
       const uint8_t bits = c.U8(2);
       return UHF_RFID_ISO_SetSelectMask(c.h, c.U16(0), bits,
                                         c.InBytes(bits == 0 ? 1 : (bits + 7u) / 8u));
     },
     false, {0x00, 0x20, 0x10}, nullptr},
    {"ISO_SetQueryPRM",
     [](Call& c) { return UHF_RFID_ISO_SetQueryPRM(c.h, c.In<UHF_RFID_QueryPrm>()); }, false,
     {0x00, 0x01, 0x01}, nullptr},
    {"ISO_GetQueryPRM",
     [](Call& c) { return UHF_RFID_ISO_GetQueryPRM(c.h, c.Out<UHF_RFID_QueryPrm>()); }, false,
     {}, nullptr},
    {"ISO_SetRFParam",
     [](Call& c) { return UHF_RFID_ISO_SetRFParam(c.h, c.U8(0), c.U8(1)); }, false,
     {0x02, 0x33}, nullptr},
    {"ISO_GetRFParam",
     [](Call& c) { return UHF_RFID_ISO_GetRFParam(c.h, c.U8(0), c.Out<uint8_t>()); }, false,
     {0x02}, nullptr},
    {"ISO_SetCoilPRM", [](Call& c) { return UHF_RFID_ISO_SetCoilPRM(c.h, c.U8(0), c.U8(1)); },
     false, {0x11, 0x22}, nullptr},
    {"ISO_GetCoilPRM",
     [](Call& c) {
       uint8_t* c1 = c.Out<uint8_t>();
       return UHF_RFID_ISO_GetCoilPRM(c.h, c1, c.Out<uint8_t>());
     },
     false, {}, nullptr},
    {"ISO_Sparm",
     [](Call& c) {
       uint8_t* s1 = c.OutBytes(6);
       return UHF_RFID_ISO_Sparm(c.h, s1, c.OutBytes(12));
     },
     false, {}, nullptr},
    {"ISO_SaveSetting", [](Call& c) { return UHF_RFID_ISO_SaveSetting(c.h); }, false, {},
     nullptr},
    {"ISO_TestTrans",
     [](Call& c) {
       // The length covers the data sent, while the reply has a buffer of fixed room, 252 bytes,
       // because the caller has no parameter with which to limit it.
       const uint16_t length = c.U8(2);
       const uint8_t* data = c.InBytes(length == 0 ? 1 : length);
       // The word starts from argument bytes 3 and 4 and not from a fixed value, so different
       // starting contents are tried.
       uint16_t* word = c.InOut<uint16_t>(c.U16(3));
       return UHF_RFID_ISO_TestTrans(c.h, c.U8(0), c.U8(1), length, data, word,
                                     c.OutRoom(kTransReplyRoom));
     },
     true /* the word and reply are stored before the length is judged */,
     {0x01, 0x02, 0x04, 0x12, 0x34}, nullptr},

    // ---- GB tags ----
    {"GB_InventoryContinue",
     [](Call& c) { return UHF_RFID_GB_InventoryContinue(c.h, c.U8(0), c.U32(1)); }, false, {},
     nullptr},
    {"GB_GetTagUii",
     [](Call& c) { return UHF_RFID_GB_GetTagUii(c.h, c.Out<UHF_RFID_TagUii>(), c.U16(0)); },
     false, {0x01, 0xF4}, [](DeviceHandle h) {
       UHF_RFID_GB_InventoryContinue(h, 0, 0);
       Settle();
     }},
    {"GB_InventoryStop", [](Call& c) { return UHF_RFID_GB_InventoryStop(c.h, c.U16(0)); },
     false, {0x03, 0xE8}, nullptr},
    {"GB_ReadTag",
     [](Call& c) {
       return UHF_RFID_GB_ReadTag(c.h, c.U8(0), c.InBytes(4), c.U8(1), c.U16(2), c.U8(4));
     },
     false, {0x00, 0x01, 0x00, 0x02, 0x02}, nullptr},
    {"GB_GetReadTagResp",
     [](Call& c) {
       // Pointers 0, 1 and 2 again, as in the ISO entry, since ReadTagResp verifies both.
       uint8_t* info = c.OutRoom(kReadInfoRoom);
       uint8_t* count = c.Out<uint8_t>();
       return UHF_RFID_GB_GetReadTagResp(c.h, info, count, c.OutRoom(kReadDataRoom), c.U16(0));
     },
     false, {0x01, 0xF4}, [](DeviceHandle h) {
       UHF_RFID_GB_ReadTag(h, 0, kNoPassword, 1, 2, 2);
       Settle();
     }},
    {"GB_WriteTag",
     [](Call& c) {
       const uint8_t count = c.U8(4);
       const uint8_t* pwd = c.InBytes(4);
       return UHF_RFID_GB_WriteTag(c.h, c.U8(0), pwd, c.U8(1), c.U16(2), count,
                                   c.InBytes(count == 0 ? 1 : 2u * count));
     },
     false, {0x00, 0x03, 0x00, 0x00, 0x02}, nullptr},
    {"GB_GetTagResp",
     [](Call& c) {
       return UHF_RFID_GB_GetTagResp(c.h, c.U16(0), c.OutRoom(kTagRespRoom), c.U16(2));
     },
     false, {0x00, 0x3F, 0x01, 0xF4}, [](DeviceHandle h) {
       // Mirrors the prepare step of the ISO tag response, with the GB write as the source of the
       // report.
       UHF_RFID_GB_WriteTag(h, 0, kNoPassword, 3, 0, 2, kTwoWords);
       Settle();
     }},
    {"GB_EraseTag",
     [](Call& c) {
       return UHF_RFID_GB_EraseTag(c.h, c.U8(0), c.InBytes(4), c.U8(1), c.U16(2), c.U8(4));
     },
     false, {0x00, 0x03, 0x00, 0x04, 0x02}, nullptr},
    {"GB_LockTag",
     [](Call& c) {
       return UHF_RFID_GB_LockTag(c.h, c.InBytes(4), c.U8(0), c.U8(1), c.U8(2));
     },
     false, {0x01, 0x00, 0x00}, nullptr},
    {"GB_KillTag", [](Call& c) { return UHF_RFID_GB_KillTag(c.h, c.InBytes(4)); }, false,
     {0x77, 0x77, 0x77, 0x77}, nullptr},
    {"GB_MSAuth", [](Call& c) { return UHF_RFID_GB_MSAuth(c.h); }, false, {}, nullptr},
    {"GB_SetSortPRM",
     [](Call& c) { return UHF_RFID_GB_SetSortPRM(c.h, c.In<UHF_RFID_GbSortPrm>()); }, false,
     {0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x10, 0x20}, nullptr},
    {"GB_GetSortPRM",
     [](Call& c) { return UHF_RFID_GB_GetSortPRM(c.h, c.Out<UHF_RFID_GbSortPrm>()); }, false,
     {}, nullptr},
    {"GB_SetSortMask",
     [](Call& c) {
       // Bits are rounded up to bytes as in ISO_SetSelectMask; the sample length of 0x10 gives a
       // mask of 2 bytes.
       const uint8_t bits = c.U8(2);
       return UHF_RFID_GB_SetSortMask(c.h, c.U16(0), bits,
                                      c.InBytes(bits == 0 ? 1 : (bits + 7u) / 8u));
     },
     false, {0x00, 0x20, 0x10}, nullptr},
    {"GB_SetQueryPRM",
     [](Call& c) { return UHF_RFID_GB_SetQueryPRM(c.h, c.In<UHF_RFID_QueryPrm>()); }, false,
     {0x00, 0x01, 0x01}, nullptr},
    {"GB_GetQueryPRM",
     [](Call& c) { return UHF_RFID_GB_GetQueryPRM(c.h, c.Out<UHF_RFID_QueryPrm>()); }, false,
     {}, nullptr},
    {"GB_SetRFParam",
     [](Call& c) { return UHF_RFID_GB_SetRFParam(c.h, c.In<UHF_RFID_GbRfParam>()); }, false,
     {1, 2, 3, 4, 5}, nullptr},
    {"GB_GetRFParam",
     [](Call& c) { return UHF_RFID_GB_GetRFParam(c.h, c.Out<UHF_RFID_GbRfParam>()); }, false,
     {}, nullptr},
    {"GB_SetCoilPRM",
     [](Call& c) { return UHF_RFID_GB_SetCoilPRM(c.h, c.U8(0), c.U8(1), c.U8(2)); }, false,
     {0x11, 0x22, 0x33}, nullptr},
    {"GB_GetCoilPRM",
     [](Call& c) {
       // Two locals are enough to settle the order of three outputs, because only one Out call
       // remains in the argument list.
       uint8_t* c1 = c.Out<uint8_t>();
       uint8_t* c2 = c.Out<uint8_t>();
       return UHF_RFID_GB_GetCoilPRM(c.h, c1, c2, c.Out<uint8_t>());
     },
     false, {}, nullptr},
    {"GB_Sparm",
     [](Call& c) {
       uint8_t* s1 = c.OutBytes(6);
       return UHF_RFID_GB_Sparm(c.h, s1, c.OutBytes(12));
     },
     false, {}, nullptr},
    {"GB_SaveSetting", [](Call& c) { return UHF_RFID_GB_SaveSetting(c.h); }, false, {},
     nullptr},
    {"GB_TestTrans",
     [](Call& c) {
       const uint16_t length = c.U8(2);
       const uint8_t* data = c.InBytes(length == 0 ? 1 : length);
       uint16_t* word = c.InOut<uint16_t>(c.U16(3));
       return UHF_RFID_GB_TestTrans(c.h, c.U8(0), c.U8(1), length, data, word,
                                    c.OutRoom(kTransReplyRoom));
     },
     true /* the word and reply are stored before the length is judged */,
     {0x01, 0x02, 0x04, 0x12, 0x34}, nullptr},
    // ---- CP procedures ----
    {"CP_Init", [](Call& c) { return UHF_RFID_CP_Init(c.h); }, false, {}, nullptr},
    {"CP_SensTest",
     [](Call& c) {
       // The record must be made before the result so that their numbers do not depend on the
       // compiler. The selector passed beside them is reduced to 0 to 3.
       const auto* param = c.In<UHF_RFID_CpSensParam>();
       return UHF_RFID_CP_SensTest(c.h, c.U8(0) % 4, param, c.Out<UHF_RFID_CpSensResult>());
     },
     false, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, nullptr},
    {"CP_Query",
     [](Call& c) {
       const auto* param = c.In<UHF_RFID_CpQueryParam>();
       // Gives 0 to 7, and the output buffer has exactly that size, so one byte too many falls
       // outside it. At 0 the buffer still has one byte, which keeps the pointer real.
       const uint8_t resultLen = c.U8(5) % 8;
       return UHF_RFID_CP_Query(c.h, c.U8(0) % 4, c.U8(1), param, c.U8(2), c.U8(3), c.U8(4),
                                resultLen, c.OutBytes(resultLen == 0 ? 1 : resultLen));
     },
     false, {0x01, 0x11, 0x22, 0x33, 0x44, 0x05}, nullptr},
    {"CP_ManuSJC", [](Call& c) { return UHF_RFID_CP_ManuSJC(c.h, c.InBytes(4)); }, false,
     {1, 2, 3, 4}, nullptr},
    {"CP_AutoSJC", [](Call& c) { return UHF_RFID_CP_AutoSJC(c.h, c.InBytes(4)); }, false,
     {1, 2, 3, 4}, nullptr},
    {"CP_GetSJCData",
     [](Call& c) {
       // The selector is limited to 0 to 2. The signed timeout sits at argument byte 1, and the
       // row of this call in kBudgets must read it from the same place.
       return UHF_RFID_CP_GetSJCData(c.h, c.U8(0) % 3, c.OutRoom(kSjcDataRoom), SignedTimeout(c, 1));
     },
     false, {0x00, 0x01, 0xF4}, [](DeviceHandle h) {
       // Starts the procedure whose data the entry fetches; kTwoWords serves only as a four-byte
       // argument here.
       UHF_RFID_CP_ManuSJC(h, kTwoWords);
       Settle();
     }},

    // ---- Test and diagnostics ----
    {"TEST_SetWatchCR", [](Call& c) { return UHF_RFID_TEST_SetWatchCR(c.h, c.U16(0)); }, false,
     {0x12, 0x34}, nullptr},
    {"TEST_SetWatchFifo", [](Call& c) { return UHF_RFID_TEST_SetWatchFifo(c.h, c.U16(0)); },
     false, {0x12, 0x34}, nullptr},
    {"TEST_SetWatchInt", [](Call& c) { return UHF_RFID_TEST_SetWatchInt(c.h, c.U16(0)); },
     false, {0x12, 0x34}, nullptr},
    {"TEST_SwitchWatchCR",
     [](Call& c) { return UHF_RFID_TEST_SwitchWatchCR(c.h, c.U16(0), c.U8(2) % 3); }, false,
     {0x12, 0x34, 0x01}, nullptr},
    {"TEST_SwitchWatchFifo",
     [](Call& c) { return UHF_RFID_TEST_SwitchWatchFifo(c.h, c.U8(0) % 3); }, false, {0x01},
     nullptr},
    {"TEST_SwitchWatchInt",
     [](Call& c) { return UHF_RFID_TEST_SwitchWatchInt(c.h, c.U8(0) % 3); }, false, {0x01},
     nullptr},
    {"TEST_ReadCRLog",
     [](Call& c) {
       // The entries array holds exactly the room given in count.
       const uint8_t room = c.U8(0) % 64;
       // Head, count and entries become pointers 0, 1 and 2, which is what Counted<1, 2, ...> in
       // kChecks expects.
       uint16_t* head = c.Out<uint16_t>();
       // The count goes in as the capacity, 0 to 63, and is read after a success as the number of
       // entries stored. Counted uses that second value to find where writing should have ended.
       uint8_t* count = c.InOut<uint8_t>(room);
       auto* entries = reinterpret_cast<UHF_RFID_CrLogEntry*>(
           c.OutBytes(sizeof(UHF_RFID_CrLogEntry) * (room == 0 ? 1 : room)));
       return UHF_RFID_TEST_ReadCRLog(c.h, head, count, entries);
     },
     false, {41}, nullptr},
    {"TEST_ReadFifo",
     [](Call& c) {
       // The whole byte is used, so rooms of 0 to 255 occur; the room is in bytes here, not in
       // records, hence the item size of 1 in kChecks.
       const uint8_t room = c.U8(0);
       uint8_t* head = c.OutBytes(4);
       uint8_t* length = c.InOut<uint8_t>(room);
       return UHF_RFID_TEST_ReadFifo(c.h, head, length, c.OutBytes(room == 0 ? 1 : room));
     },
     false, {0xFF}, nullptr},
    {"TEST_ReadIntStatus",
     [](Call& c) {
       // Reduced to 0 to 63 like the CR log; the sample value of 62 stays as it is.
       const uint8_t room = c.U8(0) % 64;
       uint16_t* head = c.Out<uint16_t>();
       uint8_t* count = c.InOut<uint8_t>(room);
       auto* entries = reinterpret_cast<UHF_RFID_IntStatusEntry*>(
           c.OutBytes(sizeof(UHF_RFID_IntStatusEntry) * (room == 0 ? 1 : room)));
       return UHF_RFID_TEST_ReadIntStatus(c.h, head, count, entries);
     },
     false, {62}, nullptr},
    {"TEST_ReadLog", [](Call& c) { return UHF_RFID_TEST_ReadLog(c.h); }, false, {}, nullptr},
    {"TEST_GetReadLogResp",
     [](Call& c) {
       // The length is made first and is pointer 0, the data pointer 1. The check for this call is
       // therefore Counted<0, 1, 1>, unlike the log readers above, which have a head in front.
       uint8_t* length = c.Out<uint8_t>();
       return UHF_RFID_TEST_GetReadLogResp(c.h, length, c.OutRoom(kLogDataRoom), c.U16(0));
     },
     true /* the length is cleared after any failure */, {0x01, 0xF4}, [](DeviceHandle h) {
       UHF_RFID_TEST_ReadLog(h);
       Settle();
     }},
    {"TEST_SetLogLen", [](Call& c) { return UHF_RFID_TEST_SetLogLen(c.h, c.U16(0)); }, false,
     {0x01, 0x00}, nullptr},
    {"TEST_BatchReadWriteRegs",
     [](Call& c) {
       // At most 63 records are passed, and the input buffer is sized in whole records, one of
       // them even for a count of 0. The sample byte 0x02 asks for two.
       const uint8_t count = c.U8(0) % 64;
       const auto* entries = reinterpret_cast<const UHF_RFID_RegAccessEntry*>(
           c.InBytes(sizeof(UHF_RFID_RegAccessEntry) * (count == 0 ? 1 : count)));
       return UHF_RFID_TEST_BatchReadWriteRegs(c.h, count, entries,
                                               c.Out<UHF_RFID_RegAccessResult>());
     },
     true /* two result fields are cleared when its own checks fail */, {0x02, 0x01, 0x00, 0x10},
     nullptr},
    {"TEST_EnterShell", [](Call& c) { return UHF_RFID_TEST_EnterShell(c.h); }, false, {},
     nullptr},
    {"TEST_Test1",
     [](Call& c) {
       // The length may be 0 to 255 and the buffer follows it, so a read past the stated length
       // leaves the buffer.
       const uint8_t length = c.U8(0);
       return UHF_RFID_TEST_Test1(c.h, length, c.InBytes(length == 0 ? 1 : length));
     },
     false, {0x03, 0x11, 0x22}, nullptr},
    {"TEST_Test2",
     [](Call& c) {
       const uint8_t length = c.U8(0);
       // The room for the reply is drawn from a byte of its own, independent of the length sent,
       // so replies that do not fit occur as well as those that do.
       const uint8_t room = c.U8(1);
       const uint8_t* data = c.InBytes(length == 0 ? 1 : length);
       // Pointer 1, after the input data; the output is pointer 2. It enters as the capacity and
       // after a success holds the number of bytes that Counted accepts as written.
       uint8_t* capacity = c.InOut<uint8_t>(room);
       return UHF_RFID_TEST_Test2(c.h, length, data, capacity, c.OutBytes(room == 0 ? 1 : room));
     },
     true /* capacity tells the room needed also when it did not fit */, {0x03, 0xFF, 0x22},
     nullptr},
    {"TEST_TestTxPower",
     [](Call& c) {
       // The timeout is taken as signed from argument byte 1, so negative values occur; the budget
       // counts those as no time at all.
       return UHF_RFID_TEST_TestTxPower(c.h, c.U8(0), SignedTimeout(c, 1), c.Out<uint8_t>());
     },
     false, {0x05, 0x03, 0x20}, nullptr},
    {"TEST_TestSJC",
     [](Call& c) {
       // Three locals and one inline Out give the four outputs the fixed numbers 0 to 3.
       uint8_t* b1 = c.Out<uint8_t>();
       uint8_t* b2 = c.Out<uint8_t>();
       uint8_t* b3 = c.Out<uint8_t>();
       return UHF_RFID_TEST_TestSJC(c.h, SignedTimeout(c, 0), b1, b2, b3, c.Out<uint8_t>());
     },
     false, {0x03, 0x20}, nullptr},
    {"TEST_TestFreqCfg",
     [](Call& c) { return UHF_RFID_TEST_TestFreqCfg(c.h, c.U32(0), SignedTimeout(c, 4)); },
     false, {0x00, 0x0D, 0xBB, 0xA0, 0x03, 0x20}, nullptr},
    {"TEST_TestBlPower",
     [](Call& c) {
       return UHF_RFID_TEST_TestBlPower(c.h, c.U8(0), SignedTimeout(c, 1), c.Out<uint16_t>());
     },
     false, {0x05, 0x03, 0x20}, nullptr},
    {"TEST_TestSensitivity",
     [](Call& c) {
       // Argument bytes 1 to 4 hold the 32-bit parameter and bytes 5 and 6 the timeout. BudgetOf
       // reads the timeout from byte 5 as well, so the two must move together.
       return UHF_RFID_TEST_TestSensitivity(c.h, c.U8(0), c.U32(1), SignedTimeout(c, 5),
                                            kSensPath);
     },
     false, {0x01, 0x00, 0x00, 0x00, 0x10, 0x03, 0x20}, nullptr},
    {"TEST_SwitchRfPower", [](Call& c) { return UHF_RFID_TEST_SwitchRfPower(c.h, c.U8(0)); },
     false, {0x01}, nullptr},
    {"TEST_ContinueSendData",
     [](Call& c) {
       // The first two argument bytes also set the budget: their value plus 100, but never under
       // 800.
       return UHF_RFID_TEST_ContinueSendData(c.h, c.U16(0), c.U8(2), c.U8(3));
     },
     false, {0x00, 0x32, 0x11, 0x22}, nullptr},
    {"TEST_SwitchSelect", [](Call& c) { return UHF_RFID_TEST_SwitchSelect(c.h, c.U8(0)); },
     false, {0x01}, nullptr},
};

// ---- Time budgets (timeouts from the header, or the code where it is
// silent; see BudgetOf) ----

constexpr int64_t kPauseMs = 200;  // before the reply of code 0x0002
// A signed timeout may be negative, and a negative budget would be mistaken for the -1 with which
// BudgetOf reports an unknown call. 0xFFFF, for example, becomes -1 in SignedTimeout and 0 here.
int64_t Positive(int32_t timeoutMs) { return timeoutMs > 0 ? timeoutMs : 0; }

// The time one call may take. It is a function and not a number because some budgets follow from
// the arguments of the call.
struct Budget {
  // Has to match the name in kExports letter for letter, as the lookup uses strcmp.
  const char* name;
  // Result in milliseconds. It must take a timeout from the same argument bytes as the matching
  // lambda in kExports; otherwise the budget would belong to another timeout than the one the
  // library was given.
  int64_t (*ms)(const Call& c);
};
// Rows are grouped by budget, and the order has no effect on the result as long as a name appears
// once. Three rows compute more than a plain timeout. A block write of 2 words gets 1500 + 20 * 2
// = 1540. The ISO inventory stop adds kPauseMs, so 1000 becomes 1200. ContinueSendData has a
// floor: 50 gives 150 and is raised to 800, while 1000 gives 1100.
const Budget kBudgets[] = {
    {"GRL_GetInfo", [](const Call&) -> int64_t { return 800; }},
    {"GRL_RebootDevice", [](const Call&) -> int64_t { return 800; }},
    {"GRL_RestoreSetting", [](const Call&) -> int64_t { return 800; }},
    {"GRL_GetRFIDType", [](const Call&) -> int64_t { return 800; }},
    {"GRL_GetRFPower", [](const Call&) -> int64_t { return 800; }},
    {"GRL_GetFreq", [](const Call&) -> int64_t { return 800; }},
    {"GRL_GetModu", [](const Call&) -> int64_t { return 800; }},
    {"GRL_GetDuty", [](const Call&) -> int64_t { return 800; }},
    {"GRL_GetSleepTime", [](const Call&) -> int64_t { return 800; }},
    {"GRL_GetNetworkInfo", [](const Call&) -> int64_t { return 800; }},
    {"GRL_QueryCfgGet", [](const Call&) -> int64_t { return 800; }},
    {"GRL_QueryCfgSet", [](const Call&) -> int64_t { return 800; }},
    {"GRL_SelectOrSortGet", [](const Call&) -> int64_t { return 800; }},
    {"GRL_SelectOrSortSet", [](const Call&) -> int64_t { return 800; }},
    {"ISO_GetSelectPRM", [](const Call&) -> int64_t { return 800; }},
    {"ISO_SetSelectMask", [](const Call&) -> int64_t { return 800; }},
    {"ISO_GetQueryPRM", [](const Call&) -> int64_t { return 800; }},
    {"ISO_GetRFParam", [](const Call&) -> int64_t { return 800; }},
    {"ISO_GetCoilPRM", [](const Call&) -> int64_t { return 800; }},
    {"ISO_TestTrans", [](const Call&) -> int64_t { return 800; }},
    {"GB_GetSortPRM", [](const Call&) -> int64_t { return 800; }},
    {"GB_GetQueryPRM", [](const Call&) -> int64_t { return 800; }},
    {"GB_GetRFParam", [](const Call&) -> int64_t { return 800; }},
    {"GB_GetCoilPRM", [](const Call&) -> int64_t { return 800; }},
    {"GB_TestTrans", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SetWatchCR", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SetWatchFifo", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SetWatchInt", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SwitchWatchCR", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SwitchWatchFifo", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SwitchWatchInt", [](const Call&) -> int64_t { return 800; }},
    {"TEST_ReadCRLog", [](const Call&) -> int64_t { return 800; }},
    {"TEST_ReadFifo", [](const Call&) -> int64_t { return 800; }},
    {"TEST_ReadIntStatus", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SetLogLen", [](const Call&) -> int64_t { return 800; }},
    {"TEST_Test1", [](const Call&) -> int64_t { return 800; }},
    {"TEST_Test2", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SwitchRfPower", [](const Call&) -> int64_t { return 800; }},
    {"TEST_SwitchSelect", [](const Call&) -> int64_t { return 800; }},
    {"GRL_GetDeviceSta", [](const Call&) -> int64_t { return 1000; }},
    {"GRL_SetDuty", [](const Call&) -> int64_t { return 1500; }},
    {"GRL_SetSleepTime", [](const Call&) -> int64_t { return 1500; }},
    {"GRL_SetNetworkInfo", [](const Call&) -> int64_t { return 1500; }},
    {"ISO_BlockEraseTag", [](const Call&) -> int64_t { return 1500; }},
    {"ISO_BlockPermalock", [](const Call&) -> int64_t { return 1500; }},
    {"ISO_MSAuth", [](const Call&) -> int64_t { return 1500; }},
    {"GB_MSAuth", [](const Call&) -> int64_t { return 1500; }},
    {"CP_Init", [](const Call&) -> int64_t { return 1500; }},
    {"CP_SensTest", [](const Call&) -> int64_t { return 1500; }},
    {"CP_Query", [](const Call&) -> int64_t { return 1500; }},
    {"TEST_EnterShell", [](const Call&) -> int64_t { return 1500; }},
    {"GRL_GetTemperature", [](const Call&) -> int64_t { return 2000; }},
    {"GRL_SetTemperature", [](const Call&) -> int64_t { return 2000; }},
    {"ISO_Sparm", [](const Call&) -> int64_t { return 2000; }},
    {"GB_Sparm", [](const Call&) -> int64_t { return 2000; }},
    {"TEST_BatchReadWriteRegs", [](const Call&) -> int64_t { return 2000; }},
    {"GRL_GetAntenna", [](const Call&) -> int64_t { return 5000; }},
    {"GRL_SaveSetting", [](const Call&) -> int64_t { return 10000; }},
    {"GRL_SetRFIDType", [](const Call&) -> int64_t { return 10000; }},
    {"GRL_SetRFPower", [](const Call&) -> int64_t { return 10000; }},
    {"GRL_SetFreq", [](const Call&) -> int64_t { return 10000; }},
    {"GRL_SetAntenna", [](const Call&) -> int64_t { return 10000; }},
    {"GRL_SetModu", [](const Call&) -> int64_t { return 10000; }},
    {"ISO_SetSelectPRM", [](const Call&) -> int64_t { return 10000; }},
    {"ISO_SetQueryPRM", [](const Call&) -> int64_t { return 10000; }},
    {"ISO_SetRFParam", [](const Call&) -> int64_t { return 10000; }},
    {"ISO_SetCoilPRM", [](const Call&) -> int64_t { return 10000; }},
    {"ISO_SaveSetting", [](const Call&) -> int64_t { return 10000; }},
    {"GB_SetSortPRM", [](const Call&) -> int64_t { return 10000; }},
    {"GB_SetSortMask", [](const Call&) -> int64_t { return 10000; }},
    {"GB_SetQueryPRM", [](const Call&) -> int64_t { return 10000; }},
    {"GB_SetRFParam", [](const Call&) -> int64_t { return 10000; }},
    {"GB_SetCoilPRM", [](const Call&) -> int64_t { return 10000; }},
    {"GB_SaveSetting", [](const Call&) -> int64_t { return 10000; }},
    {"GRL_GetRFIcReg", [](const Call&) -> int64_t { return 0; }},
    {"GRL_SetRFIcReg", [](const Call&) -> int64_t { return 0; }},
    {"ISO_InventoryContinue", [](const Call&) -> int64_t { return 0; }},
    {"ISO_ReadTag", [](const Call&) -> int64_t { return 0; }},
    {"ISO_WriteTag", [](const Call&) -> int64_t { return 0; }},
    {"ISO_LockTag", [](const Call&) -> int64_t { return 0; }},
    {"ISO_KillTag", [](const Call&) -> int64_t { return 0; }},
    {"GB_InventoryContinue", [](const Call&) -> int64_t { return 0; }},
    {"GB_ReadTag", [](const Call&) -> int64_t { return 0; }},
    {"GB_WriteTag", [](const Call&) -> int64_t { return 0; }},
    {"GB_EraseTag", [](const Call&) -> int64_t { return 0; }},
    {"GB_LockTag", [](const Call&) -> int64_t { return 0; }},
    {"GB_KillTag", [](const Call&) -> int64_t { return 0; }},
    {"CP_ManuSJC", [](const Call&) -> int64_t { return 0; }},
    {"CP_AutoSJC", [](const Call&) -> int64_t { return 0; }},
    {"TEST_ReadLog", [](const Call&) -> int64_t { return 0; }},
    {"GRL_Update", [](const Call& c) -> int64_t { return c.U16(3); }},
    {"GRL_Update_WaitStart", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"GRL_Update_SendBlock", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"GRL_RecvUpdate", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"ISO_GetTagUii", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"ISO_InventoryStop", [](const Call& c) -> int64_t { return c.U16(0) + kPauseMs; }},
    {"ISO_GetReadTagResp", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"ISO_GetTagResp", [](const Call& c) -> int64_t { return c.U16(2); }},
    {"ISO_BlockWriteTag", [](const Call& c) -> int64_t { return 1500 + 20 * WordCount(c, UHF_RFID_MAX_BLOCK_WRITE_WORDS); }},
    {"GB_GetTagUii", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"GB_InventoryStop", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"GB_GetReadTagResp", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"GB_GetTagResp", [](const Call& c) -> int64_t { return c.U16(2); }},
    {"CP_GetSJCData", [](const Call& c) -> int64_t { return Positive(SignedTimeout(c, 1)); }},
    {"TEST_GetReadLogResp", [](const Call& c) -> int64_t { return c.U16(0); }},
    {"TEST_TestTxPower", [](const Call& c) -> int64_t { return Positive(SignedTimeout(c, 1)); }},
    {"TEST_TestSJC", [](const Call& c) -> int64_t { return Positive(SignedTimeout(c, 0)); }},
    {"TEST_TestFreqCfg", [](const Call& c) -> int64_t { return Positive(SignedTimeout(c, 4)); }},
    {"TEST_TestBlPower", [](const Call& c) -> int64_t { return Positive(SignedTimeout(c, 1)); }},
    {"TEST_ContinueSendData", [](const Call& c) -> int64_t { return std::max<int64_t>(c.U16(0) + 100, 800); }},
};

}  // namespace

// Returns the milliseconds allowed for a call of e with the arguments in c. The sensitivity test
// is handled before the table because it alone needs framesRead, which the table functions do not
// receive. The + 1 stands for the frame still awaited: with a timeout of 800, no frame read gives
// 800 and three give 3200. A timeout of 0 or less makes the product 0 however many frames came.
int64_t BudgetOf(const ExportEntry& e, const Call& c, uint64_t framesRead) {
  if (std::strcmp(e.name, "TEST_TestSensitivity") == 0) {
    // Each frame of the series has the whole timeout.
    return Positive(SignedTimeout(c, 5)) * static_cast<int64_t>(framesRead + 1);
  }
  // A linear search by text; the first row with the name decides.
  for (const Budget& b : kBudgets) {
    if (std::strcmp(b.name, e.name) == 0) return b.ms(c);
  }
  // No row has this name. The value differs from 0, which is a real budget in the table, so a
  // caller has to tell the two apart.
  return -1;
}

namespace {

// ---- Checks after a success (pointer k: the k-th pointer the entry made) ----

const char* Freq(const Call& c) {
  // Padding bytes 1 and 9: only the five fields are written.
  if (c.Now(0) != nullptr &&
      (c.Now(0)[1] != c.Before(0)[1] || c.Now(0)[9] != c.Before(0)[9])) {
    // Now is the buffer after the call and Before its contents ahead of it, so a changed padding
    // byte shows a write wider than the fields. As in the other checks below, the returned text
    // names the breach.
    return "wrote beside the fields of the frequency record";
  }
  // nullptr means that nothing was found. A record that is null also ends here, since there is no
  // memory to compare.
  return nullptr;
}

// Checks that a fetched mask stays within its record and that the unused part of the mask array
// keeps its old contents.
const char* SelectOrSortCfg(const Call& c) {
  const auto* cfg = reinterpret_cast<const UHF_RFID_SelectOrSortCfg*>(c.Now(0));
  if (cfg == nullptr) return nullptr;
  // Must come before the comparison that follows, which uses the count as an offset: a count above
  // the limit would point past the mask array.
  if (cfg->maskByteCount > UHF_RFID_SELECT_MASK_MAX) return "mask byte count above 32";
  // With a count of 4, for example, the bytes from mask[4] to the end must still be as they were
  // before the call.
  if (!c.UnchangedFrom(0, offsetof(UHF_RFID_SelectOrSortCfg, mask) + cfg->maskByteCount)) {
    return "wrote mask bytes past the mask";
  }
  return nullptr;
}

// Holds the ISO fetch to two rules: the fields that the report does not fill are zero, and nothing
// is written behind the UII.
const char* IsoTagUii(const Call& c) {
  const auto* t = reinterpret_cast<const UHF_RFID_TagUii*>(c.Now(0));
  if (t == nullptr) return nullptr;
  // The ISO call has to clear these fields. The GB call follows the opposite rule and must leave
  // them alone, so the two cannot share a verifier.
  if (t->rfu != 0 || t->ext1[0] != 0 || t->ext1[1] != 0 || t->ext2[0] != 0 || t->ext2[1] != 0) {
    return "rfu, ext1 and ext2 not cleared";
  }
  // uiiLen is the value just stored by the call, so the untouched part starts right after the last
  // UII byte it claims.
  if (!c.UnchangedFrom(0, offsetof(UHF_RFID_TagUii, uii) + t->uiiLen)) return "wrote past the UII";
  return nullptr;
}

// The GB counterpart of IsoTagUii: rfu, ext1 and ext2 must keep the caller's values, which is why
// this one needs the contents from before the call.
const char* GbTagUii(const Call& c) {
  const auto* t = reinterpret_cast<const UHF_RFID_TagUii*>(c.Now(0));
  if (t == nullptr) return nullptr;
  const uint8_t* now = c.Now(0);
  const uint8_t* before = c.Before(0);
  // Bytes 0 and 1 are rfu, and bytes 6 to 9 are ext1 and ext2 with two bytes each. Bytes 2 to 5
  // between them hold the report fields, which the call does write, so they are left out.
  if (std::memcmp(now, before, 2) != 0 || std::memcmp(now + 6, before + 6, 4) != 0) {
    return "wrote rfu, ext1 or ext2";
  }
  if (!c.UnchangedFrom(0, offsetof(UHF_RFID_TagUii, uii) + t->uiiLen)) return "wrote past the UII";
  return nullptr;
}

// Tag report buffers: six report bytes, L, the UII.
const char* TagResp(const Call& c) {
  // L is byte 6, right after the six report bytes. For a UII of 12 bytes the call may write bytes
  // 0 to 18, and the rest of the room must be unchanged from byte 19 on.
  if (c.Now(0) != nullptr && !c.UnchangedFrom(0, 7u + c.Now(0)[6])) return "wrote past 7 + L";
  return nullptr;
}

// The information block follows the same 7 + L rule as TagResp; the data buffer is judged
// separately, by the count in pointer 1.
const char* ReadTagResp(const Call& c) {
  if (c.Now(0) != nullptr && !c.UnchangedFrom(0, 7u + c.Now(0)[6])) return "wrote past 7 + L";
  // The count is in words and the offset in bytes, hence the factor of 2: a count of 2 allows 4
  // bytes. The limit applies to pointer 2, the data, not to the count that is tested for null.
  if (c.Now(1) != nullptr && !c.UnchangedFrom(2, 2u * c.Now(1)[0])) return "wrote past 2 * W";
  return nullptr;
}

// maskLen is in bits. 16 bits allow 2 mask bytes and 17 allow 3; with 0 the whole mask array must
// keep its old contents.
const char* IsoSelectPrm(const Call& c) {
  const auto* p = reinterpret_cast<const UHF_RFID_IsoSelectPrm*>(c.Now(0));
  if (p == nullptr) return nullptr;
  if (!c.UnchangedFrom(0, offsetof(UHF_RFID_IsoSelectPrm, mask) + (p->maskLen + 7u) / 8u)) {
    return "wrote mask bytes past (maskLen + 7) / 8";
  }
  return nullptr;
}

// A count (pointer countAt) and the items it counts (pointer itemsAt).
template <size_t countAt, size_t itemsAt, size_t itemSize>
const char* Counted(const Call& c) {
  // Without a count there is nothing to measure the items against, so the check passes.
  if (c.Now(countAt) == nullptr) return nullptr;
  // Only the first byte of the count is read, so this template fits single-byte counts, as in the
  // five rows that use it. Three log entries, for example, allow 3 * itemSize bytes from the start
  // of the items.
  if (!c.UnchangedFrom(itemsAt, itemSize * c.Now(countAt)[0])) return "wrote past its count";
  return nullptr;
}

// The buffer starts with two bytes of its own, the second of which is n. For n = 4 the call may
// write bytes 0 to 5, and byte 6 onward must be unchanged.
const char* SjcData(const Call& c) {
  if (c.Now(0) != nullptr && !c.UnchangedFrom(0, 2u + c.Now(0)[1])) return "wrote past 2 + n";
  return nullptr;
}

// Ties a verifier to the name of an export.
struct Check {
  const char* name;
  // Returns nullptr when the buffers are in order, or else a text that says what was written where
  // it should not be.
  Verify verify;
};
// The template arguments are the numbers of the count and of the items, then the item size in
// bytes. The numbers follow the order in which the lambda in kExports makes its pointers, inputs
// included, so reordering those lines means changing the row here too.
const Check kChecks[] = {
    {"GRL_GetFreq", Freq},
    {"GRL_SelectOrSortGet", SelectOrSortCfg},
    {"ISO_GetTagUii", IsoTagUii},
    {"GB_GetTagUii", GbTagUii},
    {"ISO_GetTagResp", TagResp},
    {"GB_GetTagResp", TagResp},
    {"ISO_GetReadTagResp", ReadTagResp},
    {"GB_GetReadTagResp", ReadTagResp},
    {"ISO_GetSelectPRM", IsoSelectPrm},
    {"ISO_BlockPermalock", Counted<2, 3, 1>},
    {"TEST_ReadFifo", Counted<1, 2, 1>},
    {"TEST_ReadCRLog", Counted<1, 2, sizeof(UHF_RFID_CrLogEntry)>},
    {"TEST_ReadIntStatus", Counted<1, 2, sizeof(UHF_RFID_IntStatusEntry)>},
    {"TEST_GetReadLogResp", Counted<0, 1, 1>},
    {"TEST_Test2", Counted<1, 2, 1>},
    {"CP_GetSJCData", SjcData},
};

}  // namespace

// Finds the check to run after e has succeeded; the match is by name, as for the budgets.
Verify VerifierOf(const ExportEntry& e) {
  for (const Check& k : kChecks) {
    if (std::strcmp(k.name, e.name) == 0) return k.verify;
  }
  // An export without a row has no check of its own, so the caller must test the result before
  // calling it.
  return nullptr;
}

// Points at the static table, which lives as long as the program; the caller does not free it and
// takes its length from ExportCount.
const ExportEntry* Exports() { return kExports; }
// This division works only where kExports is visible as an array. On the pointer that Exports
// returns, sizeof would give the size of a pointer. New rows are counted without a change here.
size_t ExportCount() { return sizeof kExports / sizeof kExports[0]; }

}  // namespace uhffuzz
