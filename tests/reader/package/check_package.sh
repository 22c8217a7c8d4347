#!/usr/bin/env bash
# Installs the built tree into a scratch prefix, builds a C++ consumer of
# uhf_rfid::reader with find_package and with pkg-config, and runs both
# against the installed copy.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
libdir=$(ls -d "$work"/prefix/lib* | head -n 1)
test -L "$libdir/libuhf_rfid_reader.so.1" || { echo "missing SONAME link libuhf_rfid_reader.so.1"; exit 1; }
for h in reader.hpp reader_group.hpp; do
  test -f "$work/prefix/include/uhf_rfid/$h" || { echo "header $h not installed"; exit 1; }
done
if nm -D --defined-only "$libdir/libuhf_rfid_reader.so" | grep -q ' UHF_RFID_'; then
  echo "libuhf_rfid_reader.so exports C functions"; exit 1
fi
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cmake -S "$source_dir" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer/reader_consumer_cmake"
LD_LIBRARY_PATH="$libdir" "$work/consumer/reader_consumer_pkgconfig"
echo "reader package OK: find_package uhf_rfid::reader, pkg-config uhf_rfid_reader"
