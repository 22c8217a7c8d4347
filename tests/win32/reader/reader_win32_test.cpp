// uhf::Reader built for Windows, under wine against native simulators
// (scripts/test-win32.sh): opening by host name and over a COM port, the
// firmware image file on the Win32 file API, and several readers in one
// process on several threads, over loopback TCP and COM ports, one of
// them on a link that dies.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "uhf_rfid/reader.hpp"
#include "wine_env.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The first tag of the simulator's field: 12-byte UII, 32 user words.
const Bytes kFirstTag = {0xE2, 0x00, 0x68, 0x94, 0x00, 0x00, 0x40, 0x12, 0x34, 0x56, 0x78, 0x01};

// The simulators of the multi-reader tests (UHF_SIM_READERS: "tcp:PORT" or
// "com:COMn", separated by spaces), one simulator each.
std::vector<std::string> SimReaders() {
  // An unset variable gives an empty list rather than an error, so the tests assert on the result
  // before indexing it. Extraction with >> skips repeated blanks, so no entry is empty.
  std::vector<std::string> out;
  const char* v = std::getenv("UHF_SIM_READERS");
  std::istringstream in(v != nullptr ? v : "");
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Both prefixes are four characters long, so substr(4) drops either one: "tcp:4001" gives port
// 4001 and "com:COM5" gives "COM5". Whatever does not start with "tcp:" is opened as a serial
// port.
uhf::Reader Open(const std::string& endpoint) {
  if (endpoint.compare(0, 4, "tcp:") == 0) {
    return uhf::Reader::Tcp("127.0.0.1", static_cast<uint16_t>(std::stoi(endpoint.substr(4))), 2s);
  }
  return uhf::Reader::Serial(endpoint.substr(4));
}

// Turns a thrown uhf::Error into its code so that a refusal can be compared like a return value.
// Other exception types pass through; on a thread of its own such an exception would end the
// process.
int32_t CodeOf(const std::function<void()>& body) {
  try {
    body();
  } catch (const uhf::Error& e) {
    return e.code();
  }
  return UHF_RFID_OK;
}

TEST(ReaderWin32, OpensByHostNameOverTcpAndOverAComPort) {
  UHF_REQUIRE_SIM();
  // "localhost" goes through the platform's name resolution.
  uhf::Reader tcp = uhf::Reader::Tcp("localhost", uhfwine::SimTcpPort(), 2s);
  // The link text keeps the host name as it was given, not the address it resolved to.
  EXPECT_EQ(tcp.Link(), "tcp:localhost:" + std::to_string(uhfwine::SimTcpPort()));
  const uhf::DeviceInfo info = tcp.Info();
  // The string takes its length from the array, so the search does not depend on a terminating
  // zero.
  EXPECT_NE(std::string(reinterpret_cast<const char*>(info.infoB), sizeof info.infoB).find("UHF-SIM-1000"),
            std::string::npos);
  tcp.Close();

  uhf::Reader com = uhf::Reader::Serial(uhfwine::SimComName());
  com.SetTemperature(0x21, 0x43);
  const uhf::BytePair t = com.GetTemperature();
  EXPECT_EQ(t.first, 0x21);
  EXPECT_EQ(t.second, 0x43);
  // Other tests in this file expect 0x19 as the first temperature byte, so the 0x21 written above
  // must not stay behind in the simulator.
  com.SetTemperature(0x19, 0x00);

  try {
    // The .invalid domain is reserved and never resolves, so this fails in name resolution, before
    // any connection is tried.
    uhf::Reader::Tcp("no-such-host.invalid", 4000, 1s);
    FAIL() << "an unknown host name opened";
  } catch (const uhf::Error& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_TRANSPORT);
    EXPECT_NE(std::string(e.what()).find("does not resolve"), std::string::npos) << e.what();
  }
  // The two links fail with different codes: a refused TCP connection is a transport error, a COM
  // port that cannot be opened is a handle error.
  EXPECT_EQ(CodeOf([] { uhf::Reader::Tcp("127.0.0.1", uhfwine::ClosedPort(), 1s); }),
            UHF_RFID_ERR_TRANSPORT);
  EXPECT_EQ(CodeOf([] { uhf::Reader::Serial("COM0"); }), UHF_RFID_ERR_HANDLE);
}

// ---- The firmware image file ---------------------------------------------------

