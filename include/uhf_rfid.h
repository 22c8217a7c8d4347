/*
 * uhf_rfid.h - host library for one UHF RFID reader module.
 *
 * The whole interface is a flat set of C functions named
 * UHF_RFID_<FAMILY>_<Operation>.  An application opens one connection
 * (serial port or TCP), receives a DeviceHandle, and passes that handle
 * first to every other function.  Every function returns a 32-bit signed
 * result code: 0 on success, a negative UHF_RFID_ERR_* code on failure, or
 * a positive reader status that has no code of its own.
 *
 * Threads: calls on this interface must never overlap.  The library holds
 * one protocol instance with one pair of frame buffers and takes no lock,
 * so two calls that run at the same time, from any two threads, are
 * undefined behaviour: they corrupt each other's frames and can read or
 * write outside the library's buffers.  An application that calls from
 * several threads serialises every call itself.  For threads, use the
 * per-reader C++ interface instead, #include <uhf_rfid/reader.hpp>, class
 * uhf::Reader, which gives each reader its own protocol instance, or its C
 * interface, #include <uhf_rfid/reader_c.h> (library uhf_rfid_reader).
 *
 * Out-arguments are written only when the function returns 0, unless the
 * function's description says otherwise.  Where a function copies a reply
 * of the reader's choosing into a caller buffer, the description gives the
 * room that buffer needs: the reader, not the request, decides how much
 * arrives.
 *
 * Results.  Every declaration ends with a Results block that names the
 * codes it returns (their values are in the enumeration below; the names
 * header uhf_rfid_names.h gives each one a name and meaning at run time).
 * Three groups recur in nearly every block and are named once here:
 *
 *   the handle checks: UHF_RFID_ERR_HANDLE when hDevice is
 *     UHF_RFID_INVALID_HANDLE, when no connection is open, or when hDevice
 *     is not the open connection's handle.  The all-ones test comes first,
 *     then the argument checks that a block says run "before the
 *     connection checks", then the two other handle tests, then the checks
 *     said to run "after the connection checks".  The first that fails
 *     decides the result.
 *   exchange failures: UHF_RFID_ERR_SEND, or the transport's code
 *     (UHF_RFID_ERR_TRANSPORT, UHF_RFID_ERR_NOT_CONNECTED,
 *     UHF_RFID_ERR_CONN_RESET), when the command cannot be written whole;
 *     UHF_RFID_ERR_TIMEOUT when no complete response with the command's
 *     code arrives in time; UHF_RFID_ERR_CRC when the awaited response
 *     fails its CRC; UHF_RFID_ERR_RECEIVE, or the transport's code, when a
 *     read fails; UHF_RFID_ERR_PARAM when a timeout of 0 or less reaches
 *     the receive (the command has then been written).
 *   a reader status: a non-zero status byte in the reply, mapped: 0x01
 *     gives UHF_RFID_ERR_PARAM, 0x02 UHF_RFID_ERR_STATUS_02, 0x03
 *     UHF_RFID_ERR_STATUS_03, and likewise 0x12, 0x14, 0x15, 0x16, 0x17,
 *     0x21, 0x22 and 0xFF their UHF_RFID_ERR_STATUS_xx; any other status
 *     byte is returned as its own positive value.
 *
 * A failed call leaves the connection open and usable; nothing is retried.
 *
 * Usable from C (C99 or later) and C++.
 */
#ifndef UHF_RFID_H
#define UHF_RFID_H

#include <stddef.h>
#include <stdint.h>

/* The library's version.  Kept equal to project(VERSION) in CMakeLists.txt:
 * the build stops when the two disagree. */
#define UHF_RFID_VERSION_MAJOR 1
#define UHF_RFID_VERSION_MINOR 0
#define UHF_RFID_VERSION_PATCH 0

/* UHF_RFID_API marks an exported function; UHF_RFID_CALL is its calling
 * convention: cdecl on 32-bit Windows, the platform default elsewhere. */
#if defined(_WIN32)
#  if defined(UHF_RFID_BUILDING_DLL)
#    define UHF_RFID_API __declspec(dllexport)
#  elif defined(UHF_RFID_STATIC)
#    define UHF_RFID_API
#  else
#    define UHF_RFID_API __declspec(dllimport)
#  endif
#  define UHF_RFID_CALL __cdecl
#else
#  if defined(__GNUC__) && !defined(UHF_RFID_STATIC)
#    define UHF_RFID_API __attribute__((visibility("default")))
#  else
#    define UHF_RFID_API
#  endif
#  define UHF_RFID_CALL
#endif

/* Compile-time checks of the caller records' layout. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#  define UHF_RFID_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define UHF_RFID_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
/* C99: a declaration that is valid only while cond holds (an array of
 * size -1 otherwise).  Declaring the same extern array again is allowed,
 * so every check can use the one name and leaves nothing behind. */
#  define UHF_RFID_STATIC_ASSERT(cond, msg) \
    extern char uhf_rfid_layout_check_[(cond) ? 1 : -1]
#endif
#define UHF_RFID_CHECK_SIZE(type, size) \
    UHF_RFID_STATIC_ASSERT(sizeof(type) == (size), #type " has the wrong size")
#define UHF_RFID_CHECK_OFFSET(type, field, off) \
    UHF_RFID_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " is misplaced")

