// uhf::Error names the cause the system gave: a refused connection, and a
// reader that resets the connection mid-exchange, each with its result code
// unchanged.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"
#include "uhf_rfid/reader.hpp"

namespace {

using namespace std::chrono_literals;

// The error a call throws; a call that does not throw fails the test.
template <typename F>
uhf::Error ErrorOf(F&& call) {
  try {
    call();
  } catch (const uhf::Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error thrown";
  return uhf::Error(UHF_RFID_OK, "");
}

TEST(ErrorCause, RefusedConnection) {
  const uint16_t port = uhftest::FreePort();
  const uhf::Error e = ErrorOf([&] { uhf::Reader::Tcp("127.0.0.1", port, 1000ms); });
  EXPECT_EQ(e.code(), UHF_RFID_ERR_TRANSPORT);
  EXPECT_NE(std::string(e.what()).find("connection refused"), std::string::npos) << e.what();
}

TEST(ErrorCause, ResetAndCloseByTheReader) {
  for (const bool reset : {true, false}) {
    uhftest::RawPeer peer;
    std::thread reader([&] {
      if (peer.AcceptWithin(5000) < 0) return;
      std::vector<uint8_t> frame;
      (void)uhftest::ReadCommandFrame(peer.conn(), &frame);
      peer.End(reset);
    });
    uhf::Reader r = uhf::Reader::Tcp("127.0.0.1", peer.port(), 1000ms);
    const uhf::Error e = ErrorOf([&] { r.GetTemperature(); });
    reader.join();
    EXPECT_EQ(e.code(), reset ? UHF_RFID_ERR_CONN_RESET : UHF_RFID_ERR_RECEIVE);
    const char* cause = reset ? "reset by the reader" : "closed by the reader";
    EXPECT_NE(std::string(e.what()).find(cause), std::string::npos) << e.what();
  }
}

}  // namespace
