// The Win32 serial transport under wine: the native simulator's
// pseudo-terminal is linked into wine's device folder as a COM port, so
// every open, read and write goes through CreateFileW, the comm-state calls
// and ReadFile/WriteFile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/uhf_rfid_proto.h"
#include "transport/com_port.h"
#include "wine_env.h"

namespace {

using uhfwine::ElapsedSince;
using uhfwine::kGetTemperatureFrame;

uhf::IDevice* Active() { return uhf::Proto().ActiveDevice(); }
HANDLE AsHandle(DeviceHandle h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }

class ComWin32 : public testing::Test {
 protected:
  void SetUp() override {
    UHF_REQUIRE_SIM();
    ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&h_, uhfwine::SimComName().c_str()), 0);
  }
  void TearDown() override {
    if (h_ != UHF_RFID_INVALID_HANDLE) {
      EXPECT_EQ(UHF_RFID_GRL_CloseDevice(h_), 0);
    }
  }
  DeviceHandle h_ = UHF_RFID_INVALID_HANDLE;
};

TEST(ComNamesWin32, NamesThatAreNotPortsAndPortsThatDoNotExist) {
  struct Case {
    std::string name;
    int32_t expected;
  };
  const Case cases[] = {
      {"COM0", -255},
      {"COM", -255},
      {"com3", -255},
      {"LPT1", -255},
      {"COMx1", -255},
      {"COM1" + std::string(120, '0'), -255},  // 124 characters: no room for the path
      {"COM1" + std::string(119, '0'), -254},  // 123 characters: fits, no such device
      {"COM200", -254},
  };
  for (const Case& c : cases) {
    DeviceHandle h = 9;
    EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&h, c.name.c_str()), c.expected) << c.name;
    EXPECT_EQ(h, 9u) << c.name;
    EXPECT_EQ(Active(), nullptr) << c.name;
  }
  DeviceHandle h = 9;
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(nullptr, "COM1"), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_OpenDevice(&h, nullptr), UHF_RFID_ERR_HANDLE);
}

TEST_F(ComWin32, OpensTheLineAt115200With8N2AndNoFlowControl) {
  const HANDLE port = AsHandle(h_);
  EXPECT_EQ(GetFileType(port), static_cast<DWORD>(FILE_TYPE_CHAR));
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(port, &dcb));
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  EXPECT_FALSE(dcb.fOutX);
  EXPECT_FALSE(dcb.fInX);
  EXPECT_NE(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  COMMTIMEOUTS t{};
  ASSERT_TRUE(GetCommTimeouts(port, &t));
  EXPECT_EQ(t.ReadIntervalTimeout, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.ReadTotalTimeoutConstant, 50u);
  EXPECT_EQ(t.WriteTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(t.WriteTotalTimeoutConstant, 1000u);
}

TEST_F(ComWin32, ExchangesWithTheSimulator) {
  UHF_RFID_DeviceInfo info;
  ASSERT_EQ(UHF_RFID_GRL_GetInfo(h_, &info), 0);
  EXPECT_EQ(0, std::memcmp(info.infoB, "UHF-SIM-1000", 12));
  ASSERT_EQ(UHF_RFID_GRL_SetTemperature(h_, 0x31, 0x42), 0);
  uint8_t t1 = 0, t2 = 0;
  ASSERT_EQ(UHF_RFID_GRL_GetTemperature(h_, &t1, &t2), 0);
  EXPECT_EQ(t1, 0x31);
  EXPECT_EQ(t2, 0x42);
  uint16_t state = 0;
  const uint32_t start = uhfwine::NowMs();
  ASSERT_EQ(UHF_RFID_GRL_GetDeviceSta(h_, &state), 0);
  EXPECT_GE(ElapsedSince(start), 195u);
  EXPECT_EQ(UHF_RFID_GRL_RestoreSetting(h_), 0);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h_ ^ 1u, &t1, &t2), UHF_RFID_ERR_HANDLE);
}

