/* The body of the public-header checks, compiled as C99, C11 and C++11
 * with -Wall -Wextra -pedantic -Werror (header_checks.cmake): both headers
 * must compile cleanly under each, and their records keep their layout
 * (the header's own size and offset checks run in every compilation).
 * UHF_HEADER_CHECK names the function each compilation defines. */
#include "uhf_rfid.h"
#include "uhf_rfid_names.h"

#ifdef __cplusplus
extern "C" int UHF_HEADER_CHECK(void);
#endif

/* 0 when a call through the header gives the entry-check result and the
 * names header names it; otherwise the number of the failed step. */
int UHF_HEADER_CHECK(void)
{
    UHF_RFID_DeviceInfo info;
    uint8_t t1 = 0, t2 = 0;
    const char *name;
    DeviceHandle h = UHF_RFID_INVALID_HANDLE;
    if (UHF_RFID_GRL_GetInfo(h, &info) != UHF_RFID_ERR_HANDLE) return 1;
    if (UHF_RFID_GRL_GetTemperature(h, &t1, &t2) != UHF_RFID_ERR_HANDLE) return 2;
    name = UHF_RFID_ResultName(UHF_RFID_ERR_HANDLE);
    if (name == NULL || name[0] != 'U') return 3;
    if (UHF_RFID_ResultName(UHF_RFID_ERR_TAG_83) == NULL) return 4;
    if (UHF_RFID_FindResult(7) != NULL) return 5;
    if (UHF_RFID_VERSION_MAJOR < 1) return 6;
    return 0;
}
