// The web console without a browser: its event stream against a real
// gateway, broker and simulator with a tag schedule; a browser that never
// reads its stream; the safety checks of the HTTP side.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>

#include "console.h"
#include "gateway_fixture.h"
#include "http_server.h"

namespace gwtest {
namespace {

struct SseEvent {
  std::string type;
  nlohmann::json data;
  Clock::time_point at;
};

// Reads GET /events on a thread of its own and keeps every event parsed.
class SseClient {
 public:
  // keepData false: only the event types are kept (a long run of large events).
  explicit SseClient(uint16_t port, bool keepData = true) : client_("127.0.0.1", port), keepData_(keepData) {
    httplib::Headers headers;
    thread_ = std::thread([this, headers] {
      client_.set_read_timeout(20, 0);
      client_.Get("/events", headers, [this](const char* data, size_t n) {
        std::lock_guard<std::mutex> lock(mu_);
        buffer_.append(data, n);
        for (size_t end; (end = buffer_.find("\n\n")) != std::string::npos;) {
          Parse(buffer_.substr(0, end));
          buffer_.erase(0, end + 2);
        }
        return !stop_;
      });
    });
  }
  ~SseClient() {
    stop_ = true;
    client_.stop();
    thread_.join();
  }
  std::vector<SseEvent> Events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }

 private:
  void Parse(const std::string& block) {
    SseEvent e;
    e.at = Clock::now();
    std::string data;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("event: ", 0) == 0) e.type = line.substr(7);
      if (line.rfind("data: ", 0) == 0) data += line.substr(6);
    }
    if (e.type.empty()) return;  // a comment
    if (keepData_) e.data = nlohmann::json::parse(data);
    events_.push_back(std::move(e));
  }

  httplib::Client client_;
  const bool keepData_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::string buffer_;
  std::vector<SseEvent> events_;
  std::thread thread_;
};

bool ListsKey(const nlohmann::json& list, const std::string& key) {
  for (const auto& k : list)
    if (k == key) return true;
  return false;
}

TEST(ConsoleStream, EventTypesFollowTheTagSchedule) {
  Broker broker;
  SimReader reader(5000);
  TempDir dir;
  const uint16_t port = FreePort();
  auto gw = StartGateway(dir,
                         GatewayConfig("gw1", broker.port(), {{"dock", reader.port}}, "",
                                       "mode = \"aggregated\"\nabsent_after_ms = 600"),
                         {"--http", "127.0.0.1:" + std::to_string(port)});
  httplib::Client probe("127.0.0.1", port);
  ASSERT_TRUE(WaitFor([&] { return static_cast<bool>(probe.Get("/")); }, 10s)) << gw->Log();
  // The console's server has the metrics beside the page (the server is up
  // before the readers have started: they appear as they start).
  std::string body;
  EXPECT_TRUE(WaitFor(
      [&] {
        auto metrics = probe.Get("/metrics");
        body = metrics ? metrics->body : "no answer";
        return body.find("uhf_gateway_reads_per_second{reader=\"dock\"}") != std::string::npos;
      },
      2s))
      << body;

  // Tag 0 is in the field for 1.5 s from base, tag 1 from base + 0.5 s to
  // base + 4 s; every other tag leaves at once.
  const auto base = Clock::now() + 1500ms;
  reader.sim->WithModel([&](uhfsim::ReaderModel& m) {
    m.isoField.schedule = {{0, base, base + 1500ms}, {1, base + 500ms, base + 4000ms}};
  });
  SseClient sse(port);
  std::this_thread::sleep_for(1500ms + 4000ms + 1800ms);
  const auto events = sse.Events();
  ASSERT_FALSE(events.empty()) << gw->Log();

  const std::string key0 = "dock/E20068940000401234567801";
  const std::string key1 = "dock/E20068940000401234567802";
  EXPECT_EQ(events.front().type, "snapshot");
  EXPECT_EQ(events.front().data.at("absentAfterMs"), 600);
  for (const auto& t : events.front().data.at("tags")) EXPECT_FALSE(t.at("rssiHistory").empty()) << t.dump();
  std::map<std::string, int> types;
  std::optional<Clock::time_point> seen0, seen1, absent0, absent1;
  bool reading = false;
  for (const SseEvent& e : events) {
    ++types[e.type];
    if (e.type == "readers")
      for (const auto& r : e.data.at("readers"))
        if (r.at("name") == "dock" && r.at("state") == "reading") reading = true;
    if (e.type == "tags" && e.at > base) {
      for (const auto& t : e.data.at("tags")) {
        // A tag's last update may come in the tick that finds it absent.
        if (!t.at("present").get<bool>()) continue;
        // Only the RSSI values since the last tick: at most a tick's reads.
        const size_t fresh = t.at("rssiNew").size();
        EXPECT_TRUE(fresh >= 1 && fresh <= 40) << t.dump();
        if (t.at("key") == key0 && !seen0) seen0 = e.at;
        if (t.at("key") == key1 && !seen1) seen1 = e.at;
      }
    }
    if (e.type == "absent" && e.at > base) {
      if (ListsKey(e.data.at("absent"), key0)) absent0 = e.at;
      if (ListsKey(e.data.at("absent"), key1)) absent1 = e.at;
    }
    if (e.type == "totals") {
      EXPECT_TRUE(e.data.contains("buffered")) << e.data.dump();
    }
  }
  EXPECT_EQ(types["snapshot"], 1);
  EXPECT_GE(types["readers"], 5);
  EXPECT_GE(types["totals"], 5);
  EXPECT_TRUE(reading);
  // Arrivals show within a tick (1 s) of the window's start, absences
  // within a tick after the window's end plus absent_after.
  const auto tick = 1000ms + 300ms;
  ASSERT_TRUE(seen0 && seen1 && absent0 && absent1) << "tags and absences of both tags expected";
  EXPECT_LT(*seen0 - base, tick);
  EXPECT_LT(*seen1 - (base + 500ms), tick);
  EXPECT_GT(*absent0, base + 1500ms + 600ms);
  EXPECT_LT(*absent0 - (base + 1500ms + 600ms), tick);
  EXPECT_GT(*absent1, base + 4000ms + 600ms);
  EXPECT_LT(*absent1 - (base + 4000ms + 600ms), tick);

  // An open stream does not hold up the shutdown.
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(6s), 0) << gw->Log();
}

