// Implements the events on nlohmann::json.  The every-read path builds one
// small object per read; the aggregated path keeps a map of the tags in
// the field keyed by UII.
#include "events.h"

#include <nlohmann/json.hpp>

#include <ctime>

#include "gateway_state.h"

#ifdef UHF_GATEWAY_EPC
#include <uhf_rfid/epc.hpp>
#endif

namespace gw {

std::string FormatTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch());
  const std::time_t secs = static_cast<std::time_t>(ms.count() / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[40];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms.count() % 1000));
  return buf;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

namespace {
std::string Hex16(uint16_t v) { return Hex({static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}); }

// The pure-identity EPC URI, when the UII is a GS1 EPC that decodes.
void AddEpcUri(nlohmann::json& j, bool enabled, uint16_t pc, const std::vector<uint8_t>& uii) {
#ifdef UHF_GATEWAY_EPC
  if (!enabled) return;
  const uhf::epc::Result r = uhf::epc::DecodeWithPc(pc, uii.data(), uii.size());
  if (r.ok()) j["epc_uri"] = r.uri;
#else
  (void)j, (void)enabled, (void)pc, (void)uii;
#endif
}
}  // namespace

ReaderEvents::ReaderEvents(EventSettings settings, std::string reader, MessageSink& sink,
                           GatewayState* state)
    : settings_(std::move(settings)),
      reader_(std::move(reader)),
      topic_(settings_.topicPrefix + "/" + reader_ + "/reads"),
      sink_(sink),
      state_(state),
      seq_(settings_.lastSeq) {}

void ReaderEvents::Emit(const std::string& json) {
  if (state_ != nullptr) state_->NotifyEvent(reader_, json);
  if (settings_.batch.count() == 0) {
    sink_.Publish(topic_, json, false);
    return;
  }
  if (batchCount_ == 0) {
    batch_ = "[";
    batchOpened_ = std::chrono::steady_clock::now();
  } else {
    batch_ += ',';
  }
  batch_ += json;
  if (++batchCount_ >= settings_.batchMax) SendBatch();
}

void ReaderEvents::SendBatch() {
  if (batchCount_ == 0) return;
  batch_ += ']';
  sink_.Publish(topic_, batch_, false);
  batch_.clear();
  batchCount_ = 0;
}

void ReaderEvents::FlushBatch(std::chrono::steady_clock::time_point now, bool force) {
  std::lock_guard<std::mutex> lock(mu_);
  if (batchCount_ > 0 && (force || now - batchOpened_ >= settings_.batch)) SendBatch();
}

std::string ReaderEvents::EveryRead(const Read& read) {
  nlohmann::json j;
  j["gateway"] = settings_.gatewayId;
  j["run"] = settings_.run;
  j["reader"] = reader_;
  j["seq"] = ++seq_;
  j["time"] = FormatTime(read.time);
  j["uii"] = Hex(read.uii);
  j["pc"] = Hex16(read.pc);
  j["rssi"] = read.rssi;
  j["antenna"] = read.antenna;
  AddEpcUri(j, settings_.decodeEpc, read.pc, read.uii);
  return j.dump();
}

std::string ReaderEvents::Aggregated(const char* event, const Presence& p,
                                     std::chrono::system_clock::time_point time) {
  nlohmann::json j;
  j["gateway"] = settings_.gatewayId;
  j["run"] = settings_.run;
  j["reader"] = reader_;
  j["seq"] = ++seq_;
  j["time"] = FormatTime(time);
  j["event"] = event;
  j["uii"] = Hex(p.uii);
  j["pc"] = Hex16(p.pc);
  j["rssi"] = p.rssi;
  j["antenna"] = p.antenna;
  j["first_seen"] = FormatTime(p.firstSeen);
  j["last_seen"] = FormatTime(p.lastSeen);
  j["count"] = p.count;
  j["rssi_peak"] = p.rssiPeak;
  AddEpcUri(j, settings_.decodeEpc, p.pc, p.uii);
  return j.dump();
}

void ReaderEvents::OnRead(const Read& read) {
  std::lock_guard<std::mutex> lock(mu_);
  if (settings_.mode == EventMode::kEveryRead) {
    Emit(EveryRead(read));
    return;
  }
  auto [it, isNew] = present_.try_emplace(read.uii);
  Presence& p = it->second;
  if (isNew) {
    p.uii = read.uii;
    p.firstSeen = read.time;
    p.rssiPeak = read.rssi;
  }
  p.pc = read.pc;
  p.rssi = read.rssi;
  p.antenna = read.antenna;
  p.lastSeen = read.time;
  p.rssiPeak = std::max(p.rssiPeak, read.rssi);
  ++p.count;
  if (isNew) Emit(Aggregated("arrive", p, read.time));
}

void ReaderEvents::Sweep(std::chrono::system_clock::time_point now) {
  if (settings_.mode != EventMode::kAggregated) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = present_.begin(); it != present_.end();) {
    if (now - it->second.lastSeen >= settings_.absentAfter) {
      Emit(Aggregated("depart", it->second, now));
      it = present_.erase(it);
    } else {
      ++it;
    }
  }
}

uint64_t ReaderEvents::LastSeq() const {
  std::lock_guard<std::mutex> lock(mu_);
  return seq_;
}

}  // namespace gw
