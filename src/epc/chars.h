// The characters of the alphanumeric EPC fields and their URI form.
// Internal to the EPC codec.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace uhf {
namespace epc {
namespace detail {

// True for the 82 characters of the GS1 AI encodable character set 82
// (ISO 646 invariant subset): ! " % & ' ( ) * + , - . / 0-9 : ; < = > ?
// A-Z _ a-z.  Only these may stand in a 7-bit string field.
bool IsEncodable(char c);

// The URI form of a field value: the characters that a URI reserves
// (" % & / < > ?) become %22 %25 %26 %2F %3C %3E %3F, the rest stay.
std::string UriEscape(std::string_view value);

// The value of a field in a URI: %-escapes (either case of hex digit) of
// encodable characters are undone.  Empty when the text holds a character
// that may not stand there raw, a broken escape, or an escape of a
// character outside the set.
std::optional<std::string> UriUnescape(std::string_view text);

}  // namespace detail
}  // namespace epc
}  // namespace uhf
