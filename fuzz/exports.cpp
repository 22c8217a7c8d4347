// The export table of the reply harness.  New exports are appended; the
// seed corpus is regenerated with every build, so the order may change.
#include "exports.h"

#include <chrono>
#include <thread>

#include "protocol/frame.h"
#include "script_device.h"

namespace uhffuzz {

std::vector<uint8_t> ResponseFrame(uint16_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f{uhf::kStartByte, uhf::kDirResponse, static_cast<uint8_t>(code >> 8),
                         static_cast<uint8_t>(code), static_cast<uint8_t>(payload.size())};
  f.insert(f.end(), payload.begin(), payload.end());
  const uint16_t crc = uhf::CalcCrc16(f.data(), uhf::ResponseCrcSpan(payload.size()));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

namespace {

void Append(std::vector<uint8_t>& script, const std::vector<uint8_t>& bytes) {
  AppendEscaped(script, bytes.data(), bytes.size());
}

// The firmware-update primitive an entry's first argument byte picks: the
// wait for "C", a raw block, or a framed sub-command with action U8(1).
uint8_t UpdateAction(const Call& c) {
  const uint8_t pick = c.U8(0);
  return pick < 0x40 ? UHF_RFID_UPDATE_WAIT_START
                     : pick < 0x80 ? UHF_RFID_UPDATE_SEND_BLOCK : c.U8(1);
}

// Starts what a report fetch collects, then gives the simulated reader a
// moment to send it (corpus generation only).
void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }
const uint8_t kNoPassword[4] = {0, 0, 0, 0};
const uint8_t kTwoWords[4] = {0x12, 0x34, 0x56, 0x78};

// Tag-access fetchers: the largest buffers a report can fill, exactly.
// GetTagResp: 7 + L with N = L + 8 <= 255.  GetReadTagResp: tagInfo 7 + L
// and data 2 * W with N = L + 2 * W + 9 <= 255.
constexpr size_t kTagRespMax = 7 + (255 - 8);
constexpr size_t kReadInfoMax = 7 + (255 - 9);
constexpr size_t kReadDataMax = 255 - 9;
// Transfer test reply: N - 3 bytes.
constexpr size_t kTransReplyMax = 255 - 3;

uint16_t WordCount(const Call& c, uint8_t limit) { return static_cast<uint16_t>(c.U8(5) % (limit + 1)); }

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
       uint32_t* ip1 = c.Out<uint32_t>();
       uint32_t* ip2 = c.Out<uint32_t>();
       uint32_t* ip3 = c.Out<uint32_t>();
       return UHF_RFID_GRL_GetNetworkInfo(c.h, ip1, ip2, ip3, c.Out<uint16_t>());
     },
     false, {}, nullptr},
    {"GRL_SetNetworkInfo",
     [](Call& c) {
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
       const uint8_t action = UpdateAction(c);
       const uint16_t length = c.U8(2);
       return UHF_RFID_GRL_Update(c.h, action, length,
                                  length == 0 ? nullptr : c.InBytes(length), c.U16(3));
     },
     false, {0x80, 0x33, 0x02, 0x01, 0xF4}, nullptr,
     [](std::vector<uint8_t>& script) { Append(script, ResponseFrame(0x12, {0x00})); }, true,
     true},
    {"GRL_Update_WaitStart",
     [](Call& c) {
       return UHF_RFID_GRL_Update(c.h, UHF_RFID_UPDATE_WAIT_START, 0, nullptr, c.U16(0));
     },
     false, {0x01, 0xF4}, nullptr,
     [](std::vector<uint8_t>& script) { Append(script, {0x43}); }, true},
    {"GRL_Update_SendBlock",
     [](Call& c) {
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
       uint8_t* info = c.OutBytes(kReadInfoMax);
       uint8_t* count = c.Out<uint8_t>();
       return UHF_RFID_ISO_GetReadTagResp(c.h, info, count, c.OutBytes(kReadDataMax), c.U16(0));
     },
     false, {0x01, 0xF4}, [](DeviceHandle h) {
       UHF_RFID_ISO_ReadTag(h, 0, kNoPassword, 1, 2, 2);
       Settle();
     }},
    {"ISO_WriteTag",
     [](Call& c) {
       const uint8_t count = c.U8(4);
       const uint8_t* pwd = c.InBytes(4);
       return UHF_RFID_ISO_WriteTag(c.h, c.U8(0), pwd, c.U8(1), c.U16(2), count,
                                    c.InBytes(count == 0 ? 1 : 2u * count));
     },
     false, {0x00, 0x03, 0x00, 0x00, 0x02}, nullptr},
    {"ISO_GetTagResp",
     [](Call& c) {
       return UHF_RFID_ISO_GetTagResp(c.h, c.U16(0), c.OutBytes(kTagRespMax), c.U16(2));
     },
     false, {0x00, 0x04, 0x01, 0xF4}, [](DeviceHandle h) {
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
       // is exactly as large as the capacity given in permaCount.
       const uint8_t capacity = c.U8(6);
       const uint8_t* pwd = c.InBytes(4);
       const auto* prm = c.In<UHF_RFID_PermalockPrm>();
       uint8_t* count = c.InOut<uint8_t>(capacity);
       return UHF_RFID_ISO_BlockPermalock(c.h, pwd, prm, count,
                                          c.OutBytes(capacity == 0 ? 1 : capacity));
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
       const uint16_t length = c.U8(2);
       const uint8_t* data = c.InBytes(length == 0 ? 1 : length);
       uint16_t* word = c.InOut<uint16_t>(c.U16(3));
       return UHF_RFID_ISO_TestTrans(c.h, c.U8(0), c.U8(1), length, data, word,
                                     c.OutBytes(kTransReplyMax));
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
       uint8_t* info = c.OutBytes(kReadInfoMax);
       uint8_t* count = c.Out<uint8_t>();
       return UHF_RFID_GB_GetReadTagResp(c.h, info, count, c.OutBytes(kReadDataMax), c.U16(0));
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
       return UHF_RFID_GB_GetTagResp(c.h, c.U16(0), c.OutBytes(kTagRespMax), c.U16(2));
     },
     false, {0x00, 0x3F, 0x01, 0xF4}, [](DeviceHandle h) {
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
                                    c.OutBytes(kTransReplyMax));
     },
     true /* the word and reply are stored before the length is judged */,
     {0x01, 0x02, 0x04, 0x12, 0x34}, nullptr},
};

}  // namespace

const ExportEntry* Exports() { return kExports; }
size_t ExportCount() { return sizeof kExports / sizeof kExports[0]; }

}  // namespace uhffuzz
