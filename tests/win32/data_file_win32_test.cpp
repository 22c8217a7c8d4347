// The sensitivity data file on the Win32 file API under wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/data_file.h"
#include "wine_env.h"

namespace {

// A scratch folder of its own in the wine temp folder, removed afterwards.
class DataFileWin32 : public testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, tmp), 0u);
    dir_ = std::string(tmp) + "uhf_data_file_" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir_.c_str(), nullptr);
  }
  void TearDown() override {
    for (const std::string& f : created_) DeleteFileW(Wide(f).c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  std::string Path(const std::string& name) {
    created_.push_back(dir_ + "\\" + name);
    return created_.back();
  }
  static std::wstring Wide(const std::string& utf8) {
    wchar_t w[MAX_PATH];
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, w, MAX_PATH);
    return n > 0 ? std::wstring(w) : std::wstring();
  }
  static void WriteRaw(const std::string& path, const std::string& content) {
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr));
    CloseHandle(h);
  }
  static std::string ReadRaw(const std::string& path) {
    const HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<cannot open>";
    char buf[4096];
    DWORD n = 0;
    ReadFile(h, buf, sizeof buf, &n, nullptr);
    CloseHandle(h);
    return std::string(buf, n);
  }

  std::string dir_;
  std::vector<std::string> created_;
};

// A new file is created with the temporary-file attribute, but wine does
// not keep that attribute, so it cannot be observed here.
TEST_F(DataFileWin32, NewFileHoldsExactlyWhatWasWritten) {
  const std::string path = Path("new.bin");
  uhf::DataFile file;
  ASSERT_EQ(file.Open(path.c_str()), 0);
  EXPECT_TRUE(file.IsOpen());
  const uint8_t a[] = {0x41, 0x42};
  const uint8_t c[] = {0x43};
  EXPECT_EQ(file.Write(a, 2), 0);
  EXPECT_EQ(file.Write(nullptr, 0), 0);
  EXPECT_EQ(file.Write(c, 1), 0);
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadRaw(path), "ABC");
  file.Close();  // harmless when closed
  EXPECT_EQ(file.Write(a, 1), UHF_RFID_ERR_TRANSPORT);
}

TEST_F(DataFileWin32, ExistingLongerFileIsEmptiedNotOverlaid) {
  const std::string path = Path("old.bin");
  WriteRaw(path, std::string(3000, 'Z'));
  {
    uhf::DataFile file;
    ASSERT_EQ(file.Open(path.c_str()), 0);
    const uint8_t data[] = {1, 2, 3};
    ASSERT_EQ(file.Write(data, 3), 0);
  }  // closed by the destructor
  EXPECT_EQ(ReadRaw(path), std::string("\x01\x02\x03", 3));
  // Opening and closing without writing leaves it empty.
  uhf::DataFile again;
  ASSERT_EQ(again.Open(path.c_str()), 0);
  again.Close();
  EXPECT_EQ(ReadRaw(path), "");
}

TEST_F(DataFileWin32, HeldWithoutSharingWhileOpen) {
  const std::string path = Path("held.bin");
  uhf::DataFile file;
  ASSERT_EQ(file.Open(path.c_str()), 0);
  const HANDLE reader = CreateFileW(Wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  // A second data file on the same path is refused too.
  uhf::DataFile second;
  EXPECT_EQ(second.Open(path.c_str()), UHF_RFID_ERR_TRANSPORT);
  file.Close();
  EXPECT_EQ(second.Open(path.c_str()), 0);
}

TEST_F(DataFileWin32, PathsAreUtf8AndBadOnesAreRefused) {
  const std::string accented = Path("donn\xC3\xA9" "es-\xCE\xA9.bin");  // "données-Ω.bin"
  uhf::DataFile file;
  ASSERT_EQ(file.Open(accented.c_str()), 0);
  file.Close();
  EXPECT_NE(GetFileAttributesW((Wide(dir_) + L"\\donn\u00E9es-\u03A9.bin").c_str()),
            INVALID_FILE_ATTRIBUTES);

  const std::string missingDir = dir_ + "\\no-such-folder\\f.bin";
  const std::string badUtf8 = dir_ + "\\bad\xFF.bin";
  for (const char* p : {missingDir.c_str(), badUtf8.c_str(), "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(file.Open(p), UHF_RFID_ERR_TRANSPORT) << (p ? p : "(null)");
    EXPECT_FALSE(file.IsOpen());
  }
}

// A pipe or a device (anything not on disk) is refused at the open: a write
// to it could block past the call's deadline while its reader stalls.
TEST_F(DataFileWin32, PipesAndDevicesAreRefused) {
  const std::string name =
      "\\\\.\\pipe\\uhf_data_file_" + std::to_string(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 16,
                                       16, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  uhf::DataFile file;
  EXPECT_EQ(file.Open(name.c_str()), UHF_RFID_ERR_TRANSPORT);
  EXPECT_FALSE(file.IsOpen());
  CloseHandle(pipe);
  // A character device as well (NUL would never block, a serial port could).
  EXPECT_EQ(file.Open("NUL"), UHF_RFID_ERR_TRANSPORT);
  EXPECT_FALSE(file.IsOpen());
  // A file on disk still opens.
  EXPECT_EQ(file.Open(Path("disk.bin").c_str()), UHF_RFID_OK);
  file.Close();
}

}  // namespace
