// The one place where the Win32 files include the system headers.
//
// It exists because of two clashes: <windows.h> on its own pulls in the old
// <winsock.h>, whose declarations collide with <winsock2.h> unless
// WIN32_LEAN_AND_MEAN keeps it out or <winsock2.h> comes first; and
// <windows.h> defines min and max as macros unless NOMINMAX is set, which
// breaks std::min and std::max in every file that includes it after the
// standard headers.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on
