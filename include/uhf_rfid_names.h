/*
 * uhf_rfid_names.h - names and meanings of the result codes of uhf_rfid.h.
 *
 * Header only: every function here is static inline, so nothing is added to
 * the library's exports and a program needs no extra object to use it.
 * Usable from C (C99 or later) and C++.
 *
 *   int32_t r = UHF_RFID_GRL_GetTemperature(h, &t1, &t2);
 *   if (r != UHF_RFID_OK) fprintf(stderr, "%s: %s\n",
 *                                 UHF_RFID_ResultName(r), UHF_RFID_ResultMeaning(r));
 */
#ifndef UHF_RFID_NAMES_H
#define UHF_RFID_NAMES_H

#include <stddef.h>
#include <stdint.h>

#include "uhf_rfid.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One result code, its enumerator's name and a short meaning. */
typedef struct UHF_RFID_ResultInfo {
    int32_t code;
    const char *name;
    const char *meaning;
} UHF_RFID_ResultInfo;

/* Every named code, from 0 down; *count receives the number of entries
 * (when count is not null).  Remember to update this table with the
 * enumerations of uhf_rfid.h. */
static inline const UHF_RFID_ResultInfo *UHF_RFID_ResultTable(size_t *count)
{
    static const UHF_RFID_ResultInfo table[] = {
        {UHF_RFID_OK, "UHF_RFID_OK", "success"},
        {UHF_RFID_ERR_HANDLE, "UHF_RFID_ERR_HANDLE",
         "invalid or closed handle, or a bad open argument"},
        {UHF_RFID_ERR_OPEN_PORT, "UHF_RFID_ERR_OPEN_PORT", "the serial port could not be opened"},
        {UHF_RFID_ERR_TRANSPORT, "UHF_RFID_ERR_TRANSPORT", "transport set-up or I/O failure"},
        {UHF_RFID_ERR_PARAM, "UHF_RFID_ERR_PARAM",
         "null pointer or argument out of range (or reader status 0x01)"},
        {UHF_RFID_ERR_STATUS_03, "UHF_RFID_ERR_STATUS_03", "reader status 0x03"},
        {UHF_RFID_ERR_STATUS_02, "UHF_RFID_ERR_STATUS_02", "reader status 0x02"},
        {UHF_RFID_ERR_STATUS_12, "UHF_RFID_ERR_STATUS_12", "reader status 0x12"},
        {UHF_RFID_ERR_STATUS_14, "UHF_RFID_ERR_STATUS_14", "reader status 0x14"},
        {UHF_RFID_ERR_STATUS_15, "UHF_RFID_ERR_STATUS_15", "reader status 0x15"},
        {UHF_RFID_ERR_STATUS_16, "UHF_RFID_ERR_STATUS_16", "reader status 0x16"},
        {UHF_RFID_ERR_STATUS_17, "UHF_RFID_ERR_STATUS_17", "reader status 0x17"},
        {UHF_RFID_ERR_STATUS_21, "UHF_RFID_ERR_STATUS_21", "reader status 0x21"},
        {UHF_RFID_ERR_STATUS_22, "UHF_RFID_ERR_STATUS_22", "reader status 0x22"},
        {UHF_RFID_ERR_RESPONSE, "UHF_RFID_ERR_RESPONSE",
         "the reply's length or content is not what the command expects"},
        {UHF_RFID_ERR_BUFFER_SMALL, "UHF_RFID_ERR_BUFFER_SMALL",
         "the caller's capacity is below the reader's item count"},
        {UHF_RFID_ERR_TIMEOUT, "UHF_RFID_ERR_TIMEOUT", "no complete response before the deadline"},
        {UHF_RFID_ERR_SEND, "UHF_RFID_ERR_SEND",
         "no open transport, or the frame was not written whole"},
        {UHF_RFID_ERR_RECEIVE, "UHF_RFID_ERR_RECEIVE", "no open transport, or the read failed"},
        {UHF_RFID_ERR_STATUS_FF, "UHF_RFID_ERR_STATUS_FF", "reader status 0xFF"},
        {UHF_RFID_ERR_NOT_CONNECTED, "UHF_RFID_ERR_NOT_CONNECTED", "the socket is not connected"},
        {UHF_RFID_ERR_CONN_RESET, "UHF_RFID_ERR_CONN_RESET", "the reader reset the connection"},
        {UHF_RFID_ERR_CRC, "UHF_RFID_ERR_CRC", "the awaited response failed its CRC"},
        {UHF_RFID_ERR_TAG_OTHER, "UHF_RFID_ERR_TAG_OTHER", "tag error 0x00: other error"},
        {UHF_RFID_ERR_TAG_NOT_SUPPORTED, "UHF_RFID_ERR_TAG_NOT_SUPPORTED",
         "tag error 0x01: not supported"},
        {UHF_RFID_ERR_TAG_PRIVILEGES, "UHF_RFID_ERR_TAG_PRIVILEGES",
         "tag error 0x02: insufficient privileges"},
        {UHF_RFID_ERR_TAG_MEMORY_OVERRUN, "UHF_RFID_ERR_TAG_MEMORY_OVERRUN",
         "tag error 0x03: memory overrun"},
        {UHF_RFID_ERR_TAG_MEMORY_LOCKED, "UHF_RFID_ERR_TAG_MEMORY_LOCKED",
         "tag error 0x04: memory locked"},
        {UHF_RFID_ERR_TAG_CRYPTO_SUITE, "UHF_RFID_ERR_TAG_CRYPTO_SUITE",
         "tag error 0x05: crypto suite error"},
        {UHF_RFID_ERR_TAG_NOT_ENCAPSULATED, "UHF_RFID_ERR_TAG_NOT_ENCAPSULATED",
         "tag error 0x06: command not encapsulated"},
        {UHF_RFID_ERR_TAG_BUFFER_OVERFLOW, "UHF_RFID_ERR_TAG_BUFFER_OVERFLOW",
         "tag error 0x07: response buffer overflow"},
        {UHF_RFID_ERR_TAG_SECURITY_TIMEOUT, "UHF_RFID_ERR_TAG_SECURITY_TIMEOUT",
         "tag error 0x08: security timeout"},
        {UHF_RFID_ERR_TAG_POWER, "UHF_RFID_ERR_TAG_POWER", "tag error 0x0B: insufficient power"},
        {UHF_RFID_ERR_TAG_88, "UHF_RFID_ERR_TAG_88", "tag error 0x88 (reader-defined)"},
        {UHF_RFID_ERR_TAG_81, "UHF_RFID_ERR_TAG_81", "tag error 0x81 (reader-defined)"},
        {UHF_RFID_ERR_TAG_82, "UHF_RFID_ERR_TAG_82", "tag error 0x82 (reader-defined)"},
        {UHF_RFID_ERR_TAG_83, "UHF_RFID_ERR_TAG_83", "tag error 0x83 (reader-defined)"}
    };
    if (count != NULL) *count = sizeof table / sizeof table[0];
    return table;
}

/* The entry of a code, or NULL for a positive reader status or a code that
 * has no name. */
static inline const UHF_RFID_ResultInfo *UHF_RFID_FindResult(int32_t code)
{
    size_t count = 0;
    size_t i;
    const UHF_RFID_ResultInfo *table = UHF_RFID_ResultTable(&count);
    for (i = 0; i < count; ++i) {
        if (table[i].code == code) return &table[i];
    }
    return NULL;
}

/* The enumerator's name of a code ("UHF_RFID_ERR_TIMEOUT"), or NULL. */
static inline const char *UHF_RFID_ResultName(int32_t code)
{
    const UHF_RFID_ResultInfo *e = UHF_RFID_FindResult(code);
    return e != NULL ? e->name : NULL;
}

/* A short meaning of a code, or NULL. */
static inline const char *UHF_RFID_ResultMeaning(int32_t code)
{
    const UHF_RFID_ResultInfo *e = UHF_RFID_FindResult(code);
    return e != NULL ? e->meaning : NULL;
}

#ifdef __cplusplus
}
#endif

#endif /* UHF_RFID_NAMES_H */
