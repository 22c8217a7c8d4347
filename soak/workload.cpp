// The soak workload: each operation makes one call with random arguments
// and checks what it can against the simulated reader's state.
#include <array>
#include <cstring>

#include "iso_field.h"
#include "soak.h"

namespace uhfsoak {

namespace {

// Rewrite compares its second result with UHF_RFID_ERR_STATUS_17, so a different status here needs
// that comparison changed as well. IsoWrite and GbWrite script 0x12 instead, because there a
// refusal has to look like the end of an access stream.
constexpr uint8_t kRefused = 0x17;  // a reader status that maps to -244

// ---- Device information and state ----

int32_t GetTemperature(Soak& s) {
  uint8_t t1 = 0, t2 = 0;
  const int32_t r = UHF_RFID_GRL_GetTemperature(s.h(), &t1, &t2);
  // Both outputs start at zero and the lambda takes them by reference, so the comparison sees what
  // the call stored in them, set against the model's current setting.
  s.CheckRead("GetTemperature", r, [&](uhfsim::ReaderModel& m) {
    return m.current.temp1 == t1 && m.current.temp2 == t2;
  });
  return r;
}

int32_t SetTemperature(Soak& s) {
  const uint8_t t1 = s.RandomByte(), t2 = s.RandomByte();
  // The refusal has to be scripted before the call, since it is meant for the command that this
  // call sends. The flag goes on to ConfirmWrite, which needs it to tell a scripted refusal from a
  // failure nobody asked for. The other setters follow the same order: draw the arguments, script,
  // call, confirm.
  const bool refused = s.RejectNext(0x60, kRefused);
  const int32_t r = UHF_RFID_GRL_SetTemperature(s.h(), t1, t2);
  s.ConfirmWrite("SetTemperature", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.temp1 == t1 && m.current.temp2 == t2;
  });
  return r;
}

int32_t GetInfo(Soak& s) {
  UHF_RFID_DeviceInfo info;
  const int32_t r = UHF_RFID_GRL_GetInfo(s.h(), &info);
  s.CheckRead("GetInfo", r, [&](uhfsim::ReaderModel& m) {
    // The model keeps the answer as one block of 88 bytes, and infoB comes first in it: infoB is
    // bytes 0 to 31, infoA 32 to 63, infoC 64 to 75 and infoD 76 to 87. Comparing in the order of
    // the names would swap the first two parts.
    return std::memcmp(info.infoB, m.info.data(), 32) == 0 &&
           std::memcmp(info.infoA, m.info.data() + 32, 32) == 0 &&
           std::memcmp(info.infoC, m.info.data() + 64, 12) == 0 &&
           std::memcmp(info.infoD, m.info.data() + 76, 12) == 0;
  });
  return r;
}

int32_t GetDeviceSta(Soak& s) {
  uint16_t st = 0;
  const int32_t r = UHF_RFID_GRL_GetDeviceSta(s.h(), &st);
  s.CheckRead("GetDeviceSta", r, [&](uhfsim::ReaderModel& m) { return m.deviceState == st; });
  return r;
}

int32_t SetRFIDType(Soak& s) {
  const uint8_t type = s.RandomByte();
  const bool refused = s.RejectNext(0x59, kRefused);
  const int32_t r = UHF_RFID_GRL_SetRFIDType(s.h(), type);
  s.ConfirmWrite("SetRFIDType", r, refused,
                 [&](uhfsim::ReaderModel& m) { return m.current.rfidType == type; });
  return r;
}

int32_t GetRFIDType(Soak& s) {
  uint8_t type = 0;
  const int32_t r = UHF_RFID_GRL_GetRFIDType(s.h(), &type);
  s.CheckRead("GetRFIDType", r,
              [&](uhfsim::ReaderModel& m) { return m.current.rfidType == type; });
  return r;
}

int32_t SaveSetting(Soak& s) {
  const bool refused = s.RejectNext(0x0E, kRefused);
  const int32_t r = UHF_RFID_GRL_SaveSetting(s.h());
  s.ConfirmWrite("SaveSetting", r, refused, [](uhfsim::ReaderModel& m) {
    return m.saved.temp1 == m.current.temp1 && m.saved.rfidType == m.current.rfidType;
  });
  return r;
}

int32_t RestoreSetting(Soak& s) {
  const bool refused = s.RejectNext(0x0F, kRefused);
  const int32_t r = UHF_RFID_GRL_RestoreSetting(s.h());
  // The expected values come from the factory set, not from the saved one: a restore undoes
  // earlier SaveSetting calls as far as the current settings go.
  s.ConfirmWrite("RestoreSetting", r, refused, [](uhfsim::ReaderModel& m) {
    return m.current.temp1 == m.factory.temp1 && m.current.rfidType == m.factory.rfidType;
  });
  return r;
}

// There is no model check here; the call's result alone is handed back to the caller.
int32_t RebootDevice(Soak& s) { return UHF_RFID_GRL_RebootDevice(s.h()); }

// ---- RF configuration, network, query, select/sort ----

uint16_t RandomU16(Soak& s) { return static_cast<uint16_t>(s.RandomByte() << 8 | s.RandomByte()); }
// The first half is widened before the shift. A uint16_t would be promoted to int, and shifting
// 0x8001 left by 16 would run into the sign bit. With halves 0x8001 and 0x0002 the result is
// 0x80010002.
uint32_t RandomU32(Soak& s) { return uint32_t{RandomU16(s)} << 16 | RandomU16(s); }

int32_t SetRFPower(Soak& s) {
  const uint8_t p1 = s.RandomByte(), p2 = s.RandomByte();
  const bool refused = s.RejectNext(0x53, kRefused);
  const int32_t r = UHF_RFID_GRL_SetRFPower(s.h(), p1, p2);
  s.ConfirmWrite("SetRFPower", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.power1 == p1 && m.current.power2 == p2;
  });
  return r;
}

