// Implements the console on cpp-httplib's chunked responses: each browser's
// GET /events is one long response whose content provider waits on the
// browser's bounded queue and writes what is there.
#include "console.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <arpa/inet.h>
#include <nlohmann/json.hpp>

#include "events.h"
#include "http_server.h"
#include "log.h"

#ifdef UHF_GATEWAY_EPC
#include <uhf_rfid/epc.hpp>
#endif

namespace gw {
namespace {

using json = nlohmann::json;
using SysClock = std::chrono::system_clock;

// The cast to milliseconds truncates, and every time the page gets goes through here or arrives
// from the broker view already in milliseconds.
int64_t EpochMs(SysClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Invalid UTF-8 (a reader name is the only free text) is replaced, never thrown on.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// An event ends at its blank line, so the JSON has to stay on one line. Dump writes it without
// indentation and escapes line breaks inside strings, so one "data:" line is enough.
std::string SseEvent(const char* type, const json& data) {
  return std::string("event: ") + type + "\ndata: " + Dump(data) + "\n\n";
}

// The UII as text, when every byte is printable ASCII (some sites write
// names into the EPC bank); "" otherwise.
std::string UiiText(const std::vector<uint8_t>& uii) {
  if (uii.empty()) return "";
  std::string text;
  for (uint8_t b : uii) {
    // One byte outside the range rejects the whole UII: 41 42 gives "AB", while 41 42 00 gives ""
    // and TagJson leaves the "text" field out.
    if (b < 0x20 || b > 0x7E) return "";
    text.push_back(static_cast<char>(b));
  }
  return text;
}

// The pure-identity EPC URI of a UII, "" when it is no EPC that decodes.
std::string EpcUri(uint16_t pc, const std::vector<uint8_t>& uii) {
#ifdef UHF_GATEWAY_EPC
  const uhf::epc::Result r = uhf::epc::DecodeWithPc(pc, uii.data(), uii.size());
  return r.ok() ? r.uri : std::string();
#else
  (void)pc, (void)uii;
  // Without the EPC library every URI is empty, and TagJson then sends no "epcUri" at all.
  return {};
#endif
}

// Snapshot and Tick both build a reader from this and add "lost" themselves; Snapshot also adds
// "rates". A reader with no lastError gets 0 as lastErrorAt, so its unset time is never sent as a
// date.
json ReaderJson(const ReaderStatus& s) {
  return json{{"name", s.name},
              {"link", s.link},
              {"state", StateName(s.state)},
              {"error", s.error},
              {"errorText", s.errorText},
              {"lastError", s.lastError},
              {"lastErrorText", s.lastErrorText},
              {"lastErrorAt", s.lastError.empty() ? 0 : EpochMs(s.lastErrorAt)},
              {"backoffMs", s.backoff.count()},
              {"since", EpochMs(s.since)},
              {"reads", s.reads},
              {"reconnects", s.reconnects},
              {"rate", s.readsPerSecond}};
}

// Goes out as "broker" in both the snapshot and each tick's totals, so both carry the same fields.
json BrokerJson(const BrokerView& b) {
  return json{{"connected", b.connected},
              {"node", b.node},
              {"downSince", b.downSinceMs},
              {"backlogEvents", b.backlogEvents},
              {"backlogBytes", b.backlogBytes},
              {"oldest", b.oldestMs},
              {"lostEvents", b.lostEvents},
              {"lastFailure", b.lastFailure}};
}

}  // namespace

bool IsLoopbackHost(const std::string& host) {
  if (host == "localhost" || host == "::1" || host == "[::1]") return true;
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) return (ntohl(a.s_addr) >> 24) == 127;
  return false;
}

std::string HostOfHeader(const std::string& value) {
  std::string host = value;
  if (!host.empty() && host[0] == '[') {
    // With an opening bracket the colons belong to the address, so the port is found by the
    // closing bracket. For "[::1]:8080" close is 4 and the three characters from index 1 are kept.
    // Without a closing bracket the text stays as it is and is no loopback host.
    const size_t close = host.find(']');
    if (close != std::string::npos) host = host.substr(1, close - 1);
  } else {
    // With no port, find returns npos and substr keeps the whole value.
    host = host.substr(0, host.find(':'));
  }
  // A name is the same in any case; "localhost." is the same name rooted.
  for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (host == "localhost.") host.pop_back();
  return host;
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  // Every byte of the longer string is visited whatever the content.
  const size_t n = std::max(a.size(), b.size());
  // A difference in length has to count by itself: the shorter string is padded with zeros below,
  // so "ab" and "ab" followed by a zero byte would otherwise compare equal.
  unsigned diff = a.size() == b.size() ? 0u : 1u;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    // Differences are collected and judged once after the loop; leaving at the first one would let
    // the time show how many leading bytes match.
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

// state is kept by reference and used again in Stop, which the destructor calls, so it must
// outlive the console.
Console::Console(GatewayState& state, std::function<BrokerView()> broker, ConsoleOptions options)
    : state_(state), broker_(std::move(broker)), options_(std::move(options)) {}

Console::~Console() { Stop(); }

void Console::Start() {
  state_.AddObserver(this);
  ticker_ = std::thread([this] { Run(); });
}

// Can be called more than once: after a completed stop the first check returns. If Start never ran
// there is no thread to join and no observer to remove, but the streams are still closed.
void Console::Stop() {
  {
    std::lock_guard<std::mutex> lock(runMu_);
    if (stopping_ && !ticker_.joinable()) return;
    // Set under runMu_, so that Run cannot test the flag, miss the notification and then sleep for
    // a whole tick.
    stopping_ = true;
  }
  runCv_.notify_all();
  if (ticker_.joinable()) {
    ticker_.join();
    state_.RemoveObserver(this);
  }
  // Comes after stopping_ is set: a stream that registers too late for this loop finds the flag in
  // the /events handler. Lock order is clientsMu_ first, then a client's mu, as in Broadcast and
  // Counters.
  std::lock_guard<std::mutex> lock(clientsMu_);
  for (const auto& c : clients_) {
    std::lock_guard<std::mutex> cl(c->mu);
    c->closed = true;
    c->cv.notify_all();
  }
}

// The figures are gathered under one lock after another, so they need not describe the same
// instant. clientsMu_ is released before mu_ is taken, so the two are never held together.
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
  // Only the rate history goes. The reader's tags stay in tags_ until Tick finds them unseen for
  // long enough, or newer tags push them out.
  readers_.erase(reader);
}

// Runs on a reader's worker for each read, so it only updates the table; building JSON and
// queueing for browsers is left to Tick. tags_ and bySeen_ must change together: each tag has
// exactly one entry in the list, and seen points at it.
void Console::OnRead(const std::string& reader, const Read& read) {
  std::string key = reader;
  key += '/';  // reader names have no '/'
  key += Hex(read.uii);
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tags_.find(key);
  if (it == tags_.end()) {
    // Room is made in constant time: bySeen_ holds the tags in the order
    // of their last reads (a scan of the table for each new tag took the
    // readers' loop 65 us a read with 5000 tags).
    if (tags_.size() >= options_.maxTags && !bySeen_.empty()) {
      // The key is read from the list's front, so the tag is erased before the entry is popped.
      // The empty check above keeps front() valid even with maxTags 0.
      tags_.erase(bySeen_.front());
      bySeen_.pop_front();
    }
    it = tags_.emplace(key, Tag{}).first;
    it->second.reader = reader;
    it->second.uii = read.uii;
    // Decoded once, when the tag enters the table, and not again for its later reads.
    it->second.epcUri = EpcUri(read.pc, read.uii);
    it->second.first = read.time;
    it->second.seen = bySeen_.insert(bySeen_.end(), key);
  } else {
    // splice moves the node itself to the end: nothing is allocated and the iterator in seen stays
    // valid.
    bySeen_.splice(bySeen_.end(), bySeen_, it->second.seen);
  }
  Tag& t = it->second;
  t.antenna = read.antenna;
  ++t.count;
  t.rssi.push_back(read.rssi);
  if (t.rssi.size() > options_.rssiHistory) t.rssi.pop_front();
  // Counts on even when the deque drops old values, so it can exceed rssi.size(); Tick takes the
  // smaller of the two.
  ++t.freshRssi;
  t.last = read.time;
  t.present = true;
  t.changed = true;
}

namespace {

// rssiField: "rssiHistory" (a snapshot: every value kept) or "rssiNew" (a
// change: the values since the last tick, which the page appends).
template <typename TagView>
json TagJson(const TagView& t, const char* rssiField) {
  json j{{"key", t.key},
         {"uii", Hex(t.uii)},
         {"reader", t.reader},
         {"antenna", t.antenna},
         {"count", t.count},
         {"rssi", t.rssi.empty() ? 0 : t.rssi.back()},
         {rssiField, json(t.rssi)},
         {"first", EpochMs(t.first)},
         {"last", EpochMs(t.last)},
         {"present", t.present}};
  const std::string text = UiiText(t.uii);
  if (!text.empty()) j["text"] = text;
  if (!t.epcUri.empty()) j["epcUri"] = t.epcUri;
  return j;
}

}  // namespace

// Builds the complete picture a browser needs when it connects or after its queue was emptied. The
// state and broker are asked before mu_ is taken, and the JSON is built after it is released, so
// the readers' workers wait only for the copying.
std::string Console::Snapshot() {
  const std::vector<ReaderStatus> statuses = state_.Snapshot();
  const BrokerView broker = broker_ ? broker_() : BrokerView{};
  json readers = json::array(), tags = json::array();
  std::vector<std::vector<double>> rates;
  std::vector<TagView> views;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const ReaderStatus& s : statuses) {
      auto it = readers_.find(s.name);
      // One entry is pushed per status, empty for a reader no tick has recorded yet, because
      // rates[i] is matched with statuses[i] by position below.
      rates.push_back(it == readers_.end() ? std::vector<double>()
                                           : std::vector<double>(it->second.rates.begin(),
                                                                 it->second.rates.end()));
    }
    views.reserve(tags_.size());
    for (const auto& [key, t] : tags_)
      views.push_back({key, t.uii, t.epcUri, t.reader, t.antenna, t.count,
                       std::vector<uint8_t>(t.rssi.begin(), t.rssi.end()), t.first, t.last,
                       t.present});
  }
  for (size_t i = 0; i < statuses.size(); ++i) {
    const ReaderStatus& s = statuses[i];
    json r = ReaderJson(s);
    auto lost = broker.lostByReader.find(s.name);
    // A reader the broker view has no losses for shows 0.
    r["lost"] = lost == broker.lostByReader.end() ? 0 : lost->second;
    r["rates"] = json(rates[i]);
    readers.push_back(std::move(r));
  }
  for (const TagView& v : views) tags.push_back(TagJson(v, "rssiHistory"));
  // The limits and history sizes go out only here, not in Tick's messages.
  return SseEvent("snapshot", json{{"now", EpochMs(SysClock::now())},
                                   {"absentAfterMs", options_.absentAfter.count()},
                                   {"rateHistory", options_.rateHistory},
                                   {"rssiHistory", options_.rssiHistory},
                                   {"broker", BrokerJson(broker)},
                                   {"readers", readers},
                                   {"tags", tags}});
}

