// CUHFRFIDProto: the protocol engine.  It owns the two transports, the two
// frame buffers and the pointer to the active device; every export calls one
// of its methods.  No method allocates memory or throws.
#pragma once

#include <cstdint>

#include "protocol/device.h"
#include "protocol/frame.h"
#include "transport/com_port.h"
#include "transport/tcp_client.h"
#include "uhf_rfid.h"

namespace uhf {

class CUHFRFIDProto {
 public:
  CUHFRFIDProto() = default;
  // Destroying the engine closes nothing: the application closes its
  // connection before the library goes away.
  virtual ~CUHFRFIDProto() = default;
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
  // Makes any device the active one (tests attach scripted devices).
  void AttachDevice(IDevice* device) { activeDevice = device; }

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
  // rxFrame.  *iPackLen (the whole frame length) is written on success only.
  int32_t ReceiveResponse(DeviceHandle handle, int32_t* iPackLen, int32_t timeoutMs,
                          uint16_t code);
  static int32_t MapStatus(int status);

  // Helpers of the generic method pattern.  Transact = SendAndReceive, then
  // MapStatus of a non-zero status.  Reply()[0] is the status byte, Reply()[k]
  // reply byte k; ReplyLength() is N, which counts the status byte.
  int32_t Transact(DeviceHandle handle, int32_t timeoutMs);
  // A bare receive with the same status mapping, for receive-only methods.
  int32_t ReceiveStatus(DeviceHandle handle, int32_t timeoutMs, uint16_t code);
  const uint8_t* Reply() const { return rxFrame + kOffPayload; }
  uint8_t ReplyLength() const { return rxFrame[kOffLength]; }
  // Sends a command whose whole request is given and requires a reply of
  // exactly replyLength (status included).
  int32_t Simple(DeviceHandle handle, uint16_t code, const uint8_t* request,
                 uint8_t requestLength, int32_t timeoutMs, uint8_t replyLength);

  const uint8_t* TxFrame() const { return txFrame; }
  const uint8_t* RxFrame() const { return rxFrame; }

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
  // ---- end of reader configuration ----

  // ---- ISO 18000-63 tags ----
  // ---- end of ISO 18000-63 tags ----

  // ---- GB tags ----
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
  IDevice* activeDevice = nullptr;  // not owned
  uint8_t txFrame[kFrameBufferSize] = {};
  uint8_t rxFrame[kFrameBufferSize] = {};
};

// The library's one instance.
CUHFRFIDProto& Proto();

}  // namespace uhf
