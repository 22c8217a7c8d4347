// The GB tag field: inventory, tag access and air-interface parameters.
#include "simulator.h"

namespace uhfsim {

void RegisterGbHandlers(Simulator& sim) { (void)sim; }

}  // namespace uhfsim
