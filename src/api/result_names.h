// Names and meanings of the result codes, for tools and tests.  Not part of
// the library's exports.
#pragma once

#include <cstdint>

namespace uhf {

struct ResultName {
  int32_t code;
  const char* name;
  const char* meaning;
};

// The table, in code order from 0 down; ends with a null name.
const ResultName* ResultNames();
// The entry of a code, or null for a positive status or an unknown code.
// Tag errors -176 .. -163 have entries of their own.
const ResultName* FindResultName(int32_t code);

}  // namespace uhf
