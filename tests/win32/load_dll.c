/* Loads uhf_rfid.dll at run time, finds every export by its undecorated
 * name and calls some of them through cdecl function pointers, checking
 * after each call that the stack pointer is where it was (a callee that
 * removed its own arguments would move it).  Argument: the simulator's TCP
 * port.  Exit status 0 when every check passed. */
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "def_names.h"
#include "uhf_rfid.h"

typedef int32_t(__cdecl* HandleOnlyFn)(DeviceHandle);
typedef int32_t(__cdecl* OpenNetFn)(DeviceHandle*, const char*, uint16_t, uint32_t);
typedef int32_t(__cdecl* GetTempFn)(DeviceHandle, uint8_t*, uint8_t*);
/* SetTemperature as a caller that fills whole 32-bit slots sees it. */
typedef int32_t(__cdecl* SetTempSlotsFn)(DeviceHandle, uint32_t, uint32_t);

static int failures = 0;
static int checks = 0;

#define CHECK(cond, what)                                          \
  do {                                                             \
    ++checks;                                                      \
    if (!(cond)) {                                                 \
      ++failures;                                                  \
      printf("FAIL line %d: %s (%s), result %d\n", __LINE__, what, #cond, (int)r); \
    }                                                              \
  } while (0)

#define STACK_POINTER(v) __asm__ __volatile__("movl %%esp, %0" : "=r"(v))

/* Calls `call` (an expression) and stores its result in r; moved is set
 * when the stack pointer differs afterwards. */
#define CALL_CDECL(r, moved, call) \
  do {                             \
    uintptr_t sp0_, sp1_;          \
    STACK_POINTER(sp0_);           \
    (r) = (call);                  \
    STACK_POINTER(sp1_);           \
    (moved) = sp0_ != sp1_;        \
  } while (0)

/* A function with the other convention, to prove that the check above can
 * see a mismatch at all. */
static int32_t __stdcall StdcallProbe(DeviceHandle h) { return (int32_t)(h & 0xFF); }

static FARPROC Find(HMODULE dll, const char* name) {
  FARPROC f = GetProcAddress(dll, name);
  if (f == NULL) printf("missing export %s\n", name);
  return f;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    printf("usage: uhf_rfid_load_dll SIM_TCP_PORT\n");
    return 2;
  }
  const uint16_t simPort = (uint16_t)atoi(argv[1]);
  int32_t r = 0;
  int moved = 0;

  HandleOnlyFn probe = (HandleOnlyFn)(void*)StdcallProbe;
  CALL_CDECL(r, moved, probe(7));
  CHECK(r == 7 && moved, "the stack check detects a callee that pops its arguments");

  /* Keeps ws2_32.dll loaded across the reload below.  Wine 8 unloads it
   * with the last module that imports it, and sockets made after it comes
   * back cannot connect (WSAENOTSOCK); Windows has no such trouble. */
  CHECK(LoadLibraryW(L"ws2_32.dll") != NULL, "LoadLibrary(ws2_32.dll)");

  HMODULE dll = LoadLibraryW(L"uhf_rfid.dll");
  CHECK(dll != NULL, "LoadLibrary(uhf_rfid.dll)");
  if (dll == NULL) return 1;

  size_t found = 0;
  const size_t total = sizeof kExportNames / sizeof kExportNames[0];
  for (size_t i = 0; i < total; ++i) {
    if (Find(dll, kExportNames[i]) != NULL) ++found;
  }
  CHECK(found == total, "every name of the .def resolves");
  CHECK(GetProcAddress(dll, "_UHF_RFID_GRL_CloseDevice") == NULL, "no underscore-decorated name");
  CHECK(GetProcAddress(dll, "UHF_RFID_GRL_CloseDevice@4") == NULL, "no stdcall-decorated name");

  HandleOnlyFn closeDevice = (HandleOnlyFn)(void*)Find(dll, "UHF_RFID_GRL_CloseDevice");
  HandleOnlyFn restore = (HandleOnlyFn)(void*)Find(dll, "UHF_RFID_GRL_RestoreSetting");
  OpenNetFn openNet = (OpenNetFn)(void*)Find(dll, "UHF_RFID_GRL_OpenNetConnection");
  GetTempFn getTemp = (GetTempFn)(void*)Find(dll, "UHF_RFID_GRL_GetTemperature");
  SetTempSlotsFn setTemp = (SetTempSlotsFn)(void*)Find(dll, "UHF_RFID_GRL_SetTemperature");
  if (!closeDevice || !restore || !openNet || !getTemp || !setTemp) return 1;

  uint8_t t1 = 0, t2 = 0;
  CALL_CDECL(r, moved, closeDevice(UHF_RFID_INVALID_HANDLE));
  CHECK(r == UHF_RFID_ERR_HANDLE && !moved, "CloseDevice(all ones)");
  CALL_CDECL(r, moved, getTemp(0, &t1, &t2));
  CHECK(r == UHF_RFID_ERR_HANDLE && !moved, "GetTemperature before any open");
  CALL_CDECL(r, moved, getTemp(0, NULL, &t2));
  CHECK(r == UHF_RFID_ERR_PARAM && !moved, "argument check before the connection check");

  DeviceHandle h = UHF_RFID_INVALID_HANDLE;
  CALL_CDECL(r, moved, openNet(&h, "127.0.0.1", simPort, 1000));
  CHECK(r == 0 && !moved && h != UHF_RFID_INVALID_HANDLE, "OpenNetConnection to the simulator");

  /* Only the low 8 bits of each 32-bit slot count. */
  CALL_CDECL(r, moved, setTemp(h, 0xFFFFFF5Au, 0x123456A5u));
  CHECK(r == 0 && !moved, "SetTemperature");
  CALL_CDECL(r, moved, getTemp(h, &t1, &t2));
  CHECK(r == 0 && !moved && t1 == 0x5A && t2 == 0xA5, "GetTemperature reads back the low bytes");
  CALL_CDECL(r, moved, restore(h));
  CHECK(r == 0 && !moved, "RestoreSetting");
  CALL_CDECL(r, moved, closeDevice(h));
  CHECK(r == 0 && !moved, "CloseDevice");
  CALL_CDECL(r, moved, closeDevice(h));
  CHECK(r == UHF_RFID_ERR_HANDLE && !moved, "CloseDevice again");
  CHECK(FreeLibrary(dll), "FreeLibrary");

  /* Loading again constructs a fresh instance with nothing open. */
  dll = LoadLibraryW(L"uhf_rfid.dll");
  CHECK(dll != NULL, "LoadLibrary after FreeLibrary");
  if (dll == NULL) return 1;
  getTemp = (GetTempFn)(void*)Find(dll, "UHF_RFID_GRL_GetTemperature");
  openNet = (OpenNetFn)(void*)Find(dll, "UHF_RFID_GRL_OpenNetConnection");
  closeDevice = (HandleOnlyFn)(void*)Find(dll, "UHF_RFID_GRL_CloseDevice");
  if (!getTemp || !openNet || !closeDevice) return 1;
  CALL_CDECL(r, moved, getTemp(h, &t1, &t2));
  CHECK(r == UHF_RFID_ERR_HANDLE && !moved, "the old handle after reloading");
  CALL_CDECL(r, moved, openNet(&h, "127.0.0.1", simPort, 1000));
  CHECK(r == 0 && !moved, "OpenNetConnection after reloading");
  CALL_CDECL(r, moved, getTemp(h, &t1, &t2));
  CHECK(r == 0 && !moved, "GetTemperature after reloading");
  CALL_CDECL(r, moved, closeDevice(h));
  CHECK(r == 0 && !moved, "CloseDevice after reloading");
  CHECK(FreeLibrary(dll), "FreeLibrary after reloading");

  printf("%d of %d checks passed, %u exports resolved\n", checks - failures, checks,
         (unsigned)found);
  return failures == 0 ? 0 : 1;
}
