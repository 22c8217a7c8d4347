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

/* The open connection: the serial port's descriptor (its HANDLE on
 * Windows) or the TCP socket.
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
/* ---- end of CP procedures ---- */

/* ---- Test and diagnostics ---- */
/* ---- end of test and diagnostics ---- */

#ifdef __cplusplus
}
#endif

#endif /* UHF_RFID_H */
