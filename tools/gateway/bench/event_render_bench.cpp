// The spool record's size and the cost of turning it into a message: bytes
// per event for a few tag populations and batch sizes, and the CPU per
// event of the record encoder, of the direct JSON writer the gateway uses,
// and of the same payload built with nlohmann::json, beside a floor (a
// copy of the finished payload) measured in the same run.
//
//   uhf_gateway_render_bench [events per population, default 2000000]
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "event_record.h"

#ifdef UHF_GATEWAY_EPC
#include <uhf_rfid/epc.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A record costs this much in the spool beside its data: the frame header
// (8) and the record's header (id, stream, seq range, count, time; about
// 20 bytes, spool_format.h).
constexpr double kSpoolRecordOverhead = 28;

std::vector<gw::Event> MakeEvents(const gw::Stream& s, size_t n, size_t tags, std::mt19937& rng) {
  std::vector<std::array<uint8_t, 12>> population(tags);
  for (auto& t : population) {
    // SGTIN-96 headers, so that half of the EPC URIs decode.
    t = {0x30, 0x74, 0x25, 0x7B, 0xF7, 0x19, 0x4E, 0x40, 0, 0, 0, 0};
    for (int i = 8; i < 12; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(rng());
  }
  std::vector<gw::Event> out(n);
  int64_t t = 1798000000000;
  for (size_t i = 0; i < n; ++i) {
    gw::Event& e = out[i];
    e.stream = &s;
    e.seq = i + 1;
    t += 2 + static_cast<int64_t>(rng() % 2);  // about 400 reads/s
    e.timeMs = t;
    const auto& uii = tags == 0 ? std::array<uint8_t, 12>{0xE2, 0, static_cast<uint8_t>(i >> 24),
                                                          static_cast<uint8_t>(i >> 16),
                                                          static_cast<uint8_t>(i >> 8),
                                                          static_cast<uint8_t>(i), 1, 2, 3, 4, 5, 6}
                                : population[rng() % tags];
    e.uiiLen = 12;
    std::memcpy(e.uii.data(), uii.data(), 12);
    e.pc = 0x3000;
    e.rssi = static_cast<uint8_t>(180 + rng() % 20);
    e.antenna = 1;
  }
  return out;
}

std::string NlohmannPayload(const std::string& gateway, const gw::DecodedRecord& r) {
  nlohmann::json array = nlohmann::json::array();
  for (const gw::Event& e : r.events) {
    nlohmann::json j;
    j["gateway"] = gateway;
    j["run"] = r.run;
    j["reader"] = r.reader;
    j["seq"] = e.seq;
    j["time"] = gw::FormatUnixMs(e.timeMs);
    static const char kHex[] = "0123456789ABCDEF";
    std::string uii;
    for (size_t i = 0; i < e.uiiLen; ++i) {
      uii += kHex[e.uii[i] >> 4];
      uii += kHex[e.uii[i] & 15];
    }
    j["uii"] = uii;
    char pc[5];
    std::snprintf(pc, sizeof pc, "%04X", e.pc);
    j["pc"] = pc;
    j["rssi"] = e.rssi;
    j["antenna"] = e.antenna;
#ifdef UHF_GATEWAY_EPC
    const uhf::epc::Result u = uhf::epc::DecodeWithPc(e.pc, e.uii.data(), e.uiiLen);
    if (u.ok()) j["epc_uri"] = u.uri;
#endif
    array.push_back(std::move(j));
  }
  return array.dump();
}

double Us(Clock::duration d, size_t events) {
  return std::chrono::duration<double, std::micro>(d).count() / static_cast<double>(events);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000000;
  const gw::Stream stream{"door-1", true};
  const std::string run = "18f2c3a4b5d-ab12";
  std::mt19937 rng(1);
  std::printf("events per case: %zu; spool overhead per record: %.0f bytes\n", n,
              kSpoolRecordOverhead);
  std::printf("%-16s %6s %10s %12s %11s %11s %13s %11s %16s\n", "tags in field", "batch",
              "bytes/ev", "spool b/ev", "encode us", "render us", "nlohmann us", "floor us",
              "50 readers 1 h");
  for (size_t tags : {size_t{1}, size_t{10}, size_t{100}, size_t{0}}) {
    const std::vector<gw::Event> events = MakeEvents(stream, n, tags, rng);
    for (size_t batch : {size_t{10}, size_t{20}, size_t{50}}) {
      std::vector<gw::SpoolRecord> records((n + batch - 1) / batch);
      auto t0 = Clock::now();
      size_t bytes = 0;
      for (size_t i = 0, r = 0; i < n; i += batch, ++r) {
        gw::EncodeRecord(run, events.data() + i, std::min(batch, n - i), records[r]);
        bytes += records[r].data.size();
      }
      const auto encode = Clock::now() - t0;

      gw::RecordRenderer renderer("dock-west", "acme/plant-3");
      std::string topic, payload;
      size_t payloadBytes = 0;
      t0 = Clock::now();
      for (const auto& rec : records) {
        renderer.Render(rec, topic, payload);
        payloadBytes += payload.size();
      }
      const auto render = Clock::now() - t0;

      // The floor: copying each finished payload into the message buffer.
      std::vector<std::string> finished;
      for (size_t i = 0; i < records.size() && i < 2000; ++i) {
        renderer.Render(records[i], topic, payload);
        finished.push_back(payload);
      }
      std::string copy;
      size_t copied = 0;
      t0 = Clock::now();
      for (size_t i = 0; i < records.size(); ++i) {
        copy.assign(finished[i % finished.size()]);
        copied += copy.size();
      }
      const auto floor = Clock::now() - t0;

      // nlohmann on a sample (it is slow): a tenth of the records.
      gw::DecodedRecord decoded;
      size_t sampled = 0, sampleBytes = 0;
      t0 = Clock::now();
      for (size_t i = 0; i < records.size(); i += 10) {
        gw::DecodeRecord(records[i], decoded);
        sampleBytes += NlohmannPayload("dock-west", decoded).size();
        sampled += decoded.events.size();
      }
      const auto nl = Clock::now() - t0;

      const double perEvent = static_cast<double>(bytes) / static_cast<double>(n);
      const double spoolPerEvent = perEvent + kSpoolRecordOverhead / static_cast<double>(batch);
      // 50 readers at 400 reads/s for an hour: 72 M events.
      const double hour = spoolPerEvent * 50 * 400 * 3600;
      char label[32];
      std::snprintf(label, sizeof label, "%s", tags == 0 ? "all distinct" : std::to_string(tags).c_str());
      std::printf("%-16s %6zu %10.2f %12.2f %11.3f %11.3f %13.3f %11.3f %12.0f MiB\n", label, batch,
                  perEvent, spoolPerEvent, Us(encode, n), Us(render, n), Us(nl, sampled),
                  Us(floor, n), hour / (1 << 20));
      if (payloadBytes == 0 || copied == 0 || sampleBytes == 0) return 1;
    }
  }
  return 0;
}
