#!/usr/bin/env bash
# scripts/install-deps.sh against a fake dpkg-query, apt-get and id on PATH: which packages
# count as missing, what it says before installing, and how it waits for another apt.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/scripts" "$work/bin"
cp "$source_dir/scripts/install-deps.sh" "$work/scripts/"
cat > "$work/scripts/packages-fixture.txt" <<'LIST'
# a comment, and a blank line below
ready

half-configured
config-files
unpacked
held
unknown
two-architectures
one-of-two-architectures
triggers
LIST
# dpkg-query -W -f='${Status}\n' PACKAGE, as dpkg answers for each state.
cat > "$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
case "${!#}" in
  ready) echo "install ok installed" ;;
  half-configured) echo "install ok half-configured" ;;
  config-files) echo "deinstall ok config-files" ;;
  unpacked) echo "install ok unpacked" ;;
  held) echo "hold ok installed" ;;
  two-architectures) printf 'install ok installed\ninstall ok installed\n' ;;
  one-of-two-architectures) printf 'unknown ok not-installed\ninstall ok installed\n' ;;
  triggers) echo "install ok triggers-pending" ;;
  *) echo "dpkg-query: no packages found matching ${!#}" >&2; exit 1 ;;
esac
FAKE
# apt-get logs its arguments; while $work/locked-updates counts above 0, update fails as apt's
# does when another apt holds the lists lock.
cat > "$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >> "$FAKE_DIR/apt-get.log"
if [[ " $* " == *" update "* && -f "$FAKE_DIR/locked-updates" ]]; then
  left=$(cat "$FAKE_DIR/locked-updates")
  if ((left > 0)); then
    echo $((left - 1)) > "$FAKE_DIR/locked-updates"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    exit 100
  fi
fi
[[ " $* " != *" update "* || ! -f "$FAKE_DIR/broken-update" ]] || { echo "E: broken" >&2; exit 100; }
FAKE
printf '#!/bin/sh\necho 0\n' > "$work/bin/id"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" FAKE_DIR=$work

run() { "$work/scripts/install-deps.sh" fixture > "$work/out" 2>&1; }

# Only the packages that are not in the "installed" state, for any architecture, are missing.
run || fail "install-deps failed: $(cat "$work/out")"
missing="half-configured config-files unpacked unknown"
grep -qxF "Installing 4 missing package(s): $missing" "$work/out" ||
  fail "it does not name the missing packages: $(cat "$work/out")"
grep -qxF -- "-o DPkg::Lock::Timeout=600 install -y -q $missing" "$work/apt-get.log" ||
  fail "apt-get install was not asked for exactly the missing packages, waiting for the lock: $(cat "$work/apt-get.log")"
[[ $(grep -c ' update ' "$work/apt-get.log") -eq 1 ]] || fail "update not run once"

# Another apt holds the lists lock for two tries: update is tried again, then install runs.
rm "$work/apt-get.log"
echo 2 > "$work/locked-updates"
QUORVANE_APT_LOCK_TIMEOUT=30 run || fail "it gave up while the lock was held: $(cat "$work/out")"
grep -q "Waiting for another package manager" "$work/out" || fail "it does not say it waits"
[[ $(grep -c ' update ' "$work/apt-get.log") -eq 3 ]] || fail "update not tried three times"
grep -qF -- "-o DPkg::Lock::Timeout=30 install" "$work/apt-get.log" || fail "install not run"

# Held for longer than the timeout, or another error: it fails with apt's message.
rm "$work/apt-get.log"
echo 1000 > "$work/locked-updates"
! QUORVANE_APT_LOCK_TIMEOUT=2 run || fail "it did not give up after the timeout"
grep -q "Could not get lock" "$work/out" || fail "apt's message is not shown: $(cat "$work/out")"
rm "$work/locked-updates" "$work/apt-get.log"
touch "$work/broken-update"
! run || fail "a failed update was ignored"
# (How many tries fit in the timeout above depends on the machine's load: counted afresh.)
[[ $(grep -c ' update ' "$work/apt-get.log") -eq 1 ]] || fail "a failed update that is not the lock was tried again"
! grep -q " install " "$work/apt-get.log" || fail "install ran after a failed update"

# Everything installed: no apt-get at all.
rm "$work/apt-get.log" "$work/broken-update"
printf 'ready\nheld\ntwo-architectures\n' > "$work/scripts/packages-fixture.txt"
run || fail "install-deps failed with everything installed"
[[ ! -s "$work/out" && ! -e "$work/apt-get.log" ]] || fail "it ran apt-get with nothing missing"
echo "install-deps: states, the message and the lock wait as expected"