TEST_F(ComWin32, OpeningTheOpenPortAgainLeavesNoHandleBehind) {
  // Windows holds the port exclusively: the second open fails and the first
  // handle keeps working.  Wine does not enforce the exclusion for serial
  // devices, so there the second open succeeds; then the first handle must
  // have been closed, not orphaned.
  const HANDLE first = AsHandle(h_);
  DeviceHandle second = 77;
  const int32_t r = UHF_RFID_GRL_OpenDevice(&second, uhfwine::SimComName().c_str());
  uint8_t t1, t2;
  if (r == -254) {
    EXPECT_EQ(second, 77u);
    EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h_, &t1, &t2), 0);
    return;
  }
  ASSERT_EQ(r, 0);
  ASSERT_NE(second, h_);
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(first, &flags)) << "the first handle is still open";
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(h_, &t1, &t2), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(second, &t1, &t2), 0);
  h_ = second;
}

TEST_F(ComWin32, IdleReadWaitsAbout50msAndMaxWaitShortensIt) {
  uint8_t b = 0;
  int32_t err = 0;
  uint32_t start = uhfwine::NowMs();
  EXPECT_EQ(Active()->ReadByte(h_, &b, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TIMEOUT);
  EXPECT_GE(ElapsedSince(start), 40u);
  EXPECT_LT(ElapsedSince(start), 300u);
  start = uhfwine::NowMs();
  EXPECT_EQ(Active()->ReadByte(h_, &b, &err, 5), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TIMEOUT);
  EXPECT_LT(ElapsedSince(start), 40u);
  // The shortened wait was for that read only.
  start = uhfwine::NowMs();
  EXPECT_EQ(Active()->ReadByte(h_, &b, &err), 0u);
  EXPECT_GE(ElapsedSince(start), 40u);
  // A receive ends at its own deadline, within one per-read wait.
  int32_t len = 0;
  start = uhfwine::NowMs();
  EXPECT_EQ(uhf::Proto().ReceiveResponse(h_, &len, 120, 0x61), UHF_RFID_ERR_TIMEOUT);
  EXPECT_GE(ElapsedSince(start), 100u);  // the deadline is on the 10-16 ms tick
  EXPECT_LT(ElapsedSince(start), 400u);
}

// Collects what arrives until the line stays idle for one per-read wait.
std::string Drain(DeviceHandle h) {
  std::string got;
  uint8_t b = 0;
  int32_t err = 0;
  while (Active()->ReadByte(h, &b, &err) == 1) got.push_back(static_cast<char>(b));
  EXPECT_EQ(err, UHF_RFID_ERR_TIMEOUT);
  return got;
}

TEST_F(ComWin32, WriteDiscardsUnreadInputIncludingTheReadAhead) {
  int32_t err = 1;
  ASSERT_EQ(Active()->Write(h_, kGetTemperatureFrame, 7, &err), 7u);
  EXPECT_EQ(err, 0);
  Sleep(100);
  // One byte of the first reply taken, the rest read ahead or still queued.
  uint8_t b = 0;
  ASSERT_EQ(Active()->ReadByte(h_, &b, &err, 200), 1u);
  EXPECT_EQ(b, 0xCF);
  ASSERT_EQ(Active()->Write(h_, kGetTemperatureFrame, 7, &err), 7u);
  Sleep(100);
  const std::string got = Drain(h_);
  ASSERT_EQ(got.size(), 10u);  // exactly one reply: the second
  EXPECT_EQ(static_cast<uint8_t>(got[0]), 0xCF);
  EXPECT_EQ(static_cast<uint8_t>(got[1]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(got[3]), 0x61);

  // Read takes what has arrived, up to its capacity.
  ASSERT_EQ(Active()->Write(h_, kGetTemperatureFrame, 7, &err), 7u);
  Sleep(100);
  uint8_t part[4] = {};
  EXPECT_EQ(Active()->Read(h_, part, sizeof part, &err), 4u);
  EXPECT_EQ(part[0], 0xCF);
  EXPECT_EQ(Drain(h_).size(), 6u);

  // Cancel drops whatever is pending.
  ASSERT_EQ(Active()->Write(h_, kGetTemperatureFrame, 7, &err), 7u);
  Sleep(100);
  EXPECT_EQ(Active()->Cancel(), 0);
  EXPECT_EQ(Drain(h_).size(), 0u);
}

TEST(ComSwitchWin32, CloseReopenAndTheOtherTransportInBetween) {
  UHF_REQUIRE_SIM();
  const std::string com = uhfwine::SimComName();
  DeviceHandle serial = 0, net = 0, netAgain = 0;
  uint8_t t1, t2;
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&serial, com.c_str()), 0);
  ASSERT_EQ(UHF_RFID_GRL_CloseDevice(serial), 0);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(serial, &t1, &t2), UHF_RFID_ERR_HANDLE);

  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&net, "127.0.0.1", uhfwine::SimTcpPort(), 1000), 0);
  ASSERT_EQ(UHF_RFID_GRL_OpenDevice(&serial, com.c_str()), 0);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(serial, &t1, &t2), 0);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(net, &t1, &t2), UHF_RFID_ERR_HANDLE);  // not the active one
  ASSERT_EQ(UHF_RFID_GRL_CloseDevice(serial), 0);
  // The TCP client stayed connected and becomes active again when the same
  // reader is opened.
  ASSERT_EQ(UHF_RFID_GRL_OpenNetConnection(&netAgain, "127.0.0.1", uhfwine::SimTcpPort(), 1000), 0);
  EXPECT_EQ(netAgain, net);
  EXPECT_EQ(UHF_RFID_GRL_GetTemperature(net, &t1, &t2), 0);
  ASSERT_EQ(UHF_RFID_GRL_CloseDevice(net), 0);
}

