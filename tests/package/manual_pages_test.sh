#!/usr/bin/env bash
# The manual pages render without a single warning from man and groff.
# Arguments: the manual pages.
set -euo pipefail
command -v man >/dev/null || { echo "SKIP: no man here"; exit 0; }
failed=0
for page in "$@"; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  if [[ -n "$warnings" ]]; then
    echo "FAIL: $page:" >&2
    echo "$warnings" >&2
    failed=1
  fi
done
[[ $failed -eq 0 ]] && echo "PASS: $* render cleanly"
exit $failed
