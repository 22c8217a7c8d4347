// Tag passwords (access and kill) are secrets.  They are read as hex from an
// environment variable or a file; the command line is accepted too, with a
// warning, since other users can read a process's arguments.  The value is
// never printed: error messages name only where it came from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace CLI {
class App;
}

namespace uhfctl {

class Output;

using Password = std::array<uint8_t, 4>;

struct SecretOptions {
  SecretOptions(std::string what_, std::string optionName_, std::string defaultEnv_)
      : what(std::move(what_)),
        optionName(std::move(optionName_)),
        defaultEnv(std::move(defaultEnv_)) {}
  std::string what;        // "access password"
  std::string optionName;  // "access-password"
  std::string defaultEnv;  // UHFCTL_ACCESS_PASSWORD
  std::string env;         // --NAME-env
  std::string file;        // --NAME-file
  std::string literal;     // --NAME (warned about)
  bool literalGiven = false;
};

// Adds --NAME-env VAR, --NAME-file FILE and --NAME HEX to a command.
void AddSecretOptions(CLI::App* cmd, SecretOptions* options);

// Resolves the password.  Order: --NAME-file, --NAME-env, --NAME, then the
// default environment variable.  When none is given, returns fallback (or
// fails when there is none).  On failure an error has been reported and
// nothing is returned.
std::optional<Password> ResolveSecret(const SecretOptions& options, Output& out,
                                      std::optional<Password> fallback);

// Parses eight hex digits (surrounding white space ignored).
std::optional<Password> ParsePassword(const std::string& text);

// Overwrites every copy of a command-line password in argv so that it no
// longer shows in the process list.
void ScrubArguments(int argc, char** argv, const std::string& secret);

}  // namespace uhfctl
