// RF, network, query and select/sort settings, and the firmware-update receiver.
#include "simulator.h"

namespace uhfsim {

void RegisterReaderConfigHandlers(Simulator& sim) { (void)sim; }

}  // namespace uhfsim