void Console::Run() {
  std::unique_lock<std::mutex> lock(runMu_);
  while (!stopping_) {
    runCv_.wait_for(lock, options_.tick, [this] { return stopping_; });
    if (stopping_) break;
    // Released during the tick, so that Stop and a new /events request, which both take runMu_,
    // need not wait for it.
    lock.unlock();
    Tick();
    lock.lock();
  }
}

void Console::Tick() {
  // One time serves the whole tick. A read that arrives after it gives a negative age below, which
  // counts as just seen.
  const auto now = SysClock::now();
  const std::vector<ReaderStatus> statuses = state_.Snapshot();
  json readers = json::array(), changed = json::array(), absent = json::array(),
       forgotten = json::array();
  double rate = 0;
  std::vector<TagView> views;  // the tags that changed
  std::vector<std::vector<uint8_t>> present;
  const BrokerView broker = broker_ ? broker_() : BrokerView{};
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const ReaderStatus& s : statuses) {
      // The entry is created at a reader's first tick. A point is added each tick even when the
      // rate is 0, so the points stay evenly spaced.
      auto& rates = readers_[s.name].rates;
      rates.push_back(s.readsPerSecond);
      if (rates.size() > options_.rateHistory) rates.pop_front();
    }
    present.reserve(tags_.size());
    for (auto it = tags_.begin(); it != tags_.end();) {
      Tag& t = it->second;
      // With the defaults, a tag last read 4 s ago turns absent here and is forgotten once it is
      // over 600 s old. If both limits have passed by the same tick, its key goes out in both
      // lists.
      if (t.present && now - t.last > options_.absentAfter) {
        t.present = false;
        absent.push_back(it->first);
      }
      if (!t.present && now - t.last > options_.forgetAfter) {
        forgotten.push_back(it->first);
        // The list entry goes first, because t and its iterator are gone once the map entry is
        // erased. erase returns the next element, so continue skips the increment.
        bySeen_.erase(t.seen);
        it = tags_.erase(it);
        continue;
      }
      // Only OnRead sets changed. A tag that merely turns absent is announced by its key and not
      // sent in full.
      if (t.changed) {
        t.changed = false;
        // After 100 reads in one tick with a history of 40, freshRssi is 100 but only 40 values
        // remain; without the minimum the range would start before the deque's begin.
        const size_t fresh = std::min(t.freshRssi, t.rssi.size());
        t.freshRssi = 0;
        views.push_back({it->first, t.uii, t.epcUri, t.reader, t.antenna, t.count,
                         std::vector<uint8_t>(t.rssi.end() - static_cast<std::ptrdiff_t>(fresh),
                                              t.rssi.end()),
                         t.first, t.last, t.present});
      }
      if (t.present) present.push_back(t.uii);
      ++it;
    }
  }
  for (const ReaderStatus& s : statuses) {
    rate += s.readsPerSecond;
    json r = ReaderJson(s);
    auto lost = broker.lostByReader.find(s.name);
    r["lost"] = lost == broker.lostByReader.end() ? 0 : lost->second;
    readers.push_back(std::move(r));
  }
  for (const TagView& v : views) changed.push_back(TagJson(v, "rssiNew"));
  // A tag in view of two readers has two entries in tags_ but counts once in uniqueTags, since the
  // set compares UIIs only. It is built outside the lock.
  const std::set<std::vector<uint8_t>> presentUiis(present.begin(), present.end());
  // The tick's events form one string, so a browser's queue takes the tick whole or not at all.
  // "readers" and "totals" go out every tick, the other two only when they have content.
  std::string message = SseEvent("readers", json{{"now", EpochMs(now)}, {"readers", readers}});
  if (!changed.empty()) message += SseEvent("tags", json{{"tags", changed}});
  if (!absent.empty() || !forgotten.empty())
    message += SseEvent("absent", json{{"absent", absent}, {"forgotten", forgotten}});
  // oldestAge is in seconds: an oldest event 2500 ms back gives 2.5. An oldestMs of 0 means there
  // is none and gives 0, as does an event whose time lies ahead of the clock.
  message += SseEvent("totals", json{{"now", EpochMs(now)},
                                     {"uniqueTags", presentUiis.size()},
                                     {"rate", rate},
                                     {"buffered", broker.backlogEvents},
                                     {"spoolBytes", broker.backlogBytes},
                                     {"oldestAge", broker.oldestMs == 0 ? 0.0 : std::max(0.0, static_cast<double>(EpochMs(now) - broker.oldestMs) / 1000.0)},
                                     {"lost", broker.lostEvents},
                                     {"drainRate", broker.drainRate},
                                     {"broker", BrokerJson(broker)}});
  Broadcast(message);
}

