// CUHFRFIDProto: the protocol engine.  It owns the two transports, the two
// frame buffers and the pointer to the active device; every export calls one
// of its methods.  No method allocates memory or throws.
#pragma once

#include <cstdint>

#include "base/device.h"
#include "protocol/frame.h"
#include "base/trace.h"
#include "transport/com_port.h"
#include "transport/tcp_client.h"
#include "uhf_rfid.h"

namespace uhf {

class CUHFRFIDProto {
 public:
  CUHFRFIDProto() = default;
  // By default destroying the engine closes nothing: the library's own
  // instance goes away at unload, after the application has closed its
  // connection.  An engine that owns its connection (one per reader) sets
  // SetCloseAllOnDestroy(true), and its destructor then closes both
  // transports.
  virtual ~CUHFRFIDProto();
  CUHFRFIDProto(const CUHFRFIDProto&) = delete;
  CUHFRFIDProto& operator=(const CUHFRFIDProto&) = delete;

  // ---- Connection ----------------------------------------------------
  int32_t OpenTcp(const char* address, uint16_t port, uint32_t timeoutMs);
  int32_t OpenSerial(const char* portName);
  // Cancel then Close on the active device; no active device afterwards.
  void CloseConnection();
  // Entry checks 3 and 4: a connection is open and handle is its handle.
  bool IsActiveHandle(DeviceHandle handle) const {
    return activeDevice != nullptr && activeDevice->GetHandle() == handle;
  }
  IDevice* ActiveDevice() const { return activeDevice; }
  DeviceHandle ActiveHandle() const {
    return activeDevice ? activeDevice->GetHandle() : UHF_RFID_INVALID_HANDLE;
  }
  // Makes any device the active one (tests attach scripted devices).  The
  // trace sink, when set, is handed to it for its purge reports.
  void AttachDevice(IDevice* device) {
    activeDevice = device;
    if (device != nullptr) device->SetDiscardSink(traceSink_);
  }
  // Opens a serial device by its path (for example /dev/ttyUSB0 or
  // /dev/serial/by-id/...; on Win32 \\.\COM3, or COMn, which means
  // \\.\COMn) with the same exclusive open, lock, line settings and result
  // codes as OpenSerial.  -255 for a null or empty path.
  int32_t OpenSerialPath(const char* devicePath);
  void SetCloseAllOnDestroy(bool close) noexcept { closeAllOnDestroy_ = close; }
  // Why the last open, or the last failed exchange on the active device,
  // failed, in words ("connection refused", "reset by the reader", ...),
  // when the system said more than the result code; "" otherwise.
  const char* LastCauseText() const;

  // ---- Wire trace ------------------------------------------------------
  // Every frame written or accepted, and every byte passed over or purged,
  // goes to sink (not owned; nullptr turns the trace off).
  void SetTraceSink(ITraceSink* sink) noexcept;

  // ---- Frame exchange -------------------------------------------------
  // Writes the header of a command frame into txFrame and returns the
  // address of its payload, where the caller writes payloadLength bytes.
  uint8_t* PrepareCommand(uint16_t code, uint8_t payloadLength);
  // Appends the CRC and writes the frame; returns at once.
  int32_t SendCommand(DeviceHandle handle);
  // SendCommand, a 200 ms pause for code 0x0002, then ReceiveResponse for
  // the command's code.
  int32_t SendAndReceive(DeviceHandle handle, int32_t timeoutMs);
  // Assembles one response frame with the given code and a good CRC in
  // rxFrame, from the device's buffered runs (or its single bytes, for a
  // device without a buffer).  *iPackLen (the whole frame length) is
  // written on success only.
  int32_t ReceiveResponse(DeviceHandle handle, int32_t* iPackLen, int32_t timeoutMs, uint16_t code);
  static int32_t MapStatus(int status);

