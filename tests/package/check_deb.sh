#!/usr/bin/env bash
# Builds the Debian packages of a build directory with CPack, unpacks them
# into a scratch root with dpkg -x, and uses them as a user would: the
# packaged example built against the packaged headers and library (through
# pkg-config and through find_package), run against the packaged simulator,
# and the packaged uhfctl run with no LD_LIBRARY_PATH.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "deb package: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
shopt -s nullglob
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected 3 packages, got: ${debs[*]##*/}"
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$name" in
    libuhf-rfid1) ;;
    libuhf-rfid-dev | uhf-rfid-tools)
      case "$depends" in *"libuhf-rfid1 (= "*) ;; *) fail "$name does not depend on libuhf-rfid1: $depends" ;; esac ;;
    *) fail "unexpected package $name" ;;
  esac
  dpkg -x "$deb" "$work/root"
done
root=$work/root/usr
[ -f "$root/include/uhf_rfid.h" ] || fail "no header"
lib=$(ls "$root"/lib*/libuhf_rfid.so.1 "$root"/lib/*/libuhf_rfid.so.1 2>/dev/null | head -n 1)
[ -n "$lib" ] || fail "no libuhf_rfid.so.1"
libdir=$(dirname "$lib")

# The example, through pkg-config (the .pc file finds its prefix from where
# it lies) and through find_package.
PKG_CONFIG_PATH="$libdir/pkgconfig"
export PKG_CONFIG_PATH
# shellcheck disable=SC2046
cc -o "$work/reader_info" "$source_dir/examples/reader_info.c" $(pkg-config --cflags --libs uhf_rfid) ||
  fail "the example does not build with pkg-config"
cmake -S "$source_dir/tests/package" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root" >/dev/null ||
  fail "find_package(uhf_rfid) does not find the package"
cmake --build "$work/consumer" >/dev/null || fail "the find_package consumer does not build"
LD_LIBRARY_PATH="$libdir" "$work/consumer/consumer_cmake" || fail "the find_package consumer fails"

# The packaged simulator serves, the example reads it.
"$root/bin/uhf-reader-sim" --tcp 0 --ready-file "$work/ready" >/dev/null &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.05; done
port=$(awk '/^tcp/ {print $3}' "$work/ready")
[ -n "$port" ] || fail "the packaged simulator did not start"
out=$(LD_LIBRARY_PATH="$libdir" "$work/reader_info" 127.0.0.1 "$port") || fail "the example failed: $out"
case "$out" in *UHF-SIM-1000*) ;; *) fail "the example printed: $out" ;; esac

# The packaged uhfctl finds the packaged library by its RPATH.
version=$(env -u LD_LIBRARY_PATH "$root/bin/uhfctl" --version) || fail "uhfctl does not run"
case "$version" in *"$libdir/libuhf_rfid.so.1"*) ;; *) fail "uhfctl loaded: $version" ;; esac
env -u LD_LIBRARY_PATH "$root/bin/uhfctl" --tcp "127.0.0.1:$port" info >/dev/null ||
  fail "uhfctl cannot read the simulator"
# Every packaged program finds every library it needs: the project's from
# the package (RPATH), the others from the system.
for program in "$root"/bin/*; do
  missing=$(env -u LD_LIBRARY_PATH ldd "$program" | grep "not found" || true)
  [ -z "$missing" ] || fail "$(basename "$program") lacks: $missing"
done
echo "deb package OK: ${debs[*]##*/}"
