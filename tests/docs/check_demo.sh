#!/usr/bin/env bash
# make demo's promises: it ends well, prints no warning and no address of
# a console nobody can reach, shows only command lines that it runs (each
# "$ ..." line is one that bash's trace saw run).  (That the rate leaves
# the stop out is uhfctl's own test, InventoryRateLeavesOutTheStop.)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "demo: $*" >&2; exit 1; }

bash -x "$source_dir/scripts/demo.sh" "$build" >"$work/out" 2>"$work/trace" ||
  { cat "$work/out"; grep -v '^+' "$work/trace" || true; fail "the demo failed"; }
# On stderr only the trace and the firmware update's progress bar.
if grep -v '^+' "$work/trace" | grep -vE '^\[[#. -]*\] +[0-9]+%' | grep -q .; then
  grep -v '^+' "$work/trace"
  fail "the demo wrote to stderr"
fi
! grep -qi 'warning' "$work/out" || fail "a warning: $(grep -i warning "$work/out")"
! grep -q 'http://' "$work/out" || fail "an address: $(grep 'http://' "$work/out")"
grep -qE '^8 unique tags, [0-9]+ reads in [0-9.]+ s: [0-9.]+ reads/s$' "$work/out" ||
  fail "the inventory summary: $(grep 'unique tags' "$work/out")"

# The commands run, as the trace of the demo's own shell has them.
sed -n 's/^+ //p' "$work/trace" | tr -d "'" >"$work/ran"
shown=0
while IFS= read -r line; do
  command=${line#\$ }
  command=${command%%    #*}
  command=${command% &}
  command=${command% | sort}
  command=${command% >firmware.bin}
  command=$(tr -d "'" <<<"$command")
  grep -qxF -- "$command" "$work/ran" || fail "it shows '$line' but ran no such command"
  shown=$((shown + 1))
done < <(grep '^\$ ' "$work/out")
[ "$shown" -ge 8 ] || fail "only $shown command lines shown"
echo "demo OK: $shown command lines shown, each one run; no warning"
