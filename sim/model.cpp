#include "model.h"

#include <algorithm>
#include <cstring>

namespace uhfsim {

ReaderModel::ReaderModel() {
  // Information record as the reader sends it: block 1 (32 bytes), block 2
  // (32), block 3 (12), block 4 (12), zero padded ASCII.
  auto put = [this](size_t offset, size_t size, const char* text) {
    std::memcpy(info.data() + offset, text, std::min(size, std::strlen(text)));
  };
  put(0, 32, "UHF-SIM-1000");
  put(32, 32, "Simulated UHF RFID reader");
  put(64, 12, "HW 1.2");
  put(76, 12, "FW 3.4.5");
}

}  // namespace uhfsim
