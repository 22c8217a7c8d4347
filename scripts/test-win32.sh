#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLL and its tests with mingw-w64 and runs
# them under wine against the native simulator, over loopback TCP and over
# the simulator's pseudo-terminal linked into wine's device folder as a COM
# port.  The C++ interface's tests run against four more simulators (two
# reached over TCP, two over COM ports), one reader each.
#
# Usage: scripts/test-win32.sh [NATIVE_BUILD] [WIN32_BUILD]
#   NATIVE_BUILD (default build) must hold the built simulator.
#   Extra cmake arguments for the cross build: UHF_WIN32_CMAKE_ARGS.
# Runs headless (no display, no prompts); the wine prefix lives in
# WIN32_BUILD/wineprefix and is created on the first run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=$(cd "${1:-build}" && pwd)
win=${2:-build-win32}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
com=COM21  # a number wine does not map by itself

sim="$native/sim/uhf-reader-sim"
[ -x "$sim" ] || { echo "test-win32: no simulator at $sim (build the native tree first)"; exit 1; }

find_tool() {  # name: on PATH, else in wine's library folder
  command -v "$1" 2>/dev/null && return
  for d in /usr/lib/wine /usr/lib/i386-linux-gnu/wine /usr/lib/x86_64-linux-gnu/wine; do
    [ -x "$d/$1" ] && { echo "$d/$1"; return; }
  done
  echo "test-win32: $1 not found (install wine and wine32)" >&2
  exit 1
}
wine=$(find_tool wine)
wineserver=$(find_tool wineserver)

# ---- Cross build ---------------------------------------------------------
mkdir -p "$win"
win=$(cd "$win" && pwd)
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUHF_RFID_DEF_FILE="$root/src/api/uhf_rfid.def" \
  ${UHF_WIN32_CMAKE_ARGS:-} > "$win/configure.log" ||
  { cat "$win/configure.log"; exit 1; }
# The tests first: they need only the library's objects, so they run even
# when the DLL cannot be linked yet.
cmake --build "$win" -j "$jobs" --target uhf_rfid_wine_tests uhf_rfid_load_dll \
  uhf_rfid_reader_wine_tests
reader_dll_built=1
cmake --build "$win" -j "$jobs" --target uhf_rfid_reader uhf_rfid_reader_c_test || reader_dll_built=0
dll_built=1
cmake --build "$win" -j "$jobs" --target uhf_rfid uhf_rfid_reader_info || dll_built=0

# ---- Wine prefix and simulator --------------------------------------------
export WINEPREFIX="$win/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "test-win32: creating the wine prefix"
  "$wine" wineboot.exe -i < /dev/null > "$win/wineboot.log" 2>&1
  "$wineserver" -w
fi

# Starts a simulator serving TCP and a pseudo-terminal, with the further
# arguments given; sets sim_port and sim_pty.  Every simulator started is
# stopped by cleanup.
sim_pids=()
links=()
start_sim() {  # name [simulator arguments]
  local name=$1
  shift
  local ready="$win/sim-$name.ready"
  rm -f "$ready"
  "$sim" --tcp 0 --pty --ready-file "$ready" "$@" > "$win/sim-$name.log" 2>&1 &
  local pid=$!
  sim_pids+=("$pid")
  for _ in $(seq 100); do
    if grep -q '^tcp ' "$ready" 2> /dev/null && grep -q '^pty ' "$ready"; then break; fi
    kill -0 "$pid" 2> /dev/null || { cat "$win/sim-$name.log"; exit 1; }
    sleep 0.1
  done
  sim_port=$(awk '$1 == "tcp" { print $3 }' "$ready")
  sim_pty=$(awk '$1 == "pty" { print $2 }' "$ready")
  [ -n "$sim_port" ] && [ -n "$sim_pty" ] || { echo "test-win32: simulator $name did not start"; exit 1; }
}
link_com() {  # COMn pty
  local link="$WINEPREFIX/dosdevices/$(echo "$1" | tr 'A-Z' 'a-z')"
  ln -sfn "$2" "$link"
  links+=("$link")
}
# The wine server holds the pseudo-terminals while it runs; if a simulator
# ended first, the server would take that as a hang-up.  It is waited for
# first.
cleanup() {
  rm -f "${links[@]}"
  "$wineserver" -w || true
  for pid in "${sim_pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${sim_pids[@]}"; do wait "$pid" 2> /dev/null || true; done
}
trap cleanup EXIT

