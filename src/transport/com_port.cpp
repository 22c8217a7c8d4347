// The serial port's name rule, the same on every platform.  The platform
// files open the port and move the bytes (Fill, WriteOut, DiscardPending);
// BufferedDevice serves the reads.
#include "transport/com_port.h"

namespace uhf {

bool ParseComNumber(const char* name, unsigned* number) {
  if (name == nullptr || name[0] != 'C' || name[1] != 'O' || name[2] != 'M') return false;
  const char* p = name + 3;
  if (*p < '1' || *p > '9') return false;  // no digits, or a leading zero
  uint64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10u + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFFFFFFu) return false;
  }
  if (*p != '\0') return false;
  *number = static_cast<unsigned>(value);
  return true;
}

}  // namespace uhf
