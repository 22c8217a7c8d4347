#!/usr/bin/env bash
# Builds the Debian packages of a build directory with CPack, unpacks them
# into a scratch root with dpkg -x, and uses them as a site would:
#   - every package has its own description, the libraries sit in the
#     multiarch directory, the programs and libraries are stripped and
#     their debug information is in the -dbgsym package, by build id;
#   - the packaged example builds against the packaged headers and library
#     (pkg-config and find_package) and reads the packaged simulator; the
#     packaged uhfctl runs with no LD_LIBRARY_PATH;
#   - uhf-gateway: its unit uhf-gateway@.service (restart on failure, a
#     state directory, a user of its own) and its example configuration;
#     the unit's own ExecStartPre and ExecStart lines, for an instance made
#     from the example, run (as an unprivileged user when this runs as
#     root) against the packaged simulator and a mosquitto, and a
#     subscriber receives the reads;
#   - python3-uhf-rfid imports from the scratch root and reads the
#     simulator.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
chmod 755 "$work"  # the unprivileged gateway walks into the scratch root
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "deb package: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
shopt -s nullglob
debs=("$work"/out/*.deb)
ddebs=("$work"/out/*.ddeb)
# The gateway and the Python package are packaged when the build has them
# (the Python module needs pybind11, which the test list brings).
has_gateway=0 has_python=0
[ -x "$build/tools/gateway/uhf-gateway" ] && has_gateway=1
compgen -G "$build/python/uhf_rfid/_uhf_rfid*.so" >/dev/null && has_python=1
expected="libuhf-rfid-dev libuhf-rfid1 uhf-rfid-tools"
[ $has_gateway = 1 ] && expected+=" uhf-gateway"
[ $has_python = 1 ] && expected+=" python3-uhf-rfid"
expected=$(tr ' ' '\n' <<<"$expected" | sort | xargs)
names=$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | sort | xargs)
[ "$names" = "$expected" ] || fail "expected the packages $expected, got: $names"
expected_dbgsym=$(for n in $expected; do [ "$n" = libuhf-rfid-dev ] || echo "$n-dbgsym"; done | sort | xargs)
dbgsyms=$(for d in "${ddebs[@]}"; do dpkg-deb -f "$d" Package; done | sort | xargs)
[ "$dbgsyms" = "$expected_dbgsym" ] || fail "debug packages: $dbgsyms, not $expected_dbgsym"

declare -A synopsis
for deb in "${debs[@]}"; do
  name=$(dpkg-deb -f "$deb" Package)
  depends=$(dpkg-deb -f "$deb" Depends)
  case "$name" in
    libuhf-rfid-dev | uhf-rfid-tools | uhf-gateway)
      case "$depends" in *"libuhf-rfid1 (= "*) ;; *) fail "$name does not depend on libuhf-rfid1: $depends" ;; esac ;;
    python3-uhf-rfid)
      case "$depends" in *"python3 (>= 3."*) ;; *) fail "$name does not depend on python3: $depends" ;; esac ;;
  esac
  description=$(dpkg-deb -f "$deb" Description)
  first=$(head -n 1 <<<"$description")
  [ "$(wc -l <<<"$description")" -ge 3 ] || fail "$name has no long description: $description"
  for other in "${!synopsis[@]}"; do
    [ "${synopsis[$other]}" != "$first" ] || fail "$name and $other share the description '$first'"
  done
  synopsis[$name]=$first
  dpkg -x "$deb" "$work/root"
done
for ddeb in "${ddebs[@]}"; do dpkg -x "$ddeb" "$work/debug"; done
root=$work/root/usr

# Multiarch library directory; stripped files, their debug information in
# the -dbgsym packages.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
libdir=$root/lib/$multiarch
[ -f "$libdir/libuhf_rfid.so.1" ] || fail "no $multiarch/libuhf_rfid.so.1: $(cd "$root" && ls -R lib | head)"
[ -f "$libdir/libuhf_rfid_reader.so.1" ] || fail "no $multiarch/libuhf_rfid_reader.so.1"
[ -f "$libdir/pkgconfig/uhf_rfid.pc" ] || fail "no pkg-config file in $multiarch"
[ -f "$root/include/uhf_rfid.h" ] || fail "no header"
elves=0
while IFS= read -r -d '' f; do
  readelf -h "$f" >/dev/null 2>&1 || continue
  [ "$(head -c 4 "$f")" = $'\x7fELF' ] || continue
  elves=$((elves + 1))
  ! readelf -S "$f" 2>/dev/null | grep -q '\.debug_info' || fail "${f#"$work/root"} is not stripped"
  id=$(readelf -n "$f" 2>/dev/null | awk '/Build ID/ {print $3}')
  [ -n "$id" ] || fail "${f#"$work/root"} has no build id"
  debug=$work/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$debug" ] && readelf -S "$debug" 2>/dev/null | grep -q '\.debug_info' ||
    fail "no debug information for ${f#"$work/root"} in the -dbgsym packages"
done < <(find "$work/root" -type f -print0)
[ "$elves" -ge 6 ] || fail "only $elves ELF files in the packages"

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
pids+=($!)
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

# ---- uhf-gateway: the unit, its user, its example, its command lines ----
if [ $has_gateway = 1 ]; then
  unit=$work/root/usr/lib/systemd/system/uhf-gateway@.service
  [ -f "$unit" ] || fail "no uhf-gateway@.service"
  key() { sed -n "s/^$1=//p" "$unit"; }
  [ "$(key Restart)" = on-failure ] || fail "the unit's Restart is '$(key Restart)'"
  [ "$(key StateDirectory)" = "uhf-gateway/%i" ] || fail "the unit's StateDirectory is '$(key StateDirectory)'"
  user=$(key User)
  [ -n "$user" ] && [ "$user" != root ] || fail "the unit runs as '${user:-root}'"
  grep -qE "^u $user " "$work/root/usr/lib/sysusers.d/uhf-gateway.conf" ||
    fail "the sysusers.d file does not make the user $user"
  dpkg-deb --ctrl-tarfile "$work/out/uhf-gateway_"*.deb | tar -xO ./conffiles |
    grep -qx /etc/uhf-gateway/example.toml || fail "the example configuration is not a conffile"
  example=$work/root/etc/uhf-gateway/example.toml
  [ -f "$example" ] || fail "no /etc/uhf-gateway/example.toml"
  grep -q '"/var/lib/uhf-gateway/example"' "$example" ||
    fail "the example does not keep its events in its instance's state directory"

  # An instance "site" made from the example: the simulator as its reader,
  # a mosquitto of this test as its broker, its state directory as the
  # unit's.  Paths of the unit's lines are taken into the scratch root.
  mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
  for _ in 1 2 3 4 5; do
    mqtt=$((20000 + RANDOM % 20000))
    printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$mqtt" >"$work/mosquitto.conf"
    "$mosquitto" -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
    broker=$!
    sleep 0.3
    kill -0 $broker 2>/dev/null && break
  done
  pids+=($broker)
  state=$work/root/var/lib/uhf-gateway/site
  mkdir -p "$state"
  sed -e "s|\"192.0.2.10:4001\"|\"127.0.0.1:$port\"|" -e "s|^port = 1883|port = $mqtt|" \
      -e "s|\"/var/lib/uhf-gateway/example\"|\"$state\"|" -e 's|^id = "example"|id = "site"|' \
      "$example" >"$work/root/etc/uhf-gateway/site.toml"
  command_line() {
    key "$1" | sed -e "s|%i|site|g" -e "s|/usr/|$work/root/usr/|g" -e "s| /etc/| $work/root/etc/|g"
  }
  run_as=()
  if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    chown -R nobody:nogroup "$state"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  fi
  # systemd's own check of the unit, as an instance whose programs are the
  # scratch root's.
  if command -v systemd-analyze >/dev/null; then
    mkdir -p "$work/units"
    sed -e "s|/usr/|$work/root/usr/|g" "$unit" >"$work/units/uhf-gateway@site.service"
    # It only warns of a value it cannot parse: any word from it fails.
    systemd-analyze verify --man=no "$work/units/uhf-gateway@site.service" >"$work/verify.log" 2>&1 &&
      [ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "systemd-analyze verify refuses the unit"; }
  fi
  read -r -a pre <<<"$(command_line ExecStartPre)"
  read -r -a start <<<"$(command_line ExecStart)"
  env -u LD_LIBRARY_PATH "${run_as[@]}" "${pre[@]}" >"$work/check.log" 2>&1 ||
    { cat "$work/check.log"; fail "the unit's ExecStartPre fails on the example"; }
  # A key the gateway reads but ignores would leave the events elsewhere.
  ! grep -qiE 'warn|ignored' "$work/check.log" ||
    fail "the example draws remarks: $(cat "$work/check.log")"
  mosquitto_sub -p "$mqtt" -t 'site/example/+/reads' -C 1 -W 10 >"$work/event.json" &
  sub=$!
  sleep 0.3
  env -u LD_LIBRARY_PATH "${run_as[@]}" "${start[@]}" >"$work/gateway.log" 2>&1 &
  gateway=$!
  pids+=($gateway)
  wait $sub || { cat "$work/gateway.log"; fail "no event from the packaged gateway"; }
  grep -q '"reader":"door-1"' "$work/event.json" || fail "the event: $(cat "$work/event.json")"
  kill -TERM $gateway
  wait $gateway || { cat "$work/gateway.log"; fail "the packaged gateway did not stop cleanly"; }
fi

# ---- python3-uhf-rfid, from the scratch root ----
[ $has_python = 1 ] && { PYTHONPATH=$work/root/usr/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 - "$port" "$work/root" <<'EOF' ||
import sys
import uhf_rfid
assert uhf_rfid.__file__.startswith(sys.argv[2]), uhf_rfid.__file__
with uhf_rfid.Reader.tcp("127.0.0.1", int(sys.argv[1])) as reader:
    uiis = {tag.hex() for tag in reader.inventory(duration=0.3)}
assert len(uiis) >= 2, uiis
EOF
  fail "the packaged Python package cannot read the simulator"; }
echo "deb package OK: ${debs[*]##*/} ${ddebs[*]##*/}"
