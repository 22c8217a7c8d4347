// uhf-reader-sim: runs the simulated reader as a process of its own.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "simulator.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated UHF RFID reader: serves the reader protocol over loopback TCP "
               "and/or a pseudo-terminal."};
  int tcpPort = -1;
  bool pty = false;
  uhfsim::Options options;
  std::string readyFile;
  app.add_option("--tcp", tcpPort, "listen on 127.0.0.1:PORT (0 picks a free port)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--pty", pty, "serve a pseudo-terminal and print its path");
  app.add_option("--bytes-per-second", options.bytesPerSecond,
                 "pace output like a serial line (10472 for 115200 baud 8N2)");
  app.add_flag("--trace", options.trace, "print every frame to stderr");
  app.add_option("--ready-file", readyFile,
                 "write the endpoints to this file once serving (for scripts)");
  uint32_t fwNaks = 0;
  uint32_t fwBadReports = 0;
  bool fwSilent = false;
  app.add_option("--fw-nak", fwNaks,
                 "firmware update: answer NAK to the next N blocks that pass their checks");
  app.add_option("--fw-bad-report", fwBadReports,
                 "firmware update: send the next N reports with a wrong length");
  app.add_flag("--fw-silent", fwSilent,
               "firmware update: accept the start sub-command, then never answer");
  CLI11_PARSE(app, argc, argv);
  if (tcpPort < 0 && !pty) tcpPort = 0;

  uhfsim::Simulator sim(options);
  sim.WithModel([&](uhfsim::ReaderModel& m) {
    m.firmware.injectNaks = fwNaks;
    m.firmware.injectBadReports = fwBadReports;
    m.firmware.silent = fwSilent;
  });
  std::string endpoints;
  try {
    if (tcpPort >= 0) {
      const uint16_t port = sim.ListenTcp(static_cast<uint16_t>(tcpPort));
      endpoints += "tcp 127.0.0.1 " + std::to_string(port) + "\n";
    }
    if (pty) endpoints += "pty " + sim.OpenPty() + "\n";
  } catch (const std::exception& e) {
    std::cerr << "uhf-reader-sim: " << e.what() << "\n";
    return 1;
  }
  std::cout << endpoints << std::flush;
  if (!readyFile.empty()) {
    std::ofstream(readyFile) << endpoints;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  sim.Stop();
  return 0;
}