#ifdef __cplusplus
extern "C" {
#endif

/* The open connection: the serial port's descriptor (its HANDLE on
 * Windows) or the TCP socket.
 * The all-ones value never denotes a connection. */
typedef uint32_t DeviceHandle;
#define UHF_RFID_INVALID_HANDLE ((DeviceHandle)0xFFFFFFFFu)

/* Result codes.  Values are fixed; -246 and -240 are unused.
 * Remember to update the name table in uhf_rfid_names.h. */
enum {
    UHF_RFID_OK                 = 0,
    UHF_RFID_ERR_HANDLE         = -255, /* bad or closed handle, bad open argument */
    UHF_RFID_ERR_OPEN_PORT      = -254, /* serial port could not be opened */
    UHF_RFID_ERR_TRANSPORT      = -253, /* transport set-up or I/O failure */
    UHF_RFID_ERR_PARAM          = -252, /* null pointer or argument out of range; status 0x01 */
    UHF_RFID_ERR_STATUS_03      = -251,
    UHF_RFID_ERR_STATUS_02      = -250,
    UHF_RFID_ERR_STATUS_12      = -249,
    UHF_RFID_ERR_STATUS_14      = -248,
    UHF_RFID_ERR_STATUS_15      = -247,
    UHF_RFID_ERR_STATUS_16      = -245,
    UHF_RFID_ERR_STATUS_17      = -244,
    UHF_RFID_ERR_STATUS_21      = -243,
    UHF_RFID_ERR_STATUS_22      = -242,
    UHF_RFID_ERR_RESPONSE       = -241, /* reply length or content not as expected */
    UHF_RFID_ERR_BUFFER_SMALL   = -239, /* caller's capacity below the reader's count */
    UHF_RFID_ERR_TIMEOUT        = -238, /* no complete matching response in time */
    UHF_RFID_ERR_SEND           = -237, /* no transport, or frame not written whole */
    UHF_RFID_ERR_RECEIVE        = -236, /* no transport, or the read failed */
    UHF_RFID_ERR_STATUS_FF      = -235,
    UHF_RFID_ERR_NOT_CONNECTED  = -234, /* socket not connected */
    UHF_RFID_ERR_CONN_RESET     = -233, /* reader reset the TCP connection */
    UHF_RFID_ERR_CRC            = -232  /* awaited response failed its CRC */
    /* -176 .. -163: tag-side errors of the ISO block operations (see the
     * ISO section below). */
};

/* ------------------------------------------------------------------------
 * Connection
 * --------------------------------------------------------------------- */

/* One connection at a time.  The library holds one TCP client and one
 * serial port; the transport opened last is the active one, and only its
 * handle passes the handle checks.  What an open does while a connection
 * is open:
 *
 *   TCP to A open, OpenNetConnection to A: UHF_RFID_OK and A's handle
 *     again (nothing is reconnected).
 *   TCP to A open, OpenNetConnection to another reader B: A is closed and
 *     B connected, with its own handle; A's old handle then gives
 *     UHF_RFID_ERR_HANDLE.
 *   TCP to A open, OpenDevice: the serial port becomes the active
 *     connection and A stays connected; a later OpenNetConnection to A
 *     makes A active again with its old handle.
 *   serial port active and A still connected, OpenNetConnection to A: A is
 *     active again (its old handle) and the serial port is closed.
 *   serial port active and A still connected, OpenNetConnection to B: A
 *     and the serial port are closed, B is connected.
 *
 * A reader is named by its address and port: "another reader" is any
 * other address or port. */

/* Opens the serial port named "COM" + number (115200 baud, 8 data bits, no
 * parity, 2 stop bits, no flow control) and makes it the active
 * connection (see the rules above).  On Linux COM1-COM32 are
 * /dev/ttyS0-31, COM33-COM64 /dev/ttyUSB0-31 and COM65-COM96
 * /dev/ttyACM0-31 (the number is plain decimal: "COM01" or "COM3x" has no
 * mapping); on Windows the name is the system's own.
 *   phDevice: out, the handle (written only on success).
 *   portName: in, a zero-terminated byte string.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_HANDLE for a null argument or a name
 * that is not "COM" + a non-zero number; UHF_RFID_ERR_OPEN_PORT when the
 * port cannot be opened, does not exist, is held by another program, or
 * its number lies outside the mapping; UHF_RFID_ERR_TRANSPORT or
 * UHF_RFID_ERR_PARAM when the port refuses its settings. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_OpenDevice(DeviceHandle *phDevice,
                                                          const char *portName);

/* Connects over TCP to a reader at a dotted-decimal IPv4 address and port
 * and makes it the active connection (see the rules above).
 *   phDevice: out, the handle (written only on success).
 *   address: in, a zero-terminated byte string.
 *   timeoutMs: how long to wait for the connection.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_HANDLE for a null argument or port
 * 0; UHF_RFID_ERR_TRANSPORT when the address does not parse, or the
 * connection fails or is refused; UHF_RFID_ERR_TIMEOUT when the
 * connection is not made within timeoutMs. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_OpenNetConnection(DeviceHandle *phDevice,
                                                                 const char *address,
                                                                 uint16_t port,
                                                                 uint32_t timeoutMs);

/* Cancels pending I/O on the open connection and closes it; afterwards its
 * handle gives UHF_RFID_ERR_HANDLE everywhere, and a new open works as the
 * first one did.
 * Results: UHF_RFID_OK; the handle checks. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_CloseDevice(DeviceHandle hDevice);

/* ------------------------------------------------------------------------
 * Device information and state
 * --------------------------------------------------------------------- */

/* The reader's information record: four byte blocks, copied unchanged
 * (no terminating zero is added or expected). */
typedef struct UHF_RFID_DeviceInfo {
    uint8_t infoA[32]; /* reply bytes 33..64 */
    uint8_t infoB[32]; /* reply bytes 1..32 */
    uint8_t infoC[12]; /* reply bytes 65..76 */
    uint8_t infoD[12]; /* reply bytes 77..88 */
} UHF_RFID_DeviceInfo;
UHF_RFID_CHECK_SIZE(UHF_RFID_DeviceInfo, 88);
UHF_RFID_CHECK_OFFSET(UHF_RFID_DeviceInfo, infoA, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_DeviceInfo, infoB, 32);
UHF_RFID_CHECK_OFFSET(UHF_RFID_DeviceInfo, infoC, 64);
UHF_RFID_CHECK_OFFSET(UHF_RFID_DeviceInfo, infoD, 76);

/* Reads the information record (command 0x51, within 800 ms).  The record
 * is cleared first (once the handle checks have passed) and stays zero on
 * any later failure; a short reply (73..88) fills only the bytes it
 * carries.
 *   info: out.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_HANDLE also for a null info (tested
 * after the connection checks); UHF_RFID_ERR_RESPONSE for a reply shorter
 * than 73; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetInfo(DeviceHandle hDevice,
                                                       UHF_RFID_DeviceInfo *info);
/* Reads the 16-bit state word (command 0x02, within 800 ms).  Waits 200 ms
 * after writing before it reads the reply.
 *   deviceState: out, reply bytes 1 (high) and 2.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null deviceState (after
 * the connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is
 * 3; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetDeviceSta(DeviceHandle hDevice,
                                                            uint16_t *deviceState);
/* Reads the two temperature bytes (command 0x61, within 2000 ms).
 *   temp1, temp2: out, reply bytes 1 and 2.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 3;
 * the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetTemperature(DeviceHandle hDevice,
                                                              uint8_t *temp1, uint8_t *temp2);
/* Writes the two temperature bytes (command 0x60, within 2000 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetTemperature(DeviceHandle hDevice,
                                                              uint8_t temp1, uint8_t temp2);
/* Reboots the reader (command 0x52, within 800 ms).  The connection stays
 * open: the library neither closes it nor waits for the reader to start.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RebootDevice(DeviceHandle hDevice);
/* Saves the reader's settings (command 0x0E, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SaveSetting(DeviceHandle hDevice);
/* Restores the reader's saved settings (command 0x0F, within 800 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RestoreSetting(DeviceHandle hDevice);
/* Reads the RFID type byte (command 0x59, sub-operation 0x02, within
 * 800 ms).
 *   rfidType: out, reply byte 2.  Stored before the echo of the
 *   sub-operation is judged: a wrong echo returns UHF_RFID_ERR_RESPONSE
 *   with rfidType already updated.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 3,
 * and for a wrong echo; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetRFIDType(DeviceHandle hDevice,
                                                           uint8_t *rfidType);
/* Writes the RFID type byte (command 0x59, sub-operation 0x01, up to
 * 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE unless the reply length is 2
 * and the reader echoes the sub-operation; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetRFIDType(DeviceHandle hDevice,
                                                           uint8_t rfidType);

/* ---- RF configuration, network, query, select/sort, firmware update ---- */

/* The functions of this section move the reader's settings between the
 * caller and the reader unchanged: the library gives the values no meaning
 * and checks no ranges.  Values wider than a byte travel most significant
 * byte first.  Every read asks the reader; the library keeps no copy.
 * Unless a description says otherwise, out-arguments are written only when
 * the function returns UHF_RFID_OK.  A reply of another length than the
 * one a description gives, or with a wrong echo, is UHF_RFID_ERR_RESPONSE.
 */

/* The reader's frequency configuration, a fixed-size record (no channel
 * list travels).  On the wire its five fields take 8 bytes, in field
 * order. */
typedef struct UHF_RFID_FreqCfg {
    uint8_t  freqByte1;
    uint16_t freqWord1;
    uint16_t freqWord2;
    uint16_t freqWord3;
    uint8_t  freqByte2;
} UHF_RFID_FreqCfg;
UHF_RFID_CHECK_SIZE(UHF_RFID_FreqCfg, 10);
UHF_RFID_CHECK_OFFSET(UHF_RFID_FreqCfg, freqByte1, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_FreqCfg, freqWord1, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_FreqCfg, freqWord2, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_FreqCfg, freqWord3, 6);
UHF_RFID_CHECK_OFFSET(UHF_RFID_FreqCfg, freqByte2, 8);

/* A query configuration: three parameter bytes, kept by the reader per
 * selector. */
typedef struct UHF_RFID_QueryCfg {
    uint8_t queryParam1;
    uint8_t queryParam2;
    uint8_t queryParam3;
} UHF_RFID_QueryCfg;
UHF_RFID_CHECK_SIZE(UHF_RFID_QueryCfg, 3);
UHF_RFID_CHECK_OFFSET(UHF_RFID_QueryCfg, queryParam1, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_QueryCfg, queryParam2, 1);
UHF_RFID_CHECK_OFFSET(UHF_RFID_QueryCfg, queryParam3, 2);

/* Largest mask a select/sort read can return (255 bits, rounded up) and
 * a write can send (its bit length, maskByteCount * 8, must fit a byte). */
#define UHF_RFID_SELECT_MASK_MAX        32
#define UHF_RFID_SELECT_MASK_WRITE_MAX  31

/* A select/sort configuration, kept by the reader per selector.  On the
 * wire the mask length travels in bits; here it is held in whole bytes. */
typedef struct UHF_RFID_SelectOrSortCfg {
    uint8_t  selParam1;
    uint8_t  selParam2;
    uint8_t  selParam3;
    uint8_t  selParam4;
    uint16_t maskPtr;        /* the 16-bit value sent just before the mask length */
    uint8_t  maskByteCount;  /* valid bytes in mask */
    uint8_t  mask[UHF_RFID_SELECT_MASK_MAX];
} UHF_RFID_SelectOrSortCfg;
UHF_RFID_CHECK_SIZE(UHF_RFID_SelectOrSortCfg, 40);
UHF_RFID_CHECK_OFFSET(UHF_RFID_SelectOrSortCfg, selParam1, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_SelectOrSortCfg, selParam2, 1);
UHF_RFID_CHECK_OFFSET(UHF_RFID_SelectOrSortCfg, selParam3, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_SelectOrSortCfg, selParam4, 3);
UHF_RFID_CHECK_OFFSET(UHF_RFID_SelectOrSortCfg, maskPtr, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_SelectOrSortCfg, maskByteCount, 6);
UHF_RFID_CHECK_OFFSET(UHF_RFID_SelectOrSortCfg, mask, 7);

/* Reads the two RF power bytes (command 0x54, reply within 800 ms).
 *   power1, power2: out, reply bytes 1 and 2.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (after the
 * connection checks: with no connection a null pointer gives
 * UHF_RFID_ERR_HANDLE); UHF_RFID_ERR_RESPONSE unless the reply length is
 * 3; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetRFPower(DeviceHandle hDevice,
                                                          uint8_t *power1, uint8_t *power2);
/* Writes the two RF power bytes (command 0x53, reply within 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetRFPower(DeviceHandle hDevice,
                                                          uint8_t power1, uint8_t power2);

/* Reads the frequency configuration (command 0x56, within 800 ms).
 *   cfg: out; its five fields are written (reply bytes 1 to 8, in field
 *   order), nothing else of it.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null cfg (after the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 9;
 * the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetFreq(DeviceHandle hDevice,
                                                       UHF_RFID_FreqCfg *cfg);
/* Writes the frequency configuration (command 0x55, within 10 s).
 *   cfg: in.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null cfg (before the
 * connection checks); UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetFreq(DeviceHandle hDevice,
                                                       const UHF_RFID_FreqCfg *cfg);

/* Reads the antenna byte (command 0x58; the reader may take up to 5 s).
 *   antenna: out, reply byte 1.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (after the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 2;
 * the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetAntenna(DeviceHandle hDevice,
                                                          uint8_t *antenna);
/* Writes the antenna byte (command 0x57, within 10 s).
 *   antenna: in and out: the byte sent; on success it is overwritten with
 *   the value the reader returns (reply byte 1), on any failure it is left
 *   as it was.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (after the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 2;
 * the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetAntenna(DeviceHandle hDevice,
                                                          uint8_t *antenna);

/* Reads the modu byte (command 0x0A, sub-operation 0x02, within 800 ms).
 *   modu: out, reply byte 2.  Written as soon as a reply of the right
 *   length with status 0 arrives, before the echo of the sub-operation is
 *   judged: a wrong echo returns UHF_RFID_ERR_RESPONSE with modu already
 *   updated.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 3,
 * and for a wrong echo; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetModu(DeviceHandle hDevice, uint8_t *modu);
/* Writes the modu byte (command 0x0A, sub-operation 0x01, within 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE unless the reply length is 2
 * and the reader echoes the sub-operation; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetModu(DeviceHandle hDevice, uint8_t modu);

/* Reads the duty settings (command 0x11 without request bytes, 800 ms).
 *   duty1: out, reply byte 1.  duty2: out, reply bytes 2 to 5.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 6;
 * the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetDuty(DeviceHandle hDevice,
                                                       uint8_t *duty1, uint32_t *duty2);
/* Writes the duty settings (command 0x10 with 5 request bytes, 1500 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetDuty(DeviceHandle hDevice,
                                                       uint8_t duty1, uint32_t duty2);

/* Reads the 16-bit sleep time (command 0x1A, 800 ms).  The extra byte
 * that UHF_RFID_GRL_SetSleepTime writes has no read path.
 *   sleepTime: out, reply bytes 1 and 2.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 3;
 * the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetSleepTime(DeviceHandle hDevice,
                                                            uint16_t *sleepTime);
/* Writes the sleep time and an extra byte (command 0x19, 1500 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetSleepTime(DeviceHandle hDevice,
                                                            uint16_t sleepTime,
                                                            uint8_t sleepExtra);

/* The RF IC register functions reach nothing: once regBuf and regCount
 * have passed their checks they return 0 without sending a frame, and
 * neither read nor write regBuf.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null regBuf or a zero
 * regCount (before the connection checks); the handle checks. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetRFIcReg(DeviceHandle hDevice,
                                                          uint8_t *regBuf, uint8_t regCount);
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetRFIcReg(DeviceHandle hDevice,
                                                          uint8_t *regBuf, uint8_t regCount);

/* Reads the reader's network settings (command 0x1C, 800 ms): three IPv4
 * values and a port.  An address a.b.c.d is the value
 * a * 2^24 + b * 2^16 + c * 2^8 + d.
 *   ipValue1, ipValue2, ipValue3, netPort: out, reply bytes 1-4, 5-8, 9-12
 *   and 13-14.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for any null pointer (before
 * the connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is
 * 15; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetNetworkInfo(DeviceHandle hDevice,
                                                              uint32_t *ipValue1,
                                                              uint32_t *ipValue2,
                                                              uint32_t *ipValue3,
                                                              uint16_t *netPort);
/* Writes the reader's network settings (command 0x1B, 1500 ms).  The
 * library's own connection is not touched: an open TCP connection stays
 * open whatever the reader does with its new settings.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetNetworkInfo(DeviceHandle hDevice,
                                                              uint32_t ipValue1,
                                                              uint32_t ipValue2,
                                                              uint32_t ipValue3,
                                                              uint16_t netPort);

/* Reads the query configuration that the reader keeps for cfgSelector
 * (command 0x13, 800 ms).  The reader must echo the selector.
 *   cfg: out, reply bytes 2 to 4.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null cfg (before the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 5,
 * and for a wrong echo; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_QueryCfgGet(DeviceHandle hDevice,
                                                           uint8_t cfgSelector,
                                                           UHF_RFID_QueryCfg *cfg);
/* Writes the query configuration for cfgSelector (command 0x12 with 4
 * request bytes, 800 ms).
 *   cfg: in.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null cfg (before the
 * connection checks); UHF_RFID_ERR_RESPONSE unless the reply length is 2,
 * and for a wrong echo; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_QueryCfgSet(DeviceHandle hDevice,
                                                           uint8_t cfgSelector,
                                                           const UHF_RFID_QueryCfg *cfg);

/* Reads the select/sort configuration for cfgSelector (command 0x11 with
 * one request byte, 800 ms).  The reader must echo the selector.
 *   cfg: out.  maskByteCount receives the mask's bit length rounded up to
 *   whole bytes (0 to 32) and that many bytes are copied into mask; with a
 *   bit length of 0, mask is left untouched.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null cfg (before the
 * connection checks); UHF_RFID_ERR_RESPONSE for a reply shorter than 9, a
 * wrong echo, or a reply that does not carry the whole mask its bit length
 * announces (cfg is then left as it was); the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SelectOrSortGet(DeviceHandle hDevice,
                                                               uint8_t cfgSelector,
                                                               UHF_RFID_SelectOrSortCfg *cfg);
/* Writes the select/sort configuration for cfgSelector (command 0x10 with
 * 8 + maskByteCount request bytes, 800 ms).  The bit length sent is
 * maskByteCount * 8, so a mask read back with a length that is not a
 * whole number of bytes is written back rounded up.
 *   cfg: in.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null cfg, or a
 * maskByteCount above UHF_RFID_SELECT_MASK_WRITE_MAX (its bit length would
 * not fit a byte), both before the connection checks and with nothing
 * written; UHF_RFID_ERR_RESPONSE unless the reply length is 2 and the
 * reader echoes the selector; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SelectOrSortSet(DeviceHandle hDevice,
                                                               uint8_t cfgSelector,
                                                               const UHF_RFID_SelectOrSortCfg *cfg);

/* Firmware update.
 *
 * The library carries an update but never sees the image: the application
 * cuts it into blocks, numbers them, adds their check bytes, and calls the
 * primitives below in the order the reader expects.  The reader's side
 * follows the XMODEM family of transfer protocols: it asks for the
 * transfer with "C" (0x43), accepts a block with ACK (0x06) and asks for
 * it again with NAK (0x15).  A typical update:
 *
 *   1. UHF_RFID_GRL_Update(h, start, n, data, t): a framed sub-command
 *      that puts the reader into update mode (the action value and its
 *      data belong to the reader's firmware);
 *   2. UHF_RFID_GRL_Update(h, UHF_RFID_UPDATE_WAIT_START, 0, NULL, t):
 *      wait for the reader's "C";
 *   3. for each block, UHF_RFID_GRL_Update(h, UHF_RFID_UPDATE_SEND_BLOCK,
 *      size, block, t).  An XMODEM block is SOH (0x01) or STX (0x02),
 *      block number (from 1, modulo 256), its complement (255 - number),
 *      128 or 1024 data bytes (the last one padded, usually with 0x1A),
 *      then the CRC-16/XMODEM of the data bytes (polynomial 0x1021,
 *      initial value 0, high byte first) or, in checksum mode, one byte of
 *      their sum modulo 256;
 *   4. the end of transfer, EOT (0x04), sent the same way as a one-byte
 *      block;
 *   5. UHF_RFID_GRL_RecvUpdate for each report that the reader sends.
 *
 * Nothing is retried except the resend that a NAK asks for; a failed step
 * leaves the connection open, and the application decides what follows. */
#define UHF_RFID_UPDATE_WAIT_START  0xC0
#define UHF_RFID_UPDATE_SEND_BLOCK  0xC1

/* One firmware-update primitive, chosen by action:
 *
 *   UHF_RFID_UPDATE_WAIT_START (0xC0): writes nothing and reads single
 *     bytes until one arrives.  "C" (0x43) returns UHF_RFID_OK; any other
 *     first byte returns UHF_RFID_ERR_RESPONSE at once (bytes are not
 *     skipped).  Nothing within timeoutMs: UHF_RFID_ERR_TIMEOUT.  length
 *     and data are ignored beyond the checks.
 *   UHF_RFID_UPDATE_SEND_BLOCK (0xC1): writes the length bytes at data
 *     unchanged (nothing is added), then reads single bytes.  ACK returns
 *     UHF_RFID_OK whenever it arrives; NAK makes it write the same bytes
 *     again, for as long as timeoutMs, counted from the first write, has
 *     not passed; any other byte returns UHF_RFID_ERR_RESPONSE.  Time limit
 *     passed (no byte, or a NAK or other byte after it):
 *     UHF_RFID_ERR_TIMEOUT.  length 0: UHF_RFID_ERR_PARAM, nothing written.
 *   any other action: a framed sub-command, command 0x12 with the request
 *     bytes action followed by the length bytes at data (length at most
 *     254).  Returns the reply's status byte unchanged: UHF_RFID_OK, or the
 *     reader's status as a positive value (not mapped to a code); the
 *     reply's length and other bytes are not examined.
 *
 * No read waits past the time left, so a raw primitive returns within
 * about timeoutMs (plus a millisecond or two).
 *   data: in; may be null only when length is 0.
 * Results: as above; UHF_RFID_ERR_PARAM when length is above 0 and data is
 * null (before the connection checks), for a framed sub-command with more
 * than 254 data bytes (nothing written), and for a block of length 0;
 * UHF_RFID_ERR_RESPONSE for a framed reply without a status byte; the
 * handle checks and exchange failures (a raw write or read that fails
 * returns the transport's code). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_Update(DeviceHandle hDevice, uint8_t action,
                                                      uint16_t length, const uint8_t *data,
                                                      uint16_t timeoutMs);

/* Collects one report frame that the reader sends during an update
 * (command code 0x12, sent by the reader on its own: no request is
 * written) and acknowledges it.
 *   length: out, the report's payload length (status byte included);
 *     written once a report has arrived, also when its length is wrong.
 *   result: out.  A 16-byte report gives result 0; a 17-byte report gives
 *     its first payload byte, whatever its value (not mapped to a code).
 * A 16- or 17-byte report is accepted with the frame CF FF 00 12 01 00 23;
 * a report of any other length is rejected with CF FF 00 12 01 01 22 and
 * gives UHF_RFID_ERR_RESPONSE, result left as it was.  Whether the
 * acknowledgement could be written does not change the result.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks); UHF_RFID_ERR_RESPONSE for a report of the wrong
 * length; the handle checks and exchange failures (UHF_RFID_ERR_TIMEOUT
 * when no report arrives within timeoutMs: then nothing is written and
 * both outputs are untouched). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RecvUpdate(DeviceHandle hDevice,
                                                          uint8_t *length, uint8_t *result,
                                                          uint16_t timeoutMs);

/* ---- end of reader configuration ---- */

/* ---- ISO 18000-63 tags ---- */

/* Tag-side errors of the ISO block operations (block write, block erase,
 * block permalock), mapped from the reader's tag error byte.  0x88 maps to
 * UHF_RFID_ERR_TAG_88, between the codes of 0x0B and 0x81.  A tag error byte
 * that is not
 * listed is returned as its own positive value.
 * Remember to update the name table in uhf_rfid_names.h. */
enum {
    UHF_RFID_ERR_TAG_OTHER            = -176, /* tag error 0x00: other error */
    UHF_RFID_ERR_TAG_NOT_SUPPORTED    = -175, /* 0x01: not supported */
    UHF_RFID_ERR_TAG_PRIVILEGES       = -174, /* 0x02: insufficient privileges */
    UHF_RFID_ERR_TAG_MEMORY_OVERRUN   = -173, /* 0x03: memory overrun */
    UHF_RFID_ERR_TAG_MEMORY_LOCKED    = -172, /* 0x04: memory locked */
    UHF_RFID_ERR_TAG_CRYPTO_SUITE     = -171, /* 0x05: crypto suite error */
    UHF_RFID_ERR_TAG_NOT_ENCAPSULATED = -170, /* 0x06: command not encapsulated */
    UHF_RFID_ERR_TAG_BUFFER_OVERFLOW  = -169, /* 0x07: response buffer overflow */
    UHF_RFID_ERR_TAG_SECURITY_TIMEOUT = -168, /* 0x08: security timeout */
    UHF_RFID_ERR_TAG_POWER            = -167, /* 0x0B: insufficient power */
    UHF_RFID_ERR_TAG_88               = -166, /* 0x88: reader-defined */
    UHF_RFID_ERR_TAG_81               = -165, /* 0x81: reader-defined */
    UHF_RFID_ERR_TAG_82               = -164, /* 0x82: reader-defined */
    UHF_RFID_ERR_TAG_83               = -163  /* 0x83: reader-defined */
};

/* Largest counts that one command frame can carry (its payload length is a
 * single byte): larger ones are refused with UHF_RFID_ERR_PARAM before
 * anything is sent. */
#define UHF_RFID_MAX_WRITE_WORDS        123 /* 9 + 2*123 = 255 payload bytes */
#define UHF_RFID_MAX_BLOCK_WRITE_WORDS  122 /* 10 + 2*122 = 254 */
#define UHF_RFID_MAX_PERMALOCK_RANGE    123 /* 8 + 2*123 = 254 */
#define UHF_RFID_MAX_TRANS_DATA         249 /* 6 + 249 = 255 */

/* One inventory report, as UHF_RFID_ISO_GetTagUii (and the GB fetch) fill
 * it.  The library passes the reader's values through unchanged. */
typedef struct UHF_RFID_TagUii {
    uint16_t rfu;          /* not carried by the report (ISO sets 0) */
    uint16_t reportWord;   /* the tag's PC word: reply bytes 1 (high) and 2 */
    uint8_t reportByte1;   /* the RSSI of the tag's reply: reply byte 3 */
    uint8_t reportByte2;   /* the antenna that read the tag: reply byte 4 */
    uint8_t ext1[2];       /* not carried by the report (ISO sets 0) */
    uint8_t ext2[2];       /* not carried by the report (ISO sets 0) */
    uint8_t uiiLen;        /* L, bytes of uii written (at most 249) */
    uint8_t uii[249];      /* the tag's UII; bytes past uiiLen keep their value */
} UHF_RFID_TagUii;
UHF_RFID_CHECK_SIZE(UHF_RFID_TagUii, 260);
UHF_RFID_CHECK_OFFSET(UHF_RFID_TagUii, rfu, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_TagUii, reportWord, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_TagUii, reportByte1, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_TagUii, reportByte2, 5);
UHF_RFID_CHECK_OFFSET(UHF_RFID_TagUii, ext1, 6);
UHF_RFID_CHECK_OFFSET(UHF_RFID_TagUii, ext2, 8);
UHF_RFID_CHECK_OFFSET(UHF_RFID_TagUii, uiiLen, 10);
UHF_RFID_CHECK_OFFSET(UHF_RFID_TagUii, uii, 11);

/* Query parameters (shared with the GB family).  On the wire: one byte,
 * sel in bits 4-3, session in bits 2-1, target in bit 0. */
typedef struct UHF_RFID_QueryPrm {
    uint8_t sel;      /* 0..3 */
    uint8_t session;  /* 0..3 */
    uint8_t target;   /* 0..1 */
} UHF_RFID_QueryPrm;
UHF_RFID_CHECK_SIZE(UHF_RFID_QueryPrm, 3);
UHF_RFID_CHECK_OFFSET(UHF_RFID_QueryPrm, sel, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_QueryPrm, session, 1);
UHF_RFID_CHECK_OFFSET(UHF_RFID_QueryPrm, target, 2);

/* Select parameters.  On the wire byte 1 is truncate << 6 | target << 3 |
 * action; no field is range-tested, so a value wider than its field spills
 * into the field to its left. */
typedef struct UHF_RFID_IsoSelectPrm {
    uint8_t selectOption; /* the reader's option byte, passed through */
    uint8_t truncate;     /* bit 6 of request byte 1 */
    uint8_t target;       /* bits 5-3 */
    uint8_t action;       /* bits 2-0 */
    uint8_t memBank;      /* bank the mask is compared with */
    uint16_t maskPtr;     /* bit address where the comparison starts */
    uint8_t maskLen;      /* mask length in bits */
    uint8_t mask[32];     /* (maskLen + 7) / 8 bytes used */
} UHF_RFID_IsoSelectPrm;
UHF_RFID_CHECK_SIZE(UHF_RFID_IsoSelectPrm, 42);
UHF_RFID_CHECK_OFFSET(UHF_RFID_IsoSelectPrm, memBank, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_IsoSelectPrm, maskPtr, 6);
UHF_RFID_CHECK_OFFSET(UHF_RFID_IsoSelectPrm, maskLen, 8);
UHF_RFID_CHECK_OFFSET(UHF_RFID_IsoSelectPrm, mask, 9);

/* Block permalock parameters. */
typedef struct UHF_RFID_PermalockPrm {
    uint8_t readLock;   /* 0: read the permalock state; non-zero: permalock */
    uint8_t memBank;    /* bits 0-1 are sent */
    uint16_t blockPtr;  /* first block */
    uint8_t blockRange; /* range of blocks; at most 123 when permalocking */
    uint8_t mask[246];  /* 2 * blockRange bytes, sent only when permalocking */
} UHF_RFID_PermalockPrm;
UHF_RFID_CHECK_SIZE(UHF_RFID_PermalockPrm, 252);
UHF_RFID_CHECK_OFFSET(UHF_RFID_PermalockPrm, memBank, 1);
UHF_RFID_CHECK_OFFSET(UHF_RFID_PermalockPrm, blockPtr, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_PermalockPrm, blockRange, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_PermalockPrm, mask, 5);

/* --- Inventory and tag reports ---
 *
 * An inventory runs in the reader from InventoryContinue to InventoryStop;
 * meanwhile the reader sends one report per tag read, and each
 * UHF_RFID_ISO_GetTagUii call collects one.  The library keeps no
 * inventory state: when to stop fetching is the caller's decision.
 *
 * The fetchers (GetTagUii, GetTagResp, GetReadTagResp) send nothing; each
 * waits up to timeoutMs for one report frame of its code, skipping frames
 * of other codes.  "The fetch results" are:
 *   UHF_RFID_OK: the report was well formed and is decoded into the
 *     caller's memory;
 *   a reader status: a one-byte frame with a non-zero status (input is
 *     kept);
 *   UHF_RFID_ERR_RESPONSE: a one-byte frame with status 0, a longer frame
 *     with a non-zero status, or a report that breaks its length rule; the
 *     input already received (further queued reports included) is
 *     discarded;
 *   UHF_RFID_ERR_PARAM: a null pointer, or a timeout of 0;
 *   UHF_RFID_ERR_TIMEOUT: no report of that code in time; the other
 *     exchange failures; the handle checks.
 * The caller's memory is written only when the result is UHF_RFID_OK. */

/* Starts a continuous inventory (command 0x0001) and returns once the
 * command is written.  option and param are the reader's and are sent
 * unchanged (param big-endian).  Reports: code 0x0001.
 * Results: UHF_RFID_OK; the handle checks; UHF_RFID_ERR_SEND or the
 * transport's code when the command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_InventoryContinue(DeviceHandle hDevice,
                                                                 uint8_t option, uint32_t param);
/* Stops the inventory (command 0x0002): waits 200 ms after writing, then
 * up to timeoutMs for the reply, skipping the reports still arriving.
 * Results: UHF_RFID_OK at any reply length; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_InventoryStop(DeviceHandle hDevice,
                                                             uint16_t timeoutMs);
/* Fetches one inventory report (code 0x0001) into *record: every field is
 * written (rfu, ext1 and ext2 cleared), exactly uiiLen bytes of uii.
 * Results: the fetch results; a null record gives UHF_RFID_ERR_PARAM after
 * the connection checks. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetTagUii(DeviceHandle hDevice,
                                                         UHF_RFID_TagUii *record,
                                                         uint16_t timeoutMs);
/* Fetches one report of the tag-access command cmdCode (0x0004 write,
 * 0x0005 lock, 0x0006 kill).
 *   buffer: out, the six report bytes (the reader's, passed through), L
 *   and the L UII bytes: 7 + L bytes.  It must have room for 254 bytes,
 *   the most one report can carry.
 * Results: the fetch results; a null buffer gives UHF_RFID_ERR_PARAM
 * before the connection checks. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetTagResp(DeviceHandle hDevice,
                                                          uint16_t cmdCode, uint8_t *buffer,
                                                          uint16_t timeoutMs);
/* Fetches one read report (code 0x0003).  The reader, not the read that
 * was asked for, decides how much a report carries.
 *   tagInfo: out, the six report bytes, L and the UII (7 + L bytes).  It
 *   must have room for 253 bytes.
 *   wordCount: out, the number W of words read.
 *   data: out, the 2 * W data bytes.  It must have room for 246 bytes.
 * Results: the fetch results; any null pointer gives UHF_RFID_ERR_PARAM
 * before the connection checks. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetReadTagResp(DeviceHandle hDevice,
                                                              uint8_t *tagInfo,
                                                              uint8_t *wordCount,
                                                              uint8_t *data,
                                                              uint16_t timeoutMs);

/* --- Tag access ---
 *
 * Passwords are four bytes sent in memory order, byte 0 first.  wordPtr is
 * the first 16-bit word; counts are in 16-bit words.
 *
 * ReadTag, WriteTag, LockTag and KillTag return once the command is
 * written; the reader answers with one report per tag it accessed,
 * collected with UHF_RFID_ISO_GetReadTagResp (read) or
 * UHF_RFID_ISO_GetTagResp with the command's code.  Their argument checks
 * run before the connection checks and send nothing. */

/* Reads wordCount words (command 0x0003; 0 is sent unchanged).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null accessPwd;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_ReadTag(DeviceHandle hDevice, uint8_t option,
                                                       const uint8_t *accessPwd,
                                                       uint8_t memBank, uint16_t wordPtr,
                                                       uint8_t wordCount);
/* Writes wordCount words from data (command 0x0004; 2 * wordCount bytes).
 * Reports: cmdCode 0x0004.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null accessPwd or data,
 * or a wordCount of 0 or above UHF_RFID_MAX_WRITE_WORDS;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_WriteTag(DeviceHandle hDevice, uint8_t option,
                                                        const uint8_t *accessPwd,
                                                        uint8_t memBank, uint16_t wordPtr,
                                                        uint8_t wordCount,
                                                        const uint8_t *data);
/* Locks or unlocks (command 0x0005); lockParam1 and lockParam2 are the
 * reader's and are sent unchanged.  Reports: cmdCode 0x0005.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null accessPwd;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_LockTag(DeviceHandle hDevice,
                                                       const uint8_t *accessPwd,
                                                       uint8_t lockParam1, uint8_t lockParam2);
/* Kills the tags whose kill password is killPwd (command 0x0006).
 * Reports: cmdCode 0x0006.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null killPwd;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_KillTag(DeviceHandle hDevice,
                                                       const uint8_t *killPwd);

/* The block operations wait for the reader's reply (1500 ms; block write
 * 1500 + 20 per word).  Their in/out count is set to 0 once the exchange has
 * run, and holds the reader's count only when the reply carried one.  Their
 * argument checks run before the connection checks and send nothing.
 * "The block results" are: UHF_RFID_OK when the tag error byte is 0xFF; a
 * tag error, UHF_RFID_ERR_TAG_OTHER .. UHF_RFID_ERR_TAG_83 (or the byte's
 * own positive value when it is not listed); a reader status;
 * UHF_RFID_ERR_RESPONSE for a reply of the wrong length; the handle checks
 * and exchange failures (the count left at 0). */

/* Block-writes *wordCount words from data (command 0x0062).  A three-byte
 * failure reply gives the reader status with the count filled in.
 * Results: the block results; UHF_RFID_ERR_PARAM for a null pointer or a
 * *wordCount of 0 or above UHF_RFID_MAX_BLOCK_WRITE_WORDS. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_BlockWriteTag(DeviceHandle hDevice,
                                                             uint8_t option,
                                                             const uint8_t *accessPwd,
                                                             uint8_t memBank, uint16_t wordPtr,
                                                             uint16_t *wordCount,
                                                             const uint8_t *data);
/* Block-erases *wordCount words (command 0x0063).  Only a four-byte reply
 * is accepted (a shorter failure reply gives UHF_RFID_ERR_RESPONSE).
 * Results: the block results; UHF_RFID_ERR_PARAM for a null pointer or a
 * *wordCount of 0. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_BlockEraseTag(DeviceHandle hDevice,
                                                             uint8_t option,
                                                             const uint8_t *accessPwd,
                                                             uint8_t memBank, uint16_t wordPtr,
                                                             uint16_t *wordCount);
/* Reads (prm->readLock 0) or sets the permalock state of a range of blocks.
 *   permaCount: in, the capacity of permaBits in the reader's unit; out,
 *     the reader's count.
 *   permaBits: out, the reply's data bytes, all of them: it must have room
 *     for 252 bytes, the most a reply can carry (the count's unit, bytes or
 *     words, is the reader's, so the capacity cannot bound the copy).
 * The count and bits are stored whenever the reply carries them, before its
 * status is judged (command 0x0064).
 * Results: the block results; UHF_RFID_ERR_PARAM for a null pointer or a
 * blockRange above UHF_RFID_MAX_PERMALOCK_RANGE when permalocking (before
 * the connection checks), and for a reply count above the capacity (the
 * count left at 0); UHF_RFID_ERR_RESPONSE also for a one-byte reply with
 * status 0. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_BlockPermalock(DeviceHandle hDevice,
                                                              const uint8_t *accessPwd,
                                                              const UHF_RFID_PermalockPrm *prm,
                                                              uint8_t *permaCount,
                                                              uint8_t *permaBits);
/* Runs the reader's MSAuth command (command 0x0068, 1500 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_MSAuth(DeviceHandle hDevice);

/* --- Air-interface parameters ---
 *
 * One exchange each.  Pointer and range checks run before the connection
 * checks and send nothing.  Out-arguments are written only on UHF_RFID_OK,
 * except by UHF_RFID_ISO_TestTrans. */

/* Sets the Select parameters (command 0x0053, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null prm;
 * UHF_RFID_ERR_RESPONSE for a reply longer than the status; the handle
 * checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetSelectPRM(DeviceHandle hDevice,
                                                            const UHF_RFID_IsoSelectPrm *prm);
/* Reads the Select parameters (command 0x0054, 800 ms); mask bytes past
 * (maskLen + 7) / 8 keep their value.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null prm;
 * UHF_RFID_ERR_RESPONSE unless the reply carries exactly the mask its
 * length announces; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetSelectPRM(DeviceHandle hDevice,
                                                            UHF_RFID_IsoSelectPrm *prm);
/* Sets the Select mask (command 0x0007, 800 ms): maskLen bits from mask
 * ((maskLen + 7) / 8 bytes), compared from bit maskPtr.  Judged by the
 * reply's status alone.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null mask; the handle
 * checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetSelectMask(DeviceHandle hDevice,
                                                             uint16_t maskPtr, uint8_t maskLen,
                                                             const uint8_t *mask);
/* Sets the Query parameters (command 0x0055, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null prm, sel or session
 * above 3 or target above 1; UHF_RFID_ERR_RESPONSE for a reply longer than
 * the status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetQueryPRM(DeviceHandle hDevice,
                                                           const UHF_RFID_QueryPrm *prm);
/* Reads the Query parameters (command 0x0056, 800 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null prm;
 * UHF_RFID_ERR_RESPONSE unless the reply length is 2; the handle checks,
 * exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetQueryPRM(DeviceHandle hDevice,
                                                           UHF_RFID_QueryPrm *prm);
/* Sets one RF parameter (command 0x0083, up to 10 s); the reply must echo
 * rfParamId.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE unless the reply length is 2
 * and the echo is right; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetRFParam(DeviceHandle hDevice,
                                                          uint8_t rfParamId,
                                                          uint8_t rfParamValue);
/* Reads one RF parameter (command 0x0084, 800 ms); the reply must echo
 * rfParamId.
 *   rfParamValue: out, reply byte 2.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null rfParamValue;
 * UHF_RFID_ERR_RESPONSE unless the reply length is 7 and the echo is
 * right; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetRFParam(DeviceHandle hDevice,
                                                          uint8_t rfParamId,
                                                          uint8_t *rfParamValue);
/* Sets the two coil parameters (command 0x0008, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SetCoilPRM(DeviceHandle hDevice,
                                                          uint8_t coilParam1,
                                                          uint8_t coilParam2);
/* Reads the two coil parameters (command 0x0009, 800 ms).
 *   coilParam1, coilParam2: out, reply bytes 1 and 2.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer;
 * UHF_RFID_ERR_RESPONSE unless the reply length is 3; the handle checks,
 * exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_GetCoilPRM(DeviceHandle hDevice,
                                                          uint8_t *coilParam1,
                                                          uint8_t *coilParam2);
/* Reads the reader's two parameter blocks (command 0x0067, up to 2 s).
 *   sparm1: out, 6 bytes; sparm2: out, 12 bytes.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer;
 * UHF_RFID_ERR_RESPONSE unless the reply length is 19; the handle checks,
 * exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_Sparm(DeviceHandle hDevice, uint8_t *sparm1,
                                                     uint8_t *sparm2);
/* Tells the reader to save its ISO settings (command 0x005B, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_SaveSetting(DeviceHandle hDevice);
/* Transfer test (command 0x006A, 800 ms): sends transByte1, transByte2,
 * *transWord, dataLen and dataLen bytes of data.
 *   transWord: in and out, the reply's word (reply bytes 1 and 2).
 *   reply: out, the N - 3 remaining reply bytes.  It must have room for
 *   252 bytes, the most a reply can carry.
 * Both are written once the status is 0 and the reply holds its word.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer or a dataLen
 * above UHF_RFID_MAX_TRANS_DATA; UHF_RFID_ERR_RESPONSE for a reply shorter
 * than three bytes; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_ISO_TestTrans(DeviceHandle hDevice,
                                                         uint8_t transByte1, uint8_t transByte2,
                                                         uint16_t dataLen, const uint8_t *data,
                                                         uint16_t *transWord, uint8_t *reply);

/* ---- end of ISO 18000-63 tags ---- */

/* ---- GB tags ---- */

/* Sort parameters: which tags take part in GB inventories and tag access
 * (the GB counterpart of the ISO Select parameters). */
typedef struct UHF_RFID_GbSortPrm {
    uint8_t target;   /* 0..4; bits 4-2 of the wire byte (target * 4 + rule) */
    uint8_t rule;     /* 0..3; bits 1-0 of the wire byte */
    uint8_t memBank;  /* memory bank the mask is compared with */
    uint16_t maskPtr; /* bit address at which the comparison starts */
    uint8_t maskLen;  /* mask length in bits, 0..255 */
    uint8_t mask[32]; /* (maskLen + 7) / 8 bytes, first byte first */
} UHF_RFID_GbSortPrm;
UHF_RFID_CHECK_SIZE(UHF_RFID_GbSortPrm, 40);
UHF_RFID_CHECK_OFFSET(UHF_RFID_GbSortPrm, target, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_GbSortPrm, rule, 1);
UHF_RFID_CHECK_OFFSET(UHF_RFID_GbSortPrm, memBank, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_GbSortPrm, maskPtr, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_GbSortPrm, maskLen, 6);
UHF_RFID_CHECK_OFFSET(UHF_RFID_GbSortPrm, mask, 7);

/* The GB RF parameters: one block of five bytes, always set and read
 * whole.  Their meaning is the reader's. */
typedef struct UHF_RFID_GbRfParam {
    uint8_t rfByte1;
    uint8_t rfByte2;
    uint8_t rfByte3;
    uint8_t rfByte4;
    uint8_t rfByte5;
} UHF_RFID_GbRfParam;
UHF_RFID_CHECK_SIZE(UHF_RFID_GbRfParam, 5);
UHF_RFID_CHECK_OFFSET(UHF_RFID_GbRfParam, rfByte1, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_GbRfParam, rfByte5, 4);

/* --- GB inventory and tag reports ---
 *
 * As the ISO inventory and fetchers, with the GB codes: the fetchers send
 * nothing and wait up to timeoutMs for one report of their code (frames of
 * other codes, ISO reports included, are skipped).  Their results are the
 * fetch results of the ISO section: UHF_RFID_OK; a reader status for a
 * one-byte frame; UHF_RFID_ERR_RESPONSE after discarding input for a
 * malformed report; UHF_RFID_ERR_PARAM for a null pointer or a timeout of
 * 0; UHF_RFID_ERR_TIMEOUT when nothing came in time; the other exchange
 * failures; the handle checks.  The caller's memory is written only on
 * UHF_RFID_OK. */

/* Starts a continuous GB inventory (command 0x003C) and returns once the
 * command is written.  option and param are the reader's and are sent
 * unchanged (param big-endian).  Reports: code 0x003C.
 * Results: UHF_RFID_OK;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_InventoryContinue(DeviceHandle hDevice,
                                                                uint8_t option, uint32_t param);
/* Stops the GB inventory (command 0x003D) and waits up to timeoutMs for its
 * reply, skipping the reports still arriving.  Unlike the ISO stop it
 * listens at once, with no pause.
 * Results: UHF_RFID_OK at any reply length; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_InventoryStop(DeviceHandle hDevice,
                                                            uint16_t timeoutMs);
/* Fetches one GB inventory report into *record: reportWord, reportByte1,
 * reportByte2, uiiLen and uiiLen bytes of uii.  Unlike the ISO fetch, rfu,
 * ext1 and ext2 are not written: they keep what the caller put there.  The
 * fields carry what they carry in an ISO report (PC word, RSSI, antenna).
 * Results: the fetch results; a null record gives UHF_RFID_ERR_PARAM after
 * the connection checks. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetTagUii(DeviceHandle hDevice,
                                                        UHF_RFID_TagUii *record,
                                                        uint16_t timeoutMs);
/* Fetches one report of the GB tag-access command cmdCode (0x003F write,
 * 0x0040 erase, 0x0041 lock, 0x0042 kill).
 *   buffer: out, the six report bytes, L and the L UII bytes: 7 + L bytes.
 *   It must have room for 254 bytes, the most one report can carry.
 * Results: the fetch results; a null buffer gives UHF_RFID_ERR_PARAM
 * before the connection checks. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetTagResp(DeviceHandle hDevice,
                                                         uint16_t cmdCode, uint8_t *buffer,
                                                         uint16_t timeoutMs);
/* Fetches one GB read report (code 0x003E).  The reader, not the read that
 * was asked for, decides how much a report carries.
 *   tagInfo: out, the six report bytes, L and the UII (7 + L bytes).  It
 *   must have room for 253 bytes.
 *   wordCount: out, the number W of words read.
 *   data: out, the 2 * W data bytes.  It must have room for 246 bytes.
 * Results: the fetch results; any null pointer gives UHF_RFID_ERR_PARAM
 * before the connection checks. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetReadTagResp(DeviceHandle hDevice,
                                                             uint8_t *tagInfo,
                                                             uint8_t *wordCount,
                                                             uint8_t *data,
                                                             uint16_t timeoutMs);

/* --- GB tag access ---
 *
 * Passwords are four bytes sent in memory order, byte 0 first; wordPtr is
 * the first 16-bit word and counts are in words.  Read, write, erase, lock
 * and kill return once the command is written; the reader answers with one
 * report per tag it accessed, collected with UHF_RFID_GB_GetReadTagResp
 * (read) or UHF_RFID_GB_GetTagResp with the command's code.  Argument
 * checks run before the connection checks, and nothing is sent. */

/* Reads wordCount words (command 0x003E; 0 is sent unchanged).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null accessPwd;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_ReadTag(DeviceHandle hDevice, uint8_t option,
                                                      const uint8_t *accessPwd,
                                                      uint8_t memBank, uint16_t wordPtr,
                                                      uint8_t wordCount);
/* Writes wordCount words from data (command 0x003F; 2 * wordCount bytes).
 * Reports: cmdCode 0x003F.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null accessPwd or data,
 * or a wordCount of 0 or above UHF_RFID_MAX_WRITE_WORDS (123);
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_WriteTag(DeviceHandle hDevice, uint8_t option,
                                                       const uint8_t *accessPwd,
                                                       uint8_t memBank, uint16_t wordPtr,
                                                       uint8_t wordCount, const uint8_t *data);
/* Erases wordCount words (command 0x0040; 0 is sent unchanged).  Streamed
 * like a read, with a one-byte count, unlike the synchronous ISO block
 * erase.  Reports: cmdCode 0x0040.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null accessPwd;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_EraseTag(DeviceHandle hDevice, uint8_t option,
                                                       const uint8_t *accessPwd,
                                                       uint8_t memBank, uint16_t wordPtr,
                                                       uint8_t wordCount);
/* Locks or unlocks (command 0x0041); the three lock parameters are the
 * reader's and are sent unchanged after the password.  Reports: cmdCode
 * 0x0041.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null accessPwd;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_LockTag(DeviceHandle hDevice,
                                                      const uint8_t *accessPwd,
                                                      uint8_t lockParam1, uint8_t lockParam2,
                                                      uint8_t lockParam3);
/* Kills the tags whose kill password is killPwd (command 0x0042).
 * Reports: cmdCode 0x0042.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null killPwd;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_KillTag(DeviceHandle hDevice,
                                                      const uint8_t *killPwd);
/* Runs the reader's GB MSAuth command, one exchange (1500 ms), as the ISO
 * one under code 0x0047.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_MSAuth(DeviceHandle hDevice);

/* --- GB air-interface parameters ---
 *
 * One exchange each.  Pointer and range checks run before the connection
 * checks and send nothing.  Out-arguments are written only on UHF_RFID_OK,
 * except by UHF_RFID_GB_TestTrans. */

/* Writes the Sort parameters (command 0x0033, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null prm, target above 4
 * or rule above 3; UHF_RFID_ERR_RESPONSE for a reply other than the bare
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetSortPRM(DeviceHandle hDevice,
                                                         const UHF_RFID_GbSortPrm *prm);
/* Reads the Sort parameters (command 0x0034, 800 ms).  target is read
 * back from four bits (bits 5-2 of the wire byte), so it can exceed 4.  The
 * mask bytes are every reply byte after maskLen, whatever maskLen says;
 * mask bytes past them keep what the caller had.
 *   prm: out, written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null prm;
 * UHF_RFID_ERR_RESPONSE for a reply shorter than six bytes or carrying
 * more than 32 mask bytes; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetSortPRM(DeviceHandle hDevice,
                                                         UHF_RFID_GbSortPrm *prm);
/* Writes the Sort mask alone (command 0x004B): maskPtr, maskLen (bits) and
 * (maskLen + 7) / 8 bytes of mask.  Waits up to 10 s for the reply, which
 * is judged by its status alone.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null mask; the handle
 * checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetSortMask(DeviceHandle hDevice,
                                                          uint16_t maskPtr, uint8_t maskLen,
                                                          const uint8_t *mask);
/* Writes the GB Query parameters (command 0x0035, up to 10 s), packed as
 * for ISO.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null prm, sel or session
 * above 3 or target above 1; UHF_RFID_ERR_RESPONSE for a reply longer than
 * the status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetQueryPRM(DeviceHandle hDevice,
                                                          const UHF_RFID_QueryPrm *prm);
/* Reads the GB Query parameters (command 0x0036, 800 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null prm;
 * UHF_RFID_ERR_RESPONSE unless the reply length is 2; the handle checks,
 * exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetQueryPRM(DeviceHandle hDevice,
                                                          UHF_RFID_QueryPrm *prm);
/* Writes the five RF parameter bytes (command 0x0031, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null rf;
 * UHF_RFID_ERR_RESPONSE for a reply other than the bare status; the handle
 * checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetRFParam(DeviceHandle hDevice,
                                                         const UHF_RFID_GbRfParam *rf);
/* Reads the five RF parameter bytes (command 0x0032, 800 ms).
 *   rf: out, reply bytes 1 to 5, written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null rf;
 * UHF_RFID_ERR_RESPONSE unless the reply carries exactly five bytes after
 * the status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetRFParam(DeviceHandle hDevice,
                                                         UHF_RFID_GbRfParam *rf);
/* Writes the three coil parameters (command 0x0037, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply other than the
 * bare status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SetCoilPRM(DeviceHandle hDevice,
                                                         uint8_t coilParam1, uint8_t coilParam2,
                                                         uint8_t coilParam3);
/* Reads the three coil parameters (command 0x0038, 800 ms).
 *   coilParam1..3: out, reply bytes 1 to 3, written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM when any pointer is null;
 * UHF_RFID_ERR_RESPONSE unless the reply carries exactly three bytes after
 * the status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_GetCoilPRM(DeviceHandle hDevice,
                                                         uint8_t *coilParam1,
                                                         uint8_t *coilParam2,
                                                         uint8_t *coilParam3);
/* Reads the reader's two GB parameter blocks (command 0x0046, up to 2 s).
 *   sparm1: out, 6 bytes; sparm2: out, 12 bytes; written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM when either pointer is null;
 * UHF_RFID_ERR_RESPONSE unless the reply carries exactly 18 bytes after
 * the status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_Sparm(DeviceHandle hDevice, uint8_t *sparm1,
                                                    uint8_t *sparm2);
/* Tells the reader to save its GB settings (command 0x003B, up to 10 s).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply other than the
 * bare status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_SaveSetting(DeviceHandle hDevice);

/* GB transfer test (command 0x004A, 800 ms), as the ISO one: sends
 * transByte1, transByte2, *transWord, dataLen and dataLen bytes of data.
 *   transWord: in and out, the reply's word (reply bytes 1 and 2).
 *   reply: out, the N - 3 remaining reply bytes.  It must have room for
 *   252 bytes, the most a reply can carry.
 * Both are written once the status is 0 and the reply holds its word.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer or a dataLen
 * above UHF_RFID_MAX_TRANS_DATA (249); UHF_RFID_ERR_RESPONSE for a reply
 * shorter than three bytes; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GB_TestTrans(DeviceHandle hDevice,
                                                        uint8_t transByte1, uint8_t transByte2,
                                                        uint16_t dataLen, const uint8_t *data,
                                                        uint16_t *transWord, uint8_t *reply);

/* ---- end of GB tags ---- */

/* ---- CP procedures ---- */

/* CP procedures: the reader's initialisation, sensitivity tests, queries and
 * SJC runs.  The library gives the values no meaning; it moves them between
 * the caller and the reader in the positions and widths stated here.  Every
 * value wider than a byte travels most significant byte first. */

/* Input of UHF_RFID_CP_SensTest. */
typedef struct UHF_RFID_CpSensParam {
    uint32_t sensDword1; /* kind 0: low 24 bits sent (3 bytes); kinds 1, 2: low 8 bits */
    uint8_t  sensByte1;
    uint8_t  sensByte2;
    uint16_t sensWord1;
    uint16_t sensWord2;
    uint32_t sensDword2;
    uint8_t  sensByte3;
} UHF_RFID_CpSensParam;
UHF_RFID_CHECK_SIZE(UHF_RFID_CpSensParam, 20);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensParam, sensDword1, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensParam, sensByte1, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensParam, sensByte2, 5);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensParam, sensWord1, 6);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensParam, sensWord2, 8);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensParam, sensDword2, 12);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensParam, sensByte3, 16);