// ---- A browser that never reads -------------------------------------------------

long RssKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Sends GET /events and then reads nothing, with a tiny receive buffer.
int StalledClient(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const sockaddr_in a = uhftest::LoopbackAddress(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  const std::string get = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (write(fd, get.data(), get.size()) != static_cast<ssize_t>(get.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(ConsoleStream, StalledBrowserIsSkippedAheadThenDroppedWithinItsBound) {
  gw::GatewayState state("gw1");
  auto entry = state.AddReader("dock", "tcp:127.0.0.1:1");
  gw::ConsoleOptions options;
  options.tick = 50ms;
  options.queueBytes = 1024 * 1024;
  gw::Console console(state, [] { return gw::BrokerView{}; }, options);
  gw::HttpServer http;
  console.AddRoutes(http);
  http.server().set_write_timeout(1, 0);
  http.Start("127.0.0.1", 0);
  console.Start();

  // A thousand tags with long UIIs, all read in every tick: each tick's
  // message is about 250 KB, some 5 MB/s per browser.
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    uint32_t n = 0;
    while (feeding) {
      for (int i = 0; i < 200; ++i, ++n) {
        gw::Read r;
        r.uii.assign(32, 0xA5);
        r.uii[0] = static_cast<uint8_t>(n % 1000 >> 8);
        r.uii[1] = static_cast<uint8_t>(n % 1000);
        r.rssi = static_cast<uint8_t>(n);
        r.antenna = 1;
        r.time = std::chrono::system_clock::now();
        state.CountRead(*entry, r);
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  const int stalled = StalledClient(http.port());
  ASSERT_GE(stalled, 0);
  SseClient reading(http.port(), false);
  const long rssBefore = RssKib();

  size_t worstQueued = 0;
  const auto end = Clock::now() + 4s;
  while (Clock::now() < end) {
    worstQueued = std::max(worstQueued, console.Counters().queuedBytes);
    std::this_thread::sleep_for(10ms);
  }
  const gw::ConsoleCounters c = console.Counters();
  const long rssGrowth = RssKib() - rssBefore;
  feeding = false;
  feeder.join();

  // Two browsers, each at most queueBytes behind.
  EXPECT_LE(worstQueued, 2 * options.queueBytes);
  EXPECT_GT(c.skipped, 0u) << "the stalled browser should have been skipped ahead";
  EXPECT_GE(c.dropped, 1u) << "the stalled browser should have been dropped by the write timeout";
  EXPECT_EQ(c.clients, 1u) << "the reading browser stays";
  EXPECT_LE(c.tags, options.maxTags);
  // Memory: the tag table (bounded) and two queues, not the stream's history.
  EXPECT_LT(rssGrowth, 48 * 1024) << "KiB";
  // The reading browser kept getting its updates.
  const auto events = reading.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().type, "snapshot");
  EXPECT_GT(std::count_if(events.begin(), events.end(),
                          [](const SseEvent& e) { return e.type == "tags"; }),
            10);
  close(stalled);
  console.Stop();
  http.Stop();
}

TEST(ConsoleStream, BrowsersBeyondTheLimitAreTurnedAway) {
  gw::GatewayState state("gw1");
  gw::ConsoleOptions options;
  options.maxClients = 2;
  options.tick = 50ms;
  gw::Console console(state, nullptr, options);
  gw::HttpServer http;
  console.AddRoutes(http);
  http.Start("127.0.0.1", 0);
  console.Start();
  {
    SseClient a(http.port()), b(http.port());
    ASSERT_TRUE(WaitFor([&] { return console.Counters().clients == 2; }, 5s));
    httplib::Client third("127.0.0.1", http.port());
    auto res = third.Get("/events");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    // The page is still served while the streams are full.
    EXPECT_EQ(third.Get("/")->status, 200);
  }
  // Closed streams free their places.
  EXPECT_TRUE(WaitFor([&] { return console.Counters().clients == 0; }, 5s));
  SseClient again(http.port());
  EXPECT_TRUE(WaitFor([&] { return !again.Events().empty(); }, 5s));
  console.Stop();
  http.Stop();
}

// A full table forgets the tag read longest ago (not one read since);
// a faded tag is forgotten after forgetAfter, and its place is free again.
TEST(ConsoleStream, AFullTableForgetsTheTagReadLongestAgo) {
  gw::GatewayState state("gw1");
  auto entry = state.AddReader("r1", "tcp:127.0.0.1:1");
  gw::ConsoleOptions options;
  options.maxTags = 3;
  options.tick = 50ms;
  options.absentAfter = 100ms;
  options.forgetAfter = 300ms;
  gw::Console console(state, nullptr, options);
  gw::HttpServer http;
  console.AddRoutes(http);
  http.Start("127.0.0.1", 0);
  console.Start();
  auto read = [&](uint8_t id) {
    gw::Read r;
    r.uii = {0xAA, id};
    r.time = std::chrono::system_clock::now();
    state.CountRead(*entry, r);
  };
  auto held = [&] {
    SseClient client(http.port());
    EXPECT_TRUE(WaitFor([&] { return !client.Events().empty(); }, 5s));
    std::set<std::string> keys;
    const std::vector<SseEvent> events = client.Events();
    for (const auto& t : events.at(0).data["tags"]) keys.insert(t["key"].get<std::string>());
    return keys;
  };
  read(1), read(2), read(3), read(1), read(4);  // 2 is the one read longest ago
  EXPECT_EQ(held(), (std::set<std::string>{"r1/AA01", "r1/AA03", "r1/AA04"}));
  // All three fade and are forgotten; three new ones then fit, and the
  // next forgets the first of them.
  EXPECT_TRUE(WaitFor([&] { return console.Counters().tags == 0; }, 3s));
  read(5), read(6), read(7), read(8);
  EXPECT_EQ(held(), (std::set<std::string>{"r1/AA06", "r1/AA07", "r1/AA08"}));
  console.Stop();
  http.Stop();
}

// ---- The HTTP side's safety ------------------------------------------------------

TEST(ConsoleSafety, PagesCarryTheirHeadersAndNoInlineScript) {
  gw::GatewayState state("gw1");
  gw::Console console(state, nullptr, {});
  gw::HttpServer http;
  console.AddRoutes(http);
  http.Start("127.0.0.1", 0);
  httplib::Client client("127.0.0.1", http.port());
  for (const char* path : {"/", "/console.js", "/console.css"}) {
    SCOPED_TRACE(path);
    auto res = client.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    const std::string csp = res->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos) << csp;
    EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos) << csp;
  }
  const std::string page = client.Get("/")->body;
  EXPECT_EQ(page.find("<script>"), std::string::npos) << "inline script in the page";
  EXPECT_EQ(client.Get("/console.js")->body.find("innerHTML"), std::string::npos);
  EXPECT_EQ(client.Post("/events", "", "text/plain")->status, 404) << "the console is read-only";
  http.Stop();
}

TEST(ConsoleSafety, BasicAuthGuardsEveryPath) {
  gw::GatewayState state("gw1");
  gw::ConsoleOptions options;
  options.credential = "site:s3cret";
  gw::Console console(state, nullptr, options);
  gw::HttpServer http;
  console.AddRoutes(http);
  http.Start("127.0.0.1", 0);
  struct Case {
    const char* name;
    std::string user, password;  // empty user: no Authorization header
    int status;
  };
  const Case cases[] = {{"none", "", "", 401},
                        {"wrong password", "site", "s3creT", 401},
                        {"longer password", "site", "s3cret!", 401},
                        {"wrong user", "other", "s3cret", 401},
                        {"right", "site", "s3cret", 200}};
  for (const Case& c : cases) {
    for (const char* path : {"/", "/console.js"}) {
      SCOPED_TRACE(std::string(c.name) + " " + path);
      httplib::Client client("127.0.0.1", http.port());
      if (!c.user.empty()) client.set_basic_auth(c.user.c_str(), c.password.c_str());
      auto res = client.Get(path);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, c.status);
      if (c.status == 401) {
        EXPECT_NE(res->get_header_value("WWW-Authenticate"), "");
      }
    }
  }
  http.Stop();
}

TEST(ConsoleSafety, OtherAddressesNeedTheOptionAndAPassword) {
  Broker broker;
  TempDir dir;
  dir.Write("console.pw", "site:s3cret\n");
  dir.Write("bad.pw", "nocolon\n");
  const std::string config = GatewayConfig("gw1", broker.port(), {{"r1", 1}});
  const std::string any = "0.0.0.0:" + std::to_string(FreePort());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit;  // -1: keeps running
  };
  const Case cases[] = {
      {"no option", {"--http", any}, 2},
      {"option, no password", {"--http", any, "--http-allow-remote"}, 2},
      {"password, no option", {"--http", any, "--http-password-file", dir.File("console.pw")}, 2},
      {"password not USER:PASSWORD",
       {"--http", any, "--http-allow-remote", "--http-password-file", dir.File("bad.pw")}, 2},
      {"both", {"--http", any, "--http-allow-remote", "--http-password-file", dir.File("console.pw")}, -1},
      // Options of the console without the console: /metrics alone has no
      // password, and a password that guards nothing is refused.
      {"password without --http",
       {"--metrics", "127.0.0.1:" + std::to_string(FreePort()), "--http-password-file", dir.File("console.pw")}, 2},
      {"remote without --http", {"--metrics", "127.0.0.1:" + std::to_string(FreePort()), "--http-allow-remote"}, 2},
      // The usual way to write an IPv6 address with a port.
      {"IPv6 loopback in brackets", {"--http", "[::1]:" + std::to_string(FreePort())}, -1},
      {"every IPv6 address in brackets", {"--http", "[::]:" + std::to_string(FreePort())}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto gw = StartGateway(dir, config, c.args, std::string("gw-") + c.name + ".log");
    const int code = gw->Wait(c.exit < 0 ? 1500ms : 5000ms);
    EXPECT_EQ(code, c.exit) << gw->Log();
    if (code < 0 && c.args[1][0] == '[') {
      EXPECT_NE(gw->Log().find("console on http://" + c.args[1] + "/"), std::string::npos) << gw->Log();
    }
    EXPECT_EQ(gw->Log().find("s3cret"), std::string::npos) << "the password was logged";
    if (code < 0) {
      gw->Signal(SIGTERM);
      EXPECT_EQ(gw->Wait(6000ms), 0);
    }
  }
}

// Connects to 127.0.0.1:port, sends text and reads until the server closes
// the connection or timeout passes.
std::string Exchange(uint16_t port, const std::string& text, std::chrono::milliseconds timeout,
                     int* fdOut = nullptr) {
  const int fd = uhftest::ConnectLoopback(port);
  if (fd < 0) return "connect failed";
  if (!text.empty()) send(fd, text.data(), text.size(), MSG_NOSIGNAL);
  if (fdOut != nullptr) {
    *fdOut = fd;
    return {};
  }
  std::string out;
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Without a password the console is for this machine alone; a web page
// from elsewhere that the operator opens could still reach it through a
// name that its site makes resolve to 127.0.0.1 (DNS rebinding), and its
// requests would then name that site as their Host: those are refused.
TEST(ConsoleSafety, WithoutAPasswordOnlyLoopbackHostsAreAnswered) {
  gw::GatewayState state("gw1");
  gw::Console console(state, nullptr, {});
  gw::HttpServer http;
  console.AddRoutes(http);
  http.Start("127.0.0.1", 0);
  const std::string port = std::to_string(http.port());
  struct Case {
    std::string host;  // empty: no Host header (HTTP/1.0)
    const char* answer;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, "HTTP/1.1 200"}, {"localhost:" + port, "HTTP/1.1 200"},
      {"[::1]:" + port, "HTTP/1.1 200"},     {"127.0.0.1", "HTTP/1.1 200"},
      {"", "HTTP/1.1 200"},                  {"evil.example:" + port, "HTTP/1.1 403"},
      {"evil.example", "HTTP/1.1 403"},      {"127.0.0.1.evil.example:" + port, "HTTP/1.1 403"},
      {"localhost.evil.example", "HTTP/1.1 403"},
      // A host name is the same in any case, and with the dot of the root.
      {"LocalHost:" + port, "HTTP/1.1 200"},      {"localhost.:" + port, "HTTP/1.1 200"},
      {"LOCALHOST.", "HTTP/1.1 200"},             {"evil.example.:" + port, "HTTP/1.1 403"},
      {"127.0.0.1.:" + port, "HTTP/1.1 403"},
  };
  for (const Case& c : cases) {
    for (const char* path : {"/", "/events"}) {
      SCOPED_TRACE(c.host + " " + path);
      const std::string request = std::string("GET ") + path + " HTTP/1.1\r\n" +
                                  (c.host.empty() ? "" : "Host: " + c.host + "\r\n") +
                                  "Connection: close\r\n\r\n";
      const std::string out = Exchange(http.port(), request, 300ms);
      EXPECT_EQ(out.rfind(c.answer, 0), 0u) << out.substr(0, 200);
      if (std::string(c.answer).find("403") != std::string::npos) {
        EXPECT_EQ(out.find("snapshot"), std::string::npos) << "the stream went out";
      }
    }
  }
  console.Stop();
  http.Stop();
}

TEST(HttpGate, RequestsAreTakenOnlyWhole) {
  gw::HttpServer http;
  gw::HttpLimits limits;
  limits.headerTimeout = 400ms;
  limits.perAddress = 3;
  limits.keepAliveRequests = 3;
  http.SetLimits(limits);
  http.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("pong", "text/plain");
  });
  http.Start("127.0.0.1", 0);
  const uint16_t port = http.port();
  const std::string get = "GET /ping HTTP/1.1\r\nHost: x\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* answer;  // a part of the response
    size_t pongs;        // requests answered
  };
  const Case cases[] = {
      {"one request", get, "HTTP/1.1 200 OK", 1},
      {"pipelined, then the keep-alive bound closes", get + get + get + get, "Connection: close", 3},
      {"a body announced", "POST /ping HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 413", 0},
      {"chunked", "POST /ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 413",
       0},
      // The server's parser takes a header line after one that ends in a
      // bare LF: the body it announces must be refused all the same, or a
      // worker reads it (as slowly, and as much, as the client likes).
      {"a body announced after a bare LF",
       "POST /ping HTTP/1.1\r\nHost: x\nContent-Length: 1000000\r\n\r\nhello", "HTTP/1.1 413", 0},
      {"chunked after a bare LF",
       "POST /ping HTTP/1.1\r\nHost: x\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       "HTTP/1.1 413", 0},
      {"headers past the bound", "GET /ping HTTP/1.1\r\nX: " + std::string(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431", 0},
      {"headers unfinished at the deadline", "GET /ping HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = Clock::now();
    const std::string out = Exchange(port, c.request, 3s);
    EXPECT_NE(out.find(c.answer), std::string::npos) << out.substr(0, 300);
    EXPECT_EQ(Count(out, "pong"), c.pongs) << out.substr(0, 300);
    EXPECT_LT(Clock::now() - t0, 2s) << "the server should have closed the connection";
  }
  // Past the bound per address, the connection that waited longest goes.
  int first = -1;
  Exchange(port, "GET /", 0ms, &first);
  std::vector<int> later(limits.perAddress);
  for (int& fd : later) Exchange(port, "GET /", 0ms, &fd);
  pollfd p{first, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 300), 1);
  char byte;
  // Closed: an end of file, or a reset (the server closes a socket with the
  // request's bytes unread, which the kernel answers with a reset).
  const ssize_t got = recv(first, &byte, 1, 0);
  EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET)) << "the oldest connection should be closed";
  pollfd q{later.back(), POLLIN, 0};
  EXPECT_EQ(poll(&q, 1, 100), 0) << "the newest should wait";
  close(first);
  for (int fd : later) close(fd);
  http.Stop();
}

