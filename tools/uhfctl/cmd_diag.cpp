// Diagnostics: the reader's sensitivity test with its data file, and the
// readout of the reader's log.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "tool.h"

namespace uhfctl {

namespace {

// The library takes the data file's path as UTF-16; command-line paths are
// UTF-8.  Returns false for a path that is not valid UTF-8.
bool Utf8ToUtf16(const std::string& in, std::vector<uint16_t>* out) {
  out->clear();
  // Each pass decodes one whole sequence. The bytes E2 82 AC give cp = 2 and extra = 2 from the
  // lead byte, then 0x82, then 0x20AC, which goes out as one unit.
  for (size_t i = 0; i < in.size();) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      return false;
    }
    for (size_t k = 1; k <= extra; ++k) {
      // A sequence cut off by the end of the string is refused, which also keeps the index below
      // in range.
      if (i + k >= in.size()) return false;
      const unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    i += extra + 1;
    // Code points above 0xFFFF need a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
    // bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out->push_back(static_cast<uint16_t>(0xD800 + (cp >> 10)));
      out->push_back(static_cast<uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out->push_back(static_cast<uint16_t>(cp));
    }
  }
  // The result is zero-terminated, so an empty input gives one zero unit and not an empty vector.
  out->push_back(0);
  return true;
}

struct SensArgs {
  std::string out;
  uint8_t mode = 0;
  uint32_t parameter = 0;
  uint32_t timeoutMs = 2000;
};

int RunSensTest(Session& s, const SensArgs& a) {
  std::vector<uint16_t> path;
  // A bad path ends the command as a usage error before the reader is called. The test below is
  // handed a.out itself.
  if (!Utf8ToUtf16(a.out, &path)) return s.out.Error("--out is not a UTF-8 path", kExitUsage);
  const auto start = std::chrono::steady_clock::now();
  int32_t r = s.Call([&](uhf::Reader& rd) {
    rd.TestSensitivity(a.mode, a.parameter, std::chrono::milliseconds(a.timeoutMs), a.out);
  });
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct stat st {};
  // The size is taken after the run, from the file as it then stands; a missing file is reported
  // as 0 bytes.
  const bool exists = ::stat(a.out.c_str(), &st) == 0;
  // A parameter error alone does not tell a bad argument from a file that could not be created, so
  // the missing file decides. If the file exists, the error is reported in the ordinary way below.
  if (r == UHF_RFID_ERR_PARAM && !exists) {
    // Checked before the run, so the file went away or its directory
    // changed meanwhile.
    return s.out.Fail("TestSensitivity", r, "could not create " + a.out);
  }
  Record rec;
  rec.Add("file", "file", a.out)
      .Add("bytes", "bytes", static_cast<unsigned long long>(exists ? st.st_size : 0))
      .Add("seconds", "seconds", Fixed3(seconds));
  // The record is printed before the result is judged, so a failed run still shows how much data
  // arrived and how long it took.
  s.out.Print(rec, "sens-test");
  if (r != UHF_RFID_OK) return s.out.Fail("TestSensitivity", r);
  return kExitOk;
}

struct LogArgs {
  uint16_t length = 0;
  // Tells an explicit --length 0 from no --length at all, since length is 0 in both cases.
  bool lengthGiven = false;
  uint16_t timeoutMs = 1000;
  std::string out;
};

// Prints 16 bytes a row: offset, hex with a gap after the eighth byte, then text. A short last row
// is padded so that its text column lines up: 20 bytes give a second row at 00000010 with 4 bytes
// and 12 blanks. Empty input prints nothing.
void HexDump(FILE* f, const std::vector<uint8_t>& bytes) {
  for (size_t off = 0; off < bytes.size(); off += 16) {
    std::fprintf(f, "%08zx  ", off);
    for (size_t i = 0; i < 16; ++i) {
      if (off + i < bytes.size()) {
        std::fprintf(f, "%02x ", bytes[off + i]);
      } else {
        std::fputs("   ", f);
      }
      if (i == 7) std::fputc(' ', f);
    }
    std::fputs(" |", f);
    for (size_t i = 0; i < 16 && off + i < bytes.size(); ++i) {
      const uint8_t c = bytes[off + i];
      // Bytes outside printable ASCII become dots, so log data cannot send control characters to
      // the terminal.
      std::fputc(c >= 32 && c < 127 ? c : '.', f);
    }
    std::fputs("|\n", f);
  }
}

int RunLog(Session& s, const LogArgs& a) {
  // The output file is opened (and emptied) before the reader is asked for
  // anything, so that a file that cannot be written costs no log readout.
  std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, &std::fclose);
  if (!a.out.empty()) {
    file.reset(std::fopen(a.out.c_str(), "wb"));
    if (!file)
      return s.out.Error("cannot write " + a.out + ": " + std::strerror(errno), kExitUsage);
  }
  // Without --length no SetLogLen is sent, and the reader keeps the length it has.
  if (a.lengthGiven) {
    int32_t r = s.Call([&](uhf::Reader& rd) { rd.SetLogLen(a.length); });
    if (r != UHF_RFID_OK) return s.out.Fail("SetLogLen", r);
  }
  InterruptScope interrupt;
  int32_t r = s.Call([](uhf::Reader& rd) { rd.StartLogRead(); });
  if (r != UHF_RFID_OK) return s.out.Fail("ReadLog", r);
  std::vector<uint8_t> all;
  size_t frames = 0;
  int status = kExitOk;
  // An interrupt is looked for between fetches and only ends the loop: the frames collected so far
  // are still written or dumped, and the summary follows.
  while (!InterruptScope::Requested()) {
    std::vector<uint8_t> frame;
    r = s.Call([&](uhf::Reader& rd) {
      // A timeout of 0 is raised to 1 ms.
      frame = rd.FetchLog(std::chrono::milliseconds(std::max<uint16_t>(a.timeoutMs, 1)));
    });
    const uint8_t length = static_cast<uint8_t>(frame.size());
    const uint8_t* data = frame.data();
    // Silence marks the end of the log only once a frame has come. A timeout on the very first
    // fetch is reported as a failure below.
    if (r == UHF_RFID_ERR_TIMEOUT && frames > 0) break;  // the log has ended
    if (r != UHF_RFID_OK) {
      // Leaves the loop and not the function, so that the frames received before the failure are
      // kept; the exit status still tells of it.
      status = s.out.Fail("GetReadLogResp", r);
      break;
    }
    ++frames;
    all.insert(all.end(), data, data + length);
    Json j = Json::object();
    j["type"] = "log";
    j["frame"] = static_cast<unsigned long long>(frames);
    j["length"] = length;
    j["data"] = Hex(data, length);
    s.out.JsonLine(j);
  }
  bool written = false;
  if (file) {
    // An empty log skips fwrite, as data() may then be null; n is 0, equals the size, and the
    // empty file counts as written.
    const size_t n = all.empty() ? 0 : std::fwrite(all.data(), 1, all.size(), file.get());
    // Buffered bytes may reach the disk only at the close, so its result counts too. release()
    // hands the file over, or the unique_ptr would close it a second time.
    const int closed = std::fclose(file.release());
    written = n == all.size() && closed == 0;
    if (!written) {
      // A write failure replaces the status of an earlier failed fetch.
      status =
          s.out.Error("writing " + a.out + " failed: " + std::strerror(errno) + " (" +
                      std::to_string(n) + " of " + std::to_string(all.size()) + " bytes written)");
    }
  } else if (!s.out.json()) {
    // The dump is for text output only; in JSON mode each frame's bytes have already gone out on
    // its own line.
    HexDump(s.out.out(), all);
  }
  Json sum = Json::object();
  sum["type"] = "summary";
  sum["frames"] = static_cast<unsigned long long>(frames);
  sum["bytes"] = static_cast<unsigned long long>(all.size());
  // Also false when no --out was given, not only after a failed write.
  sum["written"] = written;
  s.out.JsonLine(sum);
  s.out.TextLine(std::to_string(frames) + " log frames, " + std::to_string(all.size()) + " bytes" +
                 (written ? " written to " + a.out : ""));
  return status;
}

}  // namespace

