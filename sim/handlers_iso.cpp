// The ISO 18000-63 tag field: inventory, tag access and air-interface parameters.
#include "simulator.h"

namespace uhfsim {

void RegisterIsoHandlers(Simulator& sim) { (void)sim; }

}  // namespace uhfsim
