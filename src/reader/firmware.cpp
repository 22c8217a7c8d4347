// The firmware update of uhf::Reader: the start sub-command, the reader's
// "C", the image as XMODEM-style blocks (XMODEM-CRC or checksum, 128 or
// 1024 data bytes, numbered from 1 modulo 256), EOT, and the reader's
// reports.  The image is read from its source one block at a time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "reader/reader_impl.h"

namespace uhf {

namespace {

constexpr uint8_t kSoh = 0x01;  // 128-byte block
constexpr uint8_t kStx = 0x02;  // 1024-byte block
constexpr uint8_t kEot = 0x04;  // end of transfer
constexpr uint8_t kPad = 0x1A;  // fills the last block (CP/M end of file)
constexpr uint8_t kReportReceived = 16;  // length of the "transfer received" report
constexpr unsigned kMaxRejectedReports = 5;
constexpr int32_t kStartStepTimeoutMs = 2000;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final
// XOR (check value 0x31C3 for "123456789").
uint16_t Crc16Xmodem(const uint8_t* data, size_t size) {
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

class BytesSource final : public FirmwareSource {
 public:
  explicit BytesSource(ByteView image) : image_(image) {}
  size_t Size() const override { return image_.size; }
  size_t Read(size_t offset, uint8_t* buffer, size_t capacity) override {
    if (offset >= image_.size) return 0;
    const size_t n = std::min(capacity, image_.size - offset);
    std::copy(image_.data + offset, image_.data + offset + n, buffer);
    return n;
  }

 private:
  ByteView image_;
};

// A firmware image on disk, read block by block with pread.  The size is
// the one taken at the open; a read that comes back short before that
// size means the file shrank while it was being sent, and the transfer
// fails there (Read throws), before the end of transfer goes out.
class FileSource final : public FirmwareSource {
 public:
  FileSource(int fd, size_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  size_t Size() const override { return size_; }
  size_t Read(size_t offset, uint8_t* buffer, size_t capacity) override {
    size_t got = 0;
    while (got < capacity) {
      const ssize_t r = ::pread(fd_, buffer + got, capacity - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        throw Error(UHF_RFID_ERR_PARAM,
                    "reading the firmware image " + path_ + " failed: " + std::strerror(errno));
      }
      if (r == 0) {
        throw Error(UHF_RFID_ERR_PARAM, "the firmware image " + path_ +
                                            " became shorter while it was being sent (" +
                                            std::to_string(offset + got) + " of " +
                                            std::to_string(size_) + " bytes)");
      }
      got += static_cast<size_t>(r);
    }
    return got;
  }

 private:
  int fd_;
  size_t size_;
  std::string path_;
};

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

struct Transfer {
  Reader::Impl::Op& op;
  const FirmwareOptions& o;
  const ProgressCallback& progress;
  FirmwareSource& image;
  FirmwareResult result;

  int32_t blockMs = 0;

  // One block (or EOT), with the retries after a timeout or a stray answer;
  // the engine resends on NAK itself.
  int32_t Send(const std::vector<uint8_t>& bytes) {
    auto once = [&] {
      return op.engine().Update(op.h(), UHF_RFID_UPDATE_SEND_BLOCK,
                                static_cast<uint16_t>(bytes.size()), bytes.data(),
                                static_cast<uint16_t>(blockMs));
    };
    int32_t r = once();
    for (unsigned attempt = 0;
         attempt < o.retries && (r == UHF_RFID_ERR_TIMEOUT || r == UHF_RFID_ERR_RESPONSE);
         ++attempt) {
      ++result.retries;
      r = once();
    }
    return r;
  }

  void Blocks() {
    const size_t size = image.Size();
    const size_t total = (size + o.blockSize - 1) / o.blockSize;
    const int32_t startMs = TimeoutMs(o.startTimeout, kMaxTimeout16, "firmware start timeout");
    blockMs = TimeoutMs(o.blockTimeout, kMaxTimeout16, "firmware block timeout");
    int32_t r = op.engine().Update(op.h(), UHF_RFID_UPDATE_WAIT_START, 0, nullptr,
                                   static_cast<uint16_t>(startMs));
    if (r != UHF_RFID_OK) op.Fail(r, "waiting for the reader to ask for the transfer (\"C\")");
    FirmwareProgress p{0, total, 0, size};
    if (progress) progress(p);

    std::vector<uint8_t> block;
    block.reserve(3 + o.blockSize + 2);
    uint8_t number = 1;
    for (size_t i = 0; i < total; ++i, ++number) {  // numbers wrap from 255 to 0
      const size_t offset = i * o.blockSize;
      const size_t want = std::min(o.blockSize, size - offset);
      block.assign(3 + o.blockSize, kPad);
      block[0] = o.blockSize == 1024 ? kStx : kSoh;
      block[1] = number;
      block[2] = static_cast<uint8_t>(0xFF - number);
      if (image.Read(offset, block.data() + 3, want) != want) {
        op.Fail(UHF_RFID_ERR_PARAM, "the image source ended before its size");
      }
      if (o.checksum) {
        uint8_t sum = 0;
        for (size_t k = 3; k < block.size(); ++k) sum = static_cast<uint8_t>(sum + block[k]);
        block.push_back(sum);
      } else {
        const uint16_t crc = Crc16Xmodem(block.data() + 3, o.blockSize);
        block.push_back(static_cast<uint8_t>(crc >> 8));
        block.push_back(static_cast<uint8_t>(crc & 0xFF));
      }
      r = Send(block);
      if (r != UHF_RFID_OK) {
        op.Fail(r, "sending block " + std::to_string(i + 1) + " of " + std::to_string(total) +
                       " (after " + std::to_string(o.retries + 1) + " tries)");
      }
      result.blocks = i + 1;
      p.blocksDone = i + 1;
      p.bytesDone = offset + want;
      if (progress) progress(p);
    }
    r = Send({kEot});
    if (r != UHF_RFID_OK) op.Fail(r, "ending the transfer (EOT)");
    result.bytes = size;
  }
};

void CheckOptions(Reader::Impl::Op& op, FirmwareSource& image, const FirmwareOptions& o) {
  if (o.blockSize != 128 && o.blockSize != 1024) op.Fail(UHF_RFID_ERR_PARAM, "block size 128 or 1024");
  if (image.Size() == 0) op.Fail(UHF_RFID_ERR_PARAM, "the image is empty");
  if (image.Size() > kMaxFirmwareSize) op.Fail(UHF_RFID_ERR_PARAM, "the image is larger than 16 MiB");
  if (o.retries > 100) op.Fail(UHF_RFID_ERR_PARAM, "more than 100 retries");
}

}  // namespace

std::unique_ptr<FirmwareSource> FirmwareFromBytes(ByteView image) {
  return std::make_unique<BytesSource>(image);
}

std::unique_ptr<FirmwareSource> FirmwareFromFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.  Only a regular
  // file is taken, and nothing is read before that is known.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw Error(UHF_RFID_ERR_PARAM,
                "cannot open the firmware image " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    throw Error(UHF_RFID_ERR_PARAM, "cannot read the firmware image " + path + ": " + std::strerror(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Error(UHF_RFID_ERR_PARAM, "the firmware image " + path + " is " + KindOf(st.st_mode) +
                                        ", not a regular file");
  }
  const unsigned long long size = static_cast<unsigned long long>(st.st_size);
  if (size == 0) {
    ::close(fd);
    throw Error(UHF_RFID_ERR_PARAM, "the firmware image " + path + " is empty");
  }
  if (size > kMaxFirmwareSize) {
    ::close(fd);
    throw Error(UHF_RFID_ERR_PARAM, "the firmware image " + path + " is " + std::to_string(size) +
                                        " bytes, larger than 16 MiB");
  }
  return std::make_unique<FileSource>(fd, static_cast<size_t>(size), path);
}

FirmwareResult Reader::SendFirmwareBlocks(FirmwareSource& image, const FirmwareOptions& options,
                                          const ProgressCallback& progress) {
  Impl::Op op(impl_.get(), "firmware transfer");
  CheckOptions(op, image, options);
  Transfer t{op, options, progress, image, {}};
  t.Blocks();
  return t.result;
}

FirmwareResult Reader::UpdateFirmware(FirmwareSource& image, const FirmwareOptions& options,
                                      const ProgressCallback& progress) {
  Impl::Op op(impl_.get(), "firmware update");
  CheckOptions(op, image, options);
  const int32_t reportMs = TimeoutMs(options.reportTimeout, kMaxTimeout16, "firmware report timeout");

  // 1. Put the reader into update mode.
  std::vector<uint8_t> start = options.startData.value_or(
      options.checksum ? std::vector<uint8_t>{0x01} : std::vector<uint8_t>{});
  if (start.size() > 254) op.Fail(UHF_RFID_ERR_PARAM, "start data above 254 bytes");
  char action[8];
  std::snprintf(action, sizeof action, "0x%02X", options.startAction);
  int32_t r = op.engine().Update(op.h(), options.startAction, static_cast<uint16_t>(start.size()),
                                 start.empty() ? nullptr : start.data(), kStartStepTimeoutMs);
  if (r > 0) {
    op.Fail(r, std::string("the reader refused to start the update (sub-command ") + action + ")");
  }
  if (r != UHF_RFID_OK) op.Fail(r, std::string("starting the update (sub-command ") + action + ")");

  // 2. Blocks and the end of transfer.
  Transfer t{op, options, progress, image, {}};
  t.Blocks();

  // 3. The reader's reports, each acknowledged by the engine: a 16-byte
  // one that the transfer arrived, then the 17-byte one with the outcome.
  unsigned rejected = 0;
  for (;;) {
    uint8_t length = 0, outcome = 0;
    r = op.engine().RecvUpdate(op.h(), &length, &outcome, static_cast<uint16_t>(reportMs));
    if (r == UHF_RFID_ERR_RESPONSE && ++rejected <= kMaxRejectedReports) continue;
    if (r != UHF_RFID_OK) {
      op.Fail(r, t.result.reports == 0 ? "waiting for the reader's report"
                                       : "waiting for the reader's final report");
    }
    ++t.result.reports;
    if (length == kReportReceived) continue;
    t.result.outcome = outcome;
    if (outcome != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "the reader could not write the new firmware: result 0x%02X",
                    outcome);
      op.Fail(outcome, text);
    }
    return t.result;
  }
}

}  // namespace uhf
