// firmware update: a firmware update carried by the library
// (uhf::Reader::UpdateFirmware): the start sub-command, the reader's "C",
// the image as XMODEM-style blocks, the end of transfer, and the reader's
// reports.  "firmware send-blocks" runs the block phase alone
// (SendFirmwareBlocks), for any XMODEM receiver on the link.  The tool
// shows what the library tells: progress, events, and the step where a
// failure stopped it.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "tool.h"

namespace uhfctl {

namespace {

struct FirmwareArgs {
  std::string image;
  uint8_t startAction = 0xA0;
  std::vector<uint8_t> startData;
  bool startDataGiven = false;
  uint16_t blockSize = 128;
  bool checksum = false;
  uint16_t startTimeoutMs = 10000;
  uint16_t blockTimeoutMs = 5000;
  uint16_t reportTimeoutMs = 10000;
  unsigned retries = 3;
};

// The command-line check of IMAGE: what the library's file source says of
// it, before the reader is touched.
std::string CheckImage(const std::string& path) {
  try {
    uhf::FirmwareFromFile(path);
    return std::string();
  } catch (const uhf::FirmwareError& e) {
    return e.detail();
  }
}

// Opens the image again when the command runs (it may have changed since
// the command line was read).
std::unique_ptr<uhf::FirmwareSource> OpenImage(Session& s, const std::string& path) {
  try {
    return uhf::FirmwareFromFile(path);
  } catch (const uhf::FirmwareError& e) {
    s.out.Error(e.detail(), kExitUsage);
    return nullptr;
  }
}

// The progress bar: redrawn in place on a terminal; in JSON one object per
// tenth of the transfer.
class ProgressBar {
 public:
  explicit ProgressBar(Output& out) : out_(out), tty_(isatty(fileno(stderr)) != 0) {}

