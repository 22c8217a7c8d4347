#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, builds a consumer with
# find_package and with pkg-config, and runs both against the installed copy.
#   check_package.sh BUILD_DIR [c|reader]
# c (the default): the C library's consumer (tests/package), its SONAME and
# multiarch directory, the EPC header, and the installed programs from a
# moved prefix.  reader: the C++ interface's and its C interface's
# consumers (tests/reader/package), its headers, and a library that exports
# none of the 112 C functions.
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
# lib/<multiarch> where the compiler names one, else lib.
multiarch=$(gcc -print-multiarch 2>/dev/null || true)
[ -z "$multiarch" ] || [ "$libdir" = "$work/prefix/lib/$multiarch" ] ||
  { echo "the library is in ${libdir#"$work/prefix/"}, not lib/$multiarch"; exit 1; }
test -L "$libdir/$lib.so.1" || { echo "missing SONAME link $lib.so.1"; exit 1; }
soname=$(objdump -p "$libdir/$lib.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "$lib.so.1" ] || { echo "SONAME is $soname"; exit 1; }
if [ "$kind" = c ]; then
  # The C++ EPC codec's header, installed and compilable on its own.
  c++ -std=c++17 -fsyntax-only -x c++ "$work/prefix/include/uhf_rfid/epc.hpp"
else
  for h in reader.hpp reader_c.h reader_group.hpp; do
    test -f "$work/prefix/include/uhf_rfid/$h" || { echo "header $h not installed"; exit 1; }
  done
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
  # The C consumer of the reader objects' C interface.
  LD_LIBRARY_PATH="$libdir" "$work/consumer/reader_c_consumer_cmake"
  LD_LIBRARY_PATH="$libdir" "$work/consumer/reader_c_consumer_pkgconfig"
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
