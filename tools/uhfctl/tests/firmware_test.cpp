// firmware update against the simulated reader, and the block phase alone
// against a real XMODEM receiver: lrzsz's rx behind socat on loopback TCP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "free_port.h"
#include "run_tool.h"
#include "scripted_reader.h"

namespace uhfctl_test {
namespace {

// A scratch directory, removed with its files.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/uhfctl-test-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::vector<uint8_t> RandomImage(size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> image(size);
  for (auto& b : image) b = static_cast<uint8_t>(gen());
  return image;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Firmware = ScriptedReader;
using uhftest::FreePort;

TEST_F(Firmware, UpdateCarriesTheImageAndReportsTheOutcome) {
  TempDir dir;
  const auto image = RandomImage(3000, 1);
  WriteFile(dir.File("fw.bin"), image);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    uint32_t naks;  // NAKs the reader sends on the way: the library resends
    int64_t blocks;
  } cases[] = {
      {"CRC-16, 128-byte blocks, two NAKs", {}, 2, 24},
      {"checksum, 1024-byte blocks", {"--checksum", "--block-size", "1024"}, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.WithModel([&](uhfsim::ReaderModel& m) {
      m.firmware = {};
      m.firmware.injectNaks = c.naks;
    });
    std::vector<std::string> args{"--tcp",    Tcp(),    "--json",
                                  "firmware", "update", dir.File("fw.bin")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    auto lines = r.JsonLines();
    ASSERT_FALSE(lines.empty());
    const uhfctl::Json& last = lines.back();
    EXPECT_EQ(last.at("type").get<std::string>(), "update");
    EXPECT_EQ(last.at("blocks").get<int64_t>(), c.blocks);
    EXPECT_EQ(last.at("result").get<int64_t>(), 0);
    std::vector<int64_t> reports;
    int64_t progress = -1;
    for (const auto& j : lines) {
      const std::string type = j.at("type").get<std::string>();
      if (type == "report") reports.push_back(j.at("length").get<int64_t>());
      if (type == "progress") {
        EXPECT_GT(j.at("blocks").get<int64_t>(), progress);
        progress = j.at("blocks").get<int64_t>();
      }
    }
    EXPECT_EQ(progress, c.blocks);
    EXPECT_EQ(reports, (std::vector<int64_t>{16, 17}));
    // The acknowledgement of the last report may still be on its way.
    EXPECT_TRUE(Eventually([](uhfsim::ReaderModel& m) { return m.firmware.completed == 1; }));
    sim_.WithModel([&](uhfsim::ReaderModel& m) {
      EXPECT_EQ(m.firmware.completed, 1u);
      EXPECT_EQ(m.firmware.naks, c.naks);
      ASSERT_GE(m.firmware.image.size(), image.size());
      EXPECT_TRUE(std::equal(image.begin(), image.end(), m.firmware.image.begin()));
    });
  }
}

TEST_F(Firmware, FailuresSayWhereTheUpdateStopped) {
  TempDir dir;
  WriteFile(dir.File("fw.bin"), RandomImage(1000, 2));
  struct Case {
    const char* name;
    std::function<void(uhfsim::ReaderModel&)> setup;
    std::vector<std::string> extra;
    std::string message;
  } cases[] = {
      {"flash failure",
       [](uhfsim::ReaderModel& m) { m.firmware.flashResult = 0x03; },
       {},
       "the reader could not write the new firmware: result 0x03"},
      {"silent reader",
       [](uhfsim::ReaderModel& m) { m.firmware.silent = true; },
       {"--start-timeout", "300"},
       "waiting for the reader to ask for the transfer (\"C\") failed: -238 "
       "UHF_RFID_ERR_TIMEOUT"},
      {"refused start",
       [](uhfsim::ReaderModel&) {},
       {"--start-action", "0x33"},
       "the reader refused to start the update (sub-command 0x33): status 0x01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.WithModel([&](uhfsim::ReaderModel& m) {
      m.firmware = {};
      c.setup(m);
    });
    std::vector<std::string> args{"--tcp", Tcp(), "firmware", "update", dir.File("fw.bin")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// Anything that is not a firmware image is refused while the command line
// is read: the reader is never connected to.
TEST_F(Firmware, ImagesThatAreNotFilesOrTooLargeAreRefusedUntouched) {
  TempDir dir;
  WriteFile(dir.File("empty.bin"), {});
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  // A sparse file one byte over the bound.
  std::ofstream(dir.File("huge.bin")).flush();
  ASSERT_EQ(truncate(dir.File("huge.bin").c_str(), 16 * 1024 * 1024 + 1), 0);
  struct Case {
    std::string image;
    std::string message;
  } cases[] = {
      {dir.File("empty.bin"), "is empty"},
      {dir.File("missing.bin"),
       "cannot open the image " + dir.File("missing.bin") + ": No such file or directory"},
      {dir.path(), "is a directory"},
      {"/dev/zero", "/dev/zero is a character device"},
      {dir.File("fifo"), "is a FIFO"},
      {dir.File("huge.bin"), "is 16777217 bytes; a firmware image is at most 16 MiB"},
  };
  for (const Case& c : cases) {
    for (const char* command : {"update", "send-blocks"}) {
      SCOPED_TRACE(c.image + " " + command);
      RunResult r = RunTool({"--tcp", Tcp(), "firmware", command, c.image});
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
  EXPECT_EQ(sim_.Connections(), 0u);
}

// The image is read block by block while it is sent: a file cut short in
// the middle of the transfer is noticed at the block it no longer holds.
TEST_F(Firmware, ImageIsReadWhileItIsSent) {
  // The file is cut, or rewritten in place at the same size, once the
  // transfer is under way: either way the tool fails, names why, and the
  // reader is left out of its transfer.
  const struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* says;
  } cases[] = {
      {"cut short", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 1000), 0); },
       "became shorter while it was being sent"},
      {"rewritten in place",
       [](const std::string& p) {
         // Past the file system's timestamp granularity, then new bytes.
         std::this_thread::sleep_for(std::chrono::milliseconds(30));
         const int fd = open(p.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         const std::vector<uint8_t> other(4096, 0x33);
         ASSERT_EQ(pwrite(fd, other.data(), other.size(), 3 * 1024 * 1024), 4096);
         close(fd);
       },
       "changed while it was being sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.WithModel([](uhfsim::ReaderModel& m) { m.firmware = {}; });
    TempDir dir;
    const std::string path = dir.File("fw.bin");
    WriteFile(path, RandomImage(4 * 1024 * 1024, 3));
    RunOptions options;
    options.probeAfter = std::chrono::milliseconds(20);
    // Change the file once the transfer is under way, however slowly the
    // tool got there.
    options.probe = [&](pid_t) {
      for (int i = 0; i < 1000; ++i) {
        size_t blocks = 0;
        sim_.WithModel([&](uhfsim::ReaderModel& m) { blocks = m.firmware.blocks; });
        if (blocks > 8) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      c.change(path);
    };
    RunResult r = RunTool({"--tcp", Tcp(), "firmware", "update", path}, options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no end of transfer sent"), std::string::npos) << r.err;
    bool active = true;
    for (int i = 0; i < 100 && active; ++i) {
      sim_.WithModel([&](uhfsim::ReaderModel& m) { active = m.firmware.active; });
      if (active) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(active) << "the reader was left in its transfer";
    sim_.WithModel([](uhfsim::ReaderModel& m) {
      EXPECT_GT(m.firmware.blocks, 8u);
      EXPECT_EQ(m.firmware.completed, 0u);
    });
  }
}

// NAK resends happen inside the library: the summary does not present the
// tool's own retries as if they counted them.
TEST_F(Firmware, SummaryNamesWhatItsRetriesCount) {
  TempDir dir;
  WriteFile(dir.File("fw.bin"), RandomImage(1000, 4));
  sim_.WithModel([](uhfsim::ReaderModel& m) { m.firmware.injectNaks = 3; });
  RunResult r = RunTool({"--tcp", Tcp(), "firmware", "update", dir.File("fw.bin")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("retries  0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("blocks tried again after a timeout  0"), std::string::npos) << r.out;
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_EQ(m.firmware.naks, 3u); });
}

// What the library tells on the way is shown as it happens: the start, the
// report of the wrong length that is rejected, and the report that the
// transfer arrived.
TEST_F(Firmware, UpdateShowsTheStartAndEachReport) {
  TempDir dir;
  WriteFile(dir.File("fw.bin"), RandomImage(1000, 5));
  sim_.WithModel([](uhfsim::ReaderModel& m) { m.firmware.injectBadReports = 1; });
  RunResult r = RunTool({"--tcp", Tcp(), "firmware", "update", dir.File("fw.bin")});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const size_t started = r.out.find("update started; sending 1000 bytes in 8 blocks of 128\n");
  const size_t received = r.out.find("reader: transfer received\n");
  ASSERT_NE(started, std::string::npos) << r.out;
  ASSERT_NE(received, std::string::npos) << r.out;
  EXPECT_LT(started, received);
  EXPECT_NE(r.err.find("rejected a report of unexpected length 20; waiting for the reader to "
                       "send it again"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("reports                             2"), std::string::npos) << r.out;
  sim_.WithModel([](uhfsim::ReaderModel& m) { EXPECT_EQ(m.firmware.rejectedReports, 1u); });
}

// ---- a real XMODEM receiver ------------------------------------------------

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// socat serving one connection with "rx" in the scratch directory.
class RxReceiver {
 public:
  RxReceiver(const TempDir& dir, const std::string& rxOptions) : port_(FreePort()) {
    const std::string listen = "TCP-LISTEN:" + std::to_string(port_) + ",bind=127.0.0.1,reuseaddr";
    // rx takes a plain file name only (no directory part), so it runs in
    // the directory.
    const std::string receiver =
        "SYSTEM:cd '" + dir.path() + "' && exec rx -c -b -q " + rxOptions + " received.bin";
    std::vector<std::string> args{"socat", listen, receiver};
    std::vector<char*> argv;
    for (auto& s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    posix_spawnp(&pid_, "socat", nullptr, nullptr, argv.data(), environ);
  }
  ~RxReceiver() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  uint16_t port() const { return port_; }
  // Waits until socat listens, without connecting: it serves one
  // connection only, so a probe (or a refused tool's own second look at
  // the refusal) would take the connection the transfer needs.
  bool WaitListening() const {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", static_cast<unsigned>(port_));
    for (int i = 0; i < 250; ++i) {
      std::ifstream tcp("/proc/net/tcp");
      std::string line;
      while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        if (address == local && state == "0A") return true;  // 0A: LISTEN
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Waits for socat and rx to finish after the transfer.
  void Wait() {
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_)
        pid_ = -1;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  uint16_t port_;
  pid_t pid_ = -1;
};

TEST(XmodemReceiver, RxReceivesTheImageIntact) {
  if (!HaveProgram("rx") || !HaveProgram("socat")) GTEST_SKIP() << "needs lrzsz rx and socat";
  struct Case {
    const char* name;
    size_t size;
    std::vector<std::string> toolOptions;
    std::string rxOptions;
    size_t blockSize;
  } cases[] = {
      {"128-byte blocks, last one padded", 3000, {}, "", 128},
      {"1024-byte blocks, whole blocks", 3072, {"--block-size", "1024"}, "", 1024},
      // rx damages every 1500th byte it receives and NAKs the block: the
      // resends must still deliver the image.
      {"blocks damaged on the way", 2500, {}, "--errors 1500", 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto image = RandomImage(c.size, static_cast<unsigned>(c.size));
    WriteFile(dir.File("image.bin"), image);
    RxReceiver rx(dir, c.rxOptions);
    std::vector<std::string> args{"--tcp",       "127.0.0.1:" + std::to_string(rx.port()),
                                  "--json",      "firmware",
                                  "send-blocks", dir.File("image.bin")};
    args.insert(args.end(), c.toolOptions.begin(), c.toolOptions.end());
    ASSERT_TRUE(rx.WaitListening()) << "socat does not listen on " << rx.port();
    const RunResult r = RunTool(args);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    rx.Wait();
    const auto received = ReadFile(dir.File("received.bin"));
    // XMODEM carries whole blocks: the image, then 0x1A padding.
    const size_t blocks = (c.size + c.blockSize - 1) / c.blockSize;
    ASSERT_EQ(received.size(), blocks * c.blockSize);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), received.begin()));
    for (size_t i = c.size; i < received.size(); ++i) {
      ASSERT_EQ(received[i], 0x1A) << "padding byte " << i;
    }
    auto lines = r.JsonLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().at("blocks").get<int64_t>(), static_cast<int64_t>(blocks));
  }
}

}  // namespace
}  // namespace uhfctl_test
