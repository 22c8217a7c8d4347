// Implements the console on cpp-httplib's chunked responses: each browser's
// GET /events is one long response whose content provider waits on the
// browser's bounded queue and writes what is there.
#include "console.h"

#include <httplib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include "events.h"
#include "http_server.h"
#include "log.h"

namespace gw {
namespace {

using json = nlohmann::json;
using SysClock = std::chrono::system_clock;

int64_t EpochMs(SysClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Invalid UTF-8 (a reader name is the only free text) is replaced, never thrown on.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string SseEvent(const char* type, const json& data) {
  return std::string("event: ") + type + "\ndata: " + Dump(data) + "\n\n";
}

// The UII as text, when every byte is printable ASCII (some sites write
// names into the EPC bank); "" otherwise.
std::string UiiText(const std::vector<uint8_t>& uii) {
  if (uii.empty()) return "";
  std::string text;
  for (uint8_t b : uii) {
    if (b < 0x20 || b > 0x7E) return "";
    text.push_back(static_cast<char>(b));
  }
  return text;
}

json ReaderJson(const ReaderStatus& s) {
  return json{{"name", s.name},
              {"link", s.link},
              {"state", StateName(s.state)},
              {"error", s.lastError},
              {"errorText", s.lastErrorText},
              {"backoffMs", s.backoff.count()},
              {"since", EpochMs(s.since)},
              {"reads", s.reads},
              {"reconnects", s.reconnects},
              {"rate", s.readsPerSecond}};
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  // Every byte of the longer string is visited whatever the content.
  const size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

Console::Console(GatewayState& state, std::function<ConsolePipeline()> pipeline,
                 ConsoleOptions options)
    : state_(state), pipeline_(std::move(pipeline)), options_(std::move(options)) {}

Console::~Console() { Stop(); }

void Console::Start() {
  state_.AddObserver(this);
  ticker_ = std::thread([this] { Run(); });
}

void Console::Stop() {
  {
    std::lock_guard<std::mutex> lock(runMu_);
    if (stopping_ && !ticker_.joinable()) return;
    stopping_ = true;
  }
  runCv_.notify_all();
  if (ticker_.joinable()) {
    ticker_.join();
    state_.RemoveObserver(this);
  }
  std::lock_guard<std::mutex> lock(clientsMu_);
  for (const auto& c : clients_) {
    std::lock_guard<std::mutex> cl(c->mu);
    c->closed = true;
    c->cv.notify_all();
  }
}

ConsoleCounters Console::Counters() const {
  ConsoleCounters out;
  {
    std::lock_guard<std::mutex> lock(clientsMu_);
    out.clients = clients_.size();
    for (const auto& c : clients_) {
      std::lock_guard<std::mutex> cl(c->mu);
      out.queuedBytes += c->bytes;
    }
  }
  out.skipped = skipped_.load();
  out.dropped = dropped_.load();
  std::lock_guard<std::mutex> lock(mu_);
  out.tags = tags_.size();
  return out;
}

void Console::OnReaderRemoved(const std::string& reader) {
  std::lock_guard<std::mutex> lock(mu_);
  readers_.erase(reader);
}

void Console::OnRead(const std::string& reader, const Read& read) {
  std::string key = reader;
  key += '/';  // reader names have no '/'
  key += Hex(read.uii);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tags_.find(key);
  if (it == tags_.end()) {
    if (tags_.size() >= options_.maxTags) {
      auto oldest = std::min_element(tags_.begin(), tags_.end(), [](const auto& a, const auto& b) {
        return a.second.last < b.second.last;
      });
      tags_.erase(oldest);
    }
    it = tags_.emplace(key, Tag{}).first;
    it->second.reader = reader;
    it->second.uii = read.uii;
    it->second.first = read.time;
  }
  Tag& t = it->second;
  t.antenna = read.antenna;
  ++t.count;
  t.rssi.push_back(read.rssi);
  if (t.rssi.size() > options_.rssiHistory) t.rssi.pop_front();
  ++t.freshRssi;
  t.last = read.time;
  t.present = true;
  t.changed = true;
}

namespace {

// rssiField: "rssiHistory" (a snapshot: every value kept) or "rssiNew" (a
// change: the values since the last tick, which the page appends).
json TagJson(const std::string& key, const std::vector<uint8_t>& uii, const std::string& reader,
             uint8_t antenna, uint64_t count, const char* rssiField, std::deque<uint8_t>::const_iterator from,
             std::deque<uint8_t>::const_iterator to, SysClock::time_point first,
             SysClock::time_point last, bool present) {
  json j{{"key", key},
         {"uii", Hex(uii)},
         {"reader", reader},
         {"antenna", antenna},
         {"count", count},
         {"rssi", from == to ? 0 : *(to - 1)},
         {rssiField, json(std::vector<uint8_t>(from, to))},
         {"first", EpochMs(first)},
         {"last", EpochMs(last)},
         {"present", present}};
  const std::string text = UiiText(uii);
  if (!text.empty()) j["text"] = text;
  return j;
}

}  // namespace

std::string Console::Snapshot() {
  const std::vector<ReaderStatus> statuses = state_.Snapshot();
  const ConsolePipeline p = pipeline_ ? pipeline_() : ConsolePipeline{};
  json readers = json::array(), tags = json::array();
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const ReaderStatus& s : statuses) {
      json r = ReaderJson(s);
      auto lost = p.lostByReader.find(s.name);
      r["lost"] = lost == p.lostByReader.end() ? 0 : lost->second;
      auto it = readers_.find(s.name);
      r["rates"] = it == readers_.end() ? json::array()
                                        : json(std::vector<double>(it->second.rates.begin(),
                                                                   it->second.rates.end()));
      readers.push_back(std::move(r));
    }
    for (const auto& [key, t] : tags_)
      tags.push_back(TagJson(key, t.uii, t.reader, t.antenna, t.count, "rssiHistory",
                             t.rssi.begin(), t.rssi.end(), t.first, t.last, t.present));
  }
  return SseEvent("snapshot", json{{"now", EpochMs(SysClock::now())},
                                   {"absentAfterMs", options_.absentAfter.count()},
                                   {"rateHistory", options_.rateHistory},
                                   {"rssiHistory", options_.rssiHistory},
                                   {"readers", readers},
                                   {"tags", tags}});
}

void Console::Run() {
  std::unique_lock<std::mutex> lock(runMu_);
  while (!stopping_) {
    runCv_.wait_for(lock, options_.tick, [this] { return stopping_; });
    if (stopping_) break;
    lock.unlock();
    Tick();
    lock.lock();
  }
}

void Console::Tick() {
  const auto now = SysClock::now();
  const std::vector<ReaderStatus> statuses = state_.Snapshot();
  json readers = json::array(), changed = json::array(), absent = json::array(),
       forgotten = json::array();
  double rate = 0;
  std::set<std::string> presentUiis;
  const ConsolePipeline p = pipeline_ ? pipeline_() : ConsolePipeline{};
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const ReaderStatus& s : statuses) {
      auto& rates = readers_[s.name].rates;
      rates.push_back(s.readsPerSecond);
      if (rates.size() > options_.rateHistory) rates.pop_front();
      rate += s.readsPerSecond;
      json r = ReaderJson(s);
      auto lost = p.lostByReader.find(s.name);
      r["lost"] = lost == p.lostByReader.end() ? 0 : lost->second;
      readers.push_back(std::move(r));
    }
    for (auto it = tags_.begin(); it != tags_.end();) {
      Tag& t = it->second;
      if (t.present && now - t.last > options_.absentAfter) {
        t.present = false;
        absent.push_back(it->first);
      }
      if (!t.present && now - t.last > options_.forgetAfter) {
        forgotten.push_back(it->first);
        it = tags_.erase(it);
        continue;
      }
      if (t.changed) {
        t.changed = false;
        const size_t fresh = std::min(t.freshRssi, t.rssi.size());
        t.freshRssi = 0;
        changed.push_back(TagJson(it->first, t.uii, t.reader, t.antenna, t.count, "rssiNew",
                                  t.rssi.end() - static_cast<std::ptrdiff_t>(fresh), t.rssi.end(),
                                  t.first, t.last, t.present));
      }
      if (t.present) presentUiis.insert(Hex(t.uii));
      ++it;
    }
  }
  std::string message = SseEvent("readers", json{{"now", EpochMs(now)}, {"readers", readers}});
  if (!changed.empty()) message += SseEvent("tags", json{{"tags", changed}});
  if (!absent.empty() || !forgotten.empty())
    message += SseEvent("absent", json{{"absent", absent}, {"forgotten", forgotten}});
  message += SseEvent("totals", json{{"now", EpochMs(now)},
                                     {"uniqueTags", presentUiis.size()},
                                     {"rate", rate},
                                     {"buffered", p.buffered},
                                     {"spoolBytes", p.spoolBytes},
                                     {"oldestAge", p.oldestAge},
                                     {"lost", p.lost},
                                     {"drainRate", p.drainRate},
                                     {"broker", p.brokerConnected}});
  Broadcast(message);
}