int32_t GetRFPower(Soak& s) {
  uint8_t p1 = 0, p2 = 0;
  const int32_t r = UHF_RFID_GRL_GetRFPower(s.h(), &p1, &p2);
  s.CheckRead("GetRFPower", r, [&](uhfsim::ReaderModel& m) {
    return m.current.power1 == p1 && m.current.power2 == p2;
  });
  return r;
}

// Compares the struct with the eight bytes the model holds: one byte, three words with the high
// byte first, one byte. For example w[1] = 0x02 and w[2] = 0x03 must match freqWord1 = 0x0203.
// SetFreq and GetFreq share it, so both directions are held to the same layout.
bool SameFreq(const UHF_RFID_FreqCfg& f, const std::array<uint8_t, 8>& w) {
  return f.freqByte1 == w[0] && f.freqWord1 == (w[1] << 8 | w[2]) &&
         f.freqWord2 == (w[3] << 8 | w[4]) && f.freqWord3 == (w[5] << 8 | w[6]) &&
         f.freqByte2 == w[7];
}

int32_t SetFreq(Soak& s) {
  UHF_RFID_FreqCfg f{};
  f.freqByte1 = s.RandomByte();
  f.freqWord1 = RandomU16(s);
  f.freqWord2 = RandomU16(s);
  f.freqWord3 = RandomU16(s);
  f.freqByte2 = s.RandomByte();
  const bool refused = s.RejectNext(0x55, kRefused);
  const int32_t r = UHF_RFID_GRL_SetFreq(s.h(), &f);
  s.ConfirmWrite("SetFreq", r, refused,
                 [&](uhfsim::ReaderModel& m) { return SameFreq(f, m.current.freq); });
  return r;
}

int32_t GetFreq(Soak& s) {
  UHF_RFID_FreqCfg f{};
  const int32_t r = UHF_RFID_GRL_GetFreq(s.h(), &f);
  s.CheckRead("GetFreq", r, [&](uhfsim::ReaderModel& m) { return SameFreq(f, m.current.freq); });
  return r;
}

int32_t SetAntenna(Soak& s) {
  const uint8_t wanted = s.RandomByte();
  // The export takes the antenna by pointer and could write to it, so the call gets a copy and the
  // requested value stays in wanted for the checks below.
  uint8_t antenna = wanted;
  const bool refused = s.RejectNext(0x57, kRefused);
  const int32_t r = UHF_RFID_GRL_SetAntenna(s.h(), &antenna);
  // After a failure the caller's byte must be as it was. This is tested apart from ConfirmWrite,
  // whose condition covers the byte together with the model's setting.
  if (r != UHF_RFID_OK && antenna != wanted) s.Violation("SetAntenna changed its byte on failure");
  s.ConfirmWrite("SetAntenna", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.antenna == wanted && antenna == wanted;
  });
  return r;
}

int32_t GetAntenna(Soak& s) {
  uint8_t antenna = 0;
  const int32_t r = UHF_RFID_GRL_GetAntenna(s.h(), &antenna);
  s.CheckRead("GetAntenna", r,
              [&](uhfsim::ReaderModel& m) { return m.current.antenna == antenna; });
  return r;
}

int32_t SetModu(Soak& s) {
  const uint8_t modu = s.RandomByte();
  const bool refused = s.RejectNext(0x0A, kRefused);
  const int32_t r = UHF_RFID_GRL_SetModu(s.h(), modu);
  s.ConfirmWrite("SetModu", r, refused,
                 [&](uhfsim::ReaderModel& m) { return m.current.modu == modu; });
  return r;
}

int32_t GetModu(Soak& s) {
  uint8_t modu = 0;
  const int32_t r = UHF_RFID_GRL_GetModu(s.h(), &modu);
  s.CheckRead("GetModu", r, [&](uhfsim::ReaderModel& m) { return m.current.modu == modu; });
  return r;
}

int32_t SetDuty(Soak& s) {
  const uint8_t d1 = s.RandomByte();
  const uint32_t d2 = RandomU32(s);
  const bool refused = s.RejectNext(0x10, kRefused);
  const int32_t r = UHF_RFID_GRL_SetDuty(s.h(), d1, d2);
  s.ConfirmWrite("SetDuty", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.duty1 == d1 && m.current.duty2 == d2;
  });
  return r;
}

