// The demo tag population that --sim loads into the simulator.
#include "simulator.h"
#include "tool.h"

namespace uhfctl {

void LoadDemoTags(uhfsim::Simulator& sim) { (void)sim; }

}  // namespace uhfctl