void Console::Broadcast(const std::string& message) {
  std::lock_guard<std::mutex> lock(clientsMu_);
  for (const auto& c : clients_) {
    std::lock_guard<std::mutex> cl(c->mu);
    if (c->resync) continue;  // the snapshot it waits for covers this
    if (c->bytes + message.size() > options_.queueBytes) {
      c->queue.clear();
      c->bytes = 0;
      c->resync = true;
      ++skipped_;
    } else {
      c->queue.push_back(message);
      c->bytes += message.size();
    }
    c->cv.notify_all();
  }
}

bool Console::Pump(Client& c, const std::function<bool(const std::string&)>& write) {
  std::string out;
  {
    std::unique_lock<std::mutex> lock(c.mu);
    c.cv.wait_for(lock, std::chrono::seconds(15),
                  [&] { return c.closed || c.resync || !c.queue.empty(); });
    if (c.closed) return false;
    if (c.resync) {
      c.resync = false;
      c.queue.clear();
      c.bytes = 0;
    } else {
      for (const std::string& m : c.queue) out += m;
      c.queue.clear();
      c.bytes = 0;
      if (out.empty()) out = ": idle\n\n";  // keeps proxies from closing the stream
    }
  }
  if (out.empty()) out = Snapshot();
  return write(out);
}

