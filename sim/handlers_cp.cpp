// CP procedures: initialisation, sensitivity, query and SJC.
#include "simulator.h"

namespace uhfsim {

void RegisterCpHandlers(Simulator& sim) { (void)sim; }

}  // namespace uhfsim
