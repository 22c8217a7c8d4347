#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, builds a consumer with
# find_package and with pkg-config, and runs both against the installed copy.
#   check_package.sh BUILD_DIR [c|reader]
# c (the default): the C library's consumer (tests/package), its SONAME and
# multiarch directory, the EPC header, and the installed programs from a
# moved prefix.  reader: the C++ interface's consumer (tests/reader/package)
# and a library that exports no C function.
set -euo pipefail
build=$1
kind=${2:-c}
here=$(cd "$(dirname "$0")" && pwd)
case $kind in
  c) source_dir=$here; lib=libuhf_rfid; prefix_bin=consumer ;;
  reader) source_dir=$(cd "$here/../reader/package" && pwd); lib=libuhf_rfid_reader
          prefix_bin=reader_consumer ;;
  *) echo "usage: check_package.sh BUILD_DIR [c|reader]"; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name "$lib.so" -print -quit)")
test -L "$libdir/$lib.so.1" || { echo "missing SONAME link $lib.so.1"; exit 1; }
soname=$(objdump -p "$libdir/$lib.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "$lib.so.1" ] || { echo "SONAME is $soname"; exit 1; }
if [ "$kind" = c ]; then
  # The C++ EPC codec's header, installed and compilable on its own.
  c++ -std=c++17 -fsyntax-only -x c++ "$work/prefix/include/uhf_rfid/epc.hpp"
else
  test -f "$work/prefix/include/uhf_rfid/reader.hpp" || { echo "header not installed"; exit 1; }
  if nm -D --defined-only "$libdir/$lib.so" | grep -q ' UHF_RFID_'; then
    echo "$lib.so exports C functions"; exit 1
  fi
fi
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cmake -S "$source_dir" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer/${prefix_bin}_cmake"
LD_LIBRARY_PATH="$libdir" "$work/consumer/${prefix_bin}_pkgconfig"
if [ "$kind" = reader ]; then
  echo "reader package OK: find_package uhf_rfid::reader, pkg-config uhf_rfid_reader, SONAME $soname"
  exit 0
fi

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
