/* The conformance scenario's steps through the C interface of the reader
 * objects (uhf_rfid/reader_c.h): the steps on stdin, one line of outcome
 * per step on stdout (tests/conformance/run.py compares the faces).
 *   face_c PORT */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "uhf_rfid/reader_c.h"

/* Looks up a key=value argument of a step, starting at index 1 because words[0] is the step's
   name. The '=' must follow the key directly, so a longer word that merely begins with the key
   does not match. For key "duration" and the word "duration=500", k is 8, words[i][8] is '=' and
   atol reads "500". The first match wins; without one the caller's fallback is returned. */
static long arg(char **words, int n, const char *key, long otherwise) {
    size_t k = strlen(key);
    int i;
    for (i = 1; i < n; ++i)
        if (strncmp(words[i], key, k) == 0 && words[i][k] == '=') return atol(words[i] + k + 1);
    return otherwise;
}

/* Takes two digits per byte and stops at the end of the text, at a lone last digit, or when room
   bytes are written: "E2003" gives E2 00 and a length of 2. */
static size_t from_hex(const char *hex, uint8_t *out, size_t room) {
    size_t n = 0;
    while (hex[0] && hex[1] && n < room) {
        char b[3] = {hex[0], hex[1], 0};
        out[n++] = (uint8_t)strtol(b, NULL, 16);
        hex += 2;
    }
    return n;
}

/* The reads themselves are dropped, since the step's line is built from the stats. Answering 1 to
   each read mirrors the C++ face, whose callback returns true, so both faces leave the end of the
   inventory to the options. */
static int32_t UHF_READER_CALL go_on(void *context, const uhf_reader_tag_read *read) {
    (void)context;
    (void)read;
    return 1;
}

/* The context is the report variable of main's read step. Copying the whole struct lets main use
   it once the read call has returned. */
static void UHF_READER_CALL keep_report(void *context, const uhf_reader_tag_report *report) {
    *(uhf_reader_tag_report *)context = *report;
}

int main(int argc, char **argv) {
    uhf_reader *r = NULL;
    char line[512];
    int32_t code;
    if (argc != 2) {
        fprintf(stderr, "usage: face_c PORT < steps\n");
        return 2;
    }
    code = uhf_reader_open_tcp(&r, "127.0.0.1", (uint16_t)atoi(argv[1]), 3000);
    if (code != UHF_RFID_OK) {
        printf("open error=%s\n", uhf_reader_result_name(code));
        return 1;
    }
    while (fgets(line, sizeof line, stdin) != NULL) {
        char *words[16];
        int n = 0;
        /* Emptied for each step, so a step that adds nothing prints only its name and result. */
        char extra[1200] = "";
        /* strtok cuts the line in place and words points into it, so the words hold only until the
           next fgets. Words past the sixteenth are ignored. */
        char *t = strtok(line, " \t\r\n");
        while (t != NULL && n < 16) {
            words[n++] = t;
            t = strtok(NULL, " \t\r\n");
        }
        if (n == 0) continue;
        if (strcmp(words[0], "inventory") == 0) {
            uhf_reader_inventory_options o;
            uhf_reader_inventory_stats s;
            /* The defaults come first, since they fill the whole struct; the three fields a step
               can set are then overwritten. Their fallbacks (0, 0 and 2000) must equal those in
               face_cpp, or the same step would run differently in the two faces. */
            uhf_reader_inventory_defaults(&o);
            o.max_reads = (uint32_t)arg(words, n, "max_reads", 0);
            o.duration_ms = (uint32_t)arg(words, n, "duration", 0);
            o.silence_limit_ms = (uint32_t)arg(words, n, "silence", 2000);
            code = uhf_reader_inventory(r, &o, go_on, NULL, &s);
            snprintf(extra, sizeof extra, " reads=%u damaged=%u crc=%u malformed=%u end=%s restarts=%u",
                     (unsigned)s.reads, (unsigned)s.damaged, (unsigned)s.crc_errors,
                     (unsigned)s.malformed, uhf_reader_end_name(s.end), (unsigned)s.restarts);
        } else if (strcmp(words[0], "temperature") == 0) {
            uint8_t a, b;
            code = uhf_reader_get_temperature(r, &a, &b);
        } else if (strcmp(words[0], "set_rf_power") == 0 && n == 3) {
            code = uhf_reader_set_rf_power(r, (uint8_t)atoi(words[1]), (uint8_t)atoi(words[2]));
        } else if (strcmp(words[0], "rf_power") == 0) {
            uint8_t a = 0, b = 0;
            code = uhf_reader_get_rf_power(r, &a, &b);
            if (code == UHF_RFID_OK) snprintf(extra, sizeof extra, " value=%u,%u", a, b);
        } else if ((strcmp(words[0], "write_uii") == 0 || strcmp(words[0], "read_uii") == 0) && n == 5) {
            uhf_reader_access a;
            uhf_reader_tag_report report;
            /* Fields that the step does not name go to the library as zero. */
            memset(&a, 0, sizeof a);
            memset(&report, 0, sizeof report);
            a.uii_len = (uint8_t)from_hex(words[1], a.uii, sizeof a.uii);
            /* Only write_uii and read_uii reach this branch, so the first letter is enough to tell
               them apart. The fifth word is hex data for a write but a decimal count for a read. */
            if (words[0][0] == 'w') {
                uint8_t data[256];
                size_t size = from_hex(words[4], data, sizeof data);
                code = uhf_reader_write_tag(r, &a, (uint8_t)atoi(words[2]), (uint16_t)atoi(words[3]),
                                            data, size, NULL, NULL, NULL);
            } else {
                code = uhf_reader_read_tag(r, &a, (uint8_t)atoi(words[2]), (uint16_t)atoi(words[3]),
                                           (uint8_t)atoi(words[4]), keep_report, NULL, &report);
                if (code == UHF_RFID_OK) {
                    size_t i;
                    strcpy(extra, " data=");
                    for (i = 0; i < report.data_len; ++i)
                        snprintf(extra + strlen(extra), 3, "%02X", report.data[i]);
                }
            }
        } else {
            /* A known step with the wrong number of words ends here too: "set_rf_power 20" has n
               == 2, fails the n == 3 test and falls through to this exit. */
            fprintf(stderr, "face_c: unknown step %s\n", words[0]);
            return 2;
        }
        printf("%s error=%s%s\n", words[0], uhf_reader_result_name(code), extra);
        /* stdout into a pipe is buffered in blocks, so without the flush a step's line would not
           leave when the step ends. */
        fflush(stdout);
    }
    uhf_reader_close(r);
    return 0;
}
