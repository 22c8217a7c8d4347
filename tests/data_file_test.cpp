// The sensitivity test's data file on POSIX: a FIFO whose reader stalls
// cannot hold the call up past its time, and a symbolic link is followed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "commands/data_file.h"
#include "fake_device.h"
#include "base/clock.h"
#include "protocol/uhf_rfid_proto.h"

namespace {

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/uhf-data-file-XXXXXX";
    path_ = mkdtemp(t);
  }
  ~TempDir() {
    for (const std::string& f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

std::u16string Utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }
const uint16_t* Wide(const std::u16string& s) { return reinterpret_cast<const uint16_t*>(s.c_str()); }

TEST(DataFile, StalledFifoFailsTheWriteWithinItsTime) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A reader that opens the FIFO and then never reads.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  uhf::DataFile file;
  ASSERT_EQ(file.Open(fifo.c_str()), 0);
  const std::vector<uint8_t> block(1 << 20, 0x41);  // more than any pipe holds
  const uint32_t start = uhf::TickMs();
  file.SetWriteWait(200);
  EXPECT_EQ(file.Write(block.data(), static_cast<uint32_t>(block.size())), UHF_RFID_ERR_TRANSPORT);
  const uint32_t took = uhf::TickMs() - start;
  EXPECT_GE(took, 200u);
  EXPECT_LT(took, 250u);
  // What went in before stays: the reader finds it.
  uint8_t got[16];
  EXPECT_EQ(read(reader, got, sizeof got), static_cast<ssize_t>(sizeof got));
  EXPECT_EQ(got[0], 0x41);
  file.Close();
  close(reader);
}

TEST(DataFile, SensitivityTestIntoAStalledFifoEndsWithinItsTimeout) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  uhf::CUHFRFIDProto proto;
  uhftest::FakeDevice dev;
  proto.AttachDevice(&dev);
  // Frames of 250 data bytes, "more follow", far beyond what the pipe holds.
  const std::vector<uint8_t> data(251, 0x42);
  std::vector<uint8_t> more = data;
  more[0] = 0x01;
  for (int i = 0; i < 400; ++i) dev.Feed(uhftest::Response(0xE7, more));
  const std::u16string path = Utf16(fifo);
  const uint32_t start = uhf::TickMs();
  EXPECT_EQ(proto.TestSensitivity(dev.kHandle, 0, 0, 300, Wide(path)), UHF_RFID_ERR_TRANSPORT);
  EXPECT_LT(uhf::TickMs() - start, 300u + 50u);
  close(reader);
}

TEST(DataFile, SymbolicLinkIsFollowed) {
  TempDir dir;
  const std::string target = dir.File("target");
  const std::string link = dir.File("link");
  {
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(fd, "old content", 11), 11);
    close(fd);
  }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  uhf::DataFile file;
  ASSERT_EQ(file.Open(link.c_str()), 0);
  const uint8_t bytes[] = {1, 2, 3};
  EXPECT_EQ(file.Write(bytes, 3), 0);
  file.Close();
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3);  // emptied, then written through the link
}

}  // namespace
