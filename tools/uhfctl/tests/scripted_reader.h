// A simulator in the test process, reached by the tool with --tcp, so that
// a test can set up the reader and look at what the tool did to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "simulator.h"

namespace uhfctl_test {

class ScriptedReader : public testing::Test {
 protected:
  void SetUp() override { port_ = sim_.ListenTcp(0); }
  std::string Tcp() const { return "127.0.0.1:" + std::to_string(port_); }
  // The simulator handles what the tool sent last on its own thread, maybe
  // after the tool has exited: waits up to a second for the model to show
  // it.  Returns whether it did.
  bool Eventually(const std::function<bool(uhfsim::ReaderModel&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!sim_.WithModel(done)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  uhfsim::Simulator sim_;
  uint16_t port_ = 0;
};

}  // namespace uhfctl_test