int32_t GetDuty(Soak& s) {
  uint8_t d1 = 0;
  uint32_t d2 = 0;
  const int32_t r = UHF_RFID_GRL_GetDuty(s.h(), &d1, &d2);
  s.CheckRead("GetDuty", r, [&](uhfsim::ReaderModel& m) {
    return m.current.duty1 == d1 && m.current.duty2 == d2;
  });
  return r;
}

int32_t SetSleepTime(Soak& s) {
  const uint16_t t = RandomU16(s);
  const uint8_t extra = s.RandomByte();
  const bool refused = s.RejectNext(0x19, kRefused);
  const int32_t r = UHF_RFID_GRL_SetSleepTime(s.h(), t, extra);
  // This is the place where sleepExtra is checked. GetSleepTime returns the time alone, so a wrong
  // extra byte would not show up in a later read.
  s.ConfirmWrite("SetSleepTime", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.sleepTime == t && m.current.sleepExtra == extra;
  });
  return r;
}

int32_t GetSleepTime(Soak& s) {
  uint16_t t = 0;
  const int32_t r = UHF_RFID_GRL_GetSleepTime(s.h(), &t);
  s.CheckRead("GetSleepTime", r, [&](uhfsim::ReaderModel& m) { return m.current.sleepTime == t; });
  return r;
}

int32_t SetNetworkInfo(Soak& s) {
  const uint32_t a = RandomU32(s), b = RandomU32(s), c = RandomU32(s);
  const uint16_t port = RandomU16(s);
  const bool refused = s.RejectNext(0x1B, kRefused);
  const int32_t r = UHF_RFID_GRL_SetNetworkInfo(s.h(), a, b, c, port);
  s.ConfirmWrite("SetNetworkInfo", r, refused, [&](uhfsim::ReaderModel& m) {
    return m.current.ipValue1 == a && m.current.ipValue2 == b && m.current.ipValue3 == c &&
           m.current.netPort == port;
  });
  return r;
}

int32_t GetNetworkInfo(Soak& s) {
  uint32_t a = 0, b = 0, c = 0;
  uint16_t port = 0;
  const int32_t r = UHF_RFID_GRL_GetNetworkInfo(s.h(), &a, &b, &c, &port);
  s.CheckRead("GetNetworkInfo", r, [&](uhfsim::ReaderModel& m) {
    return m.current.ipValue1 == a && m.current.ipValue2 == b && m.current.ipValue3 == c &&
           m.current.netPort == port;
  });
  return r;
}

int32_t QueryCfgSet(Soak& s) {
  // The selector may be any byte, 0 to 255, and it indexes the model's queryCfg directly, so that
  // table must have an entry for each value. QueryCfgGet relies on the same.
  const uint8_t sel = s.RandomByte();
  // Initialisers in braces are evaluated from left to right, so the three random draws land in the
  // fields in a fixed order and a repeated random sequence gives the same configuration.
  const UHF_RFID_QueryCfg q{s.RandomByte(), s.RandomByte(), s.RandomByte()};
  const bool refused = s.RejectNext(0x12, kRefused);
  const int32_t r = UHF_RFID_GRL_QueryCfgSet(s.h(), sel, &q);
  s.ConfirmWrite("QueryCfgSet", r, refused, [&](uhfsim::ReaderModel& m) {
    const auto& w = m.current.queryCfg[sel];
    return w[0] == q.queryParam1 && w[1] == q.queryParam2 && w[2] == q.queryParam3;
  });
  return r;
}

int32_t QueryCfgGet(Soak& s) {
  const uint8_t sel = s.RandomByte();
  UHF_RFID_QueryCfg q{};
  const int32_t r = UHF_RFID_GRL_QueryCfgGet(s.h(), sel, &q);
  s.CheckRead("QueryCfgGet", r, [&](uhfsim::ReaderModel& m) {
    const auto& w = m.current.queryCfg[sel];
    return w[0] == q.queryParam1 && w[1] == q.queryParam2 && w[2] == q.queryParam3;
  });
  return r;
}

// Selectors 0..7 only, so that reads often meet what was written.
int32_t SelectOrSortSet(Soak& s) {
  const uint8_t sel = s.RandomByte() % 8;
  UHF_RFID_SelectOrSortCfg cfg{};
  cfg.selParam1 = s.RandomByte();
  cfg.selParam2 = s.RandomByte();
  cfg.selParam3 = s.RandomByte();
  cfg.selParam4 = s.RandomByte();
  cfg.maskPtr = RandomU16(s);
  // The + 1 makes the largest mask possible as well as the empty one. With a count of 0 the loop
  // below fills nothing and the memcmp in the check compares no bytes, so only the parameters,
  // pointer and length count.
  cfg.maskByteCount = static_cast<uint8_t>(s.RandomByte() % (UHF_RFID_SELECT_MASK_WRITE_MAX + 1));
  for (uint8_t i = 0; i < cfg.maskByteCount; ++i) cfg.mask[i] = s.RandomByte();
  const bool refused = s.RejectNext(0x10, kRefused);
  const int32_t r = UHF_RFID_GRL_SelectOrSortSet(s.h(), sel, &cfg);
  s.ConfirmWrite("SelectOrSortSet", r, refused, [&](uhfsim::ReaderModel& m) {
    const auto& w = m.current.selectOrSort[sel];
    // Parameters 1 and 4 are compared here and 2 and 3 in SelectOrSortGet, so the pair covers the
    // four between them. The API counts the mask in bytes but the model in bits: a mask of 3 bytes
    // must appear as 24.
    return w.params[0] == cfg.selParam1 && w.params[3] == cfg.selParam4 &&
           w.maskPtr == cfg.maskPtr && w.maskBits == cfg.maskByteCount * 8 &&
           std::memcmp(w.mask.data(), cfg.mask, cfg.maskByteCount) == 0;
  });
  return r;
}