/* Output of UHF_RFID_CP_SensTest (reply bytes; kind 0 | kinds 1 and 2). */
typedef struct UHF_RFID_CpSensResult {
    uint32_t resDword1; /* bytes 1..4 | 1..4 */
    uint32_t resDword2; /* bytes 5..8 | 5..8 */
    uint32_t resDword3; /* bytes 9..11, a 24-bit value | byte 9 */
    uint8_t  resByte1;  /* byte 12 | byte 10 */
    uint8_t  resByte2;  /* byte 13 | byte 11 */
    uint8_t  resByte3;  /* byte 14 | byte 12 */
} UHF_RFID_CpSensResult;
UHF_RFID_CHECK_SIZE(UHF_RFID_CpSensResult, 16);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensResult, resDword1, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensResult, resDword2, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensResult, resDword3, 8);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensResult, resByte1, 12);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensResult, resByte2, 13);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpSensResult, resByte3, 14);

/* Input of UHF_RFID_CP_Query. */
typedef struct UHF_RFID_CpQueryParam {
    uint8_t  qryByte0; /* not sent */
    uint16_t qryWord1; /* request bytes 1, 2 */
    uint16_t qryWord2; /* request bytes 3, 4 */
    uint16_t qryWord3; /* request bytes 5, 6 */
    uint8_t  qryByte4; /* request byte 7 */
} UHF_RFID_CpQueryParam;
UHF_RFID_CHECK_SIZE(UHF_RFID_CpQueryParam, 10);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpQueryParam, qryByte0, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpQueryParam, qryWord1, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpQueryParam, qryWord2, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpQueryParam, qryWord3, 6);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CpQueryParam, qryByte4, 8);

