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
# Built in a clone, the build leaves `git status` clean: all it writes, .gitignore names.
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  while read -r made; do
    [[ -e "$src/$made" ]] && continue
    git -C "$src" check-ignore -q --no-index -- "$made" ||
      fail_clean+=" $made"
  done < <(find . -path ./obj-\* -prune -o -path ./debian/quorvane -prune -o -type f -print |
    sed 's|^\./||')
  if [[ -n "${fail_clean:-}" ]]; then
    echo "FAIL: dpkg-buildpackage leaves files that git status shows:$fail_clean" >&2
    exit 1
  fi
fi
rm -rf "$out/src"
ls "$out"/quorvane_*.deb