// The engine's open by path: "\\.\COMn" as given, and "COMn" as "\\.\COMn".
TEST(ComSwitchWin32, OpenSerialPathTakesTheDevicePathOrTheName) {
  UHF_REQUIRE_SIM();
  const std::string com = uhfwine::SimComName();
  for (const std::string& path : {"\\\\.\\" + com, com}) {
    SCOPED_TRACE(path);
    uhf::CUHFRFIDProto proto;
    proto.SetCloseAllOnDestroy(true);
    ASSERT_EQ(proto.OpenSerialPath(path.c_str()), 0);
    uint8_t t1 = 0, t2 = 0;
    EXPECT_EQ(proto.GetTemperature(proto.ActiveHandle(), &t1, &t2), 0);
    // (Whether a second opener is kept out is the system's share rule,
    // which wine does not apply to serial devices.)
  }
  uhf::CUHFRFIDProto proto;
  EXPECT_EQ(proto.OpenSerialPath("\\\\.\\COM250"), UHF_RFID_ERR_OPEN_PORT);
  EXPECT_EQ(proto.OpenSerialPath(""), UHF_RFID_ERR_HANDLE);
}

TEST(ComClosedWin32, ClosedPort) {
  uhf::CComPort port;
  EXPECT_EQ(port.Cancel(), UHF_RFID_ERR_HANDLE);
  port.PurgeInput();
  port.Close();
  port.Close();
  EXPECT_EQ(port.GetHandle(), 0xFFFFFFFFu);
  uint8_t b = 0;
  int32_t err = 0;
  EXPECT_EQ(port.ReadByte(UHF_RFID_INVALID_HANDLE, &b, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(port.Write(UHF_RFID_INVALID_HANDLE, &b, 1, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(port.Read(UHF_RFID_INVALID_HANDLE, &b, 1, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(port.Open(nullptr, uhf::kComSettings), UHF_RFID_ERR_HANDLE);
  EXPECT_EQ(port.Open("COM1", nullptr), UHF_RFID_ERR_PARAM);
}

TEST(ComClosedWin32, RefusedSettingsCloseThePortAgain) {
  UHF_REQUIRE_SIM();
  uhf::CComPort port;
  for (const char* settings : {"fast", "115200,Q,8,2"}) {
    EXPECT_EQ(port.Open(uhfwine::SimComName().c_str(), settings), UHF_RFID_ERR_PARAM) << settings;
    EXPECT_EQ(port.GetHandle(), 0xFFFFFFFFu);
  }
  // Nothing was left holding the port.
  ASSERT_EQ(port.Open(uhfwine::SimComName().c_str(), uhf::kComSettings), 0);
  uint8_t b = 0;
  int32_t err = 0;
  EXPECT_EQ(port.Write(port.GetHandle(), nullptr, 1, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TRANSPORT);
  EXPECT_EQ(port.ReadByte(port.GetHandle(), nullptr, &err), 0u);
  EXPECT_EQ(err, UHF_RFID_ERR_TRANSPORT);
  EXPECT_EQ(port.Write(port.GetHandle(), &b, 0, &err), 0u);
  EXPECT_EQ(err, 0);
  port.Close();
}

}  // namespace
