/* A C consumer of the installed C interface of the reader objects: it
 * links, names codes and ends, and refuses a host that does not resolve. */
#include <stdio.h>
#include <string.h>

#include <uhf_rfid/reader_c.h>

int main(void) {
    uhf_reader *r = NULL;
    int32_t code = uhf_reader_open_tcp(&r, "no-such-host.invalid", 4001, 1000);
    if (code != UHF_RFID_ERR_TRANSPORT || r != NULL ||
        strcmp(uhf_reader_result_name(code), "UHF_RFID_ERR_TRANSPORT") != 0 ||
        strstr(uhf_reader_last_error(NULL), "no-such-host.invalid") == NULL ||
        strcmp(uhf_reader_end_name(UHF_READER_END_COMPLETED), "completed") != 0) {
        printf("the installed C interface answers wrongly: %d %s\n", (int)code,
               uhf_reader_last_error(NULL));
        return 1;
    }
    printf("C interface: %s\n", uhf_reader_last_error(NULL));
    return 0;
}
