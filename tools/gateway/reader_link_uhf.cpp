// Implements ReaderLink on uhf::Reader: one Reader object per link, opened
// again after each failure; the inventory is the library's own loop, which
// stops the reader's inventory before it returns or throws.
#include <uhf_rfid/reader.hpp>

#include <atomic>
#include <mutex>

#include "reader_link.h"

namespace gw {

namespace {

class UhfLink : public ReaderLink {
 public:
  explicit UhfLink(const ReaderConfig& config) : config_(config) {}

  void Open() override {
    try {
      uhf::Reader reader = config_.IsTcp() ? uhf::Reader::Tcp(config_.tcpHost, config_.tcpPort)
                                           : uhf::Reader::Serial(config_.serial);
      if (config_.power) {
        const auto p = static_cast<uint8_t>(*config_.power);
        reader.SetRFPower(p, p);
      }
      if (config_.antenna) reader.SetAntenna(static_cast<uint8_t>(*config_.antenna));
      std::lock_guard<std::mutex> lock(mu_);
      reader_ = std::move(reader);
    } catch (const uhf::Error& e) {
      throw LinkError(e.name(), e.what());
    }
  }

  void Inventory(const std::function<void(const Read&)>& onRead) override {
    uhf::InventoryOptions options;
    options.gb = config_.air == Air::kGb;
    if (stop_) return;
    try {
      reader_.Inventory(options, [&](const uhf::TagRead& t) {
        Read r;
        r.uii = t.uii;
        r.pc = t.pc;
        r.rssi = t.rssi;
        r.antenna = t.antenna;
        r.time = t.time;
        r.steady = std::chrono::steady_clock::now();
        onRead(r);
        return !stop_.load(std::memory_order_relaxed);
      });
    } catch (const uhf::Error& e) {
      throw LinkError(e.name(), e.what());
    } catch (const std::exception& e) {
      throw LinkError("UHF_RFID_ERR_RESPONSE", e.what());
    }
  }

  void Stop() noexcept override {
    stop_ = true;
    // StopInventory may be called from any thread; the reader object is
    // not replaced while a worker's Inventory runs.
    std::lock_guard<std::mutex> lock(mu_);
    reader_.StopInventory();
  }

  void Close() noexcept override {
    std::lock_guard<std::mutex> lock(mu_);
    reader_.Close();
  }

 private:
  const ReaderConfig config_;
  std::mutex mu_;  // reader_ as an object (assignment against StopInventory)
  uhf::Reader reader_;
  std::atomic<bool> stop_{false};
};

}  // namespace

std::unique_ptr<ReaderLink> MakeReaderLink(const ReaderConfig& config) {
  return std::make_unique<UhfLink>(config);
}

}  // namespace gw