// Clients that ask and then read their answers slowly or not at all (a
// receive buffer of a few KiB, pipelined requests for large answers, more
// than the kernel's buffers take): the server's other clients are still
// answered at once, and a client that reads gets every answer whole and in
// order.
TEST(HttpGate, ClientsThatDoNotReadTheirAnswersHoldNoWorker) {
  gw::HttpServer http;
  gw::HttpLimits limits;
  limits.sendTimeout = 1s;
  http.SetLimits(limits);
  http.SetWorkers(2);
  const std::string big(256 * 1024, 'b');
  http.server().Get("/big", [&big](const httplib::Request&, httplib::Response& res) {
    res.set_content(big, "text/plain");
  });
  http.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("pong", "text/plain");
  });
  http.Start("127.0.0.1", 0);
  const uint16_t port = http.port();
  const std::string ask = "GET /big HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string pipelined;
  for (int i = 0; i < 40; ++i) pipelined += ask;  // 10 MiB of answers
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    const int small = 2048;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in a = uhftest::LoopbackAddress(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(send(fd, pipelined.data(), pipelined.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(pipelined.size()));
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(300ms);
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(1, 0);
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    auto res = client.Get("/ping");
    ASSERT_TRUE(res) << "no answer while " << idle.size()
                     << " clients do not read theirs: " << httplib::to_string(res.error());
    EXPECT_EQ(res->body, "pong");
    EXPECT_LT(Clock::now() - t0, 500ms);
    std::this_thread::sleep_for(100ms);
  }
  // An answer not taken within the bound is given up with its connection.
  std::this_thread::sleep_for(limits.sendTimeout);
  size_t taken = 0;
  const auto until = Clock::now() + 3s;
  bool closed = false;
  while (!closed && Clock::now() < until) {
    pollfd p{idle[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[65536];
    const ssize_t n = recv(idle[0], buf, sizeof buf, 0);
    closed = n == 0 || (n < 0 && errno == ECONNRESET);
    if (n > 0) taken += static_cast<size_t>(n);
  }
  EXPECT_TRUE(closed) << "a client that took " << taken << " bytes of its answers is still served";
  EXPECT_LT(taken, 40 * big.size());
  // One that reads: ten large answers in order, then the close it asked for.
  std::string ten;
  for (int i = 0; i < 9; ++i) ten += ask;
  ten += "GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string out = Exchange(port, ten, 5s);
  size_t at = 0, whole = 0;
  while (at < out.size()) {
    const size_t end = out.find("\r\n\r\n", at);
    if (end == std::string::npos || out.compare(at, 15, "HTTP/1.1 200 OK") != 0 ||
        out.compare(end + 4, big.size(), big) != 0)
      break;
    ++whole;
    at = end + 4 + big.size();
  }
  EXPECT_EQ(whole, 10u) << out.substr(at, 200);
  EXPECT_EQ(at, out.size()) << "bytes after the answers";
  for (int fd : idle) close(fd);
  http.Stop();
}

// An answer with no end (chunked, as the console's event stream) is
// written as it is made, also behind an interim answer the server sends
// first: a request that says "Expect: 100-continue" gets "100 Continue"
// ahead of its real answer, whose headers must still be looked at.
TEST(HttpGate, AStreamBehindAnInterimAnswerGoesOutAsItIsMade) {
  gw::HttpServer http;
  http.SetWorkers(1);
  std::atomic<bool> stop{false};
  http.server().Get("/stream", [&stop](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&stop](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(20ms);
      if (stop) {
        sink.done();
        return true;
      }
      return sink.write("tick\n", 5);
    });
  });
  http.Start("127.0.0.1", 0);
  for (const char* expect : {"", "Expect: 100-continue\r\n"}) {
    SCOPED_TRACE(expect);
    const std::string out = Exchange(
        http.port(), std::string("GET /stream HTTP/1.1\r\nHost: x\r\n") + expect + "\r\n", 500ms);
    EXPECT_NE(out.find("text/event-stream"), std::string::npos) << out.substr(0, 200);
    EXPECT_GE(Count(out, "tick"), 3u) << "the stream was held: " << out.substr(0, 200);
  }
  stop = true;
  http.Stop();
}

