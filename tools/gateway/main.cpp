// uhf-gateway: reads many readers, publishes their tag events to an MQTT
// broker.  See README.md beside this file.
//
//   uhf-gateway CONFIG                  run
//   uhf-gateway --check CONFIG          check the file, name every error with its line
//   uhf-gateway --metrics 127.0.0.1:9100 CONFIG
//   uhf-gateway --http 127.0.0.1:8080 CONFIG      the live web console
#include <CLI/CLI.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "config.h"
#include "console.h"
#include "gateway.h"
#include "http_server.h"
#include "log.h"
#include "metrics.h"

namespace {

int Check(const std::string& path, const gw::ConfigResult& result) {
  for (const gw::ConfigError& w : result.warnings)
    std::fprintf(stderr, "%s\n", gw::FormatError(path, {w.line, "warning: " + w.message}).c_str());
  if (result.ok()) {
    std::printf("%s: ok (%zu readers)\n", path.c_str(), result.config.readers.size());
    return 0;
  }
  for (const gw::ConfigError& e : result.errors)
    std::fprintf(stderr, "%s\n", gw::FormatError(path, e).c_str());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"uhf-gateway: tag reads of many readers to an MQTT broker"};
  std::string configPath;
  bool check = false;
  std::string metrics;
  std::string level = "info";
  app.add_flag("--check", check, "Check the configuration file and exit (0: valid)");
  app.add_option("--metrics", metrics, "Serve Prometheus metrics on HOST:PORT (e.g. 127.0.0.1:9100)");
  std::string console;
  bool allowRemote = false;
  std::string consolePasswordFile;
  app.add_option("--http", console,
                 "Serve the live web console (and /metrics) on HOST:PORT (e.g. 127.0.0.1:8080)");
  app.add_flag("--http-allow-remote", allowRemote,
               "Allow --http on an address other than loopback (needs --http-password-file)");
  app.add_option("--http-password-file", consolePasswordFile,
                 "File whose first line is USER:PASSWORD; the console then asks for it (basic auth)");
  app.add_option("--log-level", level, "debug, info, warn or error")->capture_default_str();
  app.add_option("CONFIG", configPath, "The TOML configuration file")->required();
  CLI11_PARSE(app, argc, argv);

  gw::Level logLevel;
  if (!gw::ParseLevel(level, &logLevel)) {
    std::fprintf(stderr, "uhf-gateway: --log-level must be debug, info, warn or error\n");
    return 2;
  }
  gw::SetLogLevel(logLevel);

  gw::ConfigResult loaded = gw::LoadConfig(configPath);
  if (check) return Check(configPath, loaded);
  if (!loaded.ok()) {
    Check(configPath, loaded);
    return 2;
  }
  for (const gw::ConfigError& w : loaded.warnings)
    gw::Log(gw::Level::kWarn, "config") << gw::FormatError(configPath, w);
  std::string metricsHost;
  uint16_t metricsPort = 0;
  if (!metrics.empty() && !gw::ParseListenAddress(metrics, &metricsHost, &metricsPort)) {
    std::fprintf(stderr, "uhf-gateway: --metrics must be HOST:PORT, not \"%s\"\n", metrics.c_str());
    return 2;
  }