class ScratchDir {
 public:
  // The process id in the name keeps test processes that run at the same time out of each other's
  // folder.
  ScratchDir() {
    char base[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "uhf_fw_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  // RemoveDirectory takes only an empty folder, so the files and "sub" (made by the test, not by
  // this class) go before the folder itself. Locals declared after the ScratchDir are destroyed
  // before it, so a firmware source has let go of its file by the time the file is deleted.
  ~ScratchDir() {
    for (const std::string& f : files_) DeleteFileA(f.c_str());
    RemoveDirectoryA((path_ + "\\sub").c_str());
    RemoveDirectoryA(path_.c_str());
  }
  // CREATE_ALWAYS empties a file that already has this name, and empty content leaves a file of
  // zero bytes. The handle shares nothing, so it must be closed before the path is returned for
  // someone else to open.
  std::string File(const std::string& name, const Bytes& content) {
    const std::string p = path_ + "\\" + name;
    const HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    if (!content.empty()) WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr);
    CloseHandle(h);
    files_.push_back(p);
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Returns the text of the refusal, or an empty string when the file was accepted; the accepted
// source is a temporary and is dropped at once. Each refusal must also be a parameter error raised
// at the image step, before any data is read for sending.
std::string RefusalOf(const std::string& path) {
  try {
    uhf::FirmwareFromFile(path);
  } catch (const uhf::FirmwareError& e) {
    EXPECT_EQ(e.code(), UHF_RFID_ERR_PARAM);
    EXPECT_EQ(e.step(), uhf::FirmwareStep::kImage);
    return e.detail();
  }
  return "";
}

TEST(ReaderWin32, FirmwareFileTakesOnlyARegularFileAndNoticesOneThatShrinksOrChanges) {
  ScratchDir dir;
  ASSERT_TRUE(CreateDirectoryA((dir.path() + "\\sub").c_str(), nullptr));
  const std::string empty = dir.File("empty.bin", {});
  const struct {
    std::string path;
    const char* says;
  } refused[] = {
      {dir.path() + "\\sub", "is a directory, not a regular file"},
      {"NUL", "is a character device"},
      {empty, "is empty"},
      {dir.path() + "\\missing.bin", "cannot open the image "},
  };
  // Each message has to give both the reason and the path, so that a user can tell which file was
  // meant.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    const std::string why = RefusalOf(c.path);
    EXPECT_NE(why.find(c.says), std::string::npos) << why;
    EXPECT_NE(why.find(c.path), std::string::npos) << why;
  }

  const std::string good = dir.File("good.bin", Bytes(300, 0x5A));
  EXPECT_EQ(RefusalOf(good), "");
  auto source = uhf::FirmwareFromFile(good);
  EXPECT_EQ(source->Size(), 300u);
  uint8_t buffer[8] = {};
  // Of 300 bytes only 296 to 299 are left, so an 8-byte request yields 4 and buffer[3] holds the
  // last byte of the file. A read exactly at the end yields 0 and is no error.
  EXPECT_EQ(source->Read(296, buffer, sizeof buffer), 4u);
  EXPECT_EQ(buffer[3], 0x5A);
  EXPECT_EQ(source->Read(300, buffer, sizeof buffer), 0u);

  // Cut to 100 bytes while the source holds it open: a read past the new
  // end fails the block as short, one before it as a file that changed.
  const HANDLE h = CreateFileA(good.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER at;
  at.QuadPart = 100;
  // SetEndOfFile cuts at the current file position, so the pointer has to be moved to 100 first.
  ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  CloseHandle(h);
  const struct {
    uint64_t offset;
    const char* says;
  } reads[] = {{128, "became shorter"}, {0, "changed while it was being sent"}};
  // Bytes 128 to 135 no longer exist after the cut. Bytes 0 to 7 do and still hold 0x5A, so only a
  // check on the file itself, not on the data, can refuse that read.
  for (const auto& c : reads) {
    try {
      source->Read(c.offset, buffer, sizeof buffer);
      ADD_FAILURE() << "a read at " << c.offset << " of a file cut short succeeded";
    } catch (const uhf::FirmwareError& e) {
      EXPECT_EQ(e.step(), uhf::FirmwareStep::kImageRead);
      EXPECT_NE(e.detail().find(c.says), std::string::npos) << e.detail();
    }
  }

  // Rewritten in place (the same size, other bytes): the next read fails.
  const std::string same = dir.File("same.bin", Bytes(300, 0x5A));
  source = uhf::FirmwareFromFile(same);
  // This read has to succeed, so that the failure below can only come from the rewrite.
  EXPECT_EQ(source->Read(0, buffer, sizeof buffer), sizeof buffer);
  Sleep(30);  // past the file system's timestamp granularity
  const HANDLE w = CreateFileA(same.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(w, INVALID_HANDLE_VALUE);
  const Bytes other(8, 0x33);
  DWORD n = 0;
  // The write covers bytes 0 to 7 and the read below asks for 128 to 135, with the size still 300.
  // Neither the length nor the requested bytes differ, yet the source must notice.
  ASSERT_TRUE(WriteFile(w, other.data(), static_cast<DWORD>(other.size()), &n, nullptr));
  CloseHandle(w);
  try {
    source->Read(128, buffer, sizeof buffer);
    ADD_FAILURE() << "a file rewritten in place was read on as if it were the same";
  } catch (const uhf::FirmwareError& e) {
    EXPECT_EQ(e.step(), uhf::FirmwareStep::kImageRead);
    EXPECT_NE(e.detail().find("changed while it was being sent"), std::string::npos)
        << e.detail();
  }
}

TEST(ReaderWin32, FirmwareUpdateOverTcpWithProgress) {
  UHF_REQUIRE_SIM();
  uhf::Reader r = uhf::Reader::Tcp("127.0.0.1", uhfwine::SimTcpPort(), 2s);
  Bytes image(3000);
  // The bytes run 5, 18, 31 and so on. As 13 is odd, the pattern repeats only after 256 bytes, so
  // neighbouring stretches of the image differ.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13 + 5);
  auto source = uhf::FirmwareFromBytes({image.data(), image.size()});
  size_t calls = 0, lastDone = 0;
  const uhf::FirmwareResult result =
      r.UpdateFirmware(*source, {}, [&](const uhf::FirmwareProgress& p) {
        ++calls;
        lastDone = p.blocksDone;
      });
  EXPECT_EQ(result.bytes, image.size());
  EXPECT_EQ(result.blocks, 24u);
  EXPECT_EQ(result.outcome, 0);
  // The callback runs once more than there are blocks, and its last call reports all 24 as done.
  EXPECT_EQ(calls, 25u);
  EXPECT_EQ(lastDone, 24u);
  // The reader answers as before.
  EXPECT_EQ(r.GetTemperature().first, 0x19);
}

// ---- Several readers in one process ------------------------------------------

// One round on one reader: an inventory, a settings round trip and a tag
// write read back, with values of this reader's own.
void Round(uhf::Reader& r, size_t i, int round) {
  // The inventory ends at 30 reads; the 5 s are only an upper bound for a slow link. Both the
  // exact count and kCompleted are checked below, so running out of time before 30 reads fails the
  // round.
  uhf::InventoryOptions o;
  o.maxReads = 30;
  o.duration = 5s;
  size_t ours = 0;
  const uhf::InventoryStats stats = r.Inventory(o, [&](const uhf::TagRead& t) {
    // Reads of other tags count towards the 30 as well, so this tag is only required to turn up at
    // least once.
    if (t.uii == kFirstTag) ++ours;
    return true;
  });
  EXPECT_EQ(stats.reads, 30u) << "reader " << i;
  EXPECT_GT(ours, 0u) << "reader " << i;
  EXPECT_EQ(stats.end, uhf::InventoryEnd::kCompleted) << "reader " << i;

  // The values differ for each reader and round: reader 2 in round 1 writes 2 * 16 + 1 = 0x21 and
  // 0xA2. A reply that went to the wrong reader would therefore show as a mismatch. This holds
  // while round stays below 16 and there are at most 16 readers.
  const uint8_t p1 = static_cast<uint8_t>(i * 16 + round), p2 = static_cast<uint8_t>(0xA0 + i);
  r.SetRFPower(p1, p2);
  const uhf::BytePair power = r.GetRFPower();
  EXPECT_EQ(power.first, p1) << "reader " << i;
  EXPECT_EQ(power.second, p2) << "reader " << i;

  // Four bytes are two 16-bit words, which is why the read back asks for a count of 2. The first
  // and last byte carry the reader's index, the second the round.
  const Bytes data = {static_cast<uint8_t>(0x40 + i), static_cast<uint8_t>(round), 0x5A,
                      static_cast<uint8_t>(i)};
  r.WriteTagData({kFirstTag.data(), kFirstTag.size()}, uhf::MemBank::kUser, 4,
                 {data.data(), data.size()});
  EXPECT_EQ(r.ReadTagData({kFirstTag.data(), kFirstTag.size()}, uhf::MemBank::kUser, 4, 2), data)
      << "reader " << i;
}

TEST(ReaderWin32, ReadersOnTheirOwnThreadsOverTcpAndComPortsSeeOnlyTheirOwnReader) {
  const std::vector<std::string> endpoints = SimReaders();
  ASSERT_GE(endpoints.size(), 4u) << "UHF_SIM_READERS names fewer than four simulators";
  std::vector<uhf::Reader> readers;
  // The vector is complete before the first thread starts and does not grow afterwards, so the
  // references the threads take into it stay valid.
  for (const std::string& e : endpoints) readers.push_back(Open(e));

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < readers.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // An exception that left the thread function would end the whole process, so it is caught and
    // counted here.
    threads.emplace_back([&, i] {
      try {
        for (int round = 0; round < 3; ++round) Round(readers[i], i, round);
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << endpoints[i] << ": " << e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Each simulator holds the last values of its own reader.
  for (size_t i = 0; i < readers.size(); ++i) {
    // The last round is number 2, so reader 3 must still hold 3 * 16 + 2 = 50.
    EXPECT_EQ(readers[i].GetRFPower().first, static_cast<uint8_t>(i * 16 + 2)) << endpoints[i];
  }
}

TEST(ReaderWin32, ALinkThatDiesFailsOnlyItsReader) {
  const std::vector<std::string> endpoints = SimReaders();
  ASSERT_GE(endpoints.size(), 4u);
  // A peer that takes the connection, then drops it.
  uhfwine::RawPeer peer;
  // The system completes the TCP handshake for a listening socket by itself, so this returns
  // although Accept is called only afterwards on the same thread.
  uhf::Reader victim = uhf::Reader::Tcp("127.0.0.1", peer.port(), 2s);
  ASSERT_TRUE(peer.Accept());
  peer.CloseConnection();

  std::vector<uhf::Reader> readers;
  for (const std::string& e : endpoints) readers.push_back(Open(e));
  std::vector<std::thread> threads;
  // Starts as the success code, so the check after the join fails unless the victim's inventory
  // really threw an error.
  std::atomic<int> victimCode{0};
  threads.emplace_back([&] {
    victimCode = CodeOf([&] {
      uhf::InventoryOptions o;
      o.duration = 2s;
      victim.Inventory(o, [](const uhf::TagRead&) { return true; });
    });
  });
  std::atomic<int> failures{0};
  for (size_t i = 0; i < readers.size(); ++i) {
    threads.emplace_back([&, i] {
      try {
        Round(readers[i], i, 0);
      } catch (const std::exception& e) {
        ++failures;
        ADD_FAILURE() << endpoints[i] << ": " << e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Only failure is required, not a certain code. The next call must fail too: the dead link does
  // not come back by itself.
  EXPECT_NE(victimCode.load(), UHF_RFID_OK);
  EXPECT_NE(CodeOf([&] { victim.GetTemperature(); }), UHF_RFID_OK);
  EXPECT_EQ(readers[0].GetTemperature().first, 0x19);
}

TEST(ReaderWin32, BackgroundInventoryOnAComPortStopsFromAnotherThread) {
  const std::vector<std::string> endpoints = SimReaders();
  std::string com;
  // With several COM entries the last one is used.
  for (const std::string& e : endpoints) {
    if (e.compare(0, 4, "com:") == 0) com = e;
  }
  ASSERT_FALSE(com.empty()) << "no COM port among UHF_SIM_READERS";
  uhf::Reader r = Open(com);
  std::atomic<size_t> reads{0};
  // The callback counts while this thread polls the same counter, hence the atomic.
  r.StartBackgroundInventory({}, [&](const uhf::TagRead&) { ++reads; });
  // Waits at most 200 * 10 ms = 2 s and leaves as soon as 20 reads are in. The check on
  // stats.reads below depends on that number having been reached.
  for (int i = 0; i < 200 && reads < 20; ++i) std::this_thread::sleep_for(10ms);
  // While the inventory runs in the background, a command on the same reader is refused as busy.
  EXPECT_EQ(CodeOf([&] { r.GetTemperature(); }), uhf::kErrBusy);
  uhf::InventoryStats stats;
  // stats is a plain variable written on the other thread; the join before it is read makes that
  // correct.
  std::thread stopper([&] { stats = r.StopBackgroundInventory(); });
  stopper.join();
  EXPECT_GE(stats.reads, 20u);
  // A stop on request counts as completed, not as an error.
  EXPECT_EQ(stats.end, uhf::InventoryEnd::kCompleted);
  EXPECT_EQ(r.GetTemperature().first, 0x19);
}

}  // namespace
