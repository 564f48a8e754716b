#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; the library and server unit tests named
# in scripts/sanitized-tests.txt run under AddressSanitizer and UndefinedBehaviorSanitizer
# (scripts/test-sanitized.sh). QB_SKIP_SANITIZED=1 skips that pass and runs them here instead.
#
# The tree in build/ is optimised (-O1) without debug info (scripts/build.sh's defaults): about a
# third less compile time than a debug-info build, and scripts/run.sh runs the app from the same
# tree, so nothing is compiled twice.
# The sanitized build runs at low priority beside ctest and takes the CPU time the tests leave.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# The sanitized pass costs about as much as the rest of the build again; on a machine with fewer
# than 4 cores it is left out unless QB_SKIP_SANITIZED=0 asks for it, and its tests run here.
sanitized=ON
case "${QB_SKIP_SANITIZED:-auto}" in
  1) sanitized=OFF ;;
  0) ;;
  *) if [ "$(nproc)" -lt 4 ]; then
       sanitized=OFF
       echo "test.sh: $(nproc) cores, the sanitized pass is left out (QB_SKIP_SANITIZED=0 runs it)"
     fi ;;
esac
bash scripts/build.sh -DQB_SANITIZED_ONLY_TESTS=$sanitized

asan_build=
if [ $sanitized = ON ]; then
  mkdir -p build-asan
  nice -n 10 bash scripts/test-sanitized.sh --build-only >build-asan/build.log 2>&1 &
  asan_build=$!
fi
status=0
# A failed test runs once more (the window tests drive a real display and web process beside the
# sanitized build); its first failure stays in the log above the second run.
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300 --repeat until-pass:2) || status=1
if [ -n "$asan_build" ]; then
  if ! wait "$asan_build"; then cat build-asan/build.log; exit 1; fi
  bash scripts/test-sanitized.sh --run-only || status=1
fi
exit $status
