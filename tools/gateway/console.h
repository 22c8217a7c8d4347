// The live web console: a read-only page, served beside /metrics on the
// gateway's HTTP server, that shows the readers, the tags they see and
// the totals, kept current through server-sent events (GET /events).
//
// The console observes the reader table (GatewayObserver) and keeps a
// bounded picture of it: the readers with a few minutes of read rates, and
// at most maxTags tags.  Once per tick it queues the changes for every
// connected browser.  Each browser has a queue of at most queueBytes; when
// it would overflow (a slow or stalled browser), the queue is emptied and
// the browser gets one fresh snapshot when it reads again ("skipped
// ahead").  A browser whose socket stays full is dropped by the server's
// write timeout.  Nothing per browser grows with time.
//
// Threads: the observer methods run on the readers' workers and only take
// one mutex briefly; the ticker is a thread of its own; each browser's
// stream runs on one of the HTTP server's worker threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway_state.h"

namespace gw {

class HttpServer;

struct ConsoleOptions {
  // Tags not seen for this long are shown faded ([events].absent_after_ms).
  std::chrono::milliseconds absentAfter{3000};
  // How often changes go out to the browsers.
  std::chrono::milliseconds tick{1000};
  // Read-rate points kept per reader: one per second, five minutes.
  size_t rateHistory = 300;
  // RSSI values kept per tag for its sparkline.
  size_t rssiHistory = 40;
  // Tags kept; beyond it the one read longest ago is forgotten.  Faded
  // tags are forgotten after forgetAfter as well.
  size_t maxTags = 5000;
  std::chrono::milliseconds forgetAfter{10 * 60 * 1000};
  // The most a browser's queue holds before it is skipped ahead.
  size_t queueBytes = 256 * 1024;
  // Browsers connected at once; more get 503.
  size_t maxClients = 16;
  // "USER:PASSWORD": every request must carry it as HTTP basic auth.
  // Empty: no authentication (only allowed on loopback, see main).
  std::string credential;
};

struct ConsoleCounters {
  size_t clients = 0;
  uint64_t skipped = 0;  // times a browser's queue was emptied for a snapshot
  uint64_t dropped = 0;  // streams ended by a failed write
  size_t queuedBytes = 0;  // over all browsers, now
  size_t tags = 0;
};

class Console : private GatewayObserver {
 public:
  // broker: the link to the broker and the backlog, looked at every tick.
  Console(GatewayState& state, std::function<BrokerView()> broker, ConsoleOptions options);
  ~Console() override;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Adds /, the page's assets and /events to the server (and the
  // authentication check, when a credential is set).
  void AddRoutes(HttpServer& server);
  void Start();
  // Ends the ticker and every stream; call before stopping the server.
  void Stop();

  ConsoleCounters Counters() const;

 private:
  struct Tag {
    std::string reader;
    std::vector<uint8_t> uii;
    std::string epcUri;  // "" when the UII is no EPC that decodes
    uint8_t antenna = 0;
    uint64_t count = 0;
    std::deque<uint8_t> rssi;
    size_t freshRssi = 0;  // values added since the last tick
    std::chrono::system_clock::time_point first, last;
    bool present = true;
    bool changed = true;
    std::list<std::string>::iterator seen;  // its place in bySeen_
  };
  // A tag as it goes out to the browsers, copied under mu_ and turned into
  // JSON after it (the readers' loops wait on mu_).
  struct TagView {
    std::string key;
    std::vector<uint8_t> uii;
    std::string epcUri;
    std::string reader;
    uint8_t antenna = 0;
    uint64_t count = 0;
    std::vector<uint8_t> rssi;  // a snapshot: every value kept; a change: those since the last tick
    std::chrono::system_clock::time_point first, last;
    bool present = true;
  };
  struct ReaderView {
    std::deque<double> rates;
  };
  struct Client {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queue;
    size_t bytes = 0;
    bool resync = true;  // the next thing to send is a snapshot
    bool closed = false;
  };

  void OnRead(const std::string& reader, const Read& read) override;
  void OnReaderRemoved(const std::string& reader) override;

  void Run();
  void Tick();
  void Broadcast(const std::string& message);
  std::string Snapshot();
  // One stream step: waits for something to send and sends it; false ends
  // the stream.
  bool Pump(Client& client, const std::function<bool(const std::string&)>& write);

  GatewayState& state_;
  const std::function<BrokerView()> broker_;
  const ConsoleOptions options_;

  // The readers' states are read from the reader table at each tick; only
  // reads and removals are observed.
  mutable std::mutex mu_;  // tags_, readers_
  std::map<std::string, Tag> tags_;  // key: reader, '/', UII hex
  std::list<std::string> bySeen_;     // the keys of tags_, the one read longest ago first
  std::map<std::string, ReaderView> readers_;

  mutable std::mutex clientsMu_;
  std::set<std::shared_ptr<Client>> clients_;
  std::atomic<uint64_t> skipped_{0}, dropped_{0};

  std::mutex runMu_;
  std::condition_variable runCv_;
  bool stopping_ = false;
  std::thread ticker_;
};

// Whether host names this machine's loopback ("localhost", 127.0.0.0/8, ::1).
bool IsLoopbackHost(const std::string& host);
// The host of a Host header's value, without its port and brackets, in
// lower case ("[::1]:8080" -> "::1", "LocalHost.:8080" -> "localhost").
std::string HostOfHeader(const std::string& host);
// Equal strings, in a time that depends only on the lengths.
bool ConstantTimeEqual(const std::string& a, const std::string& b);

// The page's files, embedded at build time from web/.
struct ConsoleAsset {
  const char* path;  // "/", "/console.js", ...
  const char* contentType;
  const unsigned char* data;
  size_t size;
};
const std::vector<ConsoleAsset>& ConsoleAssets();

}  // namespace gw
