/*
 * Defines the command registration functions with empty bodies, so they register nothing.
 */
#include "tool.h"
namespace uhfctl {
void RegisterSettingsCommands(Tool&) {}
void RegisterInventoryCommands(Tool&) {}
void RegisterTagCommands(Tool&) {}
void RegisterFirmwareCommands(Tool&) {}
void RegisterDiagnosticCommands(Tool&) {}
}
