#!/usr/bin/env bash
# Installs the Debian packages that a purpose needs, when they are missing:
#
#   scripts/install-deps.sh build   building the library, the tools and their
#                                   tests, and the demo (make build, make demo)
#   scripts/install-deps.sh dotnet  the .NET binding, built and tested with
#                                   Mono (make test-dotnet)
#   scripts/install-deps.sh package the Debian packages (make package): the
#                                   build's list and the packaging tools
#   scripts/install-deps.sh docs    the API reference (make docs): Doxygen
#   scripts/install-deps.sh test    everything make test runs (every list
#                                   below)
#   scripts/install-deps.sh --list PURPOSE...   prints the packages, one a
#                                   line, and installs nothing
#
# Several purposes may be given at once.  Each purpose has one list below;
# a new purpose is a new list and a line in the case at the end.
set -euo pipefail

# The library needs only a compiler and CMake; the simulator, uhfctl (CLI11,
# nlohmann-json) and the test programs (GoogleTest) come with the default
# build, and so does the gateway (tools/gateway, also in the demo): toml++,
# libmosquitto (its MQTT client), cpp-httplib, nlohmann-json, OpenSSL, ISA-L
# and zstd (the spool's CRC-32 and compression), with the mosquitto broker
# and its clients for its demo step and its tests; Paho MQTT C for the
# tests' subscriber and the MQTT clients' benchmark, and SQLite and LMDB,
# which the spool's benchmark measures it against.
packages_build=(cmake g++ make ninja-build pkg-config
                libgtest-dev libgmock-dev googletest libcli11-dev
                libtomlplusplus-dev libmosquitto-dev libpaho-mqtt-dev libcpp-httplib-dev
                nlohmann-json3-dev libssl-dev libisal-dev libzstd-dev mosquitto mosquitto-clients
                libsqlite3-dev liblmdb-dev)

# make test: the benchmarks, the XMODEM receiver and the relay that the
# uhfctl tests drive (lrzsz, socat), the fuzz build (clang), the Debian
# package test (dpkg-dev), the certificates of the gateway's TLS test
# (openssl), the headless browser that checks the gateway's web console
# (chromium, driven through Selenium), the Windows DLL's cross-build and
# its tests under wine (32-bit wine: the i386 architecture is added for
# it), the Python package with its tests and its pip install into a
# venv, and the gateway's tests past one broker: a 3-node NATS cluster
# (nats-server) and the MQTT consumers of the Python tests and examples
# (python3-paho-mqtt), and libfaketime, which steps the wall clock of a
# gateway under test.
packages_test=(libbenchmark-dev lrzsz socat clang libclang-rt-14-dev dpkg-dev openssl libfaketime
               chromium chromium-driver python3-selenium nats-server python3-paho-mqtt
               g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
               python3-dev pybind11-dev python3-pytest python3-setuptools python3-wheel python3-venv
               python3-pip python3-mypy)

# The .NET binding: built with Mono's mcs and tested under Mono.
packages_dotnet=(mono-complete)

# make package: the library dependencies of the packages (dpkg-shlibdeps,
# dpkg-deb: dpkg-dev), and the Python package's extension and wheel.
packages_package=(dpkg-dev python3-dev pybind11-dev python3-setuptools python3-wheel)

# make docs: the API reference from the headers' comments.  CMake and a
# compiler configure the (library-only) build that runs it.
packages_docs=(cmake g++ make doxygen)

usage() {
  echo "usage: $0 [--list] PURPOSE...   (purposes: build, dotnet, package, docs, test)" >&2
  exit 2
}
list=0
if [ "${1:-}" = --list ]; then
  list=1
  shift
fi
[ $# -gt 0 ] || set -- build
wanted=()
for purpose in "$@"; do
  case "$purpose" in
    build) wanted+=("${packages_build[@]}") ;;
    dotnet) wanted+=("${packages_build[@]}" "${packages_dotnet[@]}") ;;
    package) wanted+=("${packages_build[@]}" "${packages_package[@]}") ;;
    docs) wanted+=("${packages_docs[@]}") ;;
    test) wanted+=("${packages_build[@]}" "${packages_test[@]}" "${packages_dotnet[@]}"
                   "${packages_package[@]}") ;;
    *) usage ;;
  esac
done

if [ "$list" = 1 ]; then
  printf '%s\n' "${wanted[@]}" | sort -u
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
need_update=0
for p in "${wanted[@]}"; do
  if [[ "$p" == *:i386 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "adding the i386 architecture (for $p)"
    $SUDO dpkg --add-architecture i386
    need_update=1
    break
  fi
done
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
