// A whole firmware update of a 64 KiB image in 1024-byte XMODEM blocks
// (start sub-command, "C", blocks, EOT, two reports) against the
// in-process simulator, over loopback TCP and over a pseudo-terminal.
#include <benchmark/benchmark.h>

#include <vector>

#include "firmware_receiver.h"
#include "sim_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The image is cut into ready-made packets once, before timing, and each iteration sends them all
// through the update calls on one open connection. An iteration ends only when the simulator's
// model has left update mode, so the next start command meets an idle receiver; that wait is part
// of the measured time. Failed updates are only counted, and the rates assume complete images.
constexpr size_t kImageSize = 64 * 1024;
constexpr size_t kBlockData = 1024;

// Builds 64 packets of 1029 bytes: three header bytes, 1024 data bytes and a two-byte CRC.
// Numbering starts at 1 and the third byte is the complement, so block 1 begins 02 01 FE and block
// 64 begins 02 40 BF.
std::vector<Bytes> Blocks() {
  std::vector<Bytes> blocks;
  for (size_t at = 0, number = 1; at < kImageSize; at += kBlockData, ++number) {
    Bytes b{0x02, static_cast<uint8_t>(number), static_cast<uint8_t>(0xFF - number)};
    for (size_t i = 0; i < kBlockData; ++i) b.push_back(static_cast<uint8_t>(at + i));
    // The CRC covers the data alone, hence the offset of 3, and goes out high byte first.
    const uint16_t crc = uhfsim::Crc16Xmodem(b.data() + 3, kBlockData);
    b.push_back(static_cast<uint8_t>(crc >> 8));
    b.push_back(static_cast<uint8_t>(crc));
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// The steps must run in this order, and the first call that fails ends the update with false. The
// EOT travels as a one-byte block through the same sub-command as the data, and both reports must
// then carry result 0.
bool RunUpdate(DeviceHandle h, const std::vector<Bytes>& blocks) {
  const uint8_t start = uhfsim::kFirmwareStart;
  const uint8_t eot = 0x04;
  if (UHF_RFID_GRL_Update(h, start, 0, nullptr, 2000) != 0) return false;
  if (UHF_RFID_GRL_Update(h, UHF_RFID_UPDATE_WAIT_START, 0, nullptr, 2000) != 0) return false;
  for (const Bytes& b : blocks) {
    if (UHF_RFID_GRL_Update(h, UHF_RFID_UPDATE_SEND_BLOCK, static_cast<uint16_t>(b.size()),
                            b.data(), 2000) != 0) {
      return false;
    }
  }
  if (UHF_RFID_GRL_Update(h, UHF_RFID_UPDATE_SEND_BLOCK, 1, &eot, 2000) != 0) return false;
  uint8_t length = 0, result = 0;
  for (int report = 0; report < 2; ++report) {
    if (UHF_RFID_GRL_RecvUpdate(h, &length, &result, 2000) != 0 || result != 0) return false;
  }
  return true;
}

void Update(benchmark::State& state, uhftest::Link link) {
  uhftest::SimConnection conn(link);
  if (conn.Open() != UHF_RFID_OK) {
    state.SkipWithError("open failed");
    return;
  }
  const std::vector<Bytes> blocks = Blocks();
  int64_t failures = 0;
  for (auto _ : state) {
    if (!RunUpdate(conn.handle(), blocks)) ++failures;
    // The receiver leaves update mode once its last report is accepted.
    while (conn.sim().WithModel([](uhfsim::ReaderModel& m) { return m.firmware.active; })) {
    }
  }
  state.counters["image_bytes_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kImageSize), benchmark::Counter::kIsRate);
  // Counts the 64 data blocks per update, without the EOT.
  state.counters["blocks_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * blocks.size()), benchmark::Counter::kIsRate);
  state.counters["failures"] = static_cast<double>(failures);
}

void BM_FirmwareUpdateTcp(benchmark::State& state) { Update(state, uhftest::Link::kTcp); }
void BM_FirmwareUpdatePty(benchmark::State& state) { Update(state, uhftest::Link::kPty); }

BENCHMARK(BM_FirmwareUpdateTcp)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirmwareUpdatePty)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
