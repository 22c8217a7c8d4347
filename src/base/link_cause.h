// Why a link failed, as the system reported it: the words that go beside a
// result code (which stays what it is) in an error's text.
#pragma once

#include <cstdint>

namespace uhf {

enum class LinkCause : uint8_t {
  kNone,         // nothing more than the result code says
  kRefused,      // nothing listens at the address
  kUnreachable,  // no route to the host or its network
  kTimedOut,     // the connection was not made in time
  kReset,        // the reader reset the connection
  kClosed,       // the reader closed the connection or hung up the line
};

// The cause in words ("connection refused", ...); "" for kNone.
inline const char* LinkCauseText(LinkCause cause) {
  switch (cause) {
    case LinkCause::kRefused: return "connection refused";
    case LinkCause::kUnreachable: return "host unreachable";
    case LinkCause::kTimedOut: return "timed out";
    case LinkCause::kReset: return "reset by the reader";
    case LinkCause::kClosed: return "closed by the reader";
    case LinkCause::kNone: break;
  }
  return "";
}

}  // namespace uhf
