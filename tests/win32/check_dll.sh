#!/usr/bin/env bash
# Checks the built uhf_rfid.dll:
#   - its export table holds exactly the names of the .def it was linked
#     with, undecorated;
#   - the committed .def holds exactly the functions the public header
#     declares;
#   - it imports no runtime DLL of the compiler (libstdc++, libgcc,
#     libwinpthread: all named lib*.dll);
#   - its version resource carries the project version.
# Usage: check_dll.sh OBJDUMP DLL LINKED_DEF COMMITTED_DEF HEADER CMAKELISTS
# With DLL given as "-" only the .def is compared with the header.
set -euo pipefail
objdump=$1 dll=$2 linked_def=$3 def=$4 header=$5 cmakelists=$6
fail=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

def_names() { grep -E '^[[:space:]]*UHF_RFID_' "$1" | awk '{print $1}' | sort; }

def_names "$def" > "$tmp/def"
tr '\n' ' ' < "$header" | grep -oE 'UHF_RFID_CALL[[:space:]]+UHF_RFID_[A-Za-z0-9_]+' |
  awk '{print $2}' | sort -u > "$tmp/declared"

compare() {  # label, first list, second list, names of the two
  if ! diff -u "$2" "$3" > "$tmp/diff"; then
    echo "FAIL: $1"
    sed -n '3,$p' "$tmp/diff" | grep -E '^[-+]' | sed "s/^-/  only in $4: /; s/^+/  only in $5: /"
    fail=1
  else
    echo "ok: $1 ($(wc -l < "$2") names)"
  fi
}
compare "the .def lists exactly the functions of the header" "$tmp/declared" "$tmp/def" \
  "the header" "the .def"
[ "$dll" = "-" ] && exit $fail

"$objdump" -p "$dll" > "$tmp/p"
# The name table of the export directory: "[ n] Name" lines.
sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/p" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*\([^[:space:]]*\).*/\1/p' | sort > "$tmp/exported"
def_names "$linked_def" > "$tmp/linked"
compare "the DLL exports exactly the names of its .def" "$tmp/linked" "$tmp/exported" \
  "the .def" "the DLL"
if grep -qE '[@]|^_' "$tmp/exported"; then
  echo "FAIL: decorated export names:"; grep -E '[@]|^_' "$tmp/exported"; fail=1
fi

grep 'DLL Name:' "$tmp/p" | awk '{print $3}' > "$tmp/imports"
if grep -qi '^lib' "$tmp/imports"; then
  echo "FAIL: the DLL needs runtime DLLs of the compiler:"; grep -i '^lib' "$tmp/imports"; fail=1
else
  echo "ok: imports only $(tr '\n' ' ' < "$tmp/imports")"
fi

version=$(sed -n 's/^project(uhf_rfid VERSION \([0-9.]*\).*/\1/p' "$cmakelists")
if strings -el "$dll" | grep -A1 -x 'FileVersion' | tail -1 | grep -qx "$version"; then
  echo "ok: version resource $version"
else
  echo "FAIL: no version resource with FileVersion $version"; fail=1
fi
exit $fail
