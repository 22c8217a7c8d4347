// What the live console costs the readers' loops: the console observes
// every read on the loop that took it, so its work there is the loops'.
// Prints the time per read of a tag the console does not yet hold, while
// its table fills (the floor) and once it is full (each new tag then makes
// room by forgetting the one seen longest ago); and the longest a read
// waits while browsers connect to /events again and again (each gets a
// snapshot of the full table), beside the longest with no browser.
//
//   uhf_gateway_console_bench [seconds of connecting browsers, default 2]
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "console.h"
#include "gateway_state.h"
#include "http_server.h"
#include "log.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void SetUii(gw::Read& r, uint32_t i) {
  r.uii = {0x30, 0x14, uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i), 1, 2, 3, 4, 5, 6};
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 2;
  gw::SetLogLevel(gw::Level::kWarn);
  gw::GatewayState state("bench");
  auto entry = state.AddReader("r1", "tcp:127.0.0.1:1");
  gw::ConsoleOptions options;
  gw::Console console(state, nullptr, options);
  gw::HttpServer http;
  console.AddRoutes(http);
  http.Start("127.0.0.1", 0);
  console.Start();

  gw::Read read;
  read.pc = 0x3000;
  read.rssi = 200;
  read.antenna = 1;
  read.time = std::chrono::system_clock::now();
  auto feed = [&](uint32_t from, uint32_t n) {
    const auto t0 = Clock::now();
    for (uint32_t i = from; i < from + n; ++i) {
      SetUii(read, i);
      state.CountRead(*entry, read);
    }
    return Micros(Clock::now() - t0) / n;
  };
  const uint32_t held = static_cast<uint32_t>(options.maxTags);
  const double filling = feed(0, held);
  const double full = feed(held, 4 * held);
  std::printf("a new tag's read: %.2f us with the table full (%u tags), floor %.2f us while it fills\n",
              full, held, filling);

  // One loop reads the tags the console holds, as fast as it can.
  std::atomic<bool> stop{false}, measuring{false};
  std::atomic<double> worst{0};
  std::thread loop([&] {
    gw::Read r = read;
    for (uint32_t i = 0; !stop; ++i) {
      SetUii(r, 4 * held + i % held);
      const auto t0 = Clock::now();
      state.CountRead(*entry, r);
      const double us = Micros(Clock::now() - t0);
      if (measuring && us > worst) worst = us;
    }
  });
  auto window = [&](bool browsers) {
    worst = 0;
    measuring = true;
    int connects = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      if (!browsers) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      httplib::Client client("127.0.0.1", http.port());
      client.set_read_timeout(5, 0);
      size_t got = 0;
      client.Get("/events", [&](const char*, size_t n) { return (got += n) < 1000; });
      ++connects;
    }
    measuring = false;
    return std::make_pair(worst.load(), connects);
  };
  const auto quiet = window(false);
  const auto busy = window(true);
  std::printf("the longest read: %.0f us with %d browser connects in %d s, floor %.0f us with none\n",
              busy.first, busy.second, seconds, quiet.first);
  stop = true;
  loop.join();
  console.Stop();
  http.Stop();
  return 0;
}
