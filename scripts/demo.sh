#!/usr/bin/env bash
# A short session with uhfctl against its built-in simulator (--sim): the
# reader's information, a two-second inventory of the demo tags (their GS1
# EPCs decoded), a write and read-back of user memory, and a small firmware
# update.  A step whose command this build does not have is skipped with a
# note, so the demo always runs to the end.
set -uo pipefail
build=${1:-build}
if [ ! -x "$build/tools/uhfctl/uhfctl" ]; then
  echo "demo: $build/tools/uhfctl/uhfctl not built" >&2
  exit 1
fi
uhfctl="$(cd "$build" && pwd)/tools/uhfctl/uhfctl"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failed=0

# has CMD...: the tool knows this command (its help names it in the usage).
has() { "$uhfctl" "$@" --help 2>/dev/null | grep -q "^Usage: .*uhfctl $*"; }

step() {
  local title=$1
  shift
  echo
  echo "== $title"
  echo "\$ uhfctl $*"
  if ! "$uhfctl" "$@"; then
    echo "demo: step failed: $title" >&2
    failed=1
  fi
}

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
  head -c 3000 /dev/urandom >firmware.bin
  step "firmware update (3000-byte image)" --sim firmware update firmware.bin
else
  echo; echo "== firmware update: not in this build yet"
fi

exit $failed
