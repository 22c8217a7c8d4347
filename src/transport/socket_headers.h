// The socket headers of the platform, for the files shared by both builds
// (name resolution in tcp_client.cpp).
#pragma once

#ifdef _WIN32
#include "transport/win32_headers.h"
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
