#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# The Windows build needs the mingw-w64 i686 cross compiler, and its tests
# need wine with its 32-bit part (the i386 architecture); the .NET binding
# is built and tested with Mono.  The gateway
# (tools/gateway, also in the demo) needs toml++, Paho MQTT C, cpp-httplib,
# nlohmann-json and OpenSSL, and the mosquitto broker and its clients.
set -euo pipefail
packages=(cmake g++ make ninja-build pkg-config libgtest-dev libgmock-dev googletest
          libbenchmark-dev libcli11-dev lrzsz socat mono-complete
          g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
          clang libclang-rt-14-dev
          libtomlplusplus-dev libpaho-mqtt-dev libcpp-httplib-dev nlohmann-json3-dev libssl-dev
          mosquitto mosquitto-clients)
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
need_update=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture (for wine32)"
  $SUDO dpkg --add-architecture i386
  need_update=1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
