// The files the gateway reads: the configuration, the password files and
// the CA file.  Each must be a regular file of a bounded size: a device
// (/dev/zero) would be read until memory runs out, and a FIFO would block
// the read for ever.
#pragma once

#include <cstdint>
#include <string>

namespace gw {

inline constexpr uint64_t kMaxConfigBytes = 1 << 20;    // the configuration
inline constexpr uint64_t kMaxPasswordBytes = 4 << 10;  // a password file
inline constexpr uint64_t kMaxCaFileBytes = 1 << 20;    // a CA file (a bundle of PEM certificates)

// An empty string when path is a regular file of at most maxBytes that
// can be read, else why not ("is a FIFO, not a regular file", "is 5000
// bytes, more than 4096", "cannot be read: Permission denied").  Never
// blocks: the file is opened without waiting for a writer.
std::string CheckReadableFile(const std::string& path, uint64_t maxBytes);

// Reads the whole file under the same rules; false with the reason in
// *error otherwise.
bool ReadBoundedFile(const std::string& path, uint64_t maxBytes, std::string* out,
                     std::string* error);

// True when users other than the owner may read or write the file (any
// group or other permission bit).
bool OthersMayAccess(const std::string& path);

// The password in a password file's content: the first line without its
// line end (LF or CR LF) and without a leading UTF-8 byte order mark.
// Spaces are kept: they are part of the password.
std::string PasswordFromText(std::string text);

}  // namespace gw