/* Runs the reader's CP initialisation (code 0xC1, up to 1500 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_Init(DeviceHandle hDevice);

/* Runs a sensitivity test of the given kind (0: code 0xC2, 14 request
 * bytes; 1: 0xC3 and 2: 0xC4, 12 request bytes; up to 1500 ms).
 *   kind: 0, 1 or 2.
 *   param: in, the request fields.
 *   sensResult: out, written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null param or sensResult
 * (before the connection checks) or a kind above 2 (after them);
 * UHF_RFID_ERR_RESPONSE for a reply whose length is not 15; the handle
 * checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_SensTest(DeviceHandle hDevice, uint8_t kind,
                                                       const UHF_RFID_CpSensParam *param,
                                                       UHF_RFID_CpSensResult *sensResult);

/* Runs a query of the given kind (0: code 0xC5, 1: 0xC6, 2: 0xC7; 11
 * request bytes: qryArg1, the three words and qryByte4 of param, qryArg2,
 * qryArg3, qryArg4; up to 1500 ms).
 *   resultLen: 3 for kind 0, 5 for kinds 1 and 2.
 *   resultBuf: out, resultLen bytes (reply bytes 1 onward), written only on
 *   success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a kind above 2 (before the
 * connection checks), a null param or resultBuf, or a resultLen that does
 * not fit the kind (after them); UHF_RFID_ERR_RESPONSE for a reply length
 * other than resultLen + 1; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_Query(DeviceHandle hDevice, uint8_t kind,
                                                    uint8_t qryArg1,
                                                    const UHF_RFID_CpQueryParam *param,
                                                    uint8_t qryArg2, uint8_t qryArg3,
                                                    uint8_t qryArg4, uint8_t resultLen,
                                                    uint8_t *resultBuf);

/* Starts the manual (code 0xC8) or automatic (code 0xC9) SJC procedure
 * with the 4 bytes at sjcParam and returns once the command is written;
 * collect the reader's result with UHF_RFID_CP_GetSJCData.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null sjcParam (after the
 * connection checks);
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_ManuSJC(DeviceHandle hDevice,
                                                      const uint8_t *sjcParam);
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_AutoSJC(DeviceHandle hDevice,
                                                      const uint8_t *sjcParam);

/* Waits up to timeoutMs for the result of an SJC procedure started before;
 * sends nothing.  Frames with other codes that arrive meanwhile are passed
 * over (and lost).
 *   kind: 0 after UHF_RFID_CP_ManuSJC, 1 after UHF_RFID_CP_AutoSJC.
 *   sjcData: out, room for 255 bytes: byte 0 = reply byte 1, byte 1 = the
 *   count n of bytes that follow (reply length - 2), bytes 2 .. n+1 = reply
 *   bytes 2 onward.  Written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a kind above 1, a negative
 * timeoutMs or a null sjcData (before the connection checks), or a
 * timeoutMs of 0 (after them); UHF_RFID_ERR_TIMEOUT when no result comes
 * in time; UHF_RFID_ERR_RESPONSE for a reply that carries only its status;
 * the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_GetSJCData(DeviceHandle hDevice, uint8_t kind,
                                                         uint8_t *sjcData, int32_t timeoutMs);

/* ---- end of CP procedures ---- */

