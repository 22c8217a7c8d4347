// Logging of the gateway: one line per message on stderr, with the time
// (UTC), a level and the component.  Messages never carry secrets: callers
// pass names of files and error names, never a password.
#pragma once

#include <sstream>
#include <string>

namespace gw {

enum class Level { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// Parses "debug", "info", "warn" or "error"; false for anything else.
bool ParseLevel(const std::string& text, Level* level);
void SetLogLevel(Level level);
bool LogEnabled(Level level);
// Writes one line; safe from any thread.
void LogLine(Level level, const std::string& component, const std::string& message);

// Log(Level::kInfo, "mqtt") << "connected to " << uri;
class Log {
 public:
  Log(Level level, std::string component) : level_(level), component_(std::move(component)) {}
  ~Log() {
    if (LogEnabled(level_)) LogLine(level_, component_, out_.str());
  }
  template <typename T>
  Log& operator<<(const T& value) {
    if (LogEnabled(level_)) out_ << value;
    return *this;
  }

 private:
  Level level_;
  std::string component_;
  std::ostringstream out_;
};

}  // namespace gw
