#!/usr/bin/env bash
# Builds the Debian package as the README says (dpkg-buildpackage -b -us -uc), from a copy of the
# source tree so that the tree itself is left as it was; the .deb files land in OUT.
# Arguments: the source tree, OUT.
set -euo pipefail
src=$1
out=$2
rm -rf "$out"
if ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null; then
  mkdir -p "$out"
  echo "SKIP: no dpkg-buildpackage or debhelper here; the package is not built" | tee "$out/skipped"
  exit 0
fi
mkdir -p "$out/src"
tar -C "$src" --exclude=./build --exclude=./.git --exclude='./obj-*' --exclude=./debian/quorvane \
  --exclude=./debian/.debhelper --exclude=./debian/tmp -cf - . | tar -C "$out/src" -xf -
cd "$out/src"
if ! DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1; then
  tail -60 "$out/build.log" >&2
  echo "FAIL: dpkg-buildpackage; the whole log is $out/build.log" >&2
  exit 1
fi
# dh_auto_test ran the tests that need no display, and they passed.
if ! grep -qE '^100% tests passed, 0 tests failed out of [1-9]' "$out/build.log"; then
  echo "FAIL: the package build ran no tests (dh_auto_test); the log is $out/build.log" >&2
  exit 1
fi
grep -E '^100% tests passed' "$out/build.log"
rm -rf "$out/src"
ls "$out"/quorvane_*.deb
