#!/usr/bin/env bash
# Installs the Debian packages of the named lists that are missing:
#   scripts/install-deps.sh run        scripts/packages-run.txt (build and run)
#   scripts/install-deps.sh run test   and scripts/packages-test.txt (tests, checks, benchmarks)
# Runs apt-get as root, or through sudo for anyone else.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -gt 0 ]] || set -- run test
wanted=()
for list in "$@"; do
  file=$here/packages-$list.txt
  [[ -f "$file" ]] || { echo "error: no package list $file" >&2; exit 2; }
  mapfile -t -O "${#wanted[@]}" wanted < <(grep -v '^\s*#' "$file" | sed '/^\s*$/d')
done
missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "Installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "error: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}"
