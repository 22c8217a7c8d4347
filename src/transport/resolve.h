// Name resolution for opening a reader by host name, shared by both builds
// (tcp_client.cpp); the platform files supply only whether the system's
// resolver may be called.
#pragma once

#include <string>

namespace uhf {

// The dotted IPv4 address of a host name or of a dotted IPv4 address
// (returned as given); empty when it does not resolve to IPv4.
std::string ResolveIpv4(const std::string& host);

// Platform file: readies the system's resolver (Winsock needs starting
// before getaddrinfo, as before a connect); false when it cannot be.
bool ResolverReady();

}  // namespace uhf
