#!/bin/bash
# Configures and builds the tree in a temporary directory with pkg-config unable to see
# libdecor-0: the Wayland host is left out with a line naming libdecor-0-dev alone, and the
# idle mode, which does not need it, is still built into `quorvane`.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/pc"
hidden=0
for dir in $(pkg-config --variable pc_path pkg-config | tr : ' '); do
  [ -d "$dir" ] || continue
  for pc in "$dir"/*.pc; do
    [ -e "$pc" ] || continue
    name=${pc##*/}
    if [ "$name" = libdecor-0.pc ]; then
      hidden=1
      continue
    fi
    [ -e "$work/pc/$name" ] || ln -s "$pc" "$work/pc/$name"
  done
done
if [ "$hidden" = 0 ]; then
  echo "libdecor-0-dev is not installed, so there is nothing to hide"
  [ "${CI:-}" = true ] && exit 1  # scripts/packages-test.txt must bring it
  exit 77
fi

PKG_CONFIG_LIBDIR=$work/pc cmake -S "$source" -B "$work/build" -G Ninja \
  -DQUORVANE_BUILD_TESTS=OFF -DQUORVANE_BUILD_BENCH=OFF >"$work/configure.log" 2>&1 || {
  cat "$work/configure.log"
  exit 1
}
status=0
grep -qxF -- "-- quorvane: no Wayland host (missing: libdecor-0-dev)" "$work/configure.log" || {
  echo "the configure did not say that only libdecor-0-dev is missing:"
  status=1
}
if grep -q "no idle mode" "$work/configure.log"; then
  echo "the idle mode was left out:"
  status=1
fi
if [ "$status" != 0 ]; then
  cat "$work/configure.log"
  exit 1
fi
cmake --build "$work/build" --target quorvane -j 2 >"$work/build.log" 2>&1 || {
  tail -n 40 "$work/build.log"
  exit 1
}
"$work/build/bin/quorvane" --help | grep -q -- "--idle" || {
  echo "quorvane built without libdecor has no --idle"
  exit 1
}
"$work/build/bin/quorvane" --idle --help >/dev/null
