// The library's one protocol instance.  It is constructed when the library
// is loaded (static initialisation, before any export can run) and destroyed
// at unload; destroying it closes nothing.
#include "protocol/uhf_rfid_proto.h"

namespace uhf {

namespace {
CUHFRFIDProto g_proto;
}  // namespace

CUHFRFIDProto& Proto() { return g_proto; }

}  // namespace uhf
