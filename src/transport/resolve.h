// Name resolution for opening a reader by host name: one function, defined
// in the TCP client's platform files (tcp_client_posix.cpp,
// tcp_client_win32.cpp).
#pragma once

#include <string>

namespace uhf {

// The dotted IPv4 address of a host name or of a dotted IPv4 address
// (returned as given); empty when it does not resolve to IPv4.
std::string ResolveIpv4(const std::string& host);

}  // namespace uhf
