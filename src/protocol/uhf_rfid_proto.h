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
  // Air-interface parameters.  Pointers and field ranges are tested by the
  // exports before these are called.
  int32_t GbSetSortPRM(DeviceHandle h, const UHF_RFID_GbSortPrm* prm);
  int32_t GbGetSortPRM(DeviceHandle h, UHF_RFID_GbSortPrm* prm);
  int32_t GbSetSortMask(DeviceHandle h, uint16_t maskPtr, uint8_t maskLen, const uint8_t* mask);
  int32_t GbSetRFParam(DeviceHandle h, const UHF_RFID_GbRfParam* rf);
  int32_t GbGetRFParam(DeviceHandle h, UHF_RFID_GbRfParam* rf);
  int32_t GbSetCoilPRM(DeviceHandle h, uint8_t coil1, uint8_t coil2, uint8_t coil3);
  int32_t GbGetCoilPRM(DeviceHandle h, uint8_t* coil1, uint8_t* coil2, uint8_t* coil3);
  int32_t GbSparm(DeviceHandle h, uint8_t* sparm1, uint8_t* sparm2);
  int32_t GbSaveSetting(DeviceHandle h);
  int32_t GbMSAuth(DeviceHandle h);
  // ---- end of GB tags ----

  // ---- CP procedures ----
  // ---- end of CP procedures ----

  // ---- Test and diagnostics ----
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