// Sockets that send a request's headers one byte a second and never end
// them; a socket the server closes is opened again at once.
class Slowloris {
 public:
  Slowloris(uint16_t port, size_t sockets) : port_(port), fds_(sockets, -1), sent_(sockets, 0) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Slowloris() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  size_t reopened() const { return reopened_; }

 private:
  int Open() { return uhftest::ConnectLoopback(port_); }
  void Run() {
    const std::string head = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    while (!stop_) {
      const auto next = Clock::now() + 1s;
      for (size_t i = 0; i < fds_.size(); ++i) {
        char probe;
        const ssize_t got = fds_[i] < 0 ? -1 : recv(fds_[i], &probe, 1, MSG_DONTWAIT | MSG_PEEK);
        if (fds_[i] >= 0 && (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))) {
          close(fds_[i]);  // answered (a timeout) or closed: open it again
          fds_[i] = -1;
        }
        if (fds_[i] < 0) {
          fds_[i] = Open();
          sent_[i] = 0;
          if (fds_[i] >= 0) ++reopened_;
        }
        if (fds_[i] < 0) continue;
        const char byte = sent_[i] < head.size() ? head[sent_[i]] : 'a';
        if (send(fds_[i], &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++sent_[i];
        } else {
          close(fds_[i]);
          fds_[i] = -1;
        }
      }
      std::this_thread::sleep_until(next);
    }
  }

