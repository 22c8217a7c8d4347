/* Opens a reader over TCP, prints its information record, state word and
 * temperatures, and closes the connection.
 *   usage: reader_info [ADDRESS [PORT]]   (default 127.0.0.1 4001) */
#include <stdio.h>
#include <stdlib.h>

#include "uhf_rfid.h"

/* Stops at the first zero byte or after size bytes, so a field that fills its whole array needs no
   terminator. Bytes outside 32 to 126 print as a dot, which keeps control characters off the
   terminal. */
static void print_block(const char *label, const uint8_t *bytes, size_t size) {
  size_t i;
  printf("%-10s \"", label);
  for (i = 0; i < size && bytes[i] != 0; ++i) putchar(bytes[i] >= 32 && bytes[i] < 127 ? bytes[i] : '.');
  printf("\"\n");
}

/* The handle is used only after the connection call returned UHF_RFID_OK; when it fails, main
   returns 1 without closing anything. */
int main(int argc, char **argv) {
  const char *address = argc > 1 ? argv[1] : "127.0.0.1";
  uint16_t port = (uint16_t)(argc > 2 ? atoi(argv[2]) : 4001);
  DeviceHandle h;
  UHF_RFID_DeviceInfo info;
  uint16_t state = 0;
  uint8_t t1 = 0, t2 = 0;
  int32_t r = UHF_RFID_GRL_OpenNetConnection(&h, address, port, 2000);
  if (r != UHF_RFID_OK) {
    fprintf(stderr, "cannot connect to %s:%u: %d\n", address, port, r);
    return 1;
  }
  /* The queries are independent: a failed one is reported on stderr, the next one still runs, and
     the handle is closed afterwards either way. */
  if ((r = UHF_RFID_GRL_GetInfo(h, &info)) != UHF_RFID_OK) {
    fprintf(stderr, "GetInfo: %d\n", r);
  } else {
    print_block("model", info.infoB, sizeof info.infoB);
    print_block("name", info.infoA, sizeof info.infoA);
    print_block("hardware", info.infoC, sizeof info.infoC);
    print_block("firmware", info.infoD, sizeof info.infoD);
  }
  if ((r = UHF_RFID_GRL_GetDeviceSta(h, &state)) == UHF_RFID_OK) {
    printf("%-10s 0x%04X\n", "state", state);
  } else {
    fprintf(stderr, "GetDeviceSta: %d\n", r);
  }
  if ((r = UHF_RFID_GRL_GetTemperature(h, &t1, &t2)) == UHF_RFID_OK) {
    printf("%-10s %u, %u\n", "temps", t1, t2);
  } else {
    fprintf(stderr, "GetTemperature: %d\n", r);
  }
  UHF_RFID_GRL_CloseDevice(h);
  return r == UHF_RFID_OK ? 0 : 1;
}
