// Writes the seed corpus of both harnesses: every export of the table is run
// once against the simulator over loopback TCP, and the bytes the reader
// sent are stored as a script, with the export's selector and arguments
// (replies/) and with the awaited code (receive/).
//
//   make_corpus DIR
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exports.h"
#include "protocol/frame.h"
#include "protocol/uhf_rfid_proto.h"
#include "script_device.h"
#include "simulator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Passes everything through to the real transport and keeps what was read
// and written.
class Recorder final : public uhf::IDevice {
 public:
  explicit Recorder(uhf::IDevice& inner) : inner_(inner) {}
  Bytes read;
  std::vector<Bytes> writes;

  void Close() override { inner_.Close(); }
  int32_t Cancel() override { return inner_.Cancel(); }
  void PurgeInput() override { inner_.PurgeInput(); }
  DeviceHandle GetHandle() const override { return inner_.GetHandle(); }
  uint32_t Write(DeviceHandle h, const uint8_t* bytes, uint32_t count, int32_t* e) override {
    writes.emplace_back(bytes, bytes + count);
    return inner_.Write(h, bytes, count, e);
  }
  uint32_t ReadByte(DeviceHandle h, uint8_t* byte, int32_t* e, uint32_t maxWaitMs) override {
    const uint32_t got = inner_.ReadByte(h, byte, e, maxWaitMs);
    if (got == 1) read.push_back(*byte);
    return got;
  }
  uint32_t Read(DeviceHandle h, uint8_t* bytes, uint32_t capacity, int32_t* e,
                uint32_t maxWaitMs) override {
    const uint32_t got = inner_.Read(h, bytes, capacity, e, maxWaitMs);
    read.insert(read.end(), bytes, bytes + got);
    return got;
  }

 private:
  uhf::IDevice& inner_;
};

bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// A receive seed: awaited code, a 2000 ms timeout, serial wait, the bytes.
Bytes ReceiveSeed(uint16_t code, const Bytes& stream) {
  Bytes seed{static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0x07, 0xD0, 0x00};
  uhffuzz::AppendEscaped(seed, stream.data(), stream.size());
  return seed;
}

// Largest payloads whose length fields agree, for the tag report fetchers:
// [status, six report bytes, L, UII, (W, 2 * W data bytes)].
Bytes TagReport(size_t uiiLength, int words) {
  Bytes p{0x00, 0xFF, 0x01, 0x40, 0x00, 0x00, 0x00, static_cast<uint8_t>(uiiLength)};
  p.resize(p.size() + uiiLength, 0x30);
  if (words >= 0) {
    p.push_back(static_cast<uint8_t>(words));
    p.resize(p.size() + 2 * static_cast<size_t>(words), 0x5A);
  }
  return p;
}

