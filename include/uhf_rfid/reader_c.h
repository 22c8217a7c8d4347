/*
 * uhf_rfid/reader_c.h - the C interface of the reader objects.
 *
 * The per-reader engine of <uhf_rfid/reader.hpp> (class uhf::Reader) seen
 * from C, for programs and foreign-function layers (P/Invoke, ctypes) that
 * want many readers in one process: an opaque uhf_reader per reader, each
 * with its own connection and frame buffers.  The inventory loop (damaged
 * reports skipped and counted, the silence check), the UII filter that is
 * put back, the firmware update and the mapping of tag errors are those of
 * uhf::Reader: this interface adds none of its own.
 *
 * It is exported by the reader library (libuhf_rfid_reader.so,
 * uhf_rfid_reader.dll), never by the library of the flat C interface
 * <uhf_rfid.h>, whose one engine it does not touch.
 *
 * Results.  Every function that can fail returns a 32-bit result code: 0
 * (UHF_RFID_OK), a negative UHF_RFID_ERR_* code of <uhf_rfid.h>,
 * UHF_READER_ERR_BUSY, or a positive reader status.  uhf_reader_result_name
 * gives each its name.  After a failure, uhf_reader_last_error(reader)
 * gives one line that says what failed on which reader, with the code's
 * name and meaning.  Groups that recur are named once here:
 *
 *   the reader checks: UHF_RFID_ERR_HANDLE for a NULL reader or a reader
 *     whose connection is closed; UHF_READER_ERR_BUSY while a background
 *     inventory runs on it (only uhf_reader_stop_inventory,
 *     uhf_reader_stop_background_inventory, uhf_reader_set_trace,
 *     uhf_reader_last_error and uhf_reader_close work then).
 *   exchange failures: as in <uhf_rfid.h> (UHF_RFID_ERR_SEND,
 *     UHF_RFID_ERR_TIMEOUT, UHF_RFID_ERR_CRC, UHF_RFID_ERR_RECEIVE, the
 *     transport's codes).
 *   a reader status: as in <uhf_rfid.h>: a mapped UHF_RFID_ERR_STATUS_xx,
 *     UHF_RFID_ERR_PARAM for status 0x01, or the status as a positive code.
 *   UHF_RFID_ERR_PARAM also for a NULL pointer the function needs, and for
 *     the argument ranges a description gives; nothing is sent then.
 *   UHF_RFID_ERR_RESPONSE for a reply whose length or content is not what
 *     the command expects.
 *
 * Threads.  Calls on different readers run fully in parallel.  Calls on
 * one reader from several threads are serialised: each runs whole, one
 * after the other.  uhf_reader_stop_inventory may be called from any
 * thread at any time, also from a callback.  Callbacks run on the thread
 * of the operation (a background inventory's own thread for its
 * callbacks) while the reader is held: they may call
 * uhf_reader_stop_inventory, and nothing else on the same reader.  A
 * callback must not unwind (longjmp, a foreign exception) through the
 * library.  uhf_reader_close must not run at the same time as another call
 * on the same reader.
 *
 * Timeouts are milliseconds; 0 where the reader needs time to answer, and
 * more than the wire format carries (65535 ms for the fetches), are
 * refused with UHF_RFID_ERR_PARAM.
 *
 * Usable from C (C99 or later) and C++.
 */
#ifndef UHF_RFID_READER_C_H
#define UHF_RFID_READER_C_H

#include <stddef.h>
#include <stdint.h>

#include "uhf_rfid.h"

#if defined(_WIN32)
#  if defined(UHF_RFID_READER_BUILDING)
#    define UHF_READER_C_API __declspec(dllexport)
#  elif defined(UHF_RFID_READER_STATIC)
#    define UHF_READER_C_API
#  else
#    define UHF_READER_C_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define UHF_READER_C_API __attribute__((visibility("default")))
#else
#  define UHF_READER_C_API
#endif
/* The calling convention of the functions and of the callbacks: cdecl on
 * 32-bit Windows, as <uhf_rfid.h>. */
#define UHF_READER_CALL UHF_RFID_CALL