/* ---- Test and diagnostics ---- */

/* Diagnostics: three watch facilities (CR, Int and Fifo), the reader's log,
 * register batches, the shell mode; and the RF test modes.  The library
 * gives the values no meaning; it moves them between the caller and the
 * reader.  Every value wider than a byte travels most significant byte
 * first.  The set and switch functions succeed on status 0 whatever the
 * reply length.  Out-arguments are written only on UHF_RFID_OK unless a
 * description says otherwise. */

/* One entry of the CR log (6 bytes in the reply). */
typedef struct UHF_RFID_CrLogEntry {
    uint16_t crWord;  /* entry bytes 0, 1 */
    uint8_t  crByte;  /* entry byte 2 */
    uint32_t crValue; /* entry bytes 3..5, a 24-bit value */
} UHF_RFID_CrLogEntry;
UHF_RFID_CHECK_SIZE(UHF_RFID_CrLogEntry, 8);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CrLogEntry, crWord, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CrLogEntry, crByte, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_CrLogEntry, crValue, 4);

/* One entry of the interrupt status (4 bytes in the reply). */
typedef struct UHF_RFID_IntStatusEntry {
    uint8_t  intByte;  /* entry byte 0 */
    uint32_t intValue; /* entry bytes 1..3, a 24-bit value */
} UHF_RFID_IntStatusEntry;
UHF_RFID_CHECK_SIZE(UHF_RFID_IntStatusEntry, 8);
UHF_RFID_CHECK_OFFSET(UHF_RFID_IntStatusEntry, intByte, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_IntStatusEntry, intValue, 4);

