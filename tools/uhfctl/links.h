// What the tool can find out about a link that the library could not open.
// The library's open functions say only that the port or the connection
// failed (-254, -253); these helpers look again, with the system's own
// calls, to tell the user why: no such device, permission denied, port
// busy, connection refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace uhfctl {

// The device a COMn name maps to, as the library maps it on Linux: COM1-32
// /dev/ttyS0-31, COM33-64 /dev/ttyUSB0-31, COM65-96 /dev/ttyACM0-31.
// Nothing for any other name.
std::optional<std::string> ComDevicePath(const std::string& comName);

// The COMn name of a device path (symbolic links such as /dev/serial/by-id
// are followed); nothing when the device has none.
std::optional<std::string> ComNameOfDevice(const std::string& path);

// Why a serial device cannot be opened and locked as the library does
// ("no such device", "permission denied", "busy: another program holds
// it"), or an empty string when it can be now.
std::string SerialOpenFailure(const std::string& path);

// Why a TCP connection to the dotted IPv4 address and port fails
// ("connection refused", "no answer within 3000 ms"...), or an empty
// string when it succeeds now (the connection is closed again at once).
std::string TcpConnectFailure(const std::string& dotted, uint16_t port, uint32_t timeoutMs);

}  // namespace uhfctl