#ifdef __cplusplus
extern "C" {
#endif

/* A call refused because a background inventory owns the reader's frames
 * (uhf::kErrBusy). */
#define UHF_READER_ERR_BUSY (-100)

/* One reader: a connection and the engine that drives it. */
typedef struct uhf_reader uhf_reader;

/* ---- Opening, closing, errors ------------------------------------------ */

/* Connects over TCP.  host: a host name or a dotted IPv4 address.
 *   out: receives the reader; NULL on failure.
 *   timeout_ms: 1 to 600000.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a NULL out or host, port 0
 * or a timeout out of range; UHF_RFID_ERR_TRANSPORT when the host does not
 * resolve to IPv4, the connection fails or is refused; UHF_RFID_ERR_TIMEOUT
 * when it is not made in time.  uhf_reader_last_error(NULL) says why, on
 * the calling thread. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_open_tcp(uhf_reader **out, const char *host,
                                                             uint16_t port, uint32_t timeout_ms);
/* Opens a serial port: "COMn" (the port mapping of UHF_RFID_GRL_OpenDevice)
 * or a device path, opened as given (115200 baud, 8N2).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a NULL out or an empty
 * name; UHF_RFID_ERR_HANDLE for a COM name that maps to no port;
 * UHF_RFID_ERR_OPEN_PORT when the port cannot be opened.
 * uhf_reader_last_error(NULL) says why, on the calling thread. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_open_serial(uhf_reader **out,
                                                                const char *name_or_path);
/* Stops a running inventory (foreground or background), closes the
 * connection and frees the reader.  NULL is harmless. */
UHF_READER_C_API void UHF_READER_CALL uhf_reader_close(uhf_reader *reader);

/* The line that describes the last failure of a call on this reader made
 * by the calling thread ("" when none failed); for NULL, the calling
 * thread's last failure to open.  Valid until the calling thread's next
 * failing call on the same reader, or the reader's close. */
UHF_READER_C_API const char *UHF_READER_CALL uhf_reader_last_error(uhf_reader *reader);

/* The name of a result code: "UHF_RFID_OK", "UHF_RFID_ERR_TIMEOUT", ...,
 * "UHF_RFID_ERR_BUSY"; "UHF_RFID_READER_STATUS" for a positive status,
 * "UHF_RFID_ERR_UNKNOWN" for an unknown negative code.  Static text. */
UHF_READER_C_API const char *UHF_READER_CALL uhf_reader_result_name(int32_t code);
/* A sentence for a result code ("no complete response before the
 * deadline"; "reader status 0xNN").  Valid until the calling thread's
 * next call of this function. */
UHF_READER_C_API const char *UHF_READER_CALL uhf_reader_result_description(int32_t code);

/* ---- Information and settings -------------------------------------------
 * Each reads or writes the reader's values unchanged (see the function of
 * <uhf_rfid.h> named beside it for the wire format).  Out-arguments are
 * written only on UHF_RFID_OK.
 * Results of each: UHF_RFID_OK; the reader checks; UHF_RFID_ERR_PARAM for
 * a NULL out-argument; exchange failures; UHF_RFID_ERR_RESPONSE; a reader
 * status. */

/* UHF_RFID_GRL_GetInfo */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_info(uhf_reader *reader,
                                                         UHF_RFID_DeviceInfo *info);
/* UHF_RFID_GRL_GetDeviceSta */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_state(uhf_reader *reader, uint16_t *state);
/* UHF_RFID_GRL_GetTemperature, UHF_RFID_GRL_SetTemperature */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_temperature(uhf_reader *reader,
                                                                    uint8_t *temp1, uint8_t *temp2);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_temperature(uhf_reader *reader,
                                                                    uint8_t temp1, uint8_t temp2);
/* UHF_RFID_GRL_RebootDevice, UHF_RFID_GRL_SaveSetting,
 * UHF_RFID_GRL_RestoreSetting */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_reboot(uhf_reader *reader);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_save_settings(uhf_reader *reader);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_restore_settings(uhf_reader *reader);
/* UHF_RFID_GRL_GetRFIDType, UHF_RFID_GRL_SetRFIDType */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_rfid_type(uhf_reader *reader,
                                                                  uint8_t *type);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_rfid_type(uhf_reader *reader,
                                                                  uint8_t type);
/* UHF_RFID_GRL_GetRFPower, UHF_RFID_GRL_SetRFPower */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_rf_power(uhf_reader *reader,
                                                                 uint8_t *power1, uint8_t *power2);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_rf_power(uhf_reader *reader,
                                                                 uint8_t power1, uint8_t power2);
/* UHF_RFID_GRL_GetFreq, UHF_RFID_GRL_SetFreq */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_freq(uhf_reader *reader,
                                                             UHF_RFID_FreqCfg *cfg);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_freq(uhf_reader *reader,
                                                             const UHF_RFID_FreqCfg *cfg);
/* UHF_RFID_GRL_GetAntenna, UHF_RFID_GRL_SetAntenna (reported: the value
 * the reader gives back; may be NULL) */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_antenna(uhf_reader *reader,
                                                                uint8_t *antenna);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_antenna(uhf_reader *reader,
                                                                uint8_t antenna,
                                                                uint8_t *reported);
/* UHF_RFID_GRL_GetModu, UHF_RFID_GRL_SetModu */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_modu(uhf_reader *reader, uint8_t *modu);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_modu(uhf_reader *reader, uint8_t modu);
/* UHF_RFID_GRL_GetDuty, UHF_RFID_GRL_SetDuty */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_duty(uhf_reader *reader, uint8_t *duty1,
                                                             uint32_t *duty2);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_duty(uhf_reader *reader, uint8_t duty1,
                                                             uint32_t duty2);
/* UHF_RFID_GRL_GetSleepTime, UHF_RFID_GRL_SetSleepTime */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_sleep_time(uhf_reader *reader,
                                                                   uint16_t *sleep_time);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_sleep_time(uhf_reader *reader,
                                                                   uint16_t sleep_time,
                                                                   uint8_t extra);
/* UHF_RFID_GRL_GetNetworkInfo, UHF_RFID_GRL_SetNetworkInfo: the reader's
 * own addresses (a.b.c.d = a << 24 | b << 16 | c << 8 | d) and port. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_network(uhf_reader *reader,
                                                                uint32_t *ip1, uint32_t *ip2,
                                                                uint32_t *ip3, uint16_t *port);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_network(uhf_reader *reader, uint32_t ip1,
                                                                uint32_t ip2, uint32_t ip3,
                                                                uint16_t port);
/* UHF_RFID_GRL_QueryCfgGet, UHF_RFID_GRL_QueryCfgSet */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_query_config(uhf_reader *reader,
                                                                     uint8_t selector,
                                                                     UHF_RFID_QueryCfg *cfg);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_query_config(uhf_reader *reader,
                                                                     uint8_t selector,
                                                                     const UHF_RFID_QueryCfg *cfg);
/* UHF_RFID_GRL_SelectOrSortGet, UHF_RFID_GRL_SelectOrSortSet (a mask of at
 * most UHF_RFID_SELECT_MASK_WRITE_MAX bytes, else UHF_RFID_ERR_PARAM) */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_select_or_sort(
    uhf_reader *reader, uint8_t selector, UHF_RFID_SelectOrSortCfg *cfg);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_select_or_sort(
    uhf_reader *reader, uint8_t selector, const UHF_RFID_SelectOrSortCfg *cfg);
/* The Query parameters of the ISO (gb 0: UHF_RFID_ISO_GetQueryPRM) or GB
 * (gb 1) air interface; sel and session 0 to 3, target 0 or 1, else
 * UHF_RFID_ERR_PARAM. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_get_query(uhf_reader *reader, int gb,
                                                              UHF_RFID_QueryPrm *prm);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_query(uhf_reader *reader, int gb,
                                                              const UHF_RFID_QueryPrm *prm);

/* ---- Tag access ------------------------------------------------------------
 * On every tag in the field, or on one tag by its UII.  With a UII the
 * reader's filter is narrowed to that tag (ISO: Select and Query; GB:
 * Sort), the access runs, and the filter is put back as it was, also when
 * the access fails; a filter that cannot be read back is put back as
 * uhf::FilterNotice says and told to on_filter_notice, without failing the
 * access.  With a UII, no tag answering gives UHF_RFID_ERR_TIMEOUT and a
 * tag's error report its UHF_RFID_ERR_TAG_* code.  Without one, every
 * tag's report goes to on_report, whatever it says. */

typedef struct uhf_reader_access {
    int32_t gb;              /* 1: GB air interface; 0: ISO 18000-63 */
    uint8_t option;          /* the option byte of the access command */
    uint8_t password[4];     /* access password (kill password: the kill's own argument) */
    uint8_t uii_len;         /* 0: every tag; 1 to 31: the tag with this UII */
    uint8_t uii[31];
    uint32_t wait_ms;        /* wait for the next report; 0: 500 ms */
} uhf_reader_access;
UHF_RFID_CHECK_SIZE(uhf_reader_access, 48);

/* One tag's report: the six report bytes (bytes[0] is the result: 0xFF
 * done under ISO, 0x00 under GB), its UII, and for a read the words read
 * (two bytes each, high byte first). */
typedef struct uhf_reader_tag_report {
    uint8_t bytes[6];
    uint8_t uii_len;
    uint8_t uii[249];
    uint16_t data_len;
    uint8_t data[510];
} uhf_reader_tag_report;
UHF_RFID_CHECK_SIZE(uhf_reader_tag_report, 768);

typedef void(UHF_READER_CALL *uhf_reader_report_fn)(void *context,
                                                     const uhf_reader_tag_report *report);
/* message: one sentence of what could not be put back as it was. */
typedef void(UHF_READER_CALL *uhf_reader_notice_fn)(void *context, const char *message);

/* Reads word_count words (1 to 255) of bank (0 reserved, 1 UII, 2 TID,
 * 3 user) from word_ptr.  With a UII, on_report hears once, on success:
 * bytes[0] is the result of success (0xFF ISO, 0x00 GB; the other report
 * bytes 0), with the UII and the words read.  on_report and
 * on_filter_notice may be NULL.
 * Results: UHF_RFID_OK; the reader checks; UHF_RFID_ERR_PARAM (a NULL
 * access, word_count 0, bank above 3); with a UII, UHF_RFID_ERR_TIMEOUT
 * (no tag answered) and the tag's UHF_RFID_ERR_TAG_* code; exchange
 * failures; a reader status. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_read_tag(
    uhf_reader *reader, const uhf_reader_access *access, uint8_t bank, uint16_t word_ptr,
    uint8_t word_count, uhf_reader_report_fn on_report, uhf_reader_notice_fn on_filter_notice,
    void *context);
/* Writes data (1 to UHF_RFID_MAX_WRITE_WORDS whole 16-bit words, as
 * bytes, high byte first) at word_ptr of bank.
 * Results: as uhf_reader_read_tag, and UHF_RFID_ERR_PARAM for data that is
 * not whole words in range. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_write_tag(
    uhf_reader *reader, const uhf_reader_access *access, uint8_t bank, uint16_t word_ptr,
    const uint8_t *data, size_t size, uhf_reader_report_fn on_report,
    uhf_reader_notice_fn on_filter_notice, void *context);
/* Locks or unlocks; ISO sends lock1 and lock2, GB all three.
 * Results: as uhf_reader_read_tag. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_lock_tag(
    uhf_reader *reader, const uhf_reader_access *access, uint8_t lock1, uint8_t lock2,
    uint8_t lock3, uhf_reader_report_fn on_report, uhf_reader_notice_fn on_filter_notice,
    void *context);
/* Kills with kill_password (permanent).  access->password is not used.
 * Results: as uhf_reader_read_tag. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_kill_tag(
    uhf_reader *reader, const uhf_reader_access *access, const uint8_t kill_password[4],
    uhf_reader_report_fn on_report, uhf_reader_notice_fn on_filter_notice, void *context);

/* The GB erase of word_count words (1 to 255).  With a UII the filter is
 * narrowed and put back as above, and every report goes to on_report as
 * the tags gave it.
 * Results: as uhf_reader_read_tag, without the UII's own two. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_erase_tag(
    uhf_reader *reader, const uhf_reader_access *access, uint8_t bank, uint16_t word_ptr,
    uint8_t word_count, uhf_reader_report_fn on_report, uhf_reader_notice_fn on_filter_notice,
    void *context);
/* The ISO block write (1 to UHF_RFID_MAX_BLOCK_WRITE_WORDS whole words)
 * and block erase (1 to 65535 words), on the first tag that answers, or on
 * the tag with access's UII (the filter narrowed and put back).  count:
 * out, the reader's count of words written or erased.
 * Results: UHF_RFID_OK; the reader checks; UHF_RFID_ERR_PARAM for a NULL
 * pointer, access->gb set, data that is not whole words in range or a
 * count of 0; a tag's UHF_RFID_ERR_TAG_* code; exchange failures; a
 * reader status. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_block_write(
    uhf_reader *reader, const uhf_reader_access *access, uint8_t bank, uint16_t word_ptr,
    const uint8_t *data, size_t size, uint16_t *count, uhf_reader_notice_fn on_filter_notice,
    void *context);
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_block_erase(
    uhf_reader *reader, const uhf_reader_access *access, uint8_t bank, uint16_t word_ptr,
    uint16_t word_count, uint16_t *count, uhf_reader_notice_fn on_filter_notice, void *context);

/* ---- Log and sensitivity test ---------------------------------------------------- */

/* UHF_RFID_TEST_SetLogLen. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_log_length(uhf_reader *reader,
                                                                   uint16_t length);
/* Asks the reader for its log and collects its frames into buffer until
 * none comes within frame_timeout_ms (1 to 65535).  length: out, the
 * bytes collected.
 * Results: UHF_RFID_OK; the reader checks; UHF_RFID_ERR_PARAM for a NULL
 * pointer or a timeout out of range; UHF_RFID_ERR_BUFFER_SMALL when the log
 * does not fit (buffer then holds its first capacity bytes, length says
 * capacity); exchange failures; a reader status. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_read_log(uhf_reader *reader,
                                                             uint32_t frame_timeout_ms,
                                                             uint8_t *buffer, size_t capacity,
                                                             size_t *length);
/* UHF_RFID_TEST_TestSensitivity: the data of the reader's frames goes to
 * the file at path (UTF-8; an unpaired surrogate, written as its three
 * bytes, is refused as the C function refuses it in UTF-16).
 * Results: UHF_RFID_OK; the reader checks; UHF_RFID_ERR_PARAM for a NULL
 * path, a path that is not UTF-8 or a timeout of 0; those of
 * UHF_RFID_TEST_TestSensitivity. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_test_sensitivity(uhf_reader *reader,
                                                                     uint8_t mode,
                                                                     uint32_t parameter,
                                                                     uint32_t frame_timeout_ms,
                                                                     const char *path);

/* ---- Inventory --------------------------------------------------------------- */

/* uhf::InventoryOptions; uhf_reader_inventory_defaults fills the defaults. */
typedef struct uhf_reader_inventory_options {
    uint32_t duration_ms;       /* 0: until stopped */
    int32_t gb;                 /* 1: GB air interface */
    uint32_t max_reads;         /* 0: no limit */
    uint32_t max_tags;          /* stop after this many different UIIs; 0: no limit */
    uint32_t silence_limit_ms;  /* the silence check (default 2000); 0: off */
    uint32_t fetch_wait_ms;     /* wait per report fetch (default 100), 1 to 65535 */
    uint32_t stop_timeout_ms;   /* for the stop reply (default 2000), 1 to 65535 */
    uint32_t param;             /* the reader's inventory parameter */
    uint8_t option;             /* the reader's inventory option byte */
    uint8_t reserved[3];
} uhf_reader_inventory_options;
UHF_RFID_CHECK_SIZE(uhf_reader_inventory_options, 36);

/* How an inventory ended (uhf::InventoryEnd). */
enum {
    UHF_READER_END_NOT_STARTED = 0,  /* refused before anything was sent */
    UHF_READER_END_COMPLETED = 1,    /* duration, a limit, the callback's 0 or a stop */
    UHF_READER_END_START_FAILED = 2, /* the reader did not start it */
    UHF_READER_END_LINK_FAILED = 3,  /* the link failed while reports were fetched */
    UHF_READER_END_READER_SILENT = 4, /* silence, and the reader did not answer */
    UHF_READER_END_INVENTORY_ENDED = 5, /* silence; the reader's inventory had ended */
    UHF_READER_END_FETCH_FAILED = 6, /* any other failure of a fetch */
    UHF_READER_END_STOP_FAILED = 7,  /* the reader did not confirm the stop */
    UHF_READER_END_CALLBACK_FAILED = 8 /* a callback of a foreign layer failed */
};

/* The name of an end: "not_started", "completed", "start_failed",
 * "link_failed", "reader_silent", "inventory_ended", "fetch_failed",
 * "stop_failed", "callback_failed"; "unknown" for another value.  Static
 * text; the one table of these names for every face. */
UHF_READER_C_API const char *UHF_READER_CALL uhf_reader_end_name(int32_t end);

/* uhf::InventoryStats.  damaged = crc_errors + malformed: reports that
 * failed their CRC or their length rule, skipped.  result: the code the
 * inventory ended with (0 for a normal end). */
typedef struct uhf_reader_inventory_stats {
    uint32_t reads;
    uint32_t damaged;
    uint32_t crc_errors;
    uint32_t malformed;
    uint32_t status_frames;
    uint32_t tags;
    uint32_t restarts;
    uint32_t elapsed_ms;
    int32_t end;     /* UHF_READER_END_* */
    int32_t result;
} uhf_reader_inventory_stats;
UHF_RFID_CHECK_SIZE(uhf_reader_inventory_stats, 40);

/* One inventory read (uhf::TagRead). */
typedef struct uhf_reader_tag_read {
    uint16_t pc;      /* the PC word */
    uint8_t rssi;
    uint8_t antenna;
    int32_t gb;
    uint8_t uii_len;
    uint8_t uii[249];
    uint8_t reserved[2];
} uhf_reader_tag_read;
UHF_RFID_CHECK_SIZE(uhf_reader_tag_read, 260);

/* Returns non-zero to go on, 0 to end the inventory (a normal end). */
typedef int32_t(UHF_READER_CALL *uhf_reader_tag_fn)(void *context,
                                                    const uhf_reader_tag_read *read);
/* A background inventory's end: its result code and statistics. */
typedef void(UHF_READER_CALL *uhf_reader_end_fn)(void *context, int32_t result,
                                                 const uhf_reader_inventory_stats *stats);

UHF_READER_C_API void UHF_READER_CALL uhf_reader_inventory_defaults(
    uhf_reader_inventory_options *options);

/* Runs the inventory on the calling thread until the duration passes, a
 * limit is reached, on_tag returns 0 or uhf_reader_stop_inventory is
 * called; the reader's inventory is stopped before this returns (unless
 * the link failed or the reader went silent).  stats (may be NULL) is
 * written also on failure: what came before it, and how it ended.
 * Results: UHF_RFID_OK; the reader checks; UHF_RFID_ERR_PARAM for a NULL
 * options or on_tag, or waits out of range; the failure that ended it (a
 * start the reader refused, a lost link, UHF_RFID_ERR_TIMEOUT for a reader
 * that went silent or whose inventory ended, a stop that was not
 * confirmed). */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_inventory(
    uhf_reader *reader, const uhf_reader_inventory_options *options, uhf_reader_tag_fn on_tag,
    void *context, uhf_reader_inventory_stats *stats);
/* From any thread: a running foreground or background inventory ends
 * within about one fetch wait.  Results: UHF_RFID_OK; UHF_RFID_ERR_HANDLE
 * for NULL. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_stop_inventory(uhf_reader *reader);
/* The same loop on a thread of the reader's own; on_tag's result is not
 * used.  on_end (may be NULL) is called on that thread once the reader's
 * inventory is stopped.
 * Results: UHF_RFID_OK; the reader checks (UHF_READER_ERR_BUSY when one
 * already runs); UHF_RFID_ERR_PARAM for a NULL options or on_tag. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_start_background_inventory(
    uhf_reader *reader, const uhf_reader_inventory_options *options, uhf_reader_tag_fn on_tag,
    uhf_reader_end_fn on_end, void *context);
/* Stops the background inventory, from any thread but its own, and waits
 * for its thread.  stats (may be NULL) is written.
 * Results: UHF_RFID_OK (also when none ran: stats then zero); the code
 * that ended the inventory; UHF_RFID_ERR_HANDLE for NULL. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_stop_background_inventory(
    uhf_reader *reader, uhf_reader_inventory_stats *stats);

/* ---- Firmware update ---------------------------------------------------------- */

/* uhf::FirmwareOptions; uhf_reader_firmware_defaults fills the defaults. */
typedef struct uhf_reader_firmware_options {
    uint8_t start_action;        /* default 0xA0 */
    uint8_t start_data_len;      /* bytes of start_data; used when start_data_set */
    uint8_t start_data_set;      /* 0: none, or 01 in checksum mode */
    uint8_t checksum;            /* 1: one-byte sum in place of CRC-16/XMODEM */
    uint8_t start_data[254];
    uint16_t block_size;         /* 128 or 1024 */
    uint32_t start_timeout_ms;   /* for the reader's "C" (default 10000) */
    uint32_t block_timeout_ms;   /* per block (default 5000) */
    uint32_t report_timeout_ms;  /* per report (default 10000) */
    uint32_t retries;            /* further tries of a block, at most 100 (default 3) */
} uhf_reader_firmware_options;
UHF_RFID_CHECK_SIZE(uhf_reader_firmware_options, 276);

typedef struct uhf_reader_firmware_progress {
    uint32_t blocks_done, blocks_total;
    uint32_t bytes_done, bytes_total;
} uhf_reader_firmware_progress;

/* What the update did (uhf::FirmwareResult), and where it stopped
 * (uhf::FirmwareStep, step -1 when it succeeded; block from 1). */
typedef struct uhf_reader_firmware_result {
    uint32_t bytes, blocks, retries, reports;
    uint8_t outcome;
    uint8_t reserved[3];
    int32_t step;
    uint32_t block;
} uhf_reader_firmware_result;
UHF_RFID_CHECK_SIZE(uhf_reader_firmware_result, 28);

typedef void(UHF_READER_CALL *uhf_reader_progress_fn)(
    void *context, const uhf_reader_firmware_progress *progress);

UHF_READER_C_API void UHF_READER_CALL uhf_reader_firmware_defaults(
    uhf_reader_firmware_options *options);
/* The whole update (uhf::Reader::UpdateFirmware) of the image in memory
 * (1 byte to 16 MiB).  options may be NULL (the defaults), progress NULL.
 * result (may be NULL) is written also on failure.
 * Results: UHF_RFID_OK; the reader checks; UHF_RFID_ERR_PARAM for options
 * or an image out of range; the failure of the step in result->step; the
 * reader's outcome as a positive code when it could not write the image. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_update_firmware(
    uhf_reader *reader, const uint8_t *image, size_t size,
    const uhf_reader_firmware_options *options, uhf_reader_progress_fn progress, void *context,
    uhf_reader_firmware_result *result);
/* The same from a file (UTF-8 path), read block by block: only a regular
 * file is taken, refused otherwise with UHF_RFID_ERR_PARAM (step 0). */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_update_firmware_file(
    uhf_reader *reader, const char *path, const uhf_reader_firmware_options *options,
    uhf_reader_progress_fn progress, void *context, uhf_reader_firmware_result *result);

/* ---- Wire trace --------------------------------------------------------------- */

/* One frame or discard: kind 0 sent, 1 received, 2 discarded; reason (for
 * a discard) 1 noise, 2 bad CRC, 3 wrong code, 4 purge.  bytes are valid
 * during the callback only; passwords of access and kill commands are
 * replaced by '*'.  line: the same as one readable line. */
typedef void(UHF_READER_CALL *uhf_reader_trace_fn)(void *context, int32_t kind, int32_t reason,
                                                   const uint8_t *bytes, uint32_t size,
                                                   const char *line);
/* Every frame in both directions and every discarded byte go to trace
 * (NULL: off).  Allowed at any time.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_HANDLE for NULL. */
UHF_READER_C_API int32_t UHF_READER_CALL uhf_reader_set_trace(uhf_reader *reader,
                                                              uhf_reader_trace_fn trace,
                                                              void *context);

#ifdef __cplusplus
}
#endif

#endif /* UHF_RFID_READER_C_H */
