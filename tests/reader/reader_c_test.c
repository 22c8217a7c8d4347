/*
 * The C interface of the reader objects (uhf_rfid/reader_c.h), from C,
 * against simulator processes (tests/reader/with_simulators.sh starts
 * them; scripts/test-win32.sh does the same for the Windows build under
 * wine):
 *   UHF_SIM_TCP_PORT   a simulator over loopback TCP,
 *   UHF_SIM_SERIAL     the same simulator's serial port (a pty path, COMn),
 *   UHF_SIM_TCP_PORT2  a second simulator,
 *   UHF_SIM_CRC_PORT   a simulator that damages 2% of its frames (seed 7).
 */
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "uhf_rfid/reader_c.h"

#if defined(_WIN32)
#include <windows.h>
/* Both platform branches define the same names with the same meaning (start_thread gives nonzero
   on success), so the tests below hold no platform code. */
typedef HANDLE test_thread;
typedef DWORD(WINAPI *test_thread_fn)(void *);
/* The parameter is named by the macro, so a function body defined with it has to read its context
   as arg. */
#define TEST_THREAD_FN(name) DWORD WINAPI name(void *arg)
#define TEST_THREAD_RETURN return 0
static int start_thread(test_thread *t, test_thread_fn fn, void *arg) {
    *t = CreateThread(NULL, 0, fn, arg, 0, NULL);
    /* CreateThread reports failure as NULL, not as INVALID_HANDLE_VALUE. */
    return *t != NULL;
}
static void join_thread(test_thread t) {
    /* Closing the handle does not end the thread, so the wait comes first; after it the results
       the thread wrote can be read. */
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}
static void sleep_ms(unsigned ms) { Sleep(ms); }
#else
#include <pthread.h>
#include <time.h>
typedef pthread_t test_thread;
typedef void *(*test_thread_fn)(void *);
#define TEST_THREAD_FN(name) void *name(void *arg)
#define TEST_THREAD_RETURN return NULL
static int start_thread(test_thread *t, test_thread_fn fn, void *arg) {
    /* pthread_create gives 0 on success; the comparison turns that into the nonzero success of the
       Windows branch. */
    return pthread_create(t, NULL, fn, arg) == 0;
}
static void join_thread(test_thread t) { pthread_join(t, NULL); }
static void sleep_ms(unsigned ms) {
    struct timespec ts;
    /* nanosleep refuses a tv_nsec of a full second or more, so whole seconds are split off: 1500
       ms becomes 1 s and 500000000 ns. */
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&ts, NULL);
}
#endif

/* A plain int without a lock: the CHECK macros run on the main thread alone. The thread functions
   and callbacks record their findings in their context struct, and the test checks them there. */
static int failures = 0;
/* Name of the running test, set by the test itself and printed in front of a failure. */
static const char *current = "";

/* A failed check is counted and the test goes on. The do/while makes it one statement, so it can
   be the body of a loop or an if without braces, and cond is evaluated once, so it may be a call
   with effects such as start_thread. */
#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            ++failures;                                                               \
            fprintf(stderr, "FAIL %s (%s:%d): %s\n", current, __FILE__, __LINE__, #cond); \
        }                                                                             \
    } while (0)
/* The call is made once and its code kept in got_, since expr usually acts on the reader and must
   not run again for the message. */
