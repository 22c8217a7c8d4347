// The tool's command registry and the session that every command runs in.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output.h"
#include "parse.h"
#include "uhf_rfid.h"
#include "uhf_rfid/reader.hpp"

namespace uhfsim {
class Simulator;
}

namespace uhfctl {

struct SecretOptions;

struct ConnectOptions {
  std::string tcp;   // HOST:PORT
  std::string com;   // COMn
  bool sim = false;  // in-process simulator on loopback
  uint32_t connectTimeoutMs = 3000;
  bool trace = false;  // every frame, decoded, on stderr
};

class Connection;

// The open connection and what the commands need beside it.
struct Session {
  Output& out;
  uhf::Reader* reader;     // the open reader, or null for offline commands
  uhfsim::Simulator* sim;  // the in-process simulator, or null
  Connection* connection = nullptr;

  // Runs f(reader) and returns UHF_RFID_OK, or the result code of the
  // uhf::Error that it threw: the commands report results by their codes.
  template <class F>
  int32_t Call(F&& f) {
    return Call(std::forward<F>(f), nullptr);
  }
  // The same; *refused gets the reply that the reader object refused (see
  // uhf::Error::reply), empty when none came whole.
  template <class F>
  int32_t Call(F&& f, std::vector<uint8_t>* refused) {
    if (refused != nullptr) refused->clear();
    if (reader == nullptr) return UHF_RFID_ERR_HANDLE;
    try {
      f(*reader);
      return UHF_RFID_OK;
    } catch (const uhf::Error& e) {
      if (refused != nullptr) *refused = e.reply();
      return e.code();
    }
  }

  // Closes the link and opens it again as the command line named it (the
  // in-process simulator keeps running); reader then drives the new link.  Returns the
  // exit status of the open, quietly: the caller says what happened.
  int Reconnect();
};

using Action = std::function<int(Session&)>;

class Tool {
 public:
  explicit Tool(CLI::App& app) : app(app) {}

  // Runs action with an open connection when the command is chosen.
  void Bind(CLI::App* command, Action action);
  // Runs action without a connection (no reader, no simulator).
  void BindOffline(CLI::App* command, Action action);
  // Passwords that may have come on the command line, scrubbed from argv.
  void AddSecret(SecretOptions* secret) { secrets.push_back(secret); }

  CLI::App& app;
  ConnectOptions connect;
  bool json = false;
  Action selected;
  bool offline = false;  // the selected command needs no reader
  std::vector<SecretOptions*> secrets;
};

// Adds an unsigned number option or positional (decimal or 0x-hex) with a
// range check; the value is stored only when given.
template <typename T>
CLI::Option* AddNumber(CLI::App* cmd, const std::string& name, T* value, const std::string& help,
                       uint64_t max = std::numeric_limits<T>::max()) {
  return cmd
      ->add_option_function<std::string>(
          name,
          [value, max, name](const std::string& text) {
            auto v = ParseUnsigned(text, max);
            if (!v) {
              throw CLI::ValidationError(
                  name, "'" + text + "' is not a number from 0 to " + std::to_string(max));
            }
            *value = static_cast<T>(*v);
          },
          help)
      ->type_name("N");
}

// Adds a hex byte-string option or positional.
CLI::Option* AddHexBytes(CLI::App* cmd, const std::string& name, std::vector<uint8_t>* value,
                         const std::string& help);
// Adds a memory bank option (reserved, epc, tid, user or 0-3).
CLI::Option* AddBank(CLI::App* cmd, const std::string& name, uint8_t* value,
                     const std::string& help);

// Checks that the tool can write path: an existing file is opened for
// writing (not emptied), a new one is created and removed again.  Returns
// an empty string, or "cannot write PATH: REASON" with the system's reason.
std::string CheckOutputFile(const std::string& path);
// The same as a command-line check, so that a bad output file is refused
// before the reader is touched.
CLI::Validator OutputFileCheck();

// Ctrl-C during a long-running command: the first press asks the command to
// stop cleanly, a second one ends the process.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  static bool Requested();
};

void RegisterInfoCommands(Tool& tool);
void RegisterSettingsCommands(Tool& tool);
void RegisterInventoryCommands(Tool& tool);
void RegisterTagCommands(Tool& tool);
void RegisterFilterCommands(Tool& tool);
void RegisterFirmwareCommands(Tool& tool);
void RegisterDiagnosticCommands(Tool& tool);
void RegisterEpcCommands(Tool& tool);

// Opens the connection that the options name.  Returns the exit status; 0
// means reader() is open (and sim() is set for --sim).
class Connection {
 public:
  Connection();
  ~Connection();
  int Open(const ConnectOptions& options, Output& out);
  // Closes the reader's link only and opens it again with the same options;
  // failures are not printed.
  int Reopen();
  void Close();
  uhf::Reader* reader() { return &reader_; }
  // The trace printer (--trace, or the file UHF_RFID_TRACE names), empty
  // without one; every link opened gets it.
  const uhf::TraceCallback& trace() const { return trace_; }
  uhfsim::Simulator* sim() const { return sim_.get(); }

 private:
  int OpenLink(const ConnectOptions& options, Output* out);

  std::unique_ptr<uhfsim::Simulator> sim_;
  uint16_t simPort_ = 0;
  ConnectOptions options_;
  uhf::Reader reader_;
  uhf::TraceCallback trace_;
};

}  // namespace uhfctl