int32_t SelectOrSortGet(Soak& s) {
  const uint8_t sel = s.RandomByte() % 8;
  UHF_RFID_SelectOrSortCfg cfg{};
  const int32_t r = UHF_RFID_GRL_SelectOrSortGet(s.h(), sel, &cfg);
  s.CheckRead("SelectOrSortGet", r, [&](uhfsim::ReaderModel& m) {
    const auto& w = m.current.selectOrSort[sel];
    // The bit count is rounded up to whole bytes, so 20 bits would need (20 + 7) / 8 = 3 bytes.
    // The count is tested before memcmp uses it as a length, so a wrong count from the call fails
    // the check instead of steering the comparison.
    return w.params[1] == cfg.selParam2 && w.params[2] == cfg.selParam3 &&
           w.maskPtr == cfg.maskPtr && cfg.maskByteCount == (w.maskBits + 7) / 8 &&
           std::memcmp(w.mask.data(), cfg.mask, cfg.maskByteCount) == 0;
  });
  return r;
}


// ---- Inventories and tag access ----

constexpr uint32_t kWriteBoundMs = 1000;  // a command written without a reply
// Serves both as the timeout passed to the export and as the limit given to Fetch, so that the
// call is measured against the time it was told to take. kStopMs is used in the same double way.
constexpr uint16_t kFetchMs = 300;
constexpr uint16_t kStopMs = 1000;
// Used as the bank argument of the commands and also as the index into a simulated tag's banks, so
// the model's banks must be in the same order as the bank numbers.
constexpr uint8_t kUserBank = 3;
constexpr uint8_t kTagSuccess = 0xFF;     // ISO tag-access result: no error
constexpr int32_t kEndOfAccess = UHF_RFID_ERR_STATUS_12;  // status 0x12 closes a stream
const uint8_t kNoPassword[4] = {0, 0, 0, 0};

// The lengths are compared first, so memcmp stays within the vector. Two empty identifiers are
// equal without calling memcmp, because data() of an empty vector may be null and memcmp must not
// be given a null pointer even for zero bytes.
bool SameUii(const std::vector<uint8_t>& uii, const uint8_t* bytes, size_t length) {
  return uii.size() == length && (length == 0 || std::memcmp(uii.data(), bytes, length) == 0);
}

// An inventory: start, a few fetches, stop.  Every report must name a tag
// of the field.
int32_t IsoInventory(Soak& s) {
  int32_t r = s.Step("ISO_InventoryContinue", kWriteBoundMs, false,
                     [&] { return UHF_RFID_ISO_InventoryContinue(s.h(), 0, 0); });
  if (r != UHF_RFID_OK) return r;
  // Set only once the start has succeeded and cleared only after a successful stop. If a fetch
  // fails hard or the stop fails, the mark stays at 1, since the reader may still be streaming.
  s.state["iso"] = 1;
  // Gives 1 to 8 fetches, so there is at least one chance to see a report before the stop; a
  // random byte of 13, for instance, gives 1 + 5 = 6.
  const int fetches = 1 + s.RandomByte() % 8;
  for (int i = 0; i < fetches; ++i) {
    UHF_RFID_TagUii tag;
    r = s.Fetch("ISO_GetTagUii", kFetchMs,
               [&] { return UHF_RFID_ISO_GetTagUii(s.h(), &tag, kFetchMs); });
    if (r == UHF_RFID_OK) {
      s.CheckRead("ISO_GetTagUii", r, [&](uhfsim::ReaderModel& m) {
        // Any tag of the field will do, and the same tag may be reported again. The check finds
        // invented or damaged identifiers; it does not ask that each tag be seen.
        for (const uhfsim::IsoTag& t : m.isoField.tags) {
          if (SameUii(t.Uii(), tag.uii, tag.uiiLen)) return true;
        }
        return false;
      });
    } else if (r != UHF_RFID_ERR_TIMEOUT && r != UHF_RFID_ERR_RESPONSE && r != UHF_RFID_ERR_CRC) {
      // A timeout, a bad response or a CRC error only uses up one of the fetches, as a report may
      // be missing or damaged. Any other error leaves at once, without sending the stop.
      return r;
    }
  }
  r = s.Step("ISO_InventoryStop", kStopMs, true,
             [&] { return UHF_RFID_ISO_InventoryStop(s.h(), kStopMs); });
  if (r == UHF_RFID_OK) s.state["iso"] = 0;
  return r;
}

