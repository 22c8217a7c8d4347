#!/usr/bin/env bash
# Runs a command against simulator processes, and stops them after it:
#   UHF_SIM_TCP_PORT, UHF_SIM_SERIAL  one simulator over TCP and its pty,
#   UHF_SIM_TCP_PORT2                 a second one,
#   UHF_SIM_CRC_PORT                  one that damages 2% of its frames
#                                     (--crc-rate 0.02 --fault-seed 7).
# Usage: with_simulators.sh SIMULATOR COMMAND [ARGS...]
set -euo pipefail
sim=$1
shift
dir=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$dir"
}
trap cleanup EXIT

start() {  # name, simulator arguments
  local name=$1
  shift
  "$sim" --ready-file "$dir/$name.ready" "$@" > "$dir/$name.log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do
    [ -s "$dir/$name.ready" ] && return
    kill -0 "${pids[-1]}" 2> /dev/null || { cat "$dir/$name.log"; exit 1; }
    sleep 0.05
  done
  echo "with_simulators: simulator $name did not start"
  exit 1
}
field() { awk -v k="$2" '$1 == k { print (k == "tcp" ? $3 : $2) }' "$dir/$1.ready"; }

start main --tcp 0 --pty
start second --tcp 0
start crc --tcp 0 --crc-rate 0.02 --fault-seed 7
UHF_SIM_TCP_PORT=$(field main tcp)
UHF_SIM_SERIAL=$(field main pty)
UHF_SIM_TCP_PORT2=$(field second tcp)
UHF_SIM_CRC_PORT=$(field crc tcp)
export UHF_SIM_TCP_PORT UHF_SIM_SERIAL UHF_SIM_TCP_PORT2 UHF_SIM_CRC_PORT
"$@"
