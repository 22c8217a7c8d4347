#!/usr/bin/env bash
# Installs the built library into a scratch prefix, builds a consumer with
# find_package and with pkg-config, and runs both against the installed copy.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
# lib/<multiarch> where the compiler names one, else lib.
libdir=$(dirname "$(find "$work/prefix" -name libuhf_rfid.so -print -quit)")
multiarch=$(gcc -print-multiarch 2>/dev/null || true)
[ -z "$multiarch" ] || [ "$libdir" = "$work/prefix/lib/$multiarch" ] ||
  { echo "the library is in ${libdir#"$work/prefix/"}, not lib/$multiarch"; exit 1; }
test -L "$libdir/libuhf_rfid.so.1" || { echo "missing SONAME link libuhf_rfid.so.1"; exit 1; }
# The C++ EPC codec's header, installed and compilable on its own.
c++ -std=c++17 -fsyntax-only -x c++ "$work/prefix/include/uhf_rfid/epc.hpp"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cmake -S "$source_dir" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer/consumer_cmake"
LD_LIBRARY_PATH="$libdir" "$work/consumer/consumer_pkgconfig"
soname=$(objdump -p "$libdir/libuhf_rfid.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libuhf_rfid.so.1" ] || { echo "SONAME is $soname"; exit 1; }

# The installed programs find the installed library by their RPATH alone,
# also from a prefix that has been moved.
mv "$work/prefix" "$work/moved"
tools=0
if [ -x "$work/moved/bin/uhfctl" ]; then
  version=$(env -u LD_LIBRARY_PATH "$work/moved/bin/uhfctl" --version) ||
    { echo "installed uhfctl does not run"; exit 1; }
  case "$version" in
    *"$work/moved/"*libuhf_rfid.so.1*) ;;
    *) echo "installed uhfctl loaded another library: $version"; exit 1 ;;
  esac
  tools=$((tools + 1))
fi
if [ -x "$work/moved/bin/uhf-reader-sim" ]; then
  env -u LD_LIBRARY_PATH "$work/moved/bin/uhf-reader-sim" --help >/dev/null ||
    { echo "installed uhf-reader-sim does not run"; exit 1; }
  tools=$((tools + 1))
fi
echo "package OK: find_package, pkg-config, SONAME $soname, $tools installed tools run without LD_LIBRARY_PATH"