void RegisterDiagnosticCommands(Tool& tool) {
  // Static because the options keep pointers to these fields and fill them at parsing, after this
  // function has returned; the bound commands read them later still.
  static SensArgs sens;
  static LogArgs log;

  CLI::App* cmd = tool.app.add_subcommand(
      "sens-test", "run the reader's sensitivity test and write its data to a file");
  cmd->add_option("--out", sens.out, "the data file (created, or emptied first)")
      ->required()
      ->type_name("FILE")
      ->check(OutputFileCheck());
  AddNumber(cmd, "--mode", &sens.mode, "the test's mode byte (default 0)");
  AddNumber(cmd, "--parameter", &sens.parameter, "the test's 32-bit parameter (default 0)");
  AddNumber(cmd, "--timeout", &sens.timeoutMs, "ms to wait for each data frame (default 2000)",
            0x7FFFFFFF);
  tool.Bind(cmd, [](Session& s) { return RunSensTest(s, sens); });

  cmd = tool.app.add_subcommand("log", "collect the reader's log");
  // The callback runs only when the option is present on the command line, which is how RunLog
  // knows to set the length.
  AddNumber(cmd, "--length", &log.length, "set the reader's log length first")
      ->each([](const std::string&) { log.lengthGiven = true; });
  AddNumber(cmd, "--timeout", &log.timeoutMs,
            "ms to wait for the next log frame; the log ends when none comes (default 1000)");
  cmd->add_option("--out", log.out, "write the log bytes to this file instead of a hex dump")
      ->type_name("FILE")
      ->check(OutputFileCheck());
  tool.Bind(cmd, [](Session& s) { return RunLog(s, log); });
}

}  // namespace uhfctl
