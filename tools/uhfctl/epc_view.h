// The EPC decoding that the inventory and write commands offer (through the
// library's uhf::epc codec): the inventory's --decode column and the
// write's --epc-uri option.
#pragma once

#include <cstdint>
#include <vector>

#include "output.h"
#include "tool.h"

namespace uhfctl {

// Adds --decode to the inventory command.
void AddDecodeFlag(CLI::App* cmd);
// When --decode was given: the table column of the pure-identity URI
// appended to columns; otherwise columns as they are.
std::vector<Column> WithEpcColumn(const std::vector<Column>& columns);
// When --decode was given: sets "epcScheme" (the scheme, "unknown" or
// "invalid"), "epcUri" when the UII decodes and "epcError" when it is
// invalid.  pc is the report word, which this reader fills with the tag's
// PC word.
void AddEpcUri(Json& row, uint16_t pc, const std::vector<uint8_t>& uii);

// Adds --epc-uri URI to the write command: the EPC of the tag URI, with its
// PC word first, becomes the data, written from EPC bank word 1.  --data
// stops being required, and is excluded along with --bank and --ptr; with
// --uii, --verify is refused (the tag no longer has that UII to be found by).
void AddEpcUriOption(CLI::App* cmd, uint8_t* bank, uint16_t* ptr, std::vector<uint8_t>* data);

}  // namespace uhfctl
