#!/usr/bin/env bash
# Installs what is missing, checks the sources' format, builds Quorvane twice (plain, and with
# AddressSanitizer and UndefinedBehaviorSanitizer under clang), fuzzes briefly, and runs every
# test of both builds under a private Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run test
# Every C++ source as .clang-format has it, before anything is built.
git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' | xargs -0 clang-format --dry-run -Werror
jobs=$(nproc)
for preset in default sanitize; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
# Every fuzz target for a short, fixed time from its committed corpus (docs/reliability.md).
scripts/fuzz.sh 20
scripts/with-xvfb.sh bash -c "
  ctest --preset default -j $jobs --timeout 600 --no-tests=error &&
  ctest --preset sanitize -j $jobs --timeout 900 --no-tests=error"
