// A simulator in the test process, reached by the tool with --tcp, so that
// a test can set up the reader and look at what the tool did to it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "simulator.h"

namespace uhfctl_test {

class ScriptedReader : public testing::Test {
 protected:
  void SetUp() override { port_ = sim_.ListenTcp(0); }
  std::string Tcp() const { return "127.0.0.1:" + std::to_string(port_); }
  uhfsim::Simulator sim_;
  uint16_t port_ = 0;
};

}  // namespace uhfctl_test
