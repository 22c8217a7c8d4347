#!/usr/bin/env bash
# Builds the .NET binding with Mono's mcs and runs its checks against the
# library and the simulator of a CMake build directory:
#   1. layout:  the records' sizes and offsets from the C compiler (layout.c,
#               built against the library) and from Marshal, and the header's
#               layout checks, compared by tests/check.py; then Marshal's
#               values as static assertions for the 32-bit Windows compiler;
#   2. exports: every export of src/api/uhf_rfid.def declared once in
#               Native, with the header's parameter list;
#   3. tests/ReaderTests.cs under Mono, each test with its own simulator:
#      Reader on the reader objects' C interface (libuhf_rfid_reader).
# Usage: bindings/dotnet/run-tests.sh [BUILD-DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
out=$build/dotnet
mkdir -p "$out"

# The .NET Framework 4.x profile and C# 7, as the sources promise.
csc=(mcs -langversion:7 -sdk:4.5 -warn:4 -warnaserror+ -nologo)
"${csc[@]}" -target:library -out:"$out/UhfRfid.dll" "$here"/src/*.cs
cp "$here/src/UhfRfid.dll.config" "$out/"
"${csc[@]}" -r:"$out/UhfRfid.dll" -out:"$out/Dump.exe" "$here/tests/Dump.cs"
"${csc[@]}" -r:"$out/UhfRfid.dll" -out:"$out/ReaderTests.exe" "$here/tests/ReaderTests.cs"
cc -std=c99 -Wall -Wextra -Werror -I"$root/include" "$here/tests/layout.c" \
  -L"$build" -luhf_rfid -Wl,-rpath,"$build" -o "$out/layout"

# Mono maps "uhf_rfid" to libuhf_rfid.so.1 and "uhf_rfid_reader" to
# libuhf_rfid_reader.so.1 (UhfRfid.dll.config) and looks for them on the
# library path.
export LD_LIBRARY_PATH="$build${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
cd "$out"
./layout >layout-c.txt
mono Dump.exe layout >layout-cs.txt
/usr/bin/python3 "$here/tests/check.py" layout "$root/include/uhf_rfid.h" layout-c.txt layout-cs.txt
/usr/bin/python3 "$here/tests/check.py" asserts layout-cs.txt >layout-asserts.c
i686-w64-mingw32-gcc -std=c11 -fsyntax-only -I"$root/include" layout-asserts.c
echo "ok layout: Marshal's values hold for i686-w64-mingw32-gcc"
mono Dump.exe exports >exports-cs.txt
/usr/bin/python3 "$here/tests/check.py" exports "$root/include/uhf_rfid.h" "$root/src/api/uhf_rfid.def" exports-cs.txt
UHF_READER_C_H="$root/include/uhf_rfid/reader_c.h" mono ReaderTests.exe "$build/sim/uhf-reader-sim"