// A host that goes away in the middle of an inventory, without its stop,
// and the next one that connects into the running stream (over TCP only
// when the reader keeps streaming after its host has gone).  Half the
// time the new host stops it at once, and then no report may follow the
// stop's confirmation; otherwise the calls that follow run into it.
int32_t HostGone(Soak& s) {
  int32_t r = s.Step("ISO_InventoryContinue", kWriteBoundMs, false,
                     [&] { return UHF_RFID_ISO_InventoryContinue(s.h(), 0, 0); });
  if (r != UHF_RFID_OK) return r;
  UHF_RFID_TagUii tag;
  r = s.Fetch("ISO_GetTagUii", kFetchMs, [&] { return UHF_RFID_ISO_GetTagUii(s.h(), &tag, kFetchMs); });
  // The report's content does not matter here; the fetch just lets the stream get going before the
  // connection is dropped. The same three errors as in IsoInventory are tolerated.
  if (r != UHF_RFID_OK && r != UHF_RFID_ERR_TIMEOUT && r != UHF_RFID_ERR_RESPONSE &&
      r != UHF_RFID_ERR_CRC) {
    return r;
  }
  // If no new connection comes about, there is no second host to test, and the operation ends
  // without counting that as an error of its own.
  if (!s.Reconnect()) return UHF_RFID_OK;
  if (s.Chance(0.5)) return UHF_RFID_OK;
  r = s.Step("ISO_InventoryStop", kStopMs, true,
             [&] { return UHF_RFID_ISO_InventoryStop(s.h(), kStopMs); });
  if (r != UHF_RFID_OK) return r == UHF_RFID_ERR_TIMEOUT ? UHF_RFID_OK : r;  // none was running
  // The stop was confirmed, so a short wait of 100 ms should bring no report. Only a successful
  // fetch matters: a timeout is the expected outcome, and other errors are dropped by the final
  // return.
  r = s.Fetch("ISO_GetTagUii", 100, [&] { return UHF_RFID_ISO_GetTagUii(s.h(), &tag, 100); });
  if (r == UHF_RFID_OK && s.InSync()) s.Violation("an inventory report came after its stop");
  return UHF_RFID_OK;
}

// Writes two words into the user bank; every tag that reports success must
// hold them.  Now and then the reader refuses the command (no tag answers):
// then no report may claim a write.
int32_t IsoWrite(Soak& s) {
  // The pointer is 0 to 29 and two words are written, so word 30 is the highest one touched.
  // IsoRead draws from the same range and so can meet what was written here.
  const uint16_t ptr = static_cast<uint16_t>(s.RandomByte() % 30);
  const uint8_t data[4] = {s.RandomByte(), s.RandomByte(), s.RandomByte(), s.RandomByte()};
  // The scripted status 0x12 is the one that closes a stream. A refused write therefore normally
  // shows up as kEndOfAccess on a fetch below and the operation ends as OK; a success report that
  // came in spite of it reaches ConfirmWrite with refused set.
  const bool refused = s.RejectNext(0x04, 0x12);
  int32_t r = s.Step("ISO_WriteTag", kWriteBoundMs, false, [&] {
    return UHF_RFID_ISO_WriteTag(s.h(), 0, kNoPassword, kUserBank, ptr, 2, data);
  });
  if (r != UHF_RFID_OK) return r;
  // The bound keeps a stream whose end is lost from holding the operation for good. Running
  // through the 12 fetches without seeing the end still counts as OK.
  for (int i = 0; i < 12; ++i) {
    // As used here, byte 0 is the tag's result, byte 6 the length of its identifier, and the
    // identifier starts at byte 7.
    uint8_t report[7 + 247];
    r = s.Fetch("ISO_GetTagResp", kFetchMs,
               [&] { return UHF_RFID_ISO_GetTagResp(s.h(), 0x04, report, kFetchMs); });
    if (r == kEndOfAccess) return UHF_RFID_OK;
    if (r != UHF_RFID_OK) return r;
    if (report[0] != kTagSuccess) continue;
    s.ConfirmWrite("ISO_WriteTag", r, refused, [&](uhfsim::ReaderModel& m) {
      const uint16_t w0 = static_cast<uint16_t>(data[0] << 8 | data[1]);
      const uint16_t w1 = static_cast<uint16_t>(data[2] << 8 | data[3]);
      for (const uhfsim::IsoTag& t : m.isoField.tags) {
        const auto& user = t.banks[kUserBank];
        // The tag must match by identifier as well as by content, so that one tag's success is not
        // proved by another's memory. The size test comes before the indexing: ptr = 29 needs a
        // bank of at least 31 words. The words are built high byte first, so data 12 34 56 78 in
        // hex must be stored as 0x1234 and 0x5678.
        if (SameUii(t.Uii(), report + 7, report[6]) && user.size() > ptr + 1u &&
            user[ptr] == w0 && user[ptr + 1] == w1) {
          return true;
        }
      }
      return false;
    });
  }
  return UHF_RFID_OK;
}

