#!/usr/bin/env bash
# The settings app's AppStream file, as installed: appstreamcli finds nothing wrong with it, it
# names the installed .desktop file, and its screenshot is the picture in docs/images, under the
# configured home page, at that picture's size; its releases are debian/changelog's.
# Arguments: the configured metainfo file, the source tree, the home page.
set -euo pipefail
metainfo=$1
source=$2
website=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v appstreamcli >/dev/null || { echo "SKIP: no appstreamcli (package appstream)"; exit 0; }

status=0
report=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || status=$?
[[ $status -eq 0 ]] || fail "appstreamcli validate (exit $status): $report"
! grep -qE '^[EW]: ' <<<"$report" || fail "appstreamcli validate: $report"

id=$(sed -n 's|.*<id>\(.*\)</id>.*|\1|p' "$metainfo")
[[ "$id" == org.quorvane.Quorvane.Settings ]] || fail "the component id is '$id'"
[[ "$(basename "$metainfo")" == "$id.metainfo.xml" ]] || fail "the file is not named after $id"
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[[ -f "$source/resources/$launchable" ]] || fail "the launchable $launchable is not our .desktop file"
grep -q "<binary>quorvane-settings</binary>" "$metainfo" || fail "it provides no quorvane-settings"

image=$(sed -n 's|.*<image type="source"[^>]*>\(.*\)</image>.*|\1|p' "$metainfo")
[[ "$image" == https://* && "$image" == "$website"* ]] || fail "the screenshot $image is not under $website"
file=$source/${image#"$website"}
[[ -f "$file" ]] || fail "the screenshot $image is not a file of the tree ($file)"
size=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$file")
grep -q "<image type=\"source\" width=\"${size%x*}\" height=\"${size#*x}\">" "$metainfo" ||
  fail "the screenshot's size is not $size"
# The release notes are debian/changelog's entries, newest first, each with its date.
if command -v dpkg-parsechangelog >/dev/null; then
  changelog=$source/debian/changelog
  expected=$(paste -d' ' <(dpkg-parsechangelog -l "$changelog" --all -S Version) \
    <(dpkg-parsechangelog -l "$changelog" --all -S Timestamp | while read -r t; do date -u -d "@$t" +%F; done))
  releases=$(sed -n 's|.*<release version="\([^"]*\)" date="\([^"]*\)">.*|\1 \2|p' "$metainfo")
  [[ "$releases" == "$expected" ]] || fail "the releases are '$releases', debian/changelog has '$expected'"
  first=$(dpkg-parsechangelog -l "$changelog" -S Changes | sed -n 's/^  \* //p' | head -1)
  grep -qF "<li>${first%% *}" "$metainfo" || fail "no release notes from debian/changelog"
fi
echo "PASS: $id validates, names $launchable and the screenshot $image ($size)"
