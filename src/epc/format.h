// Text forms shared by the EPC decoder and encoder.  Internal to the codec.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "epc/schemes.h"
#include "uhf_rfid/epc.hpp"

namespace uhf {
namespace epc {
namespace detail {

// value in decimal, with leading zeros to digits digits.
std::string Padded(uint64_t value, unsigned digits);
// 10 to the power digits (digits at most 19).
uint64_t PowerOfTen(unsigned digits);
// The GS1 check digit of a string of decimal digits.
char CheckDigit(std::string_view digits);
// The element string of decoded fields in the decoder's order.
std::string ElementString(const Scheme& s, const std::vector<Field>& fields);
// Fills r.uri and r.tag_uri from r.fields.
void SetUris(const Scheme& s, Result& r);

}  // namespace detail
}  // namespace epc
}  // namespace uhf
