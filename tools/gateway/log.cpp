// Implements the stderr logger with one mutex, so that lines of different
// threads never interleave.
#include "log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace gw {

namespace {
// Atomic, so the threshold can be read and changed without taking gMu.
std::atomic<int> gLevel{static_cast<int>(Level::kInfo)};
std::mutex gMu;

// ParseLevel matches against these names too, so changing one also changes what --log-level
// accepts.
const char* LevelName(Level level) {
  switch (level) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarn: return "warn";
    case Level::kError: return "error";
  }
  return "?";
}
}  // namespace

// The match is exact and case-sensitive; on false, *level is left untouched.
bool ParseLevel(const std::string& text, Level* level) {
  for (Level l : {Level::kDebug, Level::kInfo, Level::kWarn, Level::kError}) {
    if (text == LevelName(l)) {
      *level = l;
      return true;
    }
  }
  return false;
}

void SetLogLevel(Level level) { gLevel = static_cast<int>(level); }
// With the threshold at kWarn (2), kInfo (1) is dropped and kError (3) passes.
bool LogEnabled(Level level) { return static_cast<int>(level) >= gLevel.load(); }

void LogLine(Level level, const std::string& component, const std::string& message) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  // Keeps only the part below a second: 1234567 ms leaves 567, printed as ".567".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
  // Taken after the stamp is made, so lines of different threads can appear slightly out of time
  // order.
  std::lock_guard<std::mutex> lock(gMu);
  std::fprintf(stderr, "%s.%03dZ %-5s %s: %s\n", stamp, static_cast<int>(ms.count()),
               LevelName(level), component.c_str(), message.c_str());
  std::fflush(stderr);
}

}  // namespace gw
