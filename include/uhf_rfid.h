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
 * Threads: the library holds one protocol instance with one pair of frame
 * buffers and takes no lock.  Calls must not overlap; an application that
 * uses the library from several threads serialises the calls itself.
 *
 * Out-arguments are written only when the function returns 0, unless the
 * function's description says otherwise.
 *
 * Usable from C (C99 or later) and C++.
 */
#ifndef UHF_RFID_H
#define UHF_RFID_H

#include <stddef.h>
#include <stdint.h>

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
#  define UHF_RFID_STATIC_ASSERT(cond, msg)
#endif
#define UHF_RFID_CHECK_SIZE(type, size) \
    UHF_RFID_STATIC_ASSERT(sizeof(type) == (size), #type " has the wrong size")
#define UHF_RFID_CHECK_OFFSET(type, field, off) \
    UHF_RFID_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " is misplaced")

#ifdef __cplusplus
extern "C" {
#endif

/* The open connection: the serial port's descriptor or the TCP socket.
 * The all-ones value never denotes a connection. */
typedef uint32_t DeviceHandle;
#define UHF_RFID_INVALID_HANDLE ((DeviceHandle)0xFFFFFFFFu)

/* Result codes.  Values are fixed; -246 and -240 are unused.
 * Remember to update the name table in src/api/result_names.cpp. */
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

/* Opens the serial port named "COM" + number (115200 baud, 8N2, no flow
 * control).  On Linux COM1-COM32 are /dev/ttyS0-31, COM33-COM64
 * /dev/ttyUSB0-31 and COM65-COM96 /dev/ttyACM0-31.
 *   phDevice: out, the handle (written only on success).
 * Results: 0; -255 for a null argument or a name that is not "COM" + a
 * non-zero number; -254 when the port cannot be opened or is held;
 * -253 or -252 when the port refuses its settings. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_OpenDevice(DeviceHandle *phDevice,
                                                          const char *portName);

/* Connects over TCP to a reader at a dotted-decimal IPv4 address.
 *   phDevice: out, the handle (written only on success).
 *   timeoutMs: how long to wait for the connection.
 * A second call while connected returns the existing connection's handle.
 * Results: 0; -255 for a null argument or port 0; -253 when the address
 * does not parse or the connection fails or is refused; -238 when the
 * connection is not made within timeoutMs. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_OpenNetConnection(DeviceHandle *phDevice,
                                                                 const char *address,
                                                                 uint16_t port,
                                                                 uint32_t timeoutMs);

/* Cancels pending I/O on the open connection and closes it.
 * Results: 0; -255 when the handle is not the open connection's. */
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

/* Reads the information record.  The record is cleared first (once the
 * handle checks have passed) and stays zero on any later failure; a short
 * reply (73..88) fills only the bytes it carries.
 * Results: 0; -255 for a null info (tested after the handle checks);
 * -241 for a reply shorter than 73; exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetInfo(DeviceHandle hDevice,
                                                       UHF_RFID_DeviceInfo *info);
/* Reads the 16-bit state word.  Waits 200 ms before reading the reply.
 * Results: 0; -252 for a null deviceState (after the handle checks). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetDeviceSta(DeviceHandle hDevice,
                                                            uint16_t *deviceState);
/* Reads the two temperature bytes.  -252 for a null pointer (tested before
 * the connection checks). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetTemperature(DeviceHandle hDevice,
                                                              uint8_t *temp1, uint8_t *temp2);
/* Writes the two temperature bytes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetTemperature(DeviceHandle hDevice,
                                                              uint8_t temp1, uint8_t temp2);
/* Reboots the reader.  The connection stays open. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RebootDevice(DeviceHandle hDevice);
/* Saves the reader's settings (up to 10 s). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SaveSetting(DeviceHandle hDevice);
/* Restores the reader's saved settings. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_RestoreSetting(DeviceHandle hDevice);
/* Reads the RFID type byte.  The byte is stored even when the reader's echo
 * is wrong (then -241).  -252 for a null pointer (before the connection
 * checks). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_GetRFIDType(DeviceHandle hDevice,
                                                           uint8_t *rfidType);
/* Writes the RFID type byte (up to 10 s). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_GRL_SetRFIDType(DeviceHandle hDevice,
                                                           uint8_t rfidType);

/* ---- RF configuration, network, query, select/sort, firmware update ---- */
/* ---- end of reader configuration ---- */

/* ---- ISO 18000-63 tags ---- */
/* ---- end of ISO 18000-63 tags ---- */

/* ---- GB tags ---- */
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
 * Results: 0; -241 for a reply longer than the status; exchange and status
 * codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_Init(DeviceHandle hDevice);

/* Runs a sensitivity test of the given kind (0: code 0xC2, 14 request
 * bytes; 1: 0xC3 and 2: 0xC4, 12 request bytes; up to 1500 ms).
 *   kind: 0, 1 or 2.
 *   param: in, the request fields.
 *   sensResult: out, written only on success.
 * Results: 0; -252 for a null param or sensResult (tested before the
 * connection checks) or a kind above 2 (after them); -241 for a reply
 * whose length is not 15; exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_SensTest(DeviceHandle hDevice, uint8_t kind,
                                                       const UHF_RFID_CpSensParam *param,
                                                       UHF_RFID_CpSensResult *sensResult);

/* Runs a query of the given kind (0: code 0xC5, 1: 0xC6, 2: 0xC7; 11
 * request bytes: qryArg1, the three words and qryByte4 of param, qryArg2,
 * qryArg3, qryArg4; up to 1500 ms).
 *   resultLen: 3 for kind 0, 5 for kinds 1 and 2.
 *   resultBuf: out, resultLen bytes (reply bytes 1 onward), written only on
 *   success.
 * Results: 0; -252 for a kind above 2 (tested before the connection
 * checks), a null param or resultBuf, or a resultLen that does not fit the
 * kind (after them); -241 for a reply length other than resultLen + 1;
 * exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_Query(DeviceHandle hDevice, uint8_t kind,
                                                    uint8_t qryArg1,
                                                    const UHF_RFID_CpQueryParam *param,
                                                    uint8_t qryArg2, uint8_t qryArg3,
                                                    uint8_t qryArg4, uint8_t resultLen,
                                                    uint8_t *resultBuf);

/* Starts the manual (code 0xC8) or automatic (code 0xC9) SJC procedure
 * with the 4 bytes at sjcParam and returns once the command is written;
 * collect the reader's result with UHF_RFID_CP_GetSJCData.
 * Results: 0; -252 for a null sjcParam (tested after the handle checks);
 * the transport's code when the frame could not be written. */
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
 * Results: 0; -252 for a kind above 1, a negative timeoutMs or a null
 * sjcData (tested before the connection checks), or a timeoutMs of 0 (after
 * them); -238 when no result comes in time; -241 for a reply that carries
 * only its status; status and receive codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_CP_GetSJCData(DeviceHandle hDevice, uint8_t kind,
                                                         uint8_t *sjcData, int32_t timeoutMs);

/* ---- end of CP procedures ---- */

/* ---- Test and diagnostics ---- */

/* Diagnostics: three watch facilities (CR, Int and Fifo), the reader's log,
 * register batches, the shell mode; and the RF test modes.  The library
 * gives the values no meaning; it moves them between the caller and the
 * reader.  Every value wider than a byte travels most significant byte
 * first.  The set and switch functions succeed on status 0 whatever the
 * reply length. */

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

/* Sets the CR watch (code 0xD3, up to 800 ms). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchCR(DeviceHandle hDevice,
                                                           uint16_t watchValue);
/* Sets the Fifo watch (code 0xD9, up to 800 ms). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchFifo(DeviceHandle hDevice,
                                                             uint16_t watchValue);
/* Sets the Int watch (code 0xD6, up to 800 ms). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetWatchInt(DeviceHandle hDevice,
                                                            uint16_t watchValue);
/* Switches the CR watch on (1) or off (0) (code 0xD4, up to 800 ms).
 * Results: 0; -252 for an on above 1 (tested before the connection checks);
 * exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchWatchCR(DeviceHandle hDevice,
                                                              uint16_t watchValue, uint8_t on);
/* Switches the Fifo watch (code 0xDA) or the Int watch (code 0xD7) on (1)
 * or off (0), up to 800 ms.
 * Results: as UHF_RFID_TEST_SwitchWatchCR. */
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
 * Results: 0; -252 for a null pointer or a count above 62 (tested before
 * the connection checks); -239 when the reader reports more entries than
 * count; -241 for a reply shorter than its entry count needs; exchange and
 * status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadCRLog(DeviceHandle hDevice,
                                                          uint16_t *headWord, uint8_t *count,
                                                          UHF_RFID_CrLogEntry *entries);
/* Reads the recorded FIFO bytes (code 0xDB, up to 800 ms).
 *   fifoHead: out, 4 bytes as received.
 *   length: in, the room at data; out, the number of bytes stored.
 *   data: out.
 * The outputs are written only on success.
 * Results: 0; -252 for a null pointer (tested before the connection
 * checks); -239 when the reader reports more bytes than length; -241 for a
 * reply shorter than its byte count needs; exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadFifo(DeviceHandle hDevice,
                                                         uint8_t *fifoHead, uint8_t *length,
                                                         uint8_t *data);
/* Reads the interrupt status (code 0xD8, up to 800 ms).  Arguments and
 * results as UHF_RFID_TEST_ReadCRLog, with entries of the interrupt status
 * (a reply holds at most 62). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadIntStatus(DeviceHandle hDevice,
                                                              uint16_t *headWord,
                                                              uint8_t *count,
                                                              UHF_RFID_IntStatusEntry *entries);

/* Asks the reader to send its log (code 0xDD) and returns once the command
 * is written; collect the log frames with UHF_RFID_TEST_GetReadLogResp.
 * Results: 0, or the transport's code. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ReadLog(DeviceHandle hDevice);
/* Waits up to timeoutMs for the next log frame; sends nothing.  Frames with
 * other codes that arrive meanwhile are passed over (and lost).  Call it
 * until it returns -238: the library does not know how many frames follow.
 *   length: out, the number of log bytes stored; 0 after any failure past
 *   the argument and handle checks.
 *   data: out, room for 253 bytes.
 * Results: 0; -252 for a null pointer (tested before the connection checks)
 * or a timeoutMs of 0; -238 when no log frame comes in time; -241 for a
 * frame shorter than its own count says; status and receive codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_GetReadLogResp(DeviceHandle hDevice,
                                                               uint8_t *length, uint8_t *data,
                                                               uint16_t timeoutMs);
/* Sets the reader's log length (code 0xDC, up to 800 ms). */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SetLogLen(DeviceHandle hDevice,
                                                          uint16_t logLen);

/* Runs a batch of register reads and writes (code 0xD2, up to 2000 ms).
 *   count: the number of entries.
 *   entries: in, count entries (see UHF_RFID_RegAccessEntry).
 *   result: out, written only on success, except that regResByte and
 *   regResWord are set to 0 when the call fails its handle or pointer checks
 *   and result is not null.
 * Results: 0; -255 for a bad handle; -252 for a null entries or result
 * (tested before the connection checks), or a batch longer than the 255
 * request bytes a frame carries (after them, nothing sent); -241 for a
 * reply shorter than 3; exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_BatchReadWriteRegs(
    DeviceHandle hDevice, uint8_t count, const UHF_RFID_RegAccessEntry *entries,
    UHF_RFID_RegAccessResult *result);
/* Switches the reader into its shell mode (code 0xD1, up to 1500 ms).
 * Results: 0; -241 for a reply longer than the status; exchange and status
 * codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_EnterShell(DeviceHandle hDevice);

/* RF test modes.  The functions that take timeoutMs write their command
 * first: a timeoutMs of 0 or below then gives -252. */

/* Sends the length bytes at data as a general test command (code 0xE1, up
 * to 800 ms); succeeds on status 0 whatever the reply length.
 * Results: 0; -252 for a null data, even with length 0 (tested before the
 * connection checks); exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_Test1(DeviceHandle hDevice, uint8_t length,
                                                      const uint8_t *data);
/* Sends the length bytes at data as a general test command (code 0xE2, up
 * to 800 ms) and returns the reply's data bytes.
 *   capacity: in, the room at replyData; out, the number of data bytes the
 *   reply carried, also when they did not fit.
 *   replyData: out, written only on success.
 * Results: 0; -252 for a null pointer (tested before the connection
 * checks) or when the reply carried more than capacity bytes (capacity then
 * tells the room needed); exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_Test2(DeviceHandle hDevice, uint8_t length,
                                                      const uint8_t *data, uint8_t *capacity,
                                                      uint8_t *replyData);
/* Transmit-power test (code 0xE3): txValue = reply byte 1.
 * Results: 0; -252 for a null txValue (tested after the handle checks);
 * -241 for a reply length other than 2; exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestTxPower(DeviceHandle hDevice,
                                                            uint8_t testArg, int32_t timeoutMs,
                                                            uint8_t *txValue);
/* SJC test (code 0xE4): the four out bytes = reply bytes 1 to 4.
 * Results: 0; -252 for a null pointer (tested after the handle checks);
 * -241 for a reply length other than 5; exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestSJC(DeviceHandle hDevice,
                                                        int32_t timeoutMs, uint8_t *sjcByte1,
                                                        uint8_t *sjcByte2, uint8_t *sjcByte3,
                                                        uint8_t *sjcByte4);
/* Frequency-configuration test (code 0xE5).
 * Results: 0; -241 for a reply longer than the status; exchange and status
 * codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestFreqCfg(DeviceHandle hDevice,
                                                            uint32_t freqValue,
                                                            int32_t timeoutMs);
/* Power test (code 0xE6): blValue = reply bytes 1 and 2.
 * Results: 0; -252 for a null blValue (tested after the handle checks);
 * -241 for a reply length other than 3; exchange and status codes. */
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
 * On POSIX systems the file is refused when another process holds an
 * advisory lock on it (flock), and is locked while the test runs.
 * Results: 0; -252 for a null path, a path with an unpaired surrogate or
 * too long, or a file that cannot be opened (tested after the handle
 * checks; nothing is sent); -253 when writing the file fails; -241 for a
 * frame without a status byte; exchange and status codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_TestSensitivity(DeviceHandle hDevice,
                                                                uint8_t mode, uint32_t parameter,
                                                                int32_t timeoutMs,
                                                                const uint16_t *path);
/* Switches the RF power (code 0xE8, up to 800 ms).
 * Results: 0; -241 for a reply longer than the status; exchange and status
 * codes. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchRfPower(DeviceHandle hDevice,
                                                              uint8_t rfSwitch);
/* Sends continuously for durationMs (code 0xDF) and waits for the reply
 * durationMs + 100 ms, at least 800 ms; succeeds on status 0 whatever the
 * reply length. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_ContinueSendData(DeviceHandle hDevice,
                                                                 uint16_t durationMs,
                                                                 uint8_t sendByte1,
                                                                 uint8_t sendByte2);
/* The select switch (code 0xDE, up to 800 ms); succeeds on status 0 whatever
 * the reply length. */
UHF_RFID_API int32_t UHF_RFID_CALL UHF_RFID_TEST_SwitchSelect(DeviceHandle hDevice,
                                                             uint8_t selectValue);

/* ---- end of test and diagnostics ---- */

#ifdef __cplusplus
}
#endif

#endif /* UHF_RFID_H */