#define CHECK_CODE(expr, code)                                                           \
    do {                                                                                 \
        int32_t got_ = (expr);                                                           \
        if (got_ != (code)) {                                                            \
            ++failures;                                                                  \
            fprintf(stderr, "FAIL %s (%s:%d): %s gave %d %s, not %s\n", current, __FILE__, \
                    __LINE__, #expr, (int)got_, uhf_reader_result_name(got_), #code);    \
        }                                                                                \
    } while (0)

/* An unset or empty variable ends the whole run with exit code 1 instead of counting a failure, as
   the tests have no simulator to talk to without it. */
static uint16_t env_port(const char *name) {
    const char *v = getenv(name);
    if (v == NULL || *v == '\0') {
        fprintf(stderr, "FAIL: %s is not set\n", name);
        exit(1);
    }
    return (uint16_t)atoi(v);
}

/* Never returns NULL: a failed open ends the program, so callers use the reader without a test.
   The caller closes it. The error text is asked for with NULL because a failed open leaves no
   reader to ask. */
static uhf_reader *open_tcp(uint16_t port) {
    uhf_reader *r = NULL;
    int32_t code = uhf_reader_open_tcp(&r, "127.0.0.1", port, 2000);
    if (code != UHF_RFID_OK) {
        fprintf(stderr, "FAIL %s: open 127.0.0.1:%u: %s\n", current, port,
                uhf_reader_last_error(NULL));
        exit(1);
    }
    return r;
}

/* The tag that count_read looks for and test_tag_access addresses, so the simulator behind
   UHF_SIM_TCP_PORT must have a tag with exactly this UII. */
static const uint8_t first_tag[12] = {0xE2, 0x00, 0x68, 0x94, 0x00, 0x00,
                                      0x40, 0x12, 0x34, 0x56, 0x78, 0x01};

/* ---- Opening, names, errors ------------------------------------------- */

static void test_open_and_errors(void) {
    /* Every open in this test has to fail, and r has to be NULL still after the TCP ones. */
    uhf_reader *r = NULL;
    current = "open_and_errors";
    /* Each of these four calls has one bad argument and is otherwise well formed, so the code can
       come from that argument alone: the place for the reader, the host, the port, the timeout. */
    CHECK_CODE(uhf_reader_open_tcp(NULL, "127.0.0.1", 4000, 1000), UHF_RFID_ERR_PARAM);
    CHECK_CODE(uhf_reader_open_tcp(&r, NULL, 4000, 1000), UHF_RFID_ERR_PARAM);
    CHECK_CODE(uhf_reader_open_tcp(&r, "127.0.0.1", 0, 1000), UHF_RFID_ERR_PARAM);
    CHECK_CODE(uhf_reader_open_tcp(&r, "127.0.0.1", 4000, 0), UHF_RFID_ERR_PARAM);
    /* The .invalid domain is reserved for names that do not exist, so the result does not hang on
       the network the test runs in. */
    CHECK_CODE(uhf_reader_open_tcp(&r, "no-such-host.invalid", 4000, 1000),
               UHF_RFID_ERR_TRANSPORT);
    CHECK(r == NULL);
    CHECK(strstr(uhf_reader_last_error(NULL), "does not resolve") != NULL);
    CHECK(strstr(uhf_reader_last_error(NULL), "no-such-host.invalid") != NULL);
    CHECK_CODE(uhf_reader_open_serial(&r, NULL), UHF_RFID_ERR_PARAM);
    CHECK_CODE(uhf_reader_open_serial(&r, ""), UHF_RFID_ERR_PARAM);
    /* Well formed, unlike the NULL and the empty name, but no port: Windows numbers its ports from
       COM1, and elsewhere this is just a path with nothing behind it. Hence a different code. */
    CHECK_CODE(uhf_reader_open_serial(&r, "COM0"), UHF_RFID_ERR_HANDLE);

    /* The names and sentences of the codes. */
    CHECK(strcmp(uhf_reader_result_name(UHF_RFID_OK), "UHF_RFID_OK") == 0);
    CHECK(strcmp(uhf_reader_result_name(UHF_RFID_ERR_TIMEOUT), "UHF_RFID_ERR_TIMEOUT") == 0);
    CHECK(strcmp(uhf_reader_result_name(UHF_RFID_ERR_CRC), "UHF_RFID_ERR_CRC") == 0);
    /* The constant begins with UHF_READER_ but its name string with UHF_RFID_;
       test_background_inventory searches the error text for that string. */
    CHECK(strcmp(uhf_reader_result_name(UHF_READER_ERR_BUSY), "UHF_RFID_ERR_BUSY") == 0);
    /* A status byte from the reader has one name for all values; the value itself shows in the
       description, checked below. */
    CHECK(strcmp(uhf_reader_result_name(0x33), "UHF_RFID_READER_STATUS") == 0);
    CHECK(strcmp(uhf_reader_result_name(-1), "UHF_RFID_ERR_UNKNOWN") == 0);
    CHECK(strcmp(uhf_reader_result_description(0x33), "reader status 0x33") == 0);
    CHECK(strstr(uhf_reader_result_description(UHF_RFID_ERR_TIMEOUT), "deadline") != NULL);
    CHECK(strcmp(uhf_reader_end_name(UHF_READER_END_COMPLETED), "completed") == 0);
    CHECK(strcmp(uhf_reader_end_name(UHF_READER_END_INVENTORY_ENDED), "inventory_ended") == 0);
    CHECK(strcmp(uhf_reader_end_name(UHF_READER_END_CALLBACK_FAILED), "callback_failed") == 0);
    /* Values on both sides of the known ends still give a printable string, so a caller can pass
       the result straight to printf. */
    CHECK(strcmp(uhf_reader_end_name(9), "unknown") == 0);
    CHECK(strcmp(uhf_reader_end_name(-1), "unknown") == 0);

    /* Every function refuses a NULL reader. */
    {
        /* Left unset on purpose: the calls get valid addresses, so that the NULL reader is what
           they refuse, and nothing reads the values afterwards. */
        uint8_t a, b;
        UHF_RFID_DeviceInfo info;
        uhf_reader_inventory_stats stats;
        CHECK_CODE(uhf_reader_get_temperature(NULL, &a, &b), UHF_RFID_ERR_HANDLE);
        CHECK_CODE(uhf_reader_info(NULL, &info), UHF_RFID_ERR_HANDLE);
        CHECK_CODE(uhf_reader_stop_inventory(NULL), UHF_RFID_ERR_HANDLE);
        CHECK_CODE(uhf_reader_stop_background_inventory(NULL, &stats), UHF_RFID_ERR_HANDLE);
        CHECK_CODE(uhf_reader_set_trace(NULL, NULL, NULL), UHF_RFID_ERR_HANDLE);
    }
    /* Closing NULL has to be harmless; the check is that the program gets past it. */
    uhf_reader_close(NULL);
}

/* Writes settings over TCP and reads them back there and over the serial port. The simulator keeps
   its settings between connections, so what is left behind here is what the later tests meet. */
static void test_settings(void) {
    uhf_reader *tcp, *serial = NULL;
    uint8_t p1 = 0, p2 = 0, t1 = 0, t2 = 0, antenna = 0;
    uint16_t state = 0;
    UHF_RFID_DeviceInfo info;
    /* sel, session and target get three different values, so that two fields swapped on the way
       would show in back. */
    UHF_RFID_QueryPrm query = {0, 2, 1}, back;
    current = "settings";
    /* By host name, through the platform's resolution. */
    CHECK_CODE(uhf_reader_open_tcp(&tcp, "localhost", env_port("UHF_SIM_TCP_PORT"), 2000),
               UHF_RFID_OK);
    /* The failed open is already counted; the calls below need a reader. */
    if (tcp == NULL) return;
    CHECK_CODE(uhf_reader_info(tcp, &info), UHF_RFID_OK);
    /* The 12 characters are compared without the terminating zero, and the text may also stand
       further inside infoB. */
    CHECK(memcmp(info.infoB, "UHF-SIM-1000", 12) == 0 ||
          strstr((const char *)info.infoB, "UHF-SIM-1000") != NULL);
    CHECK_CODE(uhf_reader_get_state(tcp, &state), UHF_RFID_OK);
    CHECK_CODE(uhf_reader_set_rf_power(tcp, 0x12, 0x34), UHF_RFID_OK);
    CHECK_CODE(uhf_reader_get_rf_power(tcp, &p1, &p2), UHF_RFID_OK);
    CHECK(p1 == 0x12 && p2 == 0x34);
    CHECK_CODE(uhf_reader_set_query(tcp, 0, &query), UHF_RFID_OK);
    CHECK_CODE(uhf_reader_get_query(tcp, 0, &back), UHF_RFID_OK);
    CHECK(back.sel == 0 && back.session == 2 && back.target == 1);
    /* Sel is a two-bit field of the Gen2 Query command, so 4 is the first value that does not fit.
       The refusal also leaves the error text that is looked at below. */
    query.sel = 4;
    CHECK_CODE(uhf_reader_set_query(tcp, 0, &query), UHF_RFID_ERR_PARAM);
    /* Back to the Query every tag answers, for the tests that follow. */
    query.sel = 0;
    query.session = 0;
    query.target = 0;
    CHECK_CODE(uhf_reader_set_query(tcp, 0, &query), UHF_RFID_OK);
    /* The successful set just before has not cleared the text: it still tells of the refused sel
       of 4. Codes, not this text, say whether a call worked. */
    CHECK(strstr(uhf_reader_last_error(tcp), "UHF_RFID_ERR_PARAM") != NULL);
    CHECK_CODE(uhf_reader_get_rf_power(tcp, NULL, &p2), UHF_RFID_ERR_PARAM);
    CHECK_CODE(uhf_reader_set_antenna(tcp, 1, &antenna), UHF_RFID_OK);
    /* antenna began as 0, so the 1 was put there by the call, which reports the antenna through
       its last argument. */
    CHECK(antenna == 1);

    /* The same simulator over its serial port sees the value written
     * over TCP. */
    CHECK_CODE(uhf_reader_open_serial(&serial, getenv("UHF_SIM_SERIAL")), UHF_RFID_OK);
    /* An unset UHF_SIM_SERIAL makes getenv give NULL, which the open refuses; that is one failed
       check, and the serial half is skipped. */
    if (serial != NULL) {
        CHECK_CODE(uhf_reader_get_rf_power(serial, &p1, &p2), UHF_RFID_OK);
        CHECK(p1 == 0x12 && p2 == 0x34);
        CHECK_CODE(uhf_reader_set_temperature(serial, 0x21, 0x43), UHF_RFID_OK);
        CHECK_CODE(uhf_reader_get_temperature(serial, &t1, &t2), UHF_RFID_OK);
        CHECK(t1 == 0x21 && t2 == 0x43);
        CHECK_CODE(uhf_reader_set_temperature(serial, 0x19, 0x00), UHF_RFID_OK);
        uhf_reader_close(serial);
    }
    uhf_reader_close(tcp);
}

/* ---- Inventory ------------------------------------------------------------ */

struct counter {
    /* Needed when stop_with_call is set; otherwise it may stay NULL, as in the worker threads. */
    uhf_reader *reader;
    int reads;
    /* 0 means that the callback never stops the inventory and a limit in the options has to. */
    int stop_after;
    int first_tag_seen;
    int stop_with_call; /* 1: stop through uhf_reader_stop_inventory */
};

/* Returns 1 to go on and 0 to end the inventory. With stop_after at 25 the first 24 calls return 1
   and the 25th returns 0. With stop_with_call it returns 1 even then, so that the stop is the work
   of the call alone. */
static int32_t UHF_READER_CALL count_read(void *context, const uhf_reader_tag_read *read) {
    struct counter *c = (struct counter *)context;
    ++c->reads;
    /* The length is compared first, so a shorter UII is never matched against all 12 bytes. */
    if (read->uii_len == sizeof first_tag && memcmp(read->uii, first_tag, sizeof first_tag) == 0)
        c->first_tag_seen = 1;
    if (c->stop_after > 0 && c->reads >= c->stop_after) {
        if (c->stop_with_call) {
            uhf_reader_stop_inventory(c->reader);
            return 1;
        }
        return 0;
    }
    return 1;
}

static void test_inventory(void) {
    uhf_reader *r = open_tcp(env_port("UHF_SIM_TCP_PORT"));
    uhf_reader_inventory_options o;
    uhf_reader_inventory_stats stats;
    struct counter c = {0};
    current = "inventory";
    uhf_reader_inventory_defaults(&o);
    CHECK(o.silence_limit_ms == 2000 && o.fetch_wait_ms == 100 && o.stop_timeout_ms == 2000);
    /* 0 sets no limit: test_background_inventory runs on these defaults until it is stopped. */
    CHECK(o.duration_ms == 0 && o.max_reads == 0);
    o.duration_ms = 5000; /* a bound, should a limit below not be reached */

    /* The callback's 0 ends it normally. */
    c.reader = r;
    c.stop_after = 25;
    CHECK_CODE(uhf_reader_inventory(r, &o, count_read, &c, &stats), UHF_RFID_OK);
    /* The read whose callback returned 0 is counted as well, so both counts are exactly 25. */
    CHECK(stats.reads == 25 && c.reads == 25);
    CHECK(stats.end == UHF_READER_END_COMPLETED && stats.result == 0);
    CHECK(stats.tags > 1 && c.first_tag_seen);

    /* A stop from inside the callback, and a limit on the reads. */
    memset(&c, 0, sizeof c);
    /* The memset has cleared the reader too, and the stop from inside the callback needs it. */
    c.reader = r;
    c.stop_after = 10;
    c.stop_with_call = 1;
    CHECK_CODE(uhf_reader_inventory(r, &o, count_read, &c, &stats), UHF_RFID_OK);
    /* At least 10, not exactly: the callback still returns 1 after asking for the stop, so reads
       already on their way may be delivered. */
    CHECK(stats.reads >= 10 && stats.end == UHF_READER_END_COMPLETED);
    /* Clears stop_after, so that max_reads is what ends the run, at exactly 40. */
    memset(&c, 0, sizeof c);
    o.max_reads = 40;
    CHECK_CODE(uhf_reader_inventory(r, &o, count_read, &c, &stats), UHF_RFID_OK);
    CHECK(stats.reads == 40 && stats.end == UHF_READER_END_COMPLETED);

    /* Refused before anything is sent. */
    o.fetch_wait_ms = 0;
    CHECK_CODE(uhf_reader_inventory(r, &o, count_read, &c, &stats), UHF_RFID_ERR_PARAM);
    /* The statistics are filled in on a refusal too; otherwise the COMPLETED of the run before
       would still stand here. */
    CHECK(stats.end == UHF_READER_END_NOT_STARTED);
    /* NULL options are an error here, while the firmware update below takes NULL as its defaults. */
    CHECK_CODE(uhf_reader_inventory(r, NULL, count_read, &c, &stats), UHF_RFID_ERR_PARAM);
    /* Puts back a valid fetch wait; with the 0 still in place, the refusal would not show that the
       missing callback was noticed. */
    uhf_reader_inventory_defaults(&o);
    CHECK_CODE(uhf_reader_inventory(r, &o, NULL, &c, &stats), UHF_RFID_ERR_PARAM);
    uhf_reader_close(r);
}

/* The damaged reports of a faulty link are skipped and counted; the
 * inventory reads on to its end. */
static void test_inventory_reads_on_through_crc_errors(void) {
    uhf_reader *r = open_tcp(env_port("UHF_SIM_CRC_PORT"));
    uhf_reader_inventory_options o;
    uhf_reader_inventory_stats stats;
    struct counter c = {0};
    current = "crc";
    uhf_reader_inventory_defaults(&o);
    /* count_read has no stop_after here, so the duration ends the run. */
    o.duration_ms = 1500;
    CHECK_CODE(uhf_reader_inventory(r, &o, count_read, &c, &stats), UHF_RFID_OK);
    CHECK(stats.end == UHF_READER_END_COMPLETED);
    /* With 2% of the frames damaged, 200 frames hold about 4 bad ones, so a run of this length
       gives crc_errors something to count. */
    CHECK(stats.reads > 200);
    CHECK(stats.crc_errors > 0);
    CHECK(stats.damaged == stats.crc_errors + stats.malformed);
    /* The callback ran once for each read in the statistics; a damaged report must not add to one
       count and not the other. */
    CHECK((int)stats.reads == c.reads);
    uhf_reader_close(r);
}

/* Shared by three threads: the library's, the one that stops the inventory, and the main one.
   While the inventory runs the main thread looks at reads alone, which is why that is atomic; it
   reads the plain fields after join_thread. */
struct background {
    uhf_reader *reader;
    atomic_long reads; /* counted on the library's thread, read on this one */
    int ended;
    int32_t end_result;
    uhf_reader_inventory_stats end_stats;
    uhf_reader_inventory_stats stop_stats;
    int32_t stop_result;
};

static int32_t UHF_READER_CALL count_background(void *context, const uhf_reader_tag_read *read) {
    struct background *b = (struct background *)context;
    (void)read;
    /* On an atomic_long this is one indivisible step, so no count is lost. */
    ++b->reads;
    return 1;
}

static void UHF_READER_CALL background_ended(void *context, int32_t result,
                                             const uhf_reader_inventory_stats *stats) {
    struct background *b = (struct background *)context;
    b->end_result = result;
    /* Copied whole, so the test does not depend on the pointer once the callback has returned. */
    b->end_stats = *stats;
    b->ended = 1;
}

/* Keeps the result and the statistics of the stop in the context for the main thread, which checks
   them after the join. */
static TEST_THREAD_FN(stop_background) {
    struct background *b = (struct background *)arg;
    b->stop_result = uhf_reader_stop_background_inventory(b->reader, &b->stop_stats);
    TEST_THREAD_RETURN;
}

static void test_background_inventory(void) {
    uhf_reader *r = open_tcp(env_port("UHF_SIM_TCP_PORT"));
    uhf_reader_inventory_options o;
    struct background b;
    test_thread t;
    uint8_t t1, t2;
    int i;
    current = "background";
    memset(&b, 0, sizeof b);
    b.reader = r;
    uhf_reader_inventory_defaults(&o);
    CHECK_CODE(uhf_reader_start_background_inventory(r, &o, count_background, background_ended, &b),
               UHF_RFID_OK);
    /* Waits in steps of 10 ms for 30 reads, at most 300 times, so about 3 seconds; the check after
       the loop tells which of the two ended it. */
    for (i = 0; i < 300 && atomic_load(&b.reads) < 30; ++i) sleep_ms(10);
    CHECK(atomic_load(&b.reads) >= 30);
    /* Its frames are its own. */
    CHECK_CODE(uhf_reader_get_temperature(r, &t1, &t2), UHF_READER_ERR_BUSY);
    CHECK(strstr(uhf_reader_last_error(r), "UHF_RFID_ERR_BUSY") != NULL);
    CHECK_CODE(uhf_reader_start_background_inventory(r, &o, count_background, NULL, &b),
               UHF_READER_ERR_BUSY);
    /* Stopped from another thread. */
    CHECK(start_thread(&t, stop_background, &b));
    /* From here on the stop has returned and its writes to b can be read without a lock. */
    join_thread(t);
    CHECK_CODE(b.stop_result, UHF_RFID_OK);
    /* ended is set by the end callback, so it has to have run before the stop returned. */
    CHECK(b.ended && b.end_result == 0);
    CHECK(b.stop_stats.reads >= 30 && b.stop_stats.end == UHF_READER_END_COMPLETED);
    CHECK(b.end_stats.reads == b.stop_stats.reads);
    /* Exact equality: each read in the statistics reached the callback, and none was delivered
       after the stop. */
    CHECK((long)b.stop_stats.reads == atomic_load(&b.reads));
    /* The call that was refused as busy above works again once the inventory is over. */
    CHECK_CODE(uhf_reader_get_temperature(r, &t1, &t2), UHF_RFID_OK);
    /* None runs: harmless. */
    CHECK_CODE(uhf_reader_stop_background_inventory(r, &b.stop_stats), UHF_RFID_OK);
    /* Cleared by the call: b.stop_stats still held the 30 or more reads of the stop before. */
    CHECK(b.stop_stats.reads == 0);
    uhf_reader_close(r);
}

/* ---- Two readers on two threads --------------------------------------------- */

struct worker {
    uint16_t port;
    /* The power of round 0; the round number is added to it. The workers use 0x10 to 0x14 and 0x60
       to 0x64, so a value that strayed to the other reader would be noticed. */
    uint8_t power;
    int ok;
    /* The text is copied on the worker's own thread because the last error belongs to the thread
       that made the call; the main thread could not fetch it after the join. */
    char error[256];
};

/* Opens, uses and closes a reader of its own, and reports through its struct worker instead of the
   CHECK macros, whose counter is not made for several threads. */
static TEST_THREAD_FN(work) {
    struct worker *w = (struct worker *)arg;
    uhf_reader *r = NULL;
    uhf_reader_inventory_options o;
    uhf_reader_inventory_stats stats;
    int round;
    w->ok = 1;
    if (uhf_reader_open_tcp(&r, "127.0.0.1", w->port, 2000) != UHF_RFID_OK) {
        w->ok = 0;
        snprintf(w->error, sizeof w->error, "%s", uhf_reader_last_error(NULL));
        TEST_THREAD_RETURN;
    }
    uhf_reader_inventory_defaults(&o);
    o.max_reads = 30;
    o.duration_ms = 5000;
    /* Ends at the first failed round, so that error keeps the first cause. */
    for (round = 0; round < 5 && w->ok; ++round) {
        struct counter c = {0};
        uint8_t p1 = 0, p2 = 0;
        const uint8_t power = (uint8_t)(w->power + round);
        /* The order matters: the conditions stop at the first that fails, so the power is read
           back only after it was set, and the error text is not overwritten by a later call. */
        if (uhf_reader_inventory(r, &o, count_read, &c, &stats) != UHF_RFID_OK || stats.reads != 30 ||
            uhf_reader_set_rf_power(r, power, 0x55) != UHF_RFID_OK ||
            uhf_reader_get_rf_power(r, &p1, &p2) != UHF_RFID_OK || p1 != power) {
            w->ok = 0;
            /* The counts are printed too because a round can fail with all calls successful, when
               the number of reads or the power read back is wrong. */
            snprintf(w->error, sizeof w->error, "round %d: %s (reads %u, power %u)", round,
                     uhf_reader_last_error(r), (unsigned)stats.reads, (unsigned)p1);
        }
    }
    uhf_reader_close(r);
    TEST_THREAD_RETURN;
}

static void test_two_readers_on_two_threads(void) {
    struct worker w[2];
    test_thread t[2];
    int i;
    current = "two_readers";
    memset(w, 0, sizeof w);
    w[0].port = env_port("UHF_SIM_TCP_PORT");
    w[0].power = 0x10;
    w[1].port = env_port("UHF_SIM_TCP_PORT2");
    w[1].power = 0x60;
    /* Both threads are started before either is joined, so that the two readers work at the same
       time. */
    for (i = 0; i < 2; ++i) CHECK(start_thread(&t[i], work, &w[i]));
    for (i = 0; i < 2; ++i) join_thread(t[i]);
    for (i = 0; i < 2; ++i) {
        if (!w[i].ok) fprintf(stderr, "  reader %d: %s\n", i, w[i].error);
        CHECK(w[i].ok);
    }
}

/* ---- Tag access, firmware, trace ---------------------------------------------------- */

struct reports {
    int count;
    uhf_reader_tag_report last;
    int notices;
};

/* Keeps the number of reports and a copy of the latest one, which is enough where a single tag
   answers. */
static void UHF_READER_CALL take_report(void *context, const uhf_reader_tag_report *report) {
    struct reports *s = (struct reports *)context;
    ++s->count;
    s->last = *report;
}

static void test_tag_access(void) {
    uhf_reader *r = open_tcp(env_port("UHF_SIM_TCP_PORT"));
    uhf_reader_access a;
    struct reports s;
    const uint8_t data[4] = {0xBE, 0xEF, 0x12, 0x34};
    const uint8_t odd[3] = {1, 2, 3};
    current = "tag_access";
    memset(&a, 0, sizeof a);
    /* A length above 0 addresses the one tag with this UII; further down a length of 0 addresses
       every tag. */
    a.uii_len = sizeof first_tag;
    memcpy(a.uii, first_tag, sizeof first_tag);

    /* One tag by its UII: written, then read back. */
    memset(&s, 0, sizeof s);
    CHECK_CODE(uhf_reader_write_tag(r, &a, 3, 2, data, sizeof data, take_report, NULL, &s),
               UHF_RFID_OK);
    CHECK(s.count == 1);
    memset(&s, 0, sizeof s);
    /* The amount is in 16-bit words here but in bytes in the write above: 2 words from word 2 of
       bank 3, the user memory, are the 4 bytes of data. */
    CHECK_CODE(uhf_reader_read_tag(r, &a, 3, 2, 2, take_report, NULL, &s), UHF_RFID_OK);
    CHECK(s.count == 1 && s.last.data_len == 4 && memcmp(s.last.data, data, 4) == 0);
    CHECK(s.last.uii_len == sizeof first_tag && s.last.bytes[0] == 0xFF);
    /* Three bytes are no whole number of words, so the write is refused. */
    CHECK_CODE(uhf_reader_write_tag(r, &a, 3, 2, odd, sizeof odd, NULL, NULL, NULL),
               UHF_RFID_ERR_PARAM);

    /* A UII that no tag has: nobody answers. */
    a.uii[0] = 0x99;
    /* One changed byte is enough for no tag to match, and silence shows as a timeout, not as a
       success with no reports. */
    CHECK_CODE(uhf_reader_read_tag(r, &a, 3, 0, 1, take_report, NULL, &s), UHF_RFID_ERR_TIMEOUT);

    /* Every tag: one report each, the first tag's with the data written. */
    a.uii_len = 0;
    memset(&s, 0, sizeof s);
    CHECK_CODE(uhf_reader_read_tag(r, &a, 2, 0, 2, take_report, NULL, &s), UHF_RFID_OK);
    /* One report for each tag that answers, so the simulator needs at least four tags. */
    CHECK(s.count > 3);
    uhf_reader_close(r);
}

struct progress {
    int calls;
    uint32_t last_done, total;
};

static void UHF_READER_CALL take_progress(void *context, const uhf_reader_firmware_progress *p) {
    struct progress *s = (struct progress *)context;
    ++s->calls;
    s->last_done = p->blocks_done;
    s->total = p->blocks_total;
}

static void test_firmware_update(void) {
    uhf_reader *r = open_tcp(env_port("UHF_SIM_TCP_PORT2"));
    static uint8_t image[3000];
    uhf_reader_firmware_options o;
    uhf_reader_firmware_result result;
    struct progress p = {0};
    size_t i;
    current = "firmware";
    /* The cast keeps the low 8 bits: for i = 20 the sum is 265, stored as 9. */
    for (i = 0; i < sizeof image; ++i) image[i] = (uint8_t)(i * 13 + 5);
    CHECK_CODE(uhf_reader_update_firmware(r, image, sizeof image, NULL, take_progress, &p, &result),
               UHF_RFID_OK);
    /* 24 blocks are what blocks of 128 bytes give: 23 full ones hold 2944 of the 3000 bytes and
       the last holds 56. */
    CHECK(result.bytes == sizeof image && result.blocks == 24 && result.outcome == 0);
    /* -1 stands for no failed step; the refused file below gives step 0. */
    CHECK(result.step == -1);
    /* One progress call more than there are blocks, and the last one reports all 24 as done. */
    CHECK(p.calls == 25 && p.last_done == 24 && p.total == 24);
    /* Refused before anything is sent. */
    uhf_reader_firmware_defaults(&o);
    /* The other options keep their defaults, so the block size is what gets refused. */
    o.block_size = 100;
    CHECK_CODE(uhf_reader_update_firmware(r, image, sizeof image, &o, NULL, NULL, &result),
               UHF_RFID_ERR_PARAM);
    CHECK_CODE(uhf_reader_update_firmware_file(r, "/no/such/image.bin", NULL, NULL, NULL, &result),
               UHF_RFID_ERR_PARAM);
    CHECK(result.step == 0);
    CHECK(strstr(uhf_reader_last_error(r), "cannot open the image") != NULL);
    uhf_reader_close(r);
}

struct trace {
    int sent, received;
    int temperature_line;
};

/* Counts the frames by direction, kind 0 for sent and 1 for received, and notes whether the
   temperature command came with a line that calls its CRC good. */
static void UHF_READER_CALL take_trace(void *context, int32_t kind, int32_t reason,
                                       const uint8_t *bytes, uint32_t size, const char *line) {
    struct trace *t = (struct trace *)context;
    (void)reason;
    if (kind == 0) ++t->sent;
    if (kind == 1) ++t->received;
    /* The size is tested before bytes[3] is read, so a shorter frame is not read past its end. */
    if (kind == 0 && size == 7 && bytes[3] == 0x61 && strstr(line, "crc=ok") != NULL)
        t->temperature_line = 1;
}

static void test_trace(void) {
    uhf_reader *r = open_tcp(env_port("UHF_SIM_TCP_PORT"));
    struct trace t = {0};
    uint8_t t1, t2;
    current = "trace";
    CHECK_CODE(uhf_reader_set_trace(r, take_trace, &t), UHF_RFID_OK);
    CHECK_CODE(uhf_reader_get_temperature(r, &t1, &t2), UHF_RFID_OK);
    /* One call is one exchange: a single frame out and a single frame back. */
    CHECK(t.sent == 1 && t.received == 1 && t.temperature_line);
    CHECK_CODE(uhf_reader_set_trace(r, NULL, NULL), UHF_RFID_OK);
    CHECK_CODE(uhf_reader_get_temperature(r, &t1, &t2), UHF_RFID_OK);
    /* Still 1 after a second exchange, so the NULL callback has switched the trace off. */
    CHECK(t.sent == 1);
    uhf_reader_close(r);
}

/* The last error is the calling thread's own. */
struct error_thread {
    uhf_reader *reader;
    char seen[256];
};

static TEST_THREAD_FN(read_error) {
    struct error_thread *e = (struct error_thread *)arg;
    /* Asked for on this thread, since the answer depends on the thread that calls. */
    snprintf(e->seen, sizeof e->seen, "%s", uhf_reader_last_error(e->reader));
    TEST_THREAD_RETURN;
}

static void test_last_error_per_thread(void) {
    uhf_reader *r = open_tcp(env_port("UHF_SIM_TCP_PORT"));
    UHF_RFID_QueryPrm bad = {9, 0, 0};
    struct error_thread e;
    test_thread t;
    current = "last_error";
    /* A reader without a failed call gives an empty string, not NULL, so strcmp can take it. */
    CHECK(strcmp(uhf_reader_last_error(r), "") == 0);
    CHECK_CODE(uhf_reader_set_query(r, 0, &bad), UHF_RFID_ERR_PARAM);
    /* The text names the connection as well, which tells readers apart in a log. */
    CHECK(strstr(uhf_reader_last_error(r), "tcp:127.0.0.1:") != NULL);
    memset(&e, 0, sizeof e);
    e.reader = r;
    CHECK(start_thread(&t, read_error, &e));
    join_thread(t);
    /* The same reader has an error text on the main thread at this moment, yet the other thread
       gets an empty one. */
    CHECK(strcmp(e.seen, "") == 0);
    uhf_reader_close(r);
}

/* The tests share the simulators and run in this order; test_settings puts the Query back to the
   one all tags answer before the inventories start. */
int main(void) {
    test_open_and_errors();
    test_settings();
    test_inventory();
    test_inventory_reads_on_through_crc_errors();
    test_background_inventory();
    test_two_readers_on_two_threads();
    test_tag_access();
    test_firmware_update();
    test_trace();
    test_last_error_per_thread();
    /* Failed checks do not stop the run, so the exit code for the calling script is settled here,
       after all tests. */
    if (failures != 0) {
        fprintf(stderr, "reader_c_test: %d checks failed\n", failures);
        return 1;
    }
    printf("reader_c_test: all checks passed\n");
    return 0;
}