  std::string consoleHost;
  uint16_t consolePort = 0;
  gw::ConsoleOptions consoleOptions;
  // The console's options guard the console only: without it they would
  // be ignored, and a password given for /metrics would guard nothing.
  if (console.empty() && (allowRemote || !consolePasswordFile.empty())) {
    std::fprintf(stderr,
                 "uhf-gateway: --http-allow-remote and --http-password-file are options of --http "
                 "(the console); --metrics alone has no authentication\n");
    return 2;
  }
  if (!console.empty()) {
    if (!gw::ParseListenAddress(console, &consoleHost, &consolePort)) {
      std::fprintf(stderr, "uhf-gateway: --http must be HOST:PORT, not \"%s\"\n", console.c_str());
      return 2;
    }
    if (!gw::IsLoopbackHost(consoleHost) && (!allowRemote || consolePasswordFile.empty())) {
      std::fprintf(stderr,
                   "uhf-gateway: --http %s is not a loopback address: it needs --http-allow-remote "
                   "and --http-password-file\n",
                   console.c_str());
      return 2;
    }
    if (!consolePasswordFile.empty()) {
      try {
        consoleOptions.credential = gw::ReadPassword(consolePasswordFile);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "uhf-gateway: %s\n", e.what());
        return 2;
      }
      const size_t colon = consoleOptions.credential.find(':');
      if (colon == 0 || colon == std::string::npos || colon + 1 == consoleOptions.credential.size()) {
        std::fprintf(stderr, "uhf-gateway: the first line of %s must be USER:PASSWORD\n",
                     consolePasswordFile.c_str());
        return 2;
      }
    }
    consoleOptions.absentAfter = loaded.config.events.absentAfter;
  }

  // Every thread gets a stack of 512 KiB instead of the 8 MiB default: a
  // reader's worker needs little, and two thousand of them then take 1 GiB
  // of address space, not 16.
  pthread_attr_t threadAttr;
  pthread_attr_init(&threadAttr);
  pthread_attr_setstacksize(&threadAttr, 512 * 1024);
  pthread_setattr_default_np(&threadAttr);
  pthread_attr_destroy(&threadAttr);
  // And the threads share 8 malloc arenas rather than each taking one of
  // 64 MiB, up to 8 per core.
  mallopt(M_ARENA_MAX, 8);

  // Signals are taken by this thread alone, with sigwait; every thread
  // started from here on inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<gw::Gateway> gateway;
  gw::HttpServer http;
  // The console has a server of its own unless it shares the metrics address.
  gw::HttpServer consoleHttpOwn;
  std::unique_ptr<gw::Console> consoleView;
  try {
    gateway = std::make_unique<gw::Gateway>(loaded.config);
    const bool shared = !console.empty() && !metrics.empty() && consoleHost == metricsHost &&
                        consolePort == metricsPort;
    if (!console.empty()) {
      gw::HttpServer& server = shared ? http : consoleHttpOwn;
      gw::Gateway& g = *gateway;
      consoleView = std::make_unique<gw::Console>(
          g.state(), [&g] { return g.Broker(); }, consoleOptions);
      consoleView->AddRoutes(server);
      if (!shared) gw::AddMetricsRoute(server, g);
    }
    if (!metrics.empty()) {
      gw::AddMetricsRoute(http, *gateway);
      http.Start(metricsHost, metricsPort);
    }
    if (!console.empty() && !shared) consoleHttpOwn.Start(consoleHost, consolePort);
    if (consoleView) {
      consoleView->Start();
      gw::Log(gw::Level::kInfo, "console")
          << "console on http://" << gw::UrlHost(consoleHost) << ":"
          << (shared ? http.port() : consoleHttpOwn.port()) << "/"
          << (consoleOptions.credential.empty() ? "" : " (basic auth)");
    }
  } catch (const std::exception& e) {
    gw::Log(gw::Level::kError, "gateway") << e.what();
    return 1;
  }
  // The readers start on a thread of their own, so that a SIGTERM during a
  // long start (thousands of readers) is honoured at once; a SIGHUP then
  // waits for the start to end.
  std::atomic<bool> started{false};
  std::thread starter([&] {
    try {
      gateway->Start();
    } catch (const std::exception& e) {
      gw::Log(gw::Level::kError, "gateway") << "cannot start: " << e.what();
      _exit(1);
    }
    started = true;
  });
  bool reloadAfterStart = false;

  const auto bound = loaded.config.gateway.shutdownTimeout;
  while (true) {
    int sig = 0;
    if (starter.joinable()) {
      const timespec tick{0, 50 * 1000 * 1000};
      sig = sigtimedwait(&signals, nullptr, &tick);
      if (sig == SIGHUP) {
        gw::Log(gw::Level::kInfo, "gateway")
            << "SIGHUP during the start: the reader list is read again once it has ended";
        reloadAfterStart = true;
        continue;
      }
      if (sig < 0) {
        if (!started) continue;
        starter.join();
        if (!reloadAfterStart) continue;
        reloadAfterStart = false;
        sig = SIGHUP;
      }
    } else if (sigwait(&signals, &sig) != 0) {
      continue;
    }
    if (sig == SIGHUP) {
      gw::Log(gw::Level::kInfo, "gateway") << "SIGHUP: reloading the reader list from " << configPath;
      gw::ConfigResult again = gw::LoadConfig(configPath);
      // The engine and the prefix stay the running ones: the reader names
      // must suit them.
      if (again.ok()) again.errors = gw::CheckReloadedReaders(loaded.config, again.config);
      if (!again.ok()) {
        for (const gw::ConfigError& e : again.errors)
          gw::Log(gw::Level::kError, "config") << gw::FormatError(configPath, e);
        gw::Log(gw::Level::kError, "gateway") << "the file has errors: the readers stay as they are";
        continue;
      }
      gateway->Reload(again.config);
      continue;
    }
    gw::Log(gw::Level::kInfo, "gateway")
        << (sig == SIGTERM ? "SIGTERM" : "SIGINT") << ": flushing and stopping (at most "
        << bound.count() << " ms)";
    break;
  }
  // Whatever hangs, the process ends shortly after the bound.
  std::thread([bound] {
    std::this_thread::sleep_for(bound + std::chrono::seconds(2));
    gw::Log(gw::Level::kError, "gateway") << "shutdown took too long; exiting";
    _exit(3);
  }).detach();
  if (starter.joinable()) {
    gateway->AbortStart();
    starter.join();
  }
  if (consoleView) consoleView->Stop();
  consoleHttpOwn.Stop();
  http.Stop();
  gateway->Shutdown(bound);
  gateway.reset();
  gw::Log(gw::Level::kInfo, "gateway") << "stopped";
  return 0;
}
