// The gateway's view of one reader: open it, run a continuous inventory
// that hands every tag read to a callback, stop it from another thread.
// The worker drives the reader only through this interface, so that the
// reconnect and backoff logic does not depend on how a reader is reached.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config.h"

namespace gw {

// One tag read as the reader reported it.
struct Read {
  std::vector<uint8_t> uii;
  uint16_t pc = 0;
  uint8_t rssi = 0;
  uint8_t antenna = 0;
  std::chrono::system_clock::time_point time;
  // When the gateway took it, on the monotonic clock: a tag's absence is
  // measured on it, since the wall clock may step.  Unset: when the
  // events take it.
  std::chrono::steady_clock::time_point steady{};
};

// A failure of the link or the reader.  name() is the result code's name
// (UHF_RFID_ERR_...) where there is one; what() a sentence for the log.
class LinkError : public std::runtime_error {
 public:
  LinkError(std::string name, const std::string& message)
      : std::runtime_error(message), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

class ReaderLink {
 public:
  virtual ~ReaderLink() = default;
  // Connects and applies the configured power and antenna.  Throws
  // LinkError.  Called again after a failure, on the same object.
  virtual void Open() = 0;
  // Runs the inventory until Stop() (returns normally) or a failure
  // (throws LinkError; the link is then closed).  onRead runs on the
  // calling thread, once per read, in the reader's order.
  virtual void Inventory(const std::function<void(const Read&)>& onRead) = 0;
  // Ends a running Inventory, or the next one at its start.  Any thread.
  virtual void Stop() noexcept = 0;
  // Closes the connection.  Same thread as Inventory.
  virtual void Close() noexcept = 0;
};

using LinkFactory = std::function<std::unique_ptr<ReaderLink>(const ReaderConfig&)>;

// The link on the library's C++ reader API.
std::unique_ptr<ReaderLink> MakeReaderLink(const ReaderConfig& config);

}  // namespace gw