  void Update(const uhf::FirmwareProgress& p) {
    const size_t done = p.blocksDone, total = p.blocksTotal;
    if (out_.json()) {
      const size_t tenth = total ? done * 10 / total : 10;
      if (done != 0 && tenth == lastTenth_ && done != total) return;
      lastTenth_ = tenth;
      Json j = Json::object();
      j["type"] = "progress";
      j["blocks"] = static_cast<unsigned long long>(done);
      j["total"] = static_cast<unsigned long long>(total);
      out_.JsonLine(j);
      return;
    }
    const size_t width = 30;
    const size_t filled = total ? done * width / total : width;
    char line[160];
    std::snprintf(line, sizeof line, "[%s%s] %3zu%%  block %zu/%zu  %zu/%zu bytes",
                  std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                  total ? done * 100 / total : 100, done, total, p.bytesDone, p.bytesTotal);
    if (tty_) {
      std::fprintf(stderr, "\r%s\033[K", line);
      open_ = done != total;
      if (!open_) std::fputc('\n', stderr);
    } else if (done == total) {
      std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
  }
  // Ends a bar that stopped short.
  void Abort() {
    if (open_) std::fputc('\n', stderr);
    open_ = false;
  }

 private:
  Output& out_;
  bool tty_;
  bool open_ = false;  // a line drawn on the terminal and not ended
  size_t lastTenth_ = static_cast<size_t>(-1);
};

uhf::FirmwareOptions OptionsOf(const FirmwareArgs& a) {
  uhf::FirmwareOptions o;
  o.blockSize = a.blockSize;
  o.checksum = a.checksum;
  if (a.startDataGiven) o.startData = a.startData;
  o.startAction = a.startAction;
  // A wait of 0 looks once at what has come; the library takes at least
  // 1 ms, which does the same.
  o.startTimeout = std::chrono::milliseconds(std::max<uint16_t>(a.startTimeoutMs, 1));
  o.blockTimeout = std::chrono::milliseconds(std::max<uint16_t>(a.blockTimeoutMs, 1));
  o.reportTimeout = std::chrono::milliseconds(std::max<uint16_t>(a.reportTimeoutMs, 1));
  o.retries = a.retries;
  return o;
}

// The summary's "retries" are the library's tries again after a timeout or
// a stray answer.  A resend that the reader asks for with NAK is not one,
// so it is not counted, and the label says so.
Record& AddTransferFigures(Record& rec, const uhf::FirmwareResult& result) {
  return rec.Add("bytes", "bytes", static_cast<unsigned long long>(result.bytes))
      .Add("blocks", "blocks", static_cast<unsigned long long>(result.blocks))
      .Add("retries", "blocks tried again after a timeout",
           static_cast<unsigned long long>(result.retries));
}

void PrintUpdateSummary(Session& s, const uhf::FirmwareResult& result) {
  Record rec;
  AddTransferFigures(rec, result)
      .Add("reports", "reports", static_cast<unsigned long long>(result.reports))
      .Add("result", "result", result.outcome,
           result.outcome == 0 ? "0 (written)" : HexByte(result.outcome));
  s.out.Print(rec, "update");
}

// Says where the update stopped, as the library names it.  A refusal of
// the reader (its status, its outcome) or of the image carries no result
// code of the library: those are said in words alone.
int ReportFailure(Session& s, const uhf::FirmwareError& e) {
  switch (e.step()) {
    case uhf::FirmwareStep::kImage:
      return s.out.Error(e.detail(), kExitUsage);
    case uhf::FirmwareStep::kStart:
      if (e.code() > 0) return s.out.Error(e.detail());
      break;
    case uhf::FirmwareStep::kImageRead:
      return s.out.Error(e.detail());
    case uhf::FirmwareStep::kOutcome:
      PrintUpdateSummary(s, e.result());
      return s.out.Error(e.detail());
    default:
      break;
  }
  return s.out.Fail(e.detail(), e.code());
}

// Runs the update (update = true) or the block phase alone and prints what
// happens on the way.
int Run(Session& s, const FirmwareArgs& a, bool update) {
  std::unique_ptr<uhf::FirmwareSource> image = OpenImage(s, a.image);
  if (!image) return kExitUsage;
  const size_t size = image->Size();
  uhf::FirmwareOptions options = OptionsOf(a);
  options.onEvent = [&](const uhf::FirmwareEvent& e) {
    switch (e.kind) {
      case uhf::FirmwareEvent::Kind::kStarted:
        s.out.TextLine("update started; sending " + std::to_string(size) + " bytes in " +
                       std::to_string(e.blocks) + " blocks of " + std::to_string(a.blockSize));
        break;
      case uhf::FirmwareEvent::Kind::kReport: {
        Json j = Json::object();
        j["type"] = "report";
        j["length"] = e.length;
        j["result"] = e.result;
        s.out.JsonLine(j);
        if (e.length == 16) s.out.TextLine("reader: transfer received");
        break;
      }
      case uhf::FirmwareEvent::Kind::kReportRejected:
        s.out.Warn("rejected a report of unexpected length " + std::to_string(e.length) +
                   "; waiting for the reader to send it again");
        break;
      case uhf::FirmwareEvent::Kind::kBlockRetried:
        break;  // counted in the summary
    }
  };
  ProgressBar bar(s.out);
  const uhf::ProgressCallback progress = [&](const uhf::FirmwareProgress& p) { bar.Update(p); };
  uhf::FirmwareResult result;
  try {
    result = update ? s.reader->UpdateFirmware(*image, options, progress)
                    : s.reader->SendFirmwareBlocks(*image, options, progress);
  } catch (const uhf::FirmwareError& e) {
    bar.Abort();
    return ReportFailure(s, e);
  } catch (const uhf::Error& e) {
    bar.Abort();
    return s.out.Error(e.what());
  }
  if (update) {
    PrintUpdateSummary(s, result);
  } else {
    Record rec;
    AddTransferFigures(rec, result);
    s.out.Print(rec, "transfer");
  }
  return kExitOk;
}

void AddTransferOptions(CLI::App* cmd, FirmwareArgs* a) {
  // The image is checked while the command line is read, before the
  // reader is touched.
  cmd->add_option("IMAGE", a->image, "the firmware image file (a regular file, at most 16 MiB)")
      ->required()
      ->type_name("IMAGE")
      ->check(CLI::Validator(CheckImage, "IMAGE"));
  AddNumber(cmd, "--block-size", &a->blockSize, "data bytes per block: 128 or 1024 (default 128)")
      ->check(CLI::IsMember({"128", "1024"}));
  cmd->add_flag("--checksum", a->checksum,
                "close each block with the one-byte sum in place of CRC-16/XMODEM");
  AddNumber(cmd, "--start-timeout", &a->startTimeoutMs,
            "ms to wait for the reader's \"C\" (default 10000)");
  AddNumber(cmd, "--block-timeout", &a->blockTimeoutMs,
            "ms per block, resends on NAK included (default 5000)");
  AddNumber(cmd, "--retries", &a->retries,
            "further tries of a block after a timeout or a stray answer (default 3)", 100);
}

}  // namespace

void RegisterFirmwareCommands(Tool& tool) {
  static FirmwareArgs update, blocks;
  CLI::App* fw = tool.app.add_subcommand("firmware", "update the reader's firmware");
  fw->require_subcommand(1);

  CLI::App* cmd = fw->add_subcommand(
      "update",
      "carry a firmware image to the reader: start the update, send the image as "
      "XMODEM-style blocks, end the transfer, collect the reader's reports");
  AddTransferOptions(cmd, &update);
  AddNumber(cmd, "--start-action", &update.startAction,
            "sub-command that starts the update (default 0xA0)");
  AddHexBytes(cmd, "--start-data", &update.startData,
              "data bytes of the start sub-command (default none; 01 with --checksum)")
      ->each([](const std::string&) { update.startDataGiven = true; });
  AddNumber(cmd, "--report-timeout", &update.reportTimeoutMs,
            "ms to wait for each report of the reader (default 10000)");
  tool.Bind(cmd, [](Session& s) { return Run(s, update, true); });

  cmd = fw->add_subcommand(
      "send-blocks",
      "only the block phase: wait for \"C\", send the image as XMODEM blocks, then EOT");
  AddTransferOptions(cmd, &blocks);
  tool.Bind(cmd, [](Session& s) { return Run(s, blocks, false); });
}

}  // namespace uhfctl
