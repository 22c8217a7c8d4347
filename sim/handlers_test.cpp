// Diagnostics and RF test modes: watches, registers, FIFO, log and tests.
#include "simulator.h"

namespace uhfsim {

void RegisterTestHandlers(Simulator& sim) { (void)sim; }

}  // namespace uhfsim
