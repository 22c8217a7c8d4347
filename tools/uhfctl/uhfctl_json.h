// The tool's machine-readable output is nlohmann-json's ordered_json: an
// object prints its members in the order they were set, so that a record
// reads in the order it was built.
#pragma once

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

namespace uhfctl {

using Json = nlohmann::ordered_json;

// One line of compact JSON; bytes that are not UTF-8 print as U+FFFD.
inline std::string DumpLine(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A measured quantity (seconds, rates) to the millisecond: three decimals,
// null when it is not finite.
inline Json Fixed3(double v) {
  if (!std::isfinite(v)) return nullptr;
  return std::round(v * 1000.0) / 1000.0;
}

// Plain text for a table cell: strings unquoted, null as "-", anything else
// as its JSON.
inline std::string CellText(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return "-";
  return DumpLine(j);
}

// The member with this key, or null when absent (or j is no object).
inline const Json* FindMember(const Json& j, const std::string& key) {
  if (!j.is_object()) return nullptr;
  const auto it = j.find(key);
  return it != j.end() ? &*it : nullptr;
}

}  // namespace uhfctl
