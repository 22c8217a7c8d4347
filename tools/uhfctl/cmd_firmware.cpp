// firmware update: the application's side of a firmware update, carried
// through the library's update primitives.  The tool starts the update with
// a framed sub-command, waits for the reader's "C", sends the image as
// XMODEM-style blocks, ends the transfer, and collects and acknowledges the
// reader's reports.  "firmware send-blocks" runs the block phase alone, for
// any XMODEM receiver on the link.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "image_file.h"
#include "tool.h"
#include "xmodem.h"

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

// One update step of the reader (Reader::UpdateStep): its status byte, or
// the result code of the error it threw.
int32_t UpdateStep(Session& s, uint8_t action, uhf::ByteView data, uint16_t timeoutMs) {
  int32_t status = UHF_RFID_OK;
  const int32_t r = s.Call([&](uhf::Reader& rd) {
    status = rd.UpdateStep(action, data, std::chrono::milliseconds(timeoutMs));
  });
  return r != UHF_RFID_OK ? r : status;
}

// The block sender's link: the reader's raw update primitives.
class ReaderLink : public BlockLink {
 public:
  explicit ReaderLink(Session& s) : s_(s) {}
  int32_t WaitStart(uint16_t timeoutMs) override {
    // A wait of 0 looks once at what has come; the reader object takes at
    // least 1 ms, which does the same.
    return UpdateStep(s_, UHF_RFID_UPDATE_WAIT_START, uhf::ByteView{},
                      std::max<uint16_t>(timeoutMs, 1));
  }
  int32_t SendBlock(const std::vector<uint8_t>& block, uint16_t timeoutMs) override {
    return UpdateStep(s_, UHF_RFID_UPDATE_SEND_BLOCK, uhf::ByteView{block.data(), block.size()},
                      timeoutMs);
  }

 private:
  Session& s_;
};

bool OpenImage(Session& s, const std::string& path, ImageFile* image) {
  std::string why;
  if (!image->Open(path, &why)) {
    s.out.Error(why, kExitUsage);
    return false;
  }
  return true;
}

// The progress bar: redrawn in place on a terminal; in JSON one object per
// tenth of the transfer.
class ProgressBar {
 public:
  ProgressBar(Output& out, size_t imageSize, size_t blockSize)
      : out_(out),
        imageSize_(imageSize),
        blockSize_(blockSize),
        tty_(isatty(fileno(stderr)) != 0) {}

  void Update(size_t done, size_t total) {
    if (out_.json()) {
      const size_t tenth = total ? done * 10 / total : 10;
      if (done != 0 && tenth == lastTenth_ && done != total) return;
      lastTenth_ = tenth;
      Json j = Json::Object();
      j.Set("type", "progress");
      j.Set("blocks", static_cast<unsigned long long>(done));
      j.Set("total", static_cast<unsigned long long>(total));
      out_.JsonLine(j);
      return;
    }
    const size_t width = 30;
    const size_t filled = total ? done * width / total : width;
    const size_t bytes = std::min(imageSize_, done * blockSize_);
    char line[160];
    std::snprintf(line, sizeof line, "[%s%s] %3zu%%  block %zu/%zu  %zu/%zu bytes",
                  std::string(filled, '#').c_str(), std::string(width - filled, '.').c_str(),
                  total ? done * 100 / total : 100, done, total, bytes, imageSize_);
    if (tty_) {
      std::fprintf(stderr, "\r%s\033[K", line);
      if (done == total) std::fputc('\n', stderr);
    } else if (done == total) {
      std::fprintf(stderr, "%s\n", line);
    }
    std::fflush(stderr);
  }
  // Ends a bar that stopped short.
  void Abort() {
    if (!out_.json() && tty_) std::fputc('\n', stderr);
  }

 private:
  Output& out_;
  size_t imageSize_, blockSize_;
  bool tty_;
  size_t lastTenth_ = static_cast<size_t>(-1);
};

// Sends the blocks and the end of transfer; reports a failure clearly.
int SendBlocks(Session& s, const FirmwareArgs& a, const ImageFile& image, XmodemResult* result) {
  XmodemOptions options;
  options.blockSize = a.blockSize;
  options.check = a.checksum ? BlockCheck::kSum : BlockCheck::kCrc16;
  options.startTimeoutMs = a.startTimeoutMs;
  options.blockTimeoutMs = a.blockTimeoutMs;
  options.retries = a.retries;
  ReaderLink link(s);
  ProgressBar bar(s.out, image.size(), a.blockSize);
  std::string readFailure;
  *result = SendXmodem(
      link, image.size(),
      [&](uint64_t offset, size_t n, uint8_t* out) {
        return image.Read(offset, n, out, &readFailure);
      },
      options, [&](size_t done, size_t total) { bar.Update(done, total); });
  if (result->code == UHF_RFID_OK) return kExitOk;
  bar.Abort();
  if (result->stage == "read") {
    return s.out.Error(readFailure + " (stopped before block " +
                       std::to_string(result->failedBlock) + "; no end of transfer sent)");
  }
  const size_t total = (image.size() + a.blockSize - 1) / a.blockSize;
  if (result->stage == "start") {
    return s.out.Fail("waiting for the reader to ask for the transfer (\"C\")", result->code);
  }
  if (result->stage == "block") {
    return s.out.Fail("sending block " + std::to_string(result->failedBlock) + " of " +
                          std::to_string(total) + " (after " + std::to_string(a.retries + 1) +
                          " tries)",
                      result->code);
  }
  return s.out.Fail("ending the transfer (EOT)", result->code);
}

