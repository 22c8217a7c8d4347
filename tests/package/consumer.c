/* Links the installed library and calls it: with no connection open, every
 * export answers with a handle error. */
#include <uhf_rfid.h>

int main(void) {
  uint8_t t1, t2;
  return UHF_RFID_GRL_GetTemperature(1, &t1, &t2) == UHF_RFID_ERR_HANDLE ? 0 : 1;
}