/* One entry of a register batch.  Bit 0 of regOp selects the long form,
 * sent as regOp, regAddress, regExtra, regValue (7 bytes); with bit 0 clear
 * the entry is sent as regOp, regAddress, regValue (5 bytes). */
typedef struct UHF_RFID_RegAccessEntry {
    uint8_t  regOp;
    uint16_t regAddress;
    uint16_t regExtra;
    uint16_t regValue;
} UHF_RFID_RegAccessEntry;
UHF_RFID_CHECK_SIZE(UHF_RFID_RegAccessEntry, 8);
UHF_RFID_CHECK_OFFSET(UHF_RFID_RegAccessEntry, regOp, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_RegAccessEntry, regAddress, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_RegAccessEntry, regExtra, 4);
UHF_RFID_CHECK_OFFSET(UHF_RFID_RegAccessEntry, regValue, 6);

/* The result of a register batch. */
typedef struct UHF_RFID_RegAccessResult {
    uint8_t  regResByte;      /* reply byte 1 */
    uint16_t regResWord;      /* reply byte 2, widened */
    uint8_t  regResData[252]; /* reply bytes 3 to the last */
} UHF_RFID_RegAccessResult;
UHF_RFID_CHECK_SIZE(UHF_RFID_RegAccessResult, 256);
UHF_RFID_CHECK_OFFSET(UHF_RFID_RegAccessResult, regResByte, 0);
UHF_RFID_CHECK_OFFSET(UHF_RFID_RegAccessResult, regResWord, 2);
UHF_RFID_CHECK_OFFSET(UHF_RFID_RegAccessResult, regResData, 4);