// Reads two user words; what a tag reports must be what it holds.
int32_t IsoRead(Soak& s) {
  const uint16_t ptr = static_cast<uint16_t>(s.RandomByte() % 30);
  int32_t r = s.Step("ISO_ReadTag", kWriteBoundMs, false, [&] {
    return UHF_RFID_ISO_ReadTag(s.h(), 0, kNoPassword, kUserBank, ptr, 2);
  });
  if (r != UHF_RFID_OK) return r;
  for (int i = 0; i < 12; ++i) {
    uint8_t info[7 + 246];
    uint8_t words = 0;
    uint8_t data[246];
    r = s.Fetch("ISO_GetReadTagResp", kFetchMs, [&] {
      return UHF_RFID_ISO_GetReadTagResp(s.h(), info, &words, data, kFetchMs);
    });
    if (r == kEndOfAccess) return UHF_RFID_OK;
    if (r != UHF_RFID_OK) return r;
    // A tag that reports an error, or a word count other than the two requested, is passed over.
    // The comparison below reads data[0] to data[3], which two words fill exactly.
    if (info[0] != kTagSuccess || words != 2) continue;
    s.CheckRead("ISO_GetReadTagResp", r, [&](uhfsim::ReaderModel& m) {
      for (const uhfsim::IsoTag& t : m.isoField.tags) {
        const auto& user = t.banks[kUserBank];
        if (SameUii(t.Uii(), info + 7, info[6]) && user.size() > ptr + 1u &&
            user[ptr] == (data[0] << 8 | data[1]) && user[ptr + 1] == (data[2] << 8 | data[3])) {
          return true;
        }
      }
      return false;
    });
  }
  return UHF_RFID_OK;
}

// Two words the user bank of some tag must hold after a write that
// reported success.
bool SomeIsoTagHolds(uhfsim::ReaderModel& m, uint16_t ptr, const uint8_t* data) {
  // The block write returns no tag identifier, so unlike IsoWrite this can only ask whether some
  // tag has both words next to each other at ptr. Banks too short to contain ptr + 1 are skipped
  // before they are indexed.
  const uint16_t w0 = static_cast<uint16_t>(data[0] << 8 | data[1]);
  const uint16_t w1 = static_cast<uint16_t>(data[2] << 8 | data[3]);
  for (const uhfsim::IsoTag& t : m.isoField.tags) {
    const auto& user = t.banks[kUserBank];
    if (user.size() > ptr + 1u && user[ptr] == w0 && user[ptr + 1] == w1) return true;
  }
  return false;
}

// A block write waits for the reader's reply: success means a tag holds
// the words.
int32_t IsoBlockWrite(Soak& s) {
  // The range is 16 to 29, the upper part of what IsoWrite and IsoRead use, so later reads can
  // also meet block-written words.
  const uint16_t ptr = static_cast<uint16_t>(16 + s.RandomByte() % 14);
  const uint8_t data[4] = {s.RandomByte(), s.RandomByte(), s.RandomByte(), s.RandomByte()};
  const bool refused = s.RejectNext(0x62, kRefused);
  uint16_t count = 2;
  // Called directly and not through Step, because this is one call and its entry in Workload
  // carries the time limit, 1540 ms.
  const int32_t r =
      UHF_RFID_ISO_BlockWriteTag(s.h(), 0, kNoPassword, kUserBank, ptr, &count, data);
  s.ConfirmWrite("ISO_BlockWriteTag", r, refused,
                 [&](uhfsim::ReaderModel& m) { return SomeIsoTagHolds(m, ptr, data); });
  return r;
}

// A GB write: every tag that reports success (result 0) must hold the
// words.
int32_t GbWrite(Soak& s) {
  // Pointers 0 to 5, so the two words reach word 6 at most, a much smaller range than for the ISO
  // tags.
  const uint16_t ptr = static_cast<uint16_t>(s.RandomByte() % 6);
  const uint8_t data[4] = {s.RandomByte(), s.RandomByte(), s.RandomByte(), s.RandomByte()};
  const bool refused = s.RejectNext(0x3F, 0x12);
  int32_t r = s.Step("GB_WriteTag", kWriteBoundMs, false, [&] {
    return UHF_RFID_GB_WriteTag(s.h(), 0, kNoPassword, kUserBank, ptr, 2, data);
  });
  if (r != UHF_RFID_OK) return r;
  for (int i = 0; i < 12; ++i) {
    uint8_t report[7 + 247];
    r = s.Fetch("GB_GetTagResp", kFetchMs,
                [&] { return UHF_RFID_GB_GetTagResp(s.h(), 0x3F, report, kFetchMs); });
    if (r == kEndOfAccess) return UHF_RFID_OK;
    if (r != UHF_RFID_OK) return r;
    // GB reports success as 0, where ISO uses kTagSuccess, 0xFF. Using the ISO constant here would
    // skip the very reports that need checking.
    if (report[0] != 0x00) continue;
    s.ConfirmWrite("GB_WriteTag", r, refused, [&](uhfsim::ReaderModel& m) {
      const uint16_t w0 = static_cast<uint16_t>(data[0] << 8 | data[1]);
      const uint16_t w1 = static_cast<uint16_t>(data[2] << 8 | data[3]);
      for (const auto& t : m.gbTags) {
        const auto& user = t.banks[kUserBank];
        if (user.size() > ptr + 1u && user[ptr] == w0 && user[ptr + 1] == w1) return true;
      }
      return false;
    });
  }
  return UHF_RFID_OK;
}

