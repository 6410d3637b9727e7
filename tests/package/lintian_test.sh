#!/usr/bin/env bash
# Lintian, Debian's package checker, has nothing to say about the package: no error, no warning,
# and nothing of its pedantic checks either.
# Arguments: the directory build_package.sh wrote.
set -euo pipefail
command -v lintian >/dev/null || { echo "SKIP: no lintian here"; exit 0; }
[[ -f "$1/skipped" ]] && { echo "SKIP: the package was not built"; exit 0; }
debs=("$1"/quorvane_[0-9]*.deb)
[[ -f "${debs[0]}" ]] || { echo "FAIL: no package in $1 (package_build)" >&2; exit 1; }
status=0
report=$(lintian --pedantic --fail-on error,warning,pedantic "${debs[@]}" 2>&1) || status=$?
# Lintian's own advice against running as root is about the run, not the package.
report=$(grep -v 'running with root privileges is not recommended' <<<"$report" || true)
if [[ $status -ne 0 || -n "$report" ]]; then
  echo "FAIL: lintian (exit $status):" >&2
  echo "$report" >&2
  exit 1
fi
echo "PASS: lintian $(lintian --version | awk '{print $2}') reports nothing on ${debs[*]##*/}"