/* Sets the CR watch (code 0xD3, up to 800 ms).
 * Results: UHF_RFID_OK at any reply length; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchCR(DeviceHandle hDevice,
                                                           uint16_t watchValue);
/* Sets the Fifo watch (code 0xD9, up to 800 ms).
 * Results: UHF_RFID_OK at any reply length; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchFifo(DeviceHandle hDevice,
                                                             uint16_t watchValue);
/* Sets the Int watch (code 0xD6, up to 800 ms).
 * Results: UHF_RFID_OK at any reply length; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchInt(DeviceHandle hDevice,
                                                            uint16_t watchValue);
/* Switches the CR watch on (1) or off (0) (code 0xD4, up to 800 ms).
 * Results: UHF_RFID_OK at any reply length; UHF_RFID_ERR_PARAM for an on
 * above 1 (before the connection checks); the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchWatchCR(DeviceHandle hDevice,
                                                              uint16_t watchValue, uint8_t on);
/* Switches the Fifo watch (code 0xDA) or the Int watch (code 0xD7) on (1)
 * or off (0), up to 800 ms.
 * Results: UHF_RFID_OK at any reply length; UHF_RFID_ERR_PARAM for an on
 * above 1 (before the connection checks); the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchWatchFifo(DeviceHandle hDevice,
                                                                uint8_t on);
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchWatchInt(DeviceHandle hDevice,
                                                               uint8_t on);

/* Reads the CR log (code 0xD5, up to 800 ms).
 *   headWord: out.
 *   count: in, the room in entries (at most 62; a reply holds at most 41);
 *   out, the number of entries stored.
 *   entries: out, room for count entries.
 * The outputs are written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer or a count
 * above 62 (before the connection checks); UHF_RFID_ERR_BUFFER_SMALL when
 * the reader reports more entries than count; UHF_RFID_ERR_RESPONSE for a
 * reply shorter than its entry count needs; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadCRLog(DeviceHandle hDevice,
                                                          uint16_t *headWord, uint8_t *count,
                                                          UHF_RFID_CrLogEntry *entries);
/* Reads the recorded FIFO bytes (code 0xDB, up to 800 ms).
 *   fifoHead: out, 4 bytes as received.
 *   length: in, the room at data; out, the number of bytes stored.
 *   data: out.
 * The outputs are written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks); UHF_RFID_ERR_BUFFER_SMALL when the reader reports
 * more bytes than length; UHF_RFID_ERR_RESPONSE for a reply shorter than
 * its byte count needs; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadFifo(DeviceHandle hDevice,
                                                         uint8_t *fifoHead, uint8_t *length,
                                                         uint8_t *data);
/* Reads the interrupt status (code 0xD8, up to 800 ms).  Arguments as
 * UHF_RFID_TEST_ReadCRLog, with entries of the interrupt status (a reply
 * holds at most 62).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer or a count
 * above 62 (before the connection checks); UHF_RFID_ERR_BUFFER_SMALL when
 * the reader reports more entries than count; UHF_RFID_ERR_RESPONSE for a
 * reply shorter than its entry count needs; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadIntStatus(DeviceHandle hDevice,
                                                              uint16_t *headWord,
                                                              uint8_t *count,
                                                              UHF_RFID_IntStatusEntry *entries);

/* Asks the reader to send its log (code 0xDD) and returns once the command
 * is written; collect the log frames with UHF_RFID_TEST_GetReadLogResp.
 * Results: UHF_RFID_OK;
 * the handle checks; UHF_RFID_ERR_SEND or the transport's code when the
 * command cannot be written. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadLog(DeviceHandle hDevice);
/* Waits up to timeoutMs for the next log frame; sends nothing.  Frames with
 * other codes that arrive meanwhile are passed over (and lost).  Call it
 * until it returns UHF_RFID_ERR_TIMEOUT: the library does not know how many
 * frames follow.
 *   length: out, the number of log bytes stored; 0 after any failure past
 *   the argument and handle checks.
 *   data: out; it must have room for 253 bytes, the most one frame carries.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks) or a timeoutMs of 0; UHF_RFID_ERR_TIMEOUT when no log
 * frame comes in time; UHF_RFID_ERR_RESPONSE for a frame shorter than its
 * own count says; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_GetReadLogResp(DeviceHandle hDevice,
                                                               uint8_t *length, uint8_t *data,
                                                               uint16_t timeoutMs);
/* Sets the reader's log length (code 0xDC, up to 800 ms).
 * Results: UHF_RFID_OK at any reply length; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetLogLen(DeviceHandle hDevice,
                                                          uint16_t logLen);

/* Runs a batch of register reads and writes (code 0xD2, up to 2000 ms).
 *   count: the number of entries.
 *   entries: in, count entries (see UHF_RFID_RegAccessEntry).
 *   result: out, written only on success, except that regResByte and
 *   regResWord are set to 0 when the call fails its handle or pointer checks
 *   and result is not null.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null entries or result
 * (before the connection checks), or a batch longer than the 255 request
 * bytes a frame carries (after them, nothing sent); UHF_RFID_ERR_RESPONSE
 * for a reply shorter than 3; the handle checks, exchange failures, a reader
 * status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_BatchReadWriteRegs(
    DeviceHandle hDevice, uint8_t count, const UHF_RFID_RegAccessEntry *entries,
    UHF_RFID_RegAccessResult *result);
/* Switches the reader into its shell mode (code 0xD1, up to 1500 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_EnterShell(DeviceHandle hDevice);

/* RF test modes.  The functions that take timeoutMs write their command
 * first: a timeoutMs of 0 or below then gives UHF_RFID_ERR_PARAM (one of
 * the exchange failures). */

