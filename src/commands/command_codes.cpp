// The names of the command codes, joined once for the codes that several
// commands share.
#include "commands/command_codes.h"

#include <map>
#include <string>

namespace uhf {

const char* CommandName(uint16_t code) {
  static const std::map<uint16_t, std::string> names = [] {
    std::map<uint16_t, std::string> joined;
#define UHF_RFID_COMMAND_NAME(name, value)        \
  {                                               \
    std::string& n = joined[value];               \
    n += n.empty() ? #name : "/" #name;           \
  }
    UHF_RFID_COMMANDS(UHF_RFID_COMMAND_NAME)
#undef UHF_RFID_COMMAND_NAME
    return joined;
  }();
  const auto it = names.find(code);
  return it != names.end() ? it->second.c_str() : "?";
}

}  // namespace uhf
