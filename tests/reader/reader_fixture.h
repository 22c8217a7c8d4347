// Fixtures of the C++ interface's tests: simulated readers in this
// process, each reached by its own uhf::Reader over loopback TCP or a
// pseudo-terminal opened by its path.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "iso_field.h"
#include "simulator.h"
#include "uhf_rfid/reader.hpp"

namespace readertest {

using Bytes = std::vector<uint8_t>;

enum class Link { kTcp, kPty };

inline std::string LinkName(const testing::TestParamInfo<Link>& info) {
  return info.param == Link::kTcp ? "Tcp" : "Pty";
}

// One simulator and the reader connected to it.
struct SimReader {
  explicit SimReader(Link link, uhfsim::Options options = {})
      : sim(std::make_unique<uhfsim::Simulator>(options)) {
    sim->WithModel([](uhfsim::ReaderModel& m) {
      m.isoField.reportIntervalUs = 500;
      return 0;
    });
    if (link == Link::kTcp) {
      port = sim->ListenTcp(0);
      reader = uhf::Reader::Tcp("127.0.0.1", port, std::chrono::seconds(2));
    } else {
      ptyPath = sim->OpenPty();
      reader = uhf::Reader::Serial(ptyPath);
    }
  }
  ~SimReader() {
    reader.Close();
    sim->Stop();
  }

  // The codes of the commands the simulator received, in order.
  std::vector<uint16_t> Codes() {
    std::vector<uint16_t> codes;
    for (const uhfsim::Command& c : sim->Received()) codes.push_back(c.code);
    return codes;
  }

  std::unique_ptr<uhfsim::Simulator> sim;
  uhf::Reader reader;
  uint16_t port = 0;
  std::string ptyPath;
};

// A tag field of `count` tags whose 12-byte UIIs start with `prefix`.
inline std::vector<uhfsim::IsoTag> TagsWithPrefix(uint8_t prefix, size_t count) {
  std::vector<uhfsim::IsoTag> tags;
  for (size_t i = 0; i < count; ++i) {
    Bytes uii = {prefix, 0xE2, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                 static_cast<uint8_t>(i + 1)};
    Bytes tid = {0xE2, 0x80, 0x11, 0x00, 0x00, 0x00, prefix, static_cast<uint8_t>(i)};
    tags.push_back(uhfsim::MakeIsoTag(uii, tid, 8));
  }
  return tags;
}

inline Bytes UiiOf(const uhfsim::IsoTag& tag) { return tag.Uii(); }

}  // namespace readertest