int32_t GbInventory(Soak& s) {
  int32_t r = s.Step("GB_InventoryContinue", kWriteBoundMs, false,
                     [&] { return UHF_RFID_GB_InventoryContinue(s.h(), 0, 0); });
  if (r != UHF_RFID_OK) return r;
  const int fetches = 1 + s.RandomByte() % 8;
  for (int i = 0; i < fetches; ++i) {
    UHF_RFID_TagUii tag;
    r = s.Fetch("GB_GetTagUii", kFetchMs,
               [&] { return UHF_RFID_GB_GetTagUii(s.h(), &tag, kFetchMs); });
    if (r == UHF_RFID_OK) {
      s.CheckRead("GB_GetTagUii", r, [&](uhfsim::ReaderModel& m) {
        for (const auto& t : m.gbTags) {
          // The GB tag's identifier is rebuilt from the words of bank 1, high byte first: 0x1234
          // becomes 0x12, 0x34. The whole bank is used, so the reported length must be twice its
          // number of words.
          std::vector<uint8_t> uii;
          for (uint16_t w : t.banks[1]) {
            uii.push_back(static_cast<uint8_t>(w >> 8));
            uii.push_back(static_cast<uint8_t>(w));
          }
          if (SameUii(uii, tag.uii, tag.uiiLen)) return true;
        }
        return false;
      });
    } else if (r != UHF_RFID_ERR_TIMEOUT && r != UHF_RFID_ERR_RESPONSE && r != UHF_RFID_ERR_CRC) {
      return r;
    }
  }
  // The result of the stop is the result of the operation. Unlike IsoInventory, no mark is kept in
  // s.state, so nothing there shows whether a GB inventory was left running.
  return s.Step("GB_InventoryStop", kStopMs, false,
                [&] { return UHF_RFID_GB_InventoryStop(s.h(), kStopMs); });
}

// ---- Logs, SJC, diagnostics ----

// The reader's log, frame by frame, until no frame comes.
int32_t LogReadout(Soak& s) {
  int32_t r = s.Step("TEST_ReadLog", kWriteBoundMs, false,
                     [&] { return UHF_RFID_TEST_ReadLog(s.h()); });
  if (r != UHF_RFID_OK) return r;
  // A log longer than 20 frames is left unfinished and still counts as OK, so frames may remain to
  // arrive during the operations that follow.
  for (int i = 0; i < 20; ++i) {
    uint8_t length = 0;
    uint8_t data[253];
    r = s.Fetch("TEST_GetReadLogResp", 100,
               [&] { return UHF_RFID_TEST_GetReadLogResp(s.h(), &length, data, 100); });
    if (r == UHF_RFID_ERR_TIMEOUT) return UHF_RFID_OK;  // the log is over
    if (r != UHF_RFID_OK) return r;
    // The length comes back in one byte and could say 254 or 255, more than the 253 bytes of data;
    // those are the values this catches.
    if (length > 253) s.Violation("TEST_GetReadLogResp length beyond its buffer");
  }
  return UHF_RFID_OK;
}

int32_t Sjc(Soak& s) {
  const uint8_t param[4] = {s.RandomByte(), s.RandomByte(), s.RandomByte(), s.RandomByte()};
  int32_t r = s.Step("CP_ManuSJC", kWriteBoundMs, false,
                     [&] { return UHF_RFID_CP_ManuSJC(s.h(), param); });
  if (r != UHF_RFID_OK) return r;
  uint8_t data[255];
  return s.Fetch("CP_GetSJCData", 500,
                [&] { return UHF_RFID_CP_GetSJCData(s.h(), 0, data, 500); });
}

int32_t SetLogLen(Soak& s) {
  // Requests lengths from 20 to 275; the sum is made in int, so it does not wrap at 255.
  return UHF_RFID_TEST_SetLogLen(s.h(), static_cast<uint16_t>(20 + s.RandomByte()));
}

int32_t RegisterBatch(Soak& s) {
  // One write, one read back of the same register in one batch.
  UHF_RFID_RegAccessEntry entries[1] = {};
  entries[0].regOp = 0;
  entries[0].regAddress = s.RandomByte();
  entries[0].regValue = static_cast<uint16_t>(s.RandomByte() << 8 | s.RandomByte());
  UHF_RFID_RegAccessResult result;
  return UHF_RFID_TEST_BatchReadWriteRegs(s.h(), 1, entries, &result);
}

int32_t TestBlPower(Soak& s) {
  // The simulated reader answers its power plus the test argument.
  uint16_t value = 0;
  const uint8_t arg = s.RandomByte();
  const int32_t r = UHF_RFID_TEST_TestBlPower(s.h(), arg, 800, &value);
  s.CheckRead("TEST_TestBlPower", r,
              [&](uhfsim::ReaderModel& m) { return m.blPower + arg == value; });
  return r;
}

