#!/usr/bin/env bash
# Installs the Debian packages of the named lists that are missing:
#   scripts/install-deps.sh run        scripts/packages-run.txt (build and run)
#   scripts/install-deps.sh run test   and scripts/packages-test.txt (tests, checks, benchmarks)
# Runs apt-get as root, or through sudo for anyone else. While another package manager holds
# the dpkg lock (an unattended upgrade, a desktop's updater) it waits for it, up to
# QUORVANE_APT_LOCK_TIMEOUT seconds (default 600), instead of failing at once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -gt 0 ]] || set -- run test
wanted=()
for list in "$@"; do
  file=$here/packages-$list.txt
  [[ -f "$file" ]] || { echo "error: no package list $file" >&2; exit 2; }
  mapfile -t -O "${#wanted[@]}" wanted < <(grep -v '^\s*#' "$file" | sed '/^\s*$/d')
done

# Installed means dpkg's state is "installed" (wanted "install" or "hold"), or configured with
# only triggers left to run, for any architecture's instance of the package. Half-configured,
# unpacked, removed with its configuration files left, or unknown: missing.
installed() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null |
    awk '$2 == "ok" && ($3 == "installed" || $3 ~ /^triggers-/) { found = 1 } END { exit !found }'
}
missing=()
for pkg in "${wanted[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "Installing ${#missing[@]} missing package(s): ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "error: need root or sudo to install ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
timeout=${QUORVANE_APT_LOCK_TIMEOUT:-600}
lock=(-o "DPkg::Lock::Timeout=$timeout")
# apt-get install waits for the dpkg lock itself; update does not wait for the lock of the
# package lists, so it is tried again while another apt holds that.
deadline=$((SECONDS + timeout))
said=
until out=$("${sudo[@]}" apt-get "${lock[@]}" update -q 2>&1); do
  if [[ "$out" != *"Could not get lock"* ]] || ((SECONDS >= deadline)); then
    printf '%s\n' "$out" >&2
    exit 1
  fi
  [[ -n "$said" ]] || echo "Waiting for another package manager to finish (up to $timeout s)..."
  said=1
  sleep 1
done
printf '%s\n' "$out"
"${sudo[@]}" apt-get "${lock[@]}" install -y -q "${missing[@]}"
