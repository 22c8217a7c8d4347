// Integration fixtures: a simulator in this process, reached through the
// public exports over real loopback TCP or a real pseudo-terminal.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "simulator.h"
#include "transport/com_port.h"
#include "uhf_rfid.h"

namespace uhftest {

enum class Link { kTcp, kPty };

inline std::string LinkName(const testing::TestParamInfo<Link>& info) {
  return info.param == Link::kTcp ? "Tcp" : "Pty";
}

// The pseudo-terminal path that "COM1" resolves to while a pty test runs.
inline std::string& PtyPath() {
  static std::string path;
  return path;
}

inline bool ResolveToPty(unsigned number, char* path, size_t capacity) {
  if (number != 1 || PtyPath().size() + 1 > capacity) return false;
  std::memcpy(path, PtyPath().c_str(), PtyPath().size() + 1);
  return true;
}

// Opens a connection to a fresh simulator over the given link.
class SimConnection {
 public:
  explicit SimConnection(Link link, uhfsim::Options options = {})
      : link_(link), sim_(std::make_unique<uhfsim::Simulator>(options)) {
    if (link == Link::kTcp) {
      port_ = sim_->ListenTcp(0);
    } else {
      PtyPath() = sim_->OpenPty();
      uhf::SetComPathResolver(&ResolveToPty);
    }
  }
  ~SimConnection() {
    Close();
    sim_->Stop();
    uhf::SetComPathResolver(nullptr);
  }

  int32_t Open() {
    if (link_ == Link::kTcp) {
      return UHF_RFID_GRL_OpenNetConnection(&handle_, "127.0.0.1", port_, 1000);
    }
    return UHF_RFID_GRL_OpenDevice(&handle_, "COM1");
  }
  void Close() {
    if (handle_ != UHF_RFID_INVALID_HANDLE) {
      UHF_RFID_GRL_CloseDevice(handle_);
      handle_ = UHF_RFID_INVALID_HANDLE;
    }
  }

  uhfsim::Simulator& sim() { return *sim_; }
  DeviceHandle handle() const { return handle_; }
  uint16_t port() const { return port_; }
  Link link() const { return link_; }

 private:
  Link link_;
  std::unique_ptr<uhfsim::Simulator> sim_;
  uint16_t port_ = 0;
  DeviceHandle handle_ = UHF_RFID_INVALID_HANDLE;
};

// Parameterised over both links: each test gets an open connection.
class SimTest : public testing::TestWithParam<Link> {
 protected:
  void SetUp() override {
    conn_ = std::make_unique<SimConnection>(GetParam());
    ASSERT_EQ(conn_->Open(), UHF_RFID_OK);
  }
  void TearDown() override { conn_.reset(); }

  uhfsim::Simulator& sim() { return conn_->sim(); }
  DeviceHandle h() const { return conn_->handle(); }
  SimConnection& conn() { return *conn_; }

  std::unique_ptr<SimConnection> conn_;
};

}  // namespace uhftest
