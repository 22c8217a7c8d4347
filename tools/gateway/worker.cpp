// Implements the worker loop: connecting, reading, backing off, again,
// until asked to stop.
#include "worker.h"

#include <algorithm>

#include "log.h"

namespace gw {

// Only stores what it is given: no thread runs and the link is not opened until Start. The state
// is held by reference, so it must outlive the worker.
ReaderWorker::ReaderWorker(ReaderConfig config, std::unique_ptr<ReaderLink> link,
                           GatewayState& state, std::shared_ptr<ReaderEntry> entry,
                           std::shared_ptr<ReaderEvents> events, Backoff backoff)
    : config_(std::move(config)),
      link_(std::move(link)),
      state_(state),
      entry_(std::move(entry)),
      events_(std::move(events)),
      backoff_(backoff) {}

ReaderWorker::~ReaderWorker() {
  RequestStop();
  Join();
}

void ReaderWorker::Start() { thread_ = std::thread([this] { Run(); }); }

void ReaderWorker::RequestStop() {
  {
    // The flag is atomic, yet it is set under the lock: otherwise the notify could fall between
    // Wait's test of the flag and its sleep, and the backoff would run its full time.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // The notify reaches only a thread in Wait; one that is busy in the link is reached through the
  // link itself.
  link_->Stop();
}

void ReaderWorker::Join() {
  if (thread_.joinable()) thread_.join();
}

bool ReaderWorker::Wait(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is tested before sleeping, so a stop requested earlier returns false at once,
  // and a spurious wakeup does not shorten the backoff.
  return !cv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void ReaderWorker::Run() {
  const std::string& name = config_.name;
  std::chrono::milliseconds delay = backoff_.min;
  bool first = true;
  while (!stopping_) {
    // The entry starts out connecting: the first attempt needs no change.
    if (!first) {
      state_.CountReconnect(*entry_);
      state_.SetState(*entry_, ReaderState::kConnecting);
    }
    first = false;
    uint64_t reads = 0;
    try {
      link_->Open();
      // A stop that came during Open is caught here, before the state says reading.
      if (stopping_) break;
      Log(Level::kInfo, "reader " + name) << "connected (" << config_.Link() << "), reading";
      state_.SetState(*entry_, ReaderState::kReading);
      link_->Inventory([&](const Read& read) {
        ++reads;
        if (reads == 1) delay = backoff_.min;  // the reader works again
        state_.CountRead(*entry_, read);
        events_->OnRead(read);
      });
      link_->Close();
      if (stopping_) break;
      // Stopped without being asked: treat it as a failure, so that the
      // loop does not spin.
      throw LinkError("UHF_RFID_ERR_RECEIVE", "the inventory ended on its own");
    } catch (const LinkError& e) {
      link_->Close();
      if (stopping_) break;
      if (reads > 0) delay = backoff_.min;
      Log(Level::kWarn, "reader " + name)
          << e.name() << ": " << e.what() << "; retrying in " << delay.count() << " ms";
      state_.SetBackingOff(*entry_, e.name(), e.what(), delay);
      if (!Wait(delay)) break;
      // With the default Backoff, failures without a read wait 250, 500, 1000, 2000, 4000, 8000
      // and then 10000 ms each time; one read starts again at 250.
      delay = std::min(delay * 2, backoff_.max);
    }
  }
  link_->Close();
  state_.SetState(*entry_, ReaderState::kStopped);
  Log(Level::kInfo, "reader " + name) << "stopped";
}

}  // namespace gw