  const uint16_t port_;
  std::vector<int> fds_;
  std::vector<size_t> sent_;
  std::atomic<size_t> reopened_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// 100 sockets trickling their headers: /metrics and the page still answer
// within a second throughout.  UHF_GATEWAY_SLOWLORIS_S sets the length
// (20 s for the full form; the default is short for make test).
TEST(ConsoleSafety, SlowHeadersOnAHundredSocketsLeaveMetricsAndThePageAnswering) {
  const char* env = std::getenv("UHF_GATEWAY_SLOWLORIS_S");
  const auto length = std::chrono::seconds(env != nullptr ? std::atoi(env) : 6);
  Broker broker;
  TempDir dir;
  const uint16_t port = FreePort();
  auto gw = StartGateway(dir, GatewayConfig("gw1", broker.port(), {{"r1", FreePort()}}),
                         {"--http", "127.0.0.1:" + std::to_string(port)});
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(1, 0);
  client.set_read_timeout(1, 0);
  ASSERT_TRUE(WaitFor([&] { return client.Get("/metrics") != nullptr; }, 5s)) << gw->Log();

  Slowloris attack(port, 100);
  std::this_thread::sleep_for(1500ms);  // every socket is open and trickling
  size_t scrapes = 0, failures = 0;
  auto worst = Clock::duration::zero();
  const auto end = Clock::now() + length;
  for (int i = 0; Clock::now() < end; ++i) {
    const char* path = i % 4 == 3 ? "/" : "/metrics";
    const auto t0 = Clock::now();
    auto res = client.Get(path);
    const auto took = Clock::now() - t0;
    ++scrapes;
    worst = std::max(worst, took);
    if (!res || res->status != 200 || took > 1s) {
      ++failures;
      ADD_FAILURE() << path << " after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                    << " ms: " << (res ? std::to_string(res->status) : httplib::to_string(res.error()));
    }
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(failures, 0u) << "of " << scrapes;
  std::printf("slowloris: %zu requests during %llds, the slowest %lld ms; %zu attack sockets opened\n",
              scrapes, static_cast<long long>(length.count()),
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(worst).count()),
              attack.reopened());
  EXPECT_TRUE(gw->Running());
  gw->Signal(SIGTERM);
  EXPECT_EQ(gw->Wait(8s), 0) << gw->Log();
}

}  // namespace
}  // namespace gwtest