// The last whole response frame in a recording, grown to the largest
// payload (N = 255) with its CRC made again: for the report fetchers with
// length fields that agree with it, for the others padded with 0x02.
// Empty when there is none.
std::vector<Bytes> LargestOfLastFrame(const std::string& name, const Bytes& read) {
  for (size_t at = read.size(); at-- > 0;) {
    if (read[at] != uhf::kStartByte || at + uhf::kHeaderLen > read.size() ||
        read[at + 1] != uhf::kDirResponse) {
      continue;
    }
    const size_t n = read[at + uhf::kOffLength];
    if (at + uhf::FrameLength(n) > read.size()) continue;
    const uint16_t code = uhf::GetU16(&read[at + uhf::kOffCodeHi]);
    std::vector<Bytes> payloads;
    if (name.find("GetReadTagResp") != std::string::npos) {
      payloads = {TagReport(0, 123), TagReport(246, 0)};  // 9 + L + 2 * W = 255
    } else if (name.find("GetTagResp") != std::string::npos) {
      payloads = {TagReport(247, -1)};  // 8 + L = 255
    } else {
      Bytes p(read.begin() + static_cast<long>(at + uhf::kOffPayload),
              read.begin() + static_cast<long>(at + uhf::kOffPayload + n));
      p.resize(255, 0x02);
      payloads = {p};
    }
    std::vector<Bytes> frames;
    for (const Bytes& p : payloads) frames.push_back(uhffuzz::ResponseFrame(code, p));
    return frames;
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  ::mkdir(dir.c_str(), 0755);
  ::mkdir((dir + "/replies").c_str(), 0755);
  ::mkdir((dir + "/receive").c_str(), 0755);

  uhfsim::Simulator sim;
  const uint16_t port = sim.ListenTcp(0);
  DeviceHandle h = UHF_RFID_INVALID_HANDLE;
  if (UHF_RFID_GRL_OpenNetConnection(&h, "127.0.0.1", port, 2000) != UHF_RFID_OK) {
    std::fprintf(stderr, "make_corpus: cannot reach the simulator\n");
    return 1;
  }
  uhf::IDevice* tcp = uhf::Proto().ActiveDevice();
  int refused = 0;
  for (size_t i = 0; i < uhffuzz::ExportCount(); ++i) {
    const uhffuzz::ExportEntry& e = uhffuzz::Exports()[i];
    Bytes seed{static_cast<uint8_t>(i), 0x00, 0x00};
    seed.insert(seed.end(), e.seedArgs, e.seedArgs + uhffuzz::kArgBytes);
    if (e.seedScript != nullptr) {
      e.seedScript(seed);
      if (!WriteFile(dir + "/replies/" + e.name, seed)) return 1;
      continue;
    }
    if (e.prepare != nullptr) e.prepare(h);
    Recorder rec(*tcp);
    uhf::Proto().AttachDevice(&rec);
    uhffuzz::Arena arena;
    uhffuzz::Call call(h, e.seedArgs, 0, arena);
    const int32_t r = e.call(call);
    uhf::Proto().AttachDevice(tcp);
    // A refusal is a seed as good as a success (a tag error, a tag that
    // did not answer); only a call that got nothing back is worth a note.
    if (r != UHF_RFID_OK) ++refused;
    if (rec.read.empty() && !rec.writes.empty() && e.prepare == nullptr && r != UHF_RFID_OK) {
      std::fprintf(stderr, "make_corpus: %s got no reply (%d)\n", e.name, r);
    }
    const Bytes head(seed);
    uhffuzz::AppendEscaped(seed, rec.read.data(), rec.read.size());
    if (!WriteFile(dir + "/replies/" + e.name, seed)) return 1;
    // Buffers of a documented room: the same reply at its largest, with
    // the buffers exactly that room (flags bit 3), for the fuzzer to bring
    // its length fields in line.
    if (!call.Rooms().empty()) {
      int k = 0;
      for (const Bytes& largest : LargestOfLastFrame(e.name, rec.read)) {
        Bytes grown(head);
        grown[1] = 0x08;
        uhffuzz::AppendEscaped(grown, largest.data(), largest.size());
        const std::string file = dir + "/replies/" + e.name + "_largest" + std::to_string(k++);
        if (!WriteFile(file, grown)) return 1;
      }
    }
    if (!rec.writes.empty() && rec.writes.back().size() >= uhf::kHeaderLen) {
      const uint16_t code = uhf::GetU16(&rec.writes.back()[uhf::kOffCodeHi]);
      if (!WriteFile(dir + "/receive/" + e.name, ReceiveSeed(code, rec.read))) return 1;
    }
  }
  // The resynchronisation cases of the exchange rules.
  const Bytes temp = uhfsim::EncodeResponse(0x61, 0, {0x19, 0x05});
  Bytes doubled{0x55, 0xCF};
  doubled.insert(doubled.end(), temp.begin(), temp.end());
  Bytes passedOver = uhfsim::EncodeResponse(0x01, 0, {0x19});
  passedOver.insert(passedOver.end(), temp.begin(), temp.end());
  Bytes gapInside(temp.begin(), temp.begin() + 6);
  gapInside.insert(gapInside.end(), {uhffuzz::kEscape, 0x00});
  gapInside.insert(gapInside.end(), temp.begin() + 6, temp.end());
  Bytes badCrc = temp;
  badCrc[6] ^= 0x01;
  const std::pair<const char*, Bytes> extra[] = {
      {"doubled_start", doubled}, {"other_code_first", passedOver}, {"bad_crc", badCrc}};
  for (const auto& [name, stream] : extra) {
    if (!WriteFile(dir + "/receive/" + name, ReceiveSeed(0x61, stream))) return 1;
  }
  Bytes gapSeed = ReceiveSeed(0x61, {});
  gapSeed.insert(gapSeed.end(), gapInside.begin(), gapInside.end());
  if (!WriteFile(dir + "/receive/gap_inside_frame", gapSeed)) return 1;

  UHF_RFID_GRL_CloseDevice(h);
  sim.Stop();
  std::printf("make_corpus: %zu exports, %d answered with a failure\n", uhffuzz::ExportCount(),
              refused);
  return 0;
}