/* Sends the length bytes at data as a general test command (code 0xE1, up
 * to 800 ms); succeeds on status 0 whatever the reply length.
 * Results: UHF_RFID_OK at any reply length; UHF_RFID_ERR_PARAM for a null
 * data, even with length 0 (before the connection checks); the handle
 * checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_Test1(DeviceHandle hDevice, uint8_t length,
                                                      const uint8_t *data);
/* Sends the length bytes at data as a general test command (code 0xE2, up
 * to 800 ms) and returns the reply's data bytes.
 *   capacity: in, the room at replyData; out, the number of data bytes the
 *   reply carried, also when they did not fit.
 *   replyData: out, written only on success.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (before the
 * connection checks) or when the reply carried more than capacity bytes
 * (capacity then tells the room needed); the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_Test2(DeviceHandle hDevice, uint8_t length,
                                                      const uint8_t *data, uint8_t *capacity,
                                                      uint8_t *replyData);
/* Transmit-power test (code 0xE3): txValue = reply byte 1.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null txValue (after the
 * connection checks); UHF_RFID_ERR_RESPONSE for a reply length other than
 * 2; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestTxPower(DeviceHandle hDevice,
                                                            uint8_t testArg, int32_t timeoutMs,
                                                            uint8_t *txValue);
/* SJC test (code 0xE4): the four out bytes = reply bytes 1 to 4.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null pointer (after the
 * connection checks); UHF_RFID_ERR_RESPONSE for a reply length other than
 * 5; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestSJC(DeviceHandle hDevice,
                                                        int32_t timeoutMs, uint8_t *sjcByte1,
                                                        uint8_t *sjcByte2, uint8_t *sjcByte3,
                                                        uint8_t *sjcByte4);
/* Frequency-configuration test (code 0xE5).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestFreqCfg(DeviceHandle hDevice,
                                                            uint32_t freqValue,
                                                            int32_t timeoutMs);
/* Power test (code 0xE6): blValue = reply bytes 1 and 2.
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null blValue (after the
 * connection checks); UHF_RFID_ERR_RESPONSE for a reply length other than
 * 3; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestBlPower(DeviceHandle hDevice,
                                                            uint8_t testArg, int32_t timeoutMs,
                                                            uint16_t *blValue);
/* Sensitivity test (code 0xE7).  The reader answers with a series of
 * frames, each within timeoutMs of the one before, the last with status 0;
 * the data bytes of every frame are written to the file at path as they
 * arrive, with nothing added.  The file is created, or emptied when it
 * exists, before the command is sent, and closed on every path; what was
 * written before a failure stays.
 *   path: a zero-terminated UTF-16 path (at most 4095 bytes once in UTF-8).
 * The path belongs to the application: it is opened as given, following
 * symbolic links.  On POSIX systems the file is refused when another
 * process holds an advisory lock on it (flock), and is locked while the
 * test runs; and a write to a file that is not a regular one (a FIFO whose
 * reader stalls, for example) never blocks past the call's deadline (the
 * timeoutMs that each frame has): when it cannot go on in time the call
 * fails with UHF_RFID_ERR_TRANSPORT and keeps what was written.  On
 * Windows only a file on disk is taken: a pipe or a device cannot be
 * opened (UHF_RFID_ERR_PARAM, nothing sent).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_PARAM for a null path, a path with an
 * unpaired surrogate or too long, or a file that cannot be opened (after
 * the connection checks; nothing is sent); UHF_RFID_ERR_TRANSPORT when
 * writing the file fails or cannot finish before the deadline;
 * UHF_RFID_ERR_RESPONSE for a frame without a status byte; the handle
 * checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestSensitivity(DeviceHandle hDevice,
                                                                uint8_t mode, uint32_t parameter,
                                                                int32_t timeoutMs,
                                                                const uint16_t *path);
/* Switches the RF power (code 0xE8, up to 800 ms).
 * Results: UHF_RFID_OK; UHF_RFID_ERR_RESPONSE for a reply longer than the
 * status; the handle checks, exchange failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchRfPower(DeviceHandle hDevice,
                                                              uint8_t rfSwitch);
/* Sends continuously for durationMs (code 0xDF) and waits for the reply
 * durationMs + 100 ms, at least 800 ms.
 * Results: UHF_RFID_OK at any reply length; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ContinueSendData(DeviceHandle hDevice,
                                                                 uint16_t durationMs,
                                                                 uint8_t sendByte1,
                                                                 uint8_t sendByte2);
/* The select switch (code 0xDE, up to 800 ms).
 * Results: UHF_RFID_OK at any reply length; the handle checks, exchange
 * failures, a reader status. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchSelect(DeviceHandle hDevice,
                                                             uint8_t selectValue);

/* ---- end of test and diagnostics ---- */

#ifdef __cplusplus
}
#endif

#endif /* UHF_RFID_H */
