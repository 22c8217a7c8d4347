// uhfctl: drives a UHF RFID reader from the shell through the library's
// C++ interface (uhf::Reader).
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "secrets.h"
#include "tool.h"

namespace {

// The tool's version, and the library's: the header it was built with and
// the file that the process has loaded (found from one of its exports).
int PrintVersion(bool json) {
  // These numbers are fixed at compile time, whereas the file name below comes from the running
  // process, so together they can reveal a mismatched library.
  const std::string header = std::to_string(UHF_RFID_VERSION_MAJOR) + "." +
                             std::to_string(UHF_RFID_VERSION_MINOR) + "." +
                             std::to_string(UHF_RFID_VERSION_PATCH);
  std::string file;
  Dl_info info{};
  // dladdr finds the loaded object that contains this function's address. If it fails, file stays
  // empty: JSON shows an empty string and the text line leaves out the brackets.
  if (dladdr(reinterpret_cast<void*>(&UHF_RFID_GRL_CloseDevice), &info) != 0 &&
      info.dli_fname != nullptr) {
    char resolved[PATH_MAX];
    file = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
  }
  if (json) {
    uhfctl::Json j = uhfctl::Json::object();
    j["type"] = "version";
    j["tool"] = UHFCTL_VERSION;
    j["library"] = header;
    j["libraryFile"] = file;
    std::printf("%s\n", uhfctl::DumpLine(j).c_str());
  } else {
    // The bracketed temporary string lives until the whole printf call has finished, so its
    // c_str() is still valid there.
    std::printf("uhfctl %s\nlibrary uhf_rfid %s%s\n", UHFCTL_VERSION, header.c_str(),
                file.empty() ? "" : (" (" + file + ")").c_str());
  }
  return uhfctl::kExitOk;
}

// Matches whole arguments only and works on the raw command line, so it can be used when parsing
// has failed. It skips argv[0], the program name.
bool HasArgument(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace uhfctl;
  CLI::App app{
      "Drive a UHF RFID reader from the shell: reader settings, inventories, tag "
      "access, firmware update and diagnostics.\n"
      "Connect with --tcp HOST:PORT, --com COMn, or --sim for the built-in "
      "simulator with demo tags."};
  app.name("uhfctl");
  // No subcommand is accepted by the parser so that --version works alone; a missing command is
  // dealt with further down.
  app.require_subcommand(0, 1);
  // Global options may also follow the command ("uhfctl info --sim").
  app.fallthrough();
  // The options below are bound to fields of this object, so it must stay alive and in place until
  // parsing is done.
  Tool tool(app);

  app.add_option("--tcp", tool.connect.tcp, "reader on the network, as HOST:PORT")
      ->type_name("HOST:PORT")
      ->group("Connection");
  app.add_option("--com", tool.connect.com, "reader on serial port COMn (115200 8N2)")
      ->type_name("COMn")
      ->group("Connection");
  app.add_flag("--sim", tool.connect.sim,
               "start the bundled simulator in this process (loopback TCP, demo tags) and "
               "connect to it")
      ->group("Connection");
  AddNumber(&app, "--connect-timeout", &tool.connect.connectTimeoutMs,
            "TCP connect timeout in milliseconds (default 3000)")
      ->type_name("MS")
      ->group("Connection");
  app.add_flag("--json", tool.json, "machine-readable output: one JSON object per line")
      ->group("Output");
  bool version = false;
  app.add_flag("--version", version, "print the tool's and the library's version");
  app.add_flag("--trace", tool.connect.trace,
               "print every frame to and from the reader on stderr, one decoded line each "
               "(passwords masked)")
      ->group("Output");

  // Commands must be registered before app.parse, which can recognise only what has been added by
  // then.
  RegisterInfoCommands(tool);
  RegisterSettingsCommands(tool);
  RegisterInventoryCommands(tool);
  RegisterTagCommands(tool);
  RegisterFilterCommands(tool);
  RegisterFirmwareCommands(tool);
  RegisterDiagnosticCommands(tool);
  RegisterEpcCommands(tool);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help is not an error.  Other usage errors are, and under --json they
    // come as JSON too (--json may not have been parsed yet: look for it).
    if (e.get_exit_code() == 0 || !HasArgument(argc, argv, "--json")) {
      // app.exit prints the help or the error text. The parser's own error numbers are folded into
      // kExitUsage, so that scripts see only the tool's statuses.
      const int status = app.exit(e);
      return status == 0 ? kExitOk : kExitUsage;
    }
    return Output(true).UsageError(e.what());
  }
  // Comes after parsing, which still needs the original arguments, and before any command runs.
  for (const SecretOptions* secret : tool.secrets) {
    if (secret->literalGiven) ScrubArguments(argc, argv, secret->literal);
  }

  Output out(tool.json);
  // Tested before the command, so "uhfctl --version info" prints the version and runs nothing.
  if (version) return PrintVersion(tool.json);
  if (!tool.selected) {
    if (tool.json) return out.Error("no command given (see uhfctl --help)", kExitUsage);
    // Help shown for a missing command goes to stderr and leaves stdout empty for a script that
    // captures it.
    std::fputs(app.help().c_str(), stderr);
    return kExitUsage;
  }
  // An offline command runs without opening a connection. It gets null for both the reader and the
  // simulator and must use neither.
  if (tool.offline) {
    Session offline{out, nullptr, nullptr};
    return tool.selected(offline);
  }
  Connection connection;
  const int opened = connection.Open(tool.connect, out);
  // Open has been given the output object and its result is already an exit status, so it is
  // passed on unchanged.
  if (opened != kExitOk) return opened;
  // The session borrows pointers from connection, which therefore has to outlive it.
  Session session{out, connection.reader(), connection.sim(), &connection};
  const int status = tool.selected(session);
  // The status is stored first so that the connection can be closed before the command's result is
  // returned.
  connection.Close();
  return status;
}