  // Helpers of the generic method pattern.  Transact = SendAndReceive, then
  // MapStatus of a non-zero status.  Reply()[0] is the status byte, Reply()[k]
  // reply byte k; ReplyLength() is N, which counts the status byte.
  int32_t Transact(DeviceHandle handle, int32_t timeoutMs);
  // A bare receive with the same status mapping, for receive-only methods.
  // Both give -241 for a reply of length 0, which has no status byte.
  int32_t ReceiveStatus(DeviceHandle handle, int32_t timeoutMs, uint16_t code);
  int32_t StatusOfReply() const;
  const uint8_t* Reply() const { return rxFrame + kOffPayload; }
  uint8_t ReplyLength() const { return rxFrame[kOffLength]; }
  // True when the last ReceiveResponse took a whole frame of its code with a
  // good CRC, whatever its status or length: Reply() then holds what the
  // reader answered, also when the command refused it.
  bool ReplyWhole() const { return replyWhole_; }
  void ForgetReply() { replyWhole_ = false; }
  // Discards the input the active device holds (after a malformed report).
  void DiscardInput();
  // Writes the command started in txFrame closed by one XOR check byte in
  // place of the CRC (the firmware-update acknowledgement): 0, -237
  // without a device, or the Write's dwError.
  int32_t SendXorCommand(DeviceHandle handle);
  // The unframed byte traffic of a firmware update.  WriteRaw writes the
  // bytes whole: 0, -237 without a device or for a short write, or the
  // Write's dwError.  ReadRawByte waits at most waitMs for one byte: 0 with
  // *byte set, or the read's error (-238 when nothing came in time, -236
  // without a device or for a read that failed without a code).
  int32_t WriteRaw(DeviceHandle handle, const uint8_t* data, uint32_t length);
  int32_t ReadRawByte(DeviceHandle handle, uint8_t* byte, uint32_t waitMs);
  // The last byte that ReadRawByte delivered (0 before any): the answer
  // that an update primitive's -241 refused.
  uint8_t LastRawByte() const { return lastRawByte_; }

  const uint8_t* TxFrame() const { return txFrame; }
  const uint8_t* RxFrame() const { return rxFrame; }

  // ---- Command methods -------------------------------------------------
  // Each runs after its export's entry checks and trusts the argument checks
  // that the export makes before the connection checks (a null pointer, a
  // count or kind out of range): it makes only the checks that uhf_rfid.h
  // places after the connection checks.  A caller other than the exports
  // makes the earlier checks itself.

  // ---- Device information and state ----------------------------------
  int32_t GetInfo(DeviceHandle h, UHF_RFID_DeviceInfo* info);
  int32_t GetDeviceSta(DeviceHandle h, uint16_t* deviceState);
  int32_t GetTemperature(DeviceHandle h, uint8_t* temp1, uint8_t* temp2);
  int32_t SetTemperature(DeviceHandle h, uint8_t temp1, uint8_t temp2);
  int32_t RebootDevice(DeviceHandle h);
  int32_t SaveSetting(DeviceHandle h);
  int32_t RestoreSetting(DeviceHandle h);
  int32_t GetRFIDType(DeviceHandle h, uint8_t* rfidType);
  int32_t SetRFIDType(DeviceHandle h, uint8_t rfidType);

  // ---- RF configuration, network, query, select/sort, firmware update ----
  int32_t GetRFPower(DeviceHandle h, uint8_t* power1, uint8_t* power2);
  int32_t SetRFPower(DeviceHandle h, uint8_t power1, uint8_t power2);
  int32_t GetFreq(DeviceHandle h, UHF_RFID_FreqCfg* cfg);
  int32_t SetFreq(DeviceHandle h, const UHF_RFID_FreqCfg* cfg);
  int32_t GetAntenna(DeviceHandle h, uint8_t* antenna);
  int32_t SetAntenna(DeviceHandle h, uint8_t* antenna);
  int32_t GetModu(DeviceHandle h, uint8_t* modu);
  int32_t SetModu(DeviceHandle h, uint8_t modu);
  int32_t GetDuty(DeviceHandle h, uint8_t* duty1, uint32_t* duty2);
  int32_t SetDuty(DeviceHandle h, uint8_t duty1, uint32_t duty2);
  int32_t GetSleepTime(DeviceHandle h, uint16_t* sleepTime);
  int32_t SetSleepTime(DeviceHandle h, uint16_t sleepTime, uint8_t sleepExtra);
  // The RF IC registers are not reachable: both return 0 and send nothing.
  int32_t GetRFIcReg(DeviceHandle h, uint8_t* regBuf, uint8_t regCount);
  int32_t SetRFIcReg(DeviceHandle h, uint8_t* regBuf, uint8_t regCount);
  int32_t GetNetworkInfo(DeviceHandle h, uint32_t* ipValue1, uint32_t* ipValue2,
                         uint32_t* ipValue3, uint16_t* netPort);
  int32_t SetNetworkInfo(DeviceHandle h, uint32_t ipValue1, uint32_t ipValue2,
                         uint32_t ipValue3, uint16_t netPort);
  int32_t QueryCfgGet(DeviceHandle h, uint8_t cfgSelector, UHF_RFID_QueryCfg* cfg);
  int32_t QueryCfgSet(DeviceHandle h, uint8_t cfgSelector, const UHF_RFID_QueryCfg* cfg);
  int32_t SelectOrSortGet(DeviceHandle h, uint8_t cfgSelector, UHF_RFID_SelectOrSortCfg* cfg);
  int32_t SelectOrSortSet(DeviceHandle h, uint8_t cfgSelector,
                          const UHF_RFID_SelectOrSortCfg* cfg);
  // Firmware update: a framed 0x12 sub-command, the wait for the reader's
  // "C", or one raw block resent on NAK (chosen by action).
  int32_t Update(DeviceHandle h, uint8_t action, uint16_t length, const uint8_t* data,
                 uint16_t timeoutMs);
  // Collects one update report (code 0x12) and acknowledges it.
  int32_t RecvUpdate(DeviceHandle h, uint8_t* length, uint8_t* result, uint16_t timeoutMs);
  // ---- end of reader configuration ----