// The same setting written twice in a row, the second time refused more
// often: a confirmation of the first write that lingers (repeated by the
// reader, or late) must not pass for the second's.
int32_t Rewrite(Soak& s) {
  // Ties a setter to its name and time limit. The limits repeat those of the same setters in
  // Workload, so a change there has to be made here too.
  struct Write {
    const char* name;
    uint32_t timeoutMs;
    int32_t (*run)(Soak&);
  };
  static const Write kWrites[] = {{"GRL_SetTemperature", 2000, SetTemperature},
                                  {"GRL_SetRFPower", 10000, SetRFPower},
                                  {"GRL_SetModu", 10000, SetModu},
                                  {"GRL_SetSleepTime", 1500, SetSleepTime}};
  const Write& w = kWrites[s.RandomByte() % 4];
  // The setter runs inside Step because the entry for Rewrite has a timeout of 0 and each write
  // must be timed on its own. The setter draws new values on each run, so the second write
  // normally differs from the first and a stale confirmation can be told apart.
  int32_t r = s.Step(w.name, w.timeoutMs, false, [&] { return w.run(s); });
  if (r != UHF_RFID_OK) return r;
  // Raised for the second write only. It must be put back before any return, or the operations
  // that follow would be refused at this rate too; that is why the result is held in r and judged
  // after the reset.
  s.rejectRate = 0.5;
  r = s.Step(w.name, w.timeoutMs, false, [&] { return w.run(s); });
  s.rejectRate = Soak::kRejectRate;
  return r == UHF_RFID_ERR_STATUS_17 ? UHF_RFID_OK : r;  // refused as scripted
}

}  // namespace

// Stops both kinds of inventory, since operations such as HostGone can leave one running. The
// results are ignored: with no inventory running, a stop may well fail, and that is no error here.
void EndOfRun(Soak& s) {
  UHF_RFID_ISO_InventoryStop(s.h(), kStopMs);
  UHF_RFID_GB_InventoryStop(s.h(), kStopMs);
}

const std::vector<Operation>& Workload() {
  // Built on the first call and kept for the life of the program, so references into it stay
  // valid. The weights add up to 129 and are not percentages. A timeout of 0 marks operations that
  // time their calls themselves through Step and Fetch. The first entry is also what Probe
  // returns, so a new one must not be put before it.
  static const std::vector<Operation> ops = {
      // name, weight, timeout, paused, run
      {"GRL_GetTemperature", 10, 2000, false, GetTemperature},
      {"GRL_SetTemperature", 10, 2000, false, SetTemperature},
      {"GRL_GetInfo", 4, 800, false, GetInfo},
      {"GRL_GetDeviceSta", 2, 800, true, GetDeviceSta},
      {"GRL_SetRFIDType", 4, 10000, false, SetRFIDType},
      {"GRL_GetRFIDType", 4, 800, false, GetRFIDType},
      {"GRL_SaveSetting", 2, 10000, false, SaveSetting},
      {"GRL_RestoreSetting", 2, 800, false, RestoreSetting},
      {"GRL_RebootDevice", 1, 800, false, RebootDevice},
      {"GRL_SetRFPower", 3, 10000, false, SetRFPower},
      {"GRL_GetRFPower", 3, 800, false, GetRFPower},
      {"GRL_SetFreq", 3, 10000, false, SetFreq},
      {"GRL_GetFreq", 3, 800, false, GetFreq},
      {"GRL_SetAntenna", 2, 10000, false, SetAntenna},
      {"GRL_GetAntenna", 2, 5000, false, GetAntenna},
      {"GRL_SetModu", 2, 10000, false, SetModu},
      {"GRL_GetModu", 2, 800, false, GetModu},
      {"GRL_SetDuty", 2, 1500, false, SetDuty},
      {"GRL_GetDuty", 2, 800, false, GetDuty},
      {"GRL_SetSleepTime", 2, 1500, false, SetSleepTime},
      {"GRL_GetSleepTime", 2, 800, false, GetSleepTime},
      {"GRL_SetNetworkInfo", 2, 1500, false, SetNetworkInfo},
      {"GRL_GetNetworkInfo", 2, 800, false, GetNetworkInfo},
      {"GRL_QueryCfgSet", 2, 800, false, QueryCfgSet},
      {"GRL_QueryCfgGet", 2, 800, false, QueryCfgGet},
      {"GRL_SelectOrSortSet", 3, 800, false, SelectOrSortSet},
      {"GRL_SelectOrSortGet", 3, 800, false, SelectOrSortGet},
      // Several calls each, timed one by one.
      {"GRL_Rewrite", 8, 0, false, Rewrite},
      {"ISO_Inventory", 8, 0, false, IsoInventory},
      {"ISO_HostGone", 2, 0, false, HostGone},
      {"ISO_WriteTag", 5, 0, false, IsoWrite},
      {"ISO_ReadTag", 5, 0, false, IsoRead},
      {"GB_Inventory", 4, 0, false, GbInventory},
      {"GB_WriteTag", 3, 0, false, GbWrite},
      {"ISO_BlockWriteTag", 3, 1540, false, IsoBlockWrite},
      {"TEST_LogReadout", 3, 0, false, LogReadout},
      {"CP_SJC", 2, 0, false, Sjc},
      {"TEST_SetLogLen", 1, 800, false, SetLogLen},
      {"TEST_BatchReadWriteRegs", 2, 2000, false, RegisterBatch},
      {"TEST_TestBlPower", 2, 800, false, TestBlPower},
  };
  return ops;
}

// Relies on GRL_GetTemperature being first in the list: a plain read that changes no setting and
// scripts no refusal.
const Operation& Probe() { return Workload()[0]; }

}  // namespace uhfsoak
