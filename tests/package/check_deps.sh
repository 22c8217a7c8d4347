#!/usr/bin/env bash
# The package lists of scripts/install-deps.sh: building and the demo need
# no cross compiler, wine, i386 architecture or test-only tools; make test
# gets all of them.
set -euo pipefail
deps=$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps.sh
build=$("$deps" --list build)
test=$("$deps" --list test)
fail() { echo "install-deps: $*" >&2; exit 1; }
for p in cmake g++ pkg-config libcli11-dev libgtest-dev; do
  grep -qx "$p" <<<"$build" || fail "the build list lacks $p"
done
for p in wine wine32:i386 g++-mingw-w64-i686 clang socat lrzsz; do
  grep -qx "$p" <<<"$build" && fail "the build list has $p, which only the tests need"
  grep -qx "$p" <<<"$test" || fail "the test list lacks $p"
done
while read -r p; do
  grep -qx "$p" <<<"$test" || fail "the test list lacks the build's $p"
done <<<"$build"
# make package needs the build's list and the packaging tools, none of the
# test-only ones; make docs needs Doxygen and no more than a configure.
package=$("$deps" --list package)
for p in dpkg-dev python3-wheel; do
  grep -qx "$p" <<<"$package" || fail "the package list lacks $p"
  grep -qx "$p" <<<"$test" || fail "the test list lacks the package list's $p"
done
for p in wine wine32:i386 g++-mingw-w64-i686 clang socat lrzsz chromium mono-complete; do
  grep -qx "$p" <<<"$package" && fail "the package list has $p, which only the tests need"
done
while read -r p; do
  grep -qx "$p" <<<"$package" || fail "the package list lacks the build's $p"
done <<<"$build"
docs=$("$deps" --list docs)
grep -qx doxygen <<<"$docs" || fail "the docs list lacks doxygen"
[ "$(wc -l <<<"$docs")" -le 5 ] || fail "the docs list asks for more than Doxygen and a configure: $docs"
"$deps" --list nonsense >/dev/null 2>&1 && fail "an unknown purpose is accepted"
echo "install-deps lists OK: $(wc -l <<<"$build") packages to build, $(wc -l <<<"$test") to test"