start_sim main
port=$sim_port
link_com "$com" "$sim_pty"
echo "test-win32: simulator on 127.0.0.1:$port and $sim_pty (as $com)"
# One simulator per reader of the C++ interface's tests: TCP, COM, TCP, COM.
readers=""
for n in 1 2 3 4; do
  start_sim "reader$n"
  if [ $((n % 2)) = 1 ]; then
    readers="$readers tcp:$sim_port"
  else
    link_com "COM$((21 + n))" "$sim_pty"
    readers="$readers com:COM$((21 + n))"
  fi
done
echo "test-win32: simulators of the reader tests:$readers"
reader1_port=${readers# tcp:}
reader1_port=${reader1_port%% *}
# The faulty reader of the C interface's test.
start_sim crc --crc-rate 0.02 --fault-seed 7
crc_port=$sim_port

# ---- Tests -----------------------------------------------------------------
status=0
(cd "$win/tests/win32" &&
  UHF_SIM_TCP_PORT=$port UHF_SIM_COM=$com "$wine" ./uhf_rfid_wine_tests.exe < /dev/null) || status=1
(cd "$win/tests/win32/reader" &&
  UHF_SIM_TCP_PORT=$port UHF_SIM_COM=$com UHF_SIM_READERS="$readers" \
    "$wine" ./uhf_rfid_reader_wine_tests.exe < /dev/null) || status=1
if [ "$reader_dll_built" = 1 ]; then
  # uhf_rfid_reader.dll exports the C interface of <uhf_rfid/reader_c.h>,
  # exactly, and none of the 112 names of uhf_rfid.dll.
  tr '\n' ' ' < "$root/include/uhf_rfid/reader_c.h" |
    grep -oE 'UHF_READER_CALL[[:space:]]+uhf_reader_[a-z_]+' | awk '{print $2}' | sort > "$win/reader_c.declared"
  "${UHF_MINGW_OBJDUMP:-i686-w64-mingw32-objdump}" -p "$win/uhf_rfid_reader.dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([^[:space:]]*\).*/\1/p' | sort > "$win/reader_c.exported"
  if diff -u "$win/reader_c.declared" "$win/reader_c.exported"; then
    echo "ok: uhf_rfid_reader.dll exports exactly the $(wc -l < "$win/reader_c.declared") functions of reader_c.h"
  else
    echo "FAIL: uhf_rfid_reader.dll's exports differ from reader_c.h (- header, + DLL)"; status=1
  fi
  cp "$win/uhf_rfid_reader.dll" "$win/tests/win32/reader/"
  (cd "$win/tests/win32/reader" &&
    UHF_SIM_TCP_PORT=$port UHF_SIM_SERIAL=$com UHF_SIM_TCP_PORT2=$reader1_port \
      UHF_SIM_CRC_PORT=$crc_port "$wine" ./uhf_rfid_reader_c_test.exe < /dev/null) || status=1
else
  echo "FAIL: uhf_rfid_reader.dll or its C test did not build"
  status=1
fi

if [ "$dll_built" = 1 ]; then
  linked_def=$(sed -n 's/^UHF_RFID_DEF_FILE:FILEPATH=//p' "$win/CMakeCache.txt")
  "$root/tests/win32/check_dll.sh" "${UHF_MINGW_OBJDUMP:-i686-w64-mingw32-objdump}" \
    "$win/uhf_rfid.dll" "$linked_def" "$root/src/api/uhf_rfid.def" "$root/include/uhf_rfid.h" \
    "$root/CMakeLists.txt" || status=1
  cp "$win/uhf_rfid.dll" "$win/tests/win32/"
  (cd "$win/tests/win32" && "$wine" ./uhf_rfid_load_dll.exe "$port" < /dev/null) || status=1
  # The example, linked against the import library, finds the DLL beside it.
  if (cd "$win/tests/win32" && "$wine" ./uhf_rfid_reader_info.exe 127.0.0.1 "$port" < /dev/null) \
       > "$win/reader_info.out" 2>&1 && grep -q '^model .*UHF-SIM-1000' "$win/reader_info.out"; then
    echo "ok: the example linked against the import library talks to the simulator"
  else
    echo "FAIL: the example linked against the import library:"; cat "$win/reader_info.out"; status=1
  fi
else
  echo "FAIL: uhf_rfid.dll did not link (every name of src/api/uhf_rfid.def must be defined)"
  "$root/tests/win32/check_dll.sh" - - - "$root/src/api/uhf_rfid.def" "$root/include/uhf_rfid.h" \
    "$root/CMakeLists.txt" || true
  status=1
fi
[ "$status" = 0 ] && echo "test-win32: all passed" || echo "test-win32: FAILED"
exit $status