void Console::AddRoutes(HttpServer& http) {
  httplib::Server& server = http.server();
  // Each browser's stream holds one worker thread for as long as it is open.
  const size_t threads = options_.maxClients + 4;
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  });
  if (!options_.credential.empty()) {
    const size_t colon = options_.credential.find(':');
    const std::string expected =
        httplib::make_basic_authentication_header(options_.credential.substr(0, colon),
                                                  options_.credential.substr(colon + 1), false)
            .second;
    server.set_pre_routing_handler([expected](const httplib::Request& req, httplib::Response& res) {
      if (ConstantTimeEqual(req.get_header_value("Authorization"), expected))
        return httplib::Server::HandlerResponse::Unhandled;
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"uhf-gateway\", charset=\"UTF-8\"");
      res.set_content("authentication required\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
  }
  for (const ConsoleAsset& a : ConsoleAssets()) {
    server.Get(a.path, [a](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(reinterpret_cast<const char*>(a.data), a.size, a.contentType);
    });
  }
  server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto client = std::make_shared<Client>();
    {
      std::lock_guard<std::mutex> lock(clientsMu_);
      if (clients_.size() >= options_.maxClients) {
        res.status = 503;
        res.set_content("too many consoles open\n", "text/plain; charset=utf-8");
        return;
      }
      clients_.insert(client);
    }
    {
      std::lock_guard<std::mutex> lock(runMu_);
      if (stopping_) client->closed = true;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client](size_t, httplib::DataSink& sink) {
          const bool ok = Pump(*client, [&](const std::string& s) { return sink.write(s.data(), s.size()); });
          bool closed;
          {
            std::lock_guard<std::mutex> lock(client->mu);
            closed = client->closed;
          }
          if (!ok && closed) {
            sink.done();
            return true;
          }
          return ok;
        },
        [this, client](bool success) {
          std::lock_guard<std::mutex> lock(clientsMu_);
          clients_.erase(client);
          if (!success) ++dropped_;
        });
  });
}

}  // namespace gw
