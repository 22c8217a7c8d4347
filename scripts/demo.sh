#!/usr/bin/env bash
# Starts the simulator on a free loopback port and runs the example against it.
set -euo pipefail
build=${1:-build}
ready=$(mktemp)
"$build/sim/uhf-reader-sim" --tcp 0 --ready-file "$ready" >/dev/null &
sim=$!
trap 'kill $sim 2>/dev/null; rm -f "$ready"' EXIT
for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
port=$(awk '/^tcp/ {print $3}' "$ready")
echo "simulator listening on 127.0.0.1:$port"
"$build/examples/reader_info" 127.0.0.1 "$port"
