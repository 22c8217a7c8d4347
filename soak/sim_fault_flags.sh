#!/usr/bin/env bash
# The simulator's fault flags from the command line: with --crc-rate 1 every
# reply is damaged where the CRC covers it, and the summary on exit counts
# the faults.
#   sim_fault_flags.sh UHF_READER_SIM
set -euo pipefail
sim_exe=${1:?usage: sim_fault_flags.sh UHF_READER_SIM}
work=$(mktemp -d)
trap 'kill $sim 2>/dev/null || true; rm -rf "$work"' EXIT
"$sim_exe" --tcp 0 --ready-file "$work/ready" --crc-rate 1 --fault-seed 3 \
  >/dev/null 2>"$work/stderr" &
sim=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.05; done
port=$(awk '/^tcp/ {print $3}' "$work/ready")

# The temperature command, CF FF 00 61 00 A8 5C; an undamaged reply would be
# CF 00 00 61 03 00 19 05 CC 1B.
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '\xCF\xFF\x00\x61\x00\xA8\x5C' >&3
reply=$(timeout 2 head -c 10 <&3 | od -An -tx1 | tr -d ' \n')
exec 3<&-
echo "reply: $reply"
case "$reply" in
  cf00006103*) ;;
  *) echo "FAIL: the header must come through undamaged"; exit 1 ;;
esac
if [ "$reply" = "cf00006103001905cc1b" ]; then
  echo "FAIL: --crc-rate 1 left the reply intact"
  exit 1
fi

kill -TERM $sim
wait $sim || true
cat "$work/stderr"
grep -q "1 frames, faults: 0 drops, 0 stalls, 1 CRC errors" "$work/stderr" ||
  { echo "FAIL: the summary does not count the CRC error"; exit 1; }

# A flood behind the reply: the reply first, then frames of code 0x00F0.
rm -f "$work/ready"
"$sim_exe" --tcp 0 --ready-file "$work/ready" --flood-rate 1 --flood-ms 300 --flood-code 0xF0 \
  >/dev/null 2>"$work/stderr" &
sim=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.05; done
port=$(awk '/^tcp/ {print $3}' "$work/ready")
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '\xCF\xFF\x00\x61\x00\xA8\x5C' >&3
stream=$(timeout 2 head -c 4000 <&3 | od -An -tx1 | tr -d ' \n')
exec 3<&-
case "$stream" in
  cf00006103001905cc1bcf0000f0*) ;;
  *) echo "FAIL: expected the reply, then the flood: ${stream:0:40}"; exit 1 ;;
esac
kill -TERM $sim
wait $sim || true
cat "$work/stderr"
grep -q " 1 floods (" "$work/stderr" || { echo "FAIL: the summary does not count the flood"; exit 1; }
echo "ok"