  // ---- ISO 18000-63 tags ----
  // Inventory and tag reports.  The start and the streamed access commands
  // return once the frame is written; the fetchers only receive.
  int32_t IsoInventoryContinue(DeviceHandle h, uint8_t option, uint32_t param);
  int32_t IsoInventoryStop(DeviceHandle h, int32_t timeoutMs);
  int32_t IsoGetTagUii(DeviceHandle h, UHF_RFID_TagUii* record, int32_t timeoutMs);
  int32_t IsoGetTagResp(DeviceHandle h, uint16_t cmdCode, uint8_t* buffer, int32_t timeoutMs);
  int32_t IsoGetReadTagResp(DeviceHandle h, uint8_t* tagInfo, uint8_t* wordCount,
                            uint8_t* data, int32_t timeoutMs);
  // Tag access.
  int32_t IsoReadTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd, uint8_t memBank,
                     uint16_t wordPtr, uint8_t wordCount);
  int32_t IsoWriteTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd, uint8_t memBank,
                      uint16_t wordPtr, uint8_t wordCount, const uint8_t* data);
  int32_t IsoLockTag(DeviceHandle h, const uint8_t* accessPwd, uint8_t lockParam1,
                     uint8_t lockParam2);
  int32_t IsoKillTag(DeviceHandle h, const uint8_t* killPwd);
  int32_t IsoBlockWriteTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd,
                           uint8_t memBank, uint16_t wordPtr, uint16_t* wordCount,
                           const uint8_t* data);
  int32_t IsoBlockEraseTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd,
                           uint8_t memBank, uint16_t wordPtr, uint16_t* wordCount);
  int32_t IsoBlockPermalock(DeviceHandle h, const uint8_t* accessPwd,
                            const UHF_RFID_PermalockPrm* prm, uint8_t* permaCount,
                            uint8_t* permaBits);
  int32_t IsoMSAuth(DeviceHandle h);
  // The tag error byte of the block operations: 0xFF is success, listed
  // bytes map to -176 .. -163, any other byte is returned as itself.
  static int32_t MapTagError(int tagError);
  // Air-interface parameters.
  int32_t IsoSetSelectPRM(DeviceHandle h, const UHF_RFID_IsoSelectPrm* prm);
  int32_t IsoGetSelectPRM(DeviceHandle h, UHF_RFID_IsoSelectPrm* prm);
  int32_t IsoSetSelectMask(DeviceHandle h, uint16_t maskPtr, uint8_t maskLen,
                           const uint8_t* mask);
  int32_t IsoSetQueryPRM(DeviceHandle h, const UHF_RFID_QueryPrm* prm);
  int32_t IsoGetQueryPRM(DeviceHandle h, UHF_RFID_QueryPrm* prm);
  int32_t IsoSetRFParam(DeviceHandle h, uint8_t rfParamId, uint8_t rfParamValue);
  int32_t IsoGetRFParam(DeviceHandle h, uint8_t rfParamId, uint8_t* rfParamValue);
  int32_t IsoSetCoilPRM(DeviceHandle h, uint8_t coilParam1, uint8_t coilParam2);
  int32_t IsoGetCoilPRM(DeviceHandle h, uint8_t* coilParam1, uint8_t* coilParam2);
  int32_t IsoSparm(DeviceHandle h, uint8_t* sparm1, uint8_t* sparm2);
  int32_t IsoSaveSetting(DeviceHandle h);
  int32_t IsoTestTrans(DeviceHandle h, uint8_t transByte1, uint8_t transByte2, uint16_t dataLen,
                       const uint8_t* data, uint16_t* transWord, uint8_t* reply);
  // ---- end of ISO 18000-63 tags ----

  // ---- GB tags ----
  // Inventory and tag reports.  The start and the streamed access commands
  // (read, write, erase, lock, kill) return once the frame is written; the
  // fetchers only receive.
  int32_t GbInventoryContinue(DeviceHandle h, uint8_t option, uint32_t param);
  int32_t GbInventoryStop(DeviceHandle h, int32_t timeoutMs);
  int32_t GbGetTagUii(DeviceHandle h, UHF_RFID_TagUii* record, int32_t timeoutMs);
  int32_t GbGetTagResp(DeviceHandle h, uint16_t cmdCode, uint8_t* buffer, int32_t timeoutMs);
  int32_t GbGetReadTagResp(DeviceHandle h, uint8_t* tagInfo, uint8_t* wordCount, uint8_t* data,
                           int32_t timeoutMs);
  // Tag access.
  int32_t GbReadTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd, uint8_t memBank,
                    uint16_t wordPtr, uint8_t wordCount);
  int32_t GbWriteTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd, uint8_t memBank,
                     uint16_t wordPtr, uint8_t wordCount, const uint8_t* data);
  int32_t GbEraseTag(DeviceHandle h, uint8_t option, const uint8_t* accessPwd, uint8_t memBank,
                     uint16_t wordPtr, uint8_t wordCount);
  int32_t GbLockTag(DeviceHandle h, const uint8_t* accessPwd, uint8_t lockParam1,
                    uint8_t lockParam2, uint8_t lockParam3);
  int32_t GbKillTag(DeviceHandle h, const uint8_t* killPwd);
  int32_t GbMSAuth(DeviceHandle h);
  // Air-interface parameters.  Pointers and field ranges are tested by the
  // exports before these are called.
  int32_t GbSetSortPRM(DeviceHandle h, const UHF_RFID_GbSortPrm* prm);
  int32_t GbGetSortPRM(DeviceHandle h, UHF_RFID_GbSortPrm* prm);
  int32_t GbSetSortMask(DeviceHandle h, uint16_t maskPtr, uint8_t maskLen, const uint8_t* mask);
  int32_t GbSetQueryPRM(DeviceHandle h, const UHF_RFID_QueryPrm* prm);
  int32_t GbGetQueryPRM(DeviceHandle h, UHF_RFID_QueryPrm* prm);
  int32_t GbSetRFParam(DeviceHandle h, const UHF_RFID_GbRfParam* rf);
  int32_t GbGetRFParam(DeviceHandle h, UHF_RFID_GbRfParam* rf);
  int32_t GbSetCoilPRM(DeviceHandle h, uint8_t coil1, uint8_t coil2, uint8_t coil3);
  int32_t GbGetCoilPRM(DeviceHandle h, uint8_t* coil1, uint8_t* coil2, uint8_t* coil3);
  int32_t GbSparm(DeviceHandle h, uint8_t* sparm1, uint8_t* sparm2);
  int32_t GbSaveSetting(DeviceHandle h);
  int32_t GbTestTrans(DeviceHandle h, uint8_t transByte1, uint8_t transByte2, uint16_t dataLen,
                      const uint8_t* data, uint16_t* transWord, uint8_t* reply);
  // ---- end of GB tags ----

  // ---- CP procedures ----
  // Argument checks of these methods are those made after the handle checks;
  // the export wrappers make the earlier ones.
  int32_t CpInit(DeviceHandle h);
  int32_t CpSensTest(DeviceHandle h, uint8_t kind, const UHF_RFID_CpSensParam* param,
                     UHF_RFID_CpSensResult* sensResult);
  int32_t CpQuery(DeviceHandle h, uint8_t kind, uint8_t qryArg1,
                  const UHF_RFID_CpQueryParam* param, uint8_t qryArg2, uint8_t qryArg3,
                  uint8_t qryArg4, uint8_t resultLen, uint8_t* resultBuf);
  // Write the SJC command and return; CpGetSJCData collects the reply.
  int32_t CpManuSJC(DeviceHandle h, const uint8_t* sjcParam);
  int32_t CpAutoSJC(DeviceHandle h, const uint8_t* sjcParam);
  // kind 0 awaits the manual form's reply, kind 1 the automatic form's.
  int32_t CpGetSJCData(DeviceHandle h, uint8_t kind, uint8_t* sjcData, int32_t timeoutMs);
  // ---- end of CP procedures ----

  // ---- Test and diagnostics ----
  // Watches, log, register batches and shell mode.
  int32_t SetWatchCR(DeviceHandle h, uint16_t watchValue);
  int32_t SwitchWatchCR(DeviceHandle h, uint16_t watchValue, uint8_t on);
  int32_t SetWatchInt(DeviceHandle h, uint16_t watchValue);
  int32_t SwitchWatchInt(DeviceHandle h, uint8_t on);
  int32_t SetWatchFifo(DeviceHandle h, uint16_t watchValue);
  int32_t SwitchWatchFifo(DeviceHandle h, uint8_t on);
  int32_t SetLogLen(DeviceHandle h, uint16_t logLen);
  int32_t EnterShell(DeviceHandle h);
  // Record reads: *count / *length is the caller's room on entry.
  int32_t ReadCRLog(DeviceHandle h, uint16_t* headWord, uint8_t* count,
                    UHF_RFID_CrLogEntry* entries);
  int32_t ReadIntStatus(DeviceHandle h, uint16_t* headWord, uint8_t* count,
                        UHF_RFID_IntStatusEntry* entries);
  int32_t ReadFifo(DeviceHandle h, uint8_t* fifoHead, uint8_t* length, uint8_t* data);
  // Writes the log request and returns; GetReadLogResp takes one log frame.
  int32_t ReadLog(DeviceHandle h);
  int32_t GetReadLogResp(DeviceHandle h, uint8_t* length, uint8_t* data, int32_t timeoutMs);
  int32_t BatchReadWriteRegs(DeviceHandle h, uint8_t count,
                             const UHF_RFID_RegAccessEntry* entries,
                             UHF_RFID_RegAccessResult* result);
  // RF test modes.
  int32_t SwitchSelect(DeviceHandle h, uint8_t selectValue);
  int32_t ContinueSendData(DeviceHandle h, uint16_t durationMs, uint8_t sendByte1,
                           uint8_t sendByte2);
  int32_t Test1(DeviceHandle h, uint8_t length, const uint8_t* data);
  int32_t Test2(DeviceHandle h, uint8_t length, const uint8_t* data, uint8_t* capacity,
                uint8_t* replyData);
  int32_t TestTxPower(DeviceHandle h, uint8_t testArg, int32_t timeoutMs, uint8_t* txValue);
  int32_t TestSJC(DeviceHandle h, int32_t timeoutMs, uint8_t* sjcByte1, uint8_t* sjcByte2,
                  uint8_t* sjcByte3, uint8_t* sjcByte4);
  int32_t TestFreqCfg(DeviceHandle h, uint32_t freqValue, int32_t timeoutMs);
  int32_t TestBlPower(DeviceHandle h, uint8_t testArg, int32_t timeoutMs, uint16_t* blValue);
  // Writes every frame's data to the file at path (UTF-16) as it arrives.
  int32_t TestSensitivity(DeviceHandle h, uint8_t mode, uint32_t parameter, int32_t timeoutMs,
                          const uint16_t* path);
  int32_t SwitchRfPower(DeviceHandle h, uint8_t rfSwitch);
  // ---- end of test and diagnostics ----

 private:
  CTcpClient tcpClient;
  CComPort comPort;
  // Writes the first total bytes of txFrame through the active device and
  // traces them when they went out whole.
  int32_t WriteTxFrame(DeviceHandle handle, uint32_t total);
  // Reports skipped bytes to the trace sink (called only when one is set).
  void TraceSkipped(const uint8_t* bytes, size_t length);
  // As TraceSkipped, for a run that may hold whole frames of another code
  // with a good CRC: each is reported as one kWrongCode call.
  void TraceSkippedRun(const uint8_t* bytes, size_t length);
  // The exchange rules over one window p[0 .. n) of bytes that have
  // arrived, from wherever the last window left the frame being read: *used
  // is what it took.  kMore: the window is used up without a frame;
  // kTimeout: past the deadline, a byte that did not fit.
  enum class Scan { kMore, kFrame, kBadCrc, kTimeout };
  Scan ScanWindow(const uint8_t* p, size_t n, uint16_t code, bool pastDeadline, size_t* used);

  IDevice* activeDevice = nullptr;  // not owned
  ITraceSink* traceSink_ = nullptr;  // not owned
  bool closeAllOnDestroy_ = false;
  bool replyWhole_ = false;
  uint8_t lastRawByte_ = 0;
  LinkCause openCause_ = LinkCause::kNone;  // of the last open that failed
  // ReceiveResponse's frame being read: its first pending_ bytes are in
  // rxFrame; keptStart_ when the one byte is a 0xCF that stood in the
  // direction's place (a gap does not give it up).
  size_t pending_ = 0;
  bool keptStart_ = false;
  uint8_t txFrame[kFrameBufferSize] = {};
  uint8_t rxFrame[kFrameBufferSize] = {};
};

// The library's one instance.
CUHFRFIDProto& Proto();

}  // namespace uhf
