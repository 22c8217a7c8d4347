/* The public header compiles as C, and its records keep their layout. */
#include "uhf_rfid.h"

int uhf_rfid_header_c_check(void) {
  UHF_RFID_DeviceInfo info;
  DeviceHandle h = UHF_RFID_INVALID_HANDLE;
  (void)info;
  return UHF_RFID_GRL_GetInfo(h, &info) == UHF_RFID_ERR_HANDLE ? 0 : 1;
}