void Console::Broadcast(const std::string& message) {
  std::lock_guard<std::mutex> lock(clientsMu_);
  for (const auto& c : clients_) {
    std::lock_guard<std::mutex> cl(c->mu);
    if (c->resync) continue;  // the snapshot it waits for covers this
    // With 262144 allowed, 250000 bytes queued and a message of 20000, the sum of 270000 empties
    // the queue. A single message above the limit does the same, so bytes never exceeds
    // queueBytes.
    if (c->bytes + message.size() > options_.queueBytes) {
      c->queue.clear();
      c->bytes = 0;
      c->resync = true;
      ++skipped_;
    } else {
      c->queue.push_back(message);
      c->bytes += message.size();
    }
    // Needed in both cases, since Pump waits for resync as well as for a message.
    c->cv.notify_all();
  }
}

bool Console::Pump(Client& c, const std::function<bool(const std::string&)>& write) {
  std::string out;
  {
    std::unique_lock<std::mutex> lock(c.mu);
    c.cv.wait_for(lock, std::chrono::seconds(15),
                  [&] { return c.closed || c.resync || !c.queue.empty(); });
    // Tested first, so that Stop ends a stream at once, even with messages still queued.
    if (c.closed) return false;
    if (c.resync) {
      // Cleared before the snapshot is built. Ticks broadcast in the meantime are then queued
      // behind it; clearing it afterwards would let Broadcast skip them and lose their changes.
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
  // out is empty only after a resync, as the other branch always puts something in it. Snapshot
  // and write run without c.mu, so a slow browser does not hold up Broadcast.
  if (out.empty()) out = Snapshot();
  return write(out);
}

void Console::AddRoutes(HttpServer& http) {
  httplib::Server& server = http.server();
  // Each browser's stream holds one worker thread for as long as it is open.
  const size_t threads = options_.maxClients + 4;
  http.SetWorkers(threads);
  server.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
       "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"},
  });
  if (!options_.credential.empty()) {
    // Split at the first colon, so the password may contain colons itself: "a:b:c" is user "a"
    // with password "b:c".
    const size_t colon = options_.credential.find(':');
    const std::string expected =
        httplib::make_basic_authentication_header(options_.credential.substr(0, colon),
                                                  options_.credential.substr(colon + 1), false)
            .second;
    // Runs before routing for every request to this server, so it also covers routes added
    // elsewhere. The server keeps one such handler; setting another would replace this check.
    server.set_pre_routing_handler([expected](const httplib::Request& req, httplib::Response& res) {
      if (ConstantTimeEqual(req.get_header_value("Authorization"), expected))
        return httplib::Server::HandlerResponse::Unhandled;
      res.status = 401;
      res.set_header("WWW-Authenticate", "Basic realm=\"uhf-gateway\", charset=\"UTF-8\"");
      res.set_content("authentication required\n", "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
  } else {
    // No password: the console is for this machine (main allows it on
    // loopback only).  A page from another site can still reach it through
    // a name of that site's that resolves to 127.0.0.1; its requests then
    // name that site as their Host, and are refused.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      if (!req.has_header("Host") || IsLoopbackHost(HostOfHeader(req.get_header_value("Host"))))
        return httplib::Server::HandlerResponse::Unhandled;
      res.status = 403;
      res.set_content("the console answers only requests to a loopback address or localhost\n",
                      "text/plain; charset=utf-8");
      return httplib::Server::HandlerResponse::Handled;
    });
  }
  for (const ConsoleAsset& a : ConsoleAssets()) {
    server.Get(a.path, [a](const httplib::Request&, httplib::Response& res) {
      // A browser may keep the file but has to ask again before using it.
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
      // Registered before stopping_ is looked at. Either Stop finds the client in the set or the
      // check below sees the flag; in the opposite order a stream could slip between the two and
      // stay open.
      clients_.insert(client);
    }
    {
      std::lock_guard<std::mutex> lock(runMu_);
      if (stopping_) client->closed = true;
    }
    res.set_header("Cache-Control", "no-store");
    // The server calls the provider again and again, one Pump each time. Both lambdas share
    // ownership of the client, so it lives until the response is finished, and they use this, so
    // the console must outlive the streams.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, client](size_t, httplib::DataSink& sink) {
          const bool ok = Pump(*client, [&](const std::string& s) { return sink.write(s.data(), s.size()); });
          // Pump returns false both for a closed console and for a failed write; closed tells them
          // apart.
          bool closed;
          {
            std::lock_guard<std::mutex> lock(client->mu);
            closed = client->closed;
          }
          if (!ok && closed) {
            // Ends the chunked body properly. Returning true keeps a stream ended by Stop from
            // being counted as dropped.
            sink.done();
            return true;
          }
          return ok;
        },
        [this, client](bool success) {
          std::lock_guard<std::mutex> lock(clientsMu_);
          // Frees the browser's place under maxClients.
          clients_.erase(client);
          if (!success) ++dropped_;
        });
  });
}

}  // namespace gw
