// uhf-reader-sim: runs the simulated reader as a process of its own.
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <thread>

#include <CLI/CLI.hpp>

#include "simulator.h"

namespace {
// A signal handler may do little more than set a flag of this type, so OnSignal leaves the
// shutdown itself to the loop in main.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Simulated UHF RFID reader: serves the reader protocol over loopback TCP "
               "and/or a pseudo-terminal."};
  // -1 means that --tcp was not given. The range check below refuses negative ports, so a user
  // cannot produce this value, and 0 stays free to mean any free port.
  int tcpPort = -1;
  bool pty = false;
  uhfsim::Options options;
  std::string readyFile;
  app.add_option("--tcp", tcpPort, "listen on 127.0.0.1:PORT (0 picks a free port)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--pty", pty, "serve a pseudo-terminal and print its path");
  // With 8N2 a byte takes 11 bits on the line (1 start, 8 data, 2 stop), and 115200 / 11 gives the
  // 10472 of the help text.
  app.add_option("--bytes-per-second", options.bytesPerSecond,
                 "pace output like a serial line (10472 for 115200 baud 8N2)");
  app.add_flag("--trace", options.trace, "print every frame to stderr");
  // A reference into options, so the fault switches land in the struct that is copied into the
  // simulator below. Parsing has to finish before that copy is made.
  uhfsim::FaultOptions& f = options.faults;
  auto rate = CLI::Range(0.0, 1.0);
  app.add_option("--fault-seed", f.seed, "seed of the fault generator (same seed, same faults)");
  app.add_option("--drop-rate", f.dropRate, "per frame: cut it short and drop the connection")
      ->check(rate);
  app.add_option("--stall-rate", f.stallRate, "per frame: pause inside it for --stall-ms")
      ->check(rate);
  app.add_option("--stall-ms", f.stallMs, "length of a stall (default 120)");
  app.add_option("--crc-rate", f.crcRate, "per frame: flip a bit the CRC covers")->check(rate);
  app.add_option("--noise-rate", f.noiseRate, "per frame: random bytes before it")->check(rate);
  app.add_option("--noise-max", f.noiseMaxBytes, "most noise bytes at a time (default 8)");
  app.add_option("--duplicate-rate", f.duplicateRate, "per frame: send it twice")->check(rate);
  app.add_option("--reboot-rate", f.rebootRate,
                 "per frame of a running inventory: reboot in its place")
      ->check(rate);
  app.add_option("--reboot-ms", f.rebootMs, "silence after a reboot (default 100)");
  app.add_option("--flood-rate", f.floodRate,
                 "per frame: flood its connection with frames of --flood-code for --flood-ms")
      ->check(rate);
  app.add_option("--flood-ms", f.floodMs, "length of a flood (default 2000)");
  app.add_option("--flood-code", f.floodCode, "command code of the flood frames (default 0xF0)");
  app.add_option("--linger-rate", f.lingerRate,
                 "per TCP connection that ends while an inventory streams: keep streaming "
                 "into the next connection")
      ->check(rate);
  app.add_option("--ready-file", readyFile,
                 "write the endpoints to this file once serving (for scripts)");
  uint32_t fwNaks = 0;
  uint32_t fwBadReports = 0;
  bool fwSilent = false;
  bool noTags = false;
  app.add_option("--fw-nak", fwNaks,
                 "firmware update: answer NAK to the next N blocks that pass their checks");
  app.add_option("--fw-bad-report", fwBadReports,
                 "firmware update: send the next N reports with a wrong length");
  app.add_flag("--fw-silent", fwSilent,
               "firmware update: accept the start sub-command, then never answer");
  app.add_flag("--no-tags", noTags, "an empty field: no tag answers an inventory");
  // The macro returns from main on a parse error and also after --help, so nothing below runs in
  // those cases.
  CLI11_PARSE(app, argc, argv);
  // With neither --tcp nor --pty there would be nothing to connect to, so TCP on a free port is
  // the fallback. With --pty alone tcpPort stays -1 and no socket is opened.
  if (tcpPort < 0 && !pty) tcpPort = 0;

  uhfsim::Simulator sim(options);
  // Done before any endpoint opens, so the first command already meets the changed model.
  sim.WithModel([&](uhfsim::ReaderModel& m) {
    m.firmware.injectNaks = fwNaks;
    m.firmware.injectBadReports = fwBadReports;
    m.firmware.silent = fwSilent;
    // Only the ISO tags go; the GB tags are a separate list in the model and remain.
    if (noTags) m.isoField.tags.clear();
  });
  std::string endpoints;
  try {
    if (tcpPort >= 0) {
      // The port is read back because a request for 0 lets the kernel choose; the endpoint line
      // must carry the real number.
      const uint16_t port = sim.ListenTcp(static_cast<uint16_t>(tcpPort));
      endpoints += "tcp 127.0.0.1 " + std::to_string(port) + "\n";
    }
    if (pty) endpoints += "pty " + sim.OpenPty() + "\n";
  } catch (const std::exception& e) {
    std::cerr << "uhf-reader-sim: " << e.what() << "\n";
    return 1;
  }
  // Flushed because standard output to a pipe is buffered, and a script waiting for the endpoints
  // would otherwise see nothing.
  std::cout << endpoints << std::flush;
  if (!readyFile.empty()) {
    // The temporary stream is closed at the end of the statement, which writes the text out before
    // main goes on to wait.
    std::ofstream(readyFile) << endpoints;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  while (!g_stop) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Joins the server threads, so the fault counts read below are final.
  sim.Stop();
  if (options.faults.Any()) {
    const uhfsim::FaultCounts c = sim.Faults();
    std::cerr << "uhf-reader-sim: " << c.frames << " frames, faults: " << c.drops << " drops, "
              << c.stalls << " stalls, " << c.crcErrors << " CRC errors, " << c.noise
              << " noise bursts, " << c.duplicates << " duplicates, " << c.reboots
              << " reboots, " << c.floods << " floods (" << c.floodFrames << " frames), "
              << c.lingers << " lingering streams\n";
  }
  return 0;
}
