// uhfctl: drives a UHF RFID reader from the shell through the public C API.
#include <cstdio>

#include "secrets.h"
#include "tool.h"

int main(int argc, char** argv) {
  using namespace uhfctl;
  CLI::App app{
      "Drive a UHF RFID reader from the shell: reader settings, inventories, tag "
      "access, firmware update and diagnostics.\n"
      "Connect with --tcp HOST:PORT, --com COMn, or --sim for the built-in "
      "simulator with demo tags."};
  app.name("uhfctl");
  app.require_subcommand(0, 1);
  // Global options may also follow the command ("uhfctl info --sim").
  app.fallthrough();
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
    const int status = app.exit(e);
    return status == 0 ? kExitOk : kExitUsage;
  }
  for (const SecretOptions* secret : tool.secrets) {
    if (secret->literalGiven) ScrubArguments(argc, argv, secret->literal);
  }

  Output out(tool.json);
  if (!tool.selected) {
    std::fputs(app.help().c_str(), stderr);
    return kExitUsage;
  }
  if (tool.offline) {
    Session offline{out, UHF_RFID_INVALID_HANDLE, nullptr};
    return tool.selected(offline);
  }
  Connection connection;
  const int opened = connection.Open(tool.connect, out);
  if (opened != kExitOk) return opened;
  Session session{out, connection.handle(), connection.sim()};
  const int status = tool.selected(session);
  connection.Close();
  return status;
}
