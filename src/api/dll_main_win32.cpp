// The DLL's entry routine.  The protocol instance is a static object
// (library.cpp), constructed by the runtime before DllMain sees
// DLL_PROCESS_ATTACH and destroyed after DLL_PROCESS_DETACH, so there is
// nothing left to do here but report success to the loader.
#include "transport/win32_headers.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
