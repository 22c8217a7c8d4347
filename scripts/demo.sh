#!/usr/bin/env bash
# A short session with uhfctl against its built-in simulator (--sim): the
# reader's information, a two-second inventory of the demo tags (their GS1
# EPCs decoded), a write and read-back of user memory, a small firmware
# update, and the gateway: three simulated readers published to a local
# mosquitto for a few seconds, shown by a subscriber.  A step whose
# command this build does not have is skipped with a note, so the demo
# always runs to the end.
set -uo pipefail
build=${1:-build}
if [ ! -x "$build/tools/uhfctl/uhfctl" ]; then
  echo "demo: $build/tools/uhfctl/uhfctl not built" >&2
  exit 1
fi
# The programs run by name, as the lines shown say.
bin=$(cd "$build" && pwd)
PATH="$bin/tools/uhfctl:$bin/tools/gateway:$bin/sim:$PATH"
export PATH
gateway="$bin/tools/gateway/uhf-gateway"
sim="$bin/sim/uhf-reader-sim"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0

# has CMD...: the tool knows this command (its help names it in the usage).
has() { uhfctl "$@" --help 2>/dev/null | grep -q "^Usage: .*uhfctl $*"; }

# show ARGS...: the command line as it runs, words with shell characters
# quoted.
show() {
  local line='$' word
  for word in "$@"; do
    if [[ "$word" =~ [^A-Za-z0-9_./:=,@%+-] ]]; then line+=" '$word'"; else line+=" $word"; fi
  done
  echo "$line"
}

# step TITLE ARGS...: runs uhfctl ARGS under a heading (none when TITLE is
# empty: the step goes on the one above).
step() {
  local title=$1
  shift
  if [ -n "$title" ]; then
    echo
    echo "== $title"
  fi
  show uhfctl "$@"
  if ! uhfctl "$@"; then
    echo "demo: step failed: uhfctl $*" >&2
    failed=1
  fi
}

echo "uhfctl, uhf-reader-sim and uhf-gateway of $build/, run in a scratch directory"
step "reader information" --sim info

if has inventory; then
  step "two-second inventory, GS1 EPCs shown as URIs" --sim inventory --duration 2 --decode
else
  echo; echo "== inventory: not in this build yet"
fi

if has write; then
  # "Hello, tag!!" into the user memory of one demo tag, read back and compared.
  step "write user memory, then read it back" --sim write --uii E20068940000401234567801 \
    --bank user --ptr 0 --data 48656C6C6F2C207461672121 --verify
else
  echo; echo "== write and read back: not in this build yet"
fi

if has firmware update; then
  echo
  echo "== firmware update (3000-byte image)"
  echo "$(show head -c 3000 /dev/urandom) >firmware.bin"
  head -c 3000 /dev/urandom >firmware.bin
  step "" --sim firmware update firmware.bin
else
  echo; echo "== firmware update: not in this build yet"
fi

# The gateway: three simulated readers over loopback TCP, a mosquitto of
# the demo's own on a free port, and the first events as a subscriber sees
# them.
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
if [ -x "$gateway" ] && [ -x "$sim" ] && [ -x "$mosquitto" ] && command -v mosquitto_sub >/dev/null; then
  echo
  echo "== gateway: three simulated readers to an MQTT broker, as a subscriber sees them"
  pids=()
  # A port that is free: mosquitto ends at once when it is not.
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 20000))
    printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" >mosquitto.conf
    "$mosquitto" -c mosquitto.conf >mosquitto.log 2>&1 &
    broker=$!
    sleep 0.3
    kill -0 $broker 2>/dev/null && break
  done
  pids+=($broker)
  {
    printf '[gateway]\nid = "demo"\ntopic_prefix = "demo/site"\n\n'
    printf '[broker]\nhost = "127.0.0.1"\nport = %s\n\n[events]\nmode = "every-read"\n' "$port"
  } >gateway.toml
  for name in dock-1 dock-2 shelf-7; do
    uhf-reader-sim --tcp 0 --bytes-per-second 10472 --ready-file "$name.ready" >"$name.log" 2>&1 &
    pids+=($!)
  done
  for name in dock-1 dock-2 shelf-7; do
    for _ in $(seq 50); do [ -s "$name.ready" ] && break; sleep 0.1; done
    simport=$(awk '$1 == "tcp" { print $3 }' "$name.ready")
    printf '\n[[reader]]\nname = "%s"\ntcp = "127.0.0.1:%s"\nair = "iso"\n' "$name" "$simport" >>gateway.toml
  done
  echo "(a mosquitto on 127.0.0.1:$port, and three uhf-reader-sim at the serial line rate" \
       "on loopback ports, each a [[reader]] of gateway.toml)"
  sleep 0.3
  reads=(mosquitto_sub -p "$port" -t 'demo/site/+/reads' -v -C 6 -W 8)
  echo "$(show "${reads[@]}") &"
  "${reads[@]}" >events.txt &
  sub=$!
  sleep 0.3
  echo "$(show uhf-gateway --log-level warn gateway.toml) &"
  uhf-gateway --log-level warn gateway.toml &
  gw=$!
  if wait $sub; then
    cat events.txt
  else
    echo "demo: step failed: no events from the gateway" >&2
    failed=1
  fi
  sleep 2
  echo "$(show kill -TERM "$gw")    # the gateway stops its readers and says so"
  kill -TERM $gw
  wait $gw || { echo "demo: the gateway did not stop cleanly" >&2; failed=1; }
  status=(mosquitto_sub -p "$port" -t 'demo/site/+/status' -v -W 1)
  echo "$(show "${status[@]}") | sort"
  "${status[@]}" 2>/dev/null | sort
  kill "${pids[@]}" 2>/dev/null
  wait "${pids[@]}" 2>/dev/null
else
  echo; echo "== gateway: not in this build yet (or mosquitto is not installed)"
fi

exit $failed