// The summary's "retries" are the tool's own tries again after a timeout or
// a stray answer.  A resend that the reader asks for with NAK happens inside
// the library's block primitive and is not visible here, so it is not
// counted, and the label says so.
Record& AddTransferFigures(Record& rec, const ImageFile& image, const XmodemResult& result) {
  return rec.Add("bytes", "bytes", static_cast<unsigned long long>(image.size()))
      .Add("blocks", "blocks", static_cast<unsigned long long>(result.blocksSent))
      .Add("retries", "blocks tried again after a timeout",
           static_cast<unsigned long long>(result.retries));
}

int RunSendBlocks(Session& s, const FirmwareArgs& a) {
  ImageFile image;
  if (!OpenImage(s, a.image, &image)) return kExitUsage;
  XmodemResult result;
  const int status = SendBlocks(s, a, image, &result);
  if (status != kExitOk) return status;
  Record rec;
  AddTransferFigures(rec, image, result);
  s.out.Print(rec, "transfer");
  return kExitOk;
}

int RunUpdate(Session& s, const FirmwareArgs& a) {
  ImageFile image;
  if (!OpenImage(s, a.image, &image)) return kExitUsage;

  // 1. Put the reader into update mode.
  std::vector<uint8_t> start = a.startData;
  if (!a.startDataGiven && a.checksum) start = {0x01};
  int32_t r = UpdateStep(s, a.startAction, uhf::ByteView{start.data(), start.size()}, 2000);
  if (r != UHF_RFID_OK) {
    if (r > 0) {
      return s.out.Error("the reader refused to start the update (sub-command " +
                         HexByte(a.startAction) + "): status " + HexByte(static_cast<uint8_t>(r)));
    }
    return s.out.Fail("starting the update (sub-command " + HexByte(a.startAction) + ")", r);
  }
  s.out.TextLine("update started; sending " + std::to_string(image.size()) + " bytes in " +
                 std::to_string((image.size() + a.blockSize - 1) / a.blockSize) + " blocks of " +
                 std::to_string(a.blockSize));

  // 2. Blocks and the end of transfer.
  XmodemResult result;
  const int sent = SendBlocks(s, a, image, &result);
  if (sent != kExitOk) return sent;

  // 3. The reader's reports, each acknowledged by the library.  A 16-byte
  // report comes first; the 17-byte one carries the outcome.
  int reports = 0, rejected = 0;
  FrameWatch frames(s);
  for (;;) {
    uint8_t length = 0, outcome = 0;
    r = s.Call([&](uhf::Reader& rd) {
      const uhf::Reader::UpdateReport report =
          rd.ReceiveUpdateReport(std::chrono::milliseconds(a.reportTimeoutMs));
      length = report.length;
      outcome = report.result;
    });
    // A report of the wrong length is refused by the reader object, which
    // then keeps its length to itself: the frame seen last tells it.
    if (r == UHF_RFID_ERR_RESPONSE) length = frames.ReplyLength();
    if (r == UHF_RFID_ERR_RESPONSE && ++rejected <= 5) {
      s.out.Warn("rejected a report of unexpected length " + std::to_string(length) +
                 "; waiting for the reader to send it again");
      continue;
    }
    if (r != UHF_RFID_OK) {
      const std::string what = reports == 0 ? "waiting for the reader's report"
                                            : "waiting for the reader's final report";
      return s.out.Fail(what, r);
    }
    ++reports;
    Json j = Json::Object();
    j.Set("type", "report");
    j.Set("length", length);
    j.Set("result", outcome);
    s.out.JsonLine(j);
    if (length == 16) {
      s.out.TextLine("reader: transfer received");
      continue;
    }
    Record rec;
    AddTransferFigures(rec, image, result)
        .Add("reports", "reports", reports)
        .Add("result", "result", outcome, outcome == 0 ? "0 (written)" : HexByte(outcome));
    s.out.Print(rec, "update");
    if (outcome != 0) {
      return s.out.Error("the reader could not write the new firmware: result " + HexByte(outcome));
    }
    return kExitOk;
  }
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
  tool.Bind(cmd, [](Session& s) { return RunUpdate(s, update); });

  cmd = fw->add_subcommand(
      "send-blocks",
      "only the block phase: wait for \"C\", send the image as XMODEM blocks, then EOT");
  AddTransferOptions(cmd, &blocks);
  tool.Bind(cmd, [](Session& s) { return RunSendBlocks(s, blocks); });
}

}  // namespace uhfctl
