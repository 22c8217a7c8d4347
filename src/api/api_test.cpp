// TEST exports: diagnostics (watches, log, register batches, shell mode) and
// RF test modes.
#include "api/api_common.h"

extern "C" {

// ---- Diagnostics ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchCR(DeviceHandle hDevice,
                                                           uint16_t watchValue) {
  // The full 16-bit range of watchValue is accepted; turning the watch on or off is a separate
  // export with an explicit flag.
  return UHF_RFID_GUARDED(hDevice, true, p.SetWatchCR(hDevice, watchValue));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchFifo(DeviceHandle hDevice,
                                                             uint16_t watchValue) {
  // Sets the value alone. UHF_RFID_TEST_SwitchWatchFifo takes no watch value, so the two calls
  // carry different information.
  return UHF_RFID_GUARDED(hDevice, true, p.SetWatchFifo(hDevice, watchValue));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchInt(DeviceHandle hDevice,
                                                            uint16_t watchValue) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetWatchInt(hDevice, watchValue));
}

// The flag must be exactly 0 or 1: a caller that passes 2 or 255 for true is refused before the
// engine runs. This switch also takes a watchValue, which the Fifo and Int switches do not.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchWatchCR(DeviceHandle hDevice,
                                                              uint16_t watchValue, uint8_t on) {
  return UHF_RFID_GUARDED(hDevice, on <= 1, p.SwitchWatchCR(hDevice, watchValue, on));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchWatchFifo(DeviceHandle hDevice,
                                                                uint8_t on) {
  // Because on is unsigned, the single comparison covers the whole rule, and a caller's -1 arrives
  // as 255 and is refused.
  return UHF_RFID_GUARDED(hDevice, on <= 1, p.SwitchWatchFifo(hDevice, on));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchWatchInt(DeviceHandle hDevice,
                                                               uint8_t on) {
  return UHF_RFID_GUARDED(hDevice, on <= 1, p.SwitchWatchInt(hDevice, on));
}

namespace {
// The record reads' capacity limit: 62 entries of 4 bytes fill a reply.
constexpr uint8_t kMaxRecordCount = 62;
}  // namespace

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadCRLog(DeviceHandle hDevice,
                                                          uint16_t* headWord, uint8_t* count,
                                                          UHF_RFID_CrLogEntry* entries) {
  // On entry *count is the capacity of entries, so the caller must set it before the call. At the
  // limit, 62 entries of 4 bytes take 248 bytes; a capacity of 63 is refused and not reduced to
  // 62. Zero passes this test. The null tests come first because the last term dereferences count.
  const bool valid = headWord != nullptr && count != nullptr && entries != nullptr &&
                     *count <= kMaxRecordCount;
  return UHF_RFID_GUARDED(hDevice, valid, p.ReadCRLog(hDevice, headWord, count, entries));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadIntStatus(DeviceHandle hDevice,
                                                              uint16_t* headWord,
                                                              uint8_t* count,
                                                              UHF_RFID_IntStatusEntry* entries) {
  // Uses the same capacity rule as UHF_RFID_TEST_ReadCRLog. Since count is writable by the engine
  // method, set it again before another read.
  const bool valid = headWord != nullptr && count != nullptr && entries != nullptr &&
                     *count <= kMaxRecordCount;
  return UHF_RFID_GUARDED(hDevice, valid, p.ReadIntStatus(hDevice, headWord, count, entries));
}

// The three pointers are tested, but the value in *length is not bounded here, unlike the count in
// the two record reads above.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadFifo(DeviceHandle hDevice,
                                                         uint8_t* fifoHead, uint8_t* length,
                                                         uint8_t* data) {
  return UHF_RFID_GUARDED(hDevice, fifoHead != nullptr && length != nullptr && data != nullptr,
                          p.ReadFifo(hDevice, fifoHead, length, data));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadLog(DeviceHandle hDevice) {
  // There is no output parameter, so log bytes cannot arrive through this call.
  // UHF_RFID_TEST_GetReadLogResp has the length and data outputs and a timeout for them.
  return UHF_RFID_GUARDED(hDevice, true, p.ReadLog(hDevice));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_GetReadLogResp(DeviceHandle hDevice,
                                                               uint8_t* length, uint8_t* data,
                                                               uint16_t timeoutMs) {
  // Both outputs are needed, because data without its length would leave the caller unable to tell
  // how many bytes are meaningful.
  return UHF_RFID_GUARDED(hDevice, length != nullptr && data != nullptr,
                          p.GetReadLogResp(hDevice, length, data, timeoutMs));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetLogLen(DeviceHandle hDevice,
                                                          uint16_t logLen) {
  return UHF_RFID_GUARDED(hDevice, true, p.SetLogLen(hDevice, logLen));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_BatchReadWriteRegs(
    DeviceHandle hDevice, uint8_t count, const UHF_RFID_RegAccessEntry* entries,
    UHF_RFID_RegAccessResult* result) {
  // A failure of the handle or pointer checks clears the two leading result
  // fields; a failure once the method runs leaves the record as it was.
  bool reached = false;
  // The macro evaluates its last argument after the checks pass, so reached becomes true just when
  // the engine method is entered. The comma operator sets the flag before the call, which keeps it
  // true even if the method then fails. The count value is not tested here.
  const int32_t r = UHF_RFID_GUARDED(hDevice, entries != nullptr && result != nullptr,
                                     (reached = true,
                                      p.BatchReadWriteRegs(hDevice, count, entries, result)));
  // result is tested again because a null result may be the very reason the guard refused the
  // call. With a bad handle and a valid record, reached is still false and both fields are zeroed;
  // with an error from the engine method, reached is true and this block is skipped.
  if (!reached && result != nullptr) {
    result->regResByte = 0;
    result->regResWord = 0;
  }
  // The code was saved before the clearing step, so the caller still sees the original reason for
  // the refusal.
  return r;
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_EnterShell(DeviceHandle hDevice) {
  return UHF_RFID_GUARDED(hDevice, true, p.EnterShell(hDevice));
}

// ---- RF test modes ----

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_Test1(DeviceHandle hDevice, uint8_t length,
                                                      const uint8_t* data) {
  // A data pointer is required whatever the length, so even length 0 needs a non-null pointer.
  return UHF_RFID_GUARDED(hDevice, data != nullptr, p.Test1(hDevice, length, data));
}

// The request and the reply use separate buffers. The value in *capacity is neither read nor
// limited by this wrapper; it goes to the engine method together with replyData.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_Test2(DeviceHandle hDevice, uint8_t length,
                                                      const uint8_t* data, uint8_t* capacity,
                                                      uint8_t* replyData) {
  return UHF_RFID_GUARDED(hDevice,
                          data != nullptr && capacity != nullptr && replyData != nullptr,
                          p.Test2(hDevice, length, data, capacity, replyData));
}

// The timeout is a signed 32-bit value and is forwarded unchanged, negative values included.
// txValue is also passed on without a test in this wrapper.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestTxPower(DeviceHandle hDevice,
                                                            uint8_t testArg, int32_t timeoutMs,
                                                            uint8_t* txValue) {
  return UHF_RFID_GUARDED(hDevice, true, p.TestTxPower(hDevice, testArg, timeoutMs, txValue));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestSJC(DeviceHandle hDevice,
                                                        int32_t timeoutMs, uint8_t* sjcByte1,
                                                        uint8_t* sjcByte2, uint8_t* sjcByte3,
                                                        uint8_t* sjcByte4) {
  // The four output pointers are forwarded in declaration order. They share one type, so the
  // compiler would not notice if two were swapped.
  return UHF_RFID_GUARDED(hDevice, true,
                          p.TestSJC(hDevice, timeoutMs, sjcByte1, sjcByte2, sjcByte3, sjcByte4));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestFreqCfg(DeviceHandle hDevice,
                                                            uint32_t freqValue,
                                                            int32_t timeoutMs) {
  // The signature has no output, so the return code is all the caller learns from this test.
  return UHF_RFID_GUARDED(hDevice, true, p.TestFreqCfg(hDevice, freqValue, timeoutMs));
}

// The result is 16 bits wide here, while UHF_RFID_TEST_TestTxPower returns one byte, so the result
// variables cannot be shared between the two calls.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestBlPower(DeviceHandle hDevice,
                                                            uint8_t testArg, int32_t timeoutMs,
                                                            uint16_t* blValue) {
  return UHF_RFID_GUARDED(hDevice, true, p.TestBlPower(hDevice, testArg, timeoutMs, blValue));
}

// path points to const data and is therefore an input, unlike the result pointers of the power
// tests. The mode and parameter values are not checked against each other here.
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestSensitivity(DeviceHandle hDevice,
                                                                uint8_t mode, uint32_t parameter,
                                                                int32_t timeoutMs,
                                                                const uint16_t* path) {
  return UHF_RFID_GUARDED(hDevice, true,
                          p.TestSensitivity(hDevice, mode, parameter, timeoutMs, path));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchRfPower(DeviceHandle hDevice,
                                                              uint8_t rfSwitch) {
  // rfSwitch is not limited to 0 and 1 by this wrapper, in contrast to the on flag of the watch
  // switches.
  return UHF_RFID_GUARDED(hDevice, true, p.SwitchRfPower(hDevice, rfSwitch));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ContinueSendData(DeviceHandle hDevice,
                                                                 uint16_t durationMs,
                                                                 uint8_t sendByte1,
                                                                 uint8_t sendByte2) {
  // The duration is a 16-bit count, so one call can ask for at most 65535; a longer value is
  // truncated when converted to the parameter type.
  return UHF_RFID_GUARDED(hDevice, true,
                          p.ContinueSendData(hDevice, durationMs, sendByte1, sendByte2));
}

UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchSelect(DeviceHandle hDevice,
                                                             uint8_t selectValue) {
  // The value is forwarded whole, with no on/off rule applied at this level.
  return UHF_RFID_GUARDED(hDevice, true, p.SwitchSelect(hDevice, selectValue));
}

}  // extern "C"
