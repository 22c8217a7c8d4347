// uhf-gateway: reads many readers, publishes their tag events to an MQTT
// broker.  See README.md beside this file.
//
//   uhf-gateway CONFIG                  run
//   uhf-gateway --check CONFIG          check the file, name every error with its line
//   uhf-gateway --metrics 127.0.0.1:9100 CONFIG
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "config.h"
#include "gateway.h"
#include "http_server.h"
#include "log.h"
#include "metrics.h"

namespace {

int Check(const std::string& path, const gw::ConfigResult& result) {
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
  std::string metricsHost;
  uint16_t metricsPort = 0;
  if (!metrics.empty() && !gw::ParseListenAddress(metrics, &metricsHost, &metricsPort)) {
    std::fprintf(stderr, "uhf-gateway: --metrics must be HOST:PORT, not \"%s\"\n", metrics.c_str());
    return 2;
  }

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
  try {
    gateway = std::make_unique<gw::Gateway>(loaded.config);
    if (!metrics.empty()) {
      gw::AddMetricsRoute(http, *gateway);
      http.Start(metricsHost, metricsPort);
    }
  } catch (const std::exception& e) {
    gw::Log(gw::Level::kError, "gateway") << e.what();
    return 1;
  }
  gateway->Start();

  const auto bound = loaded.config.gateway.shutdownTimeout;
  while (true) {
    int sig = 0;
    if (sigwait(&signals, &sig) != 0) continue;
    if (sig == SIGHUP) {
      gw::Log(gw::Level::kInfo, "gateway") << "SIGHUP: reloading the reader list from " << configPath;
      gw::ConfigResult again = gw::LoadConfig(configPath);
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
  http.Stop();
  gateway->Shutdown(bound);
  gateway.reset();
  gw::Log(gw::Level::kInfo, "gateway") << "stopped";
  return 0;
}
