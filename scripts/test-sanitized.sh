#!/usr/bin/env bash
# Builds the library and server unit tests named in scripts/sanitized-tests.txt with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and runs them.
#   --build-only   only build them        --run-only   only run what is built
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-all}

if [ "$mode" != "--run-only" ]; then
  launcher=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  # Line tables only (-g1): sanitizer reports keep file and line, the build is about a fifth cheaper.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQB_SANITIZE=ON -DQB_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 "${launcher[@]}" >/dev/null
  cmake --build build-asan -j "$(nproc)" --target sanitized_tests
fi
[ "$mode" = "--build-only" ] && exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QB_SOURCE_DIR="$PWD" QB_BINARY_DIR="$PWD/build-asan"
mapfile -t binaries < build-asan/sanitized-tests.txt
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# The binaries run side by side (as their cases do under ctest); each one's output is shown whole.
for bin in "${binaries[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  t=$(basename "$bin")
  ( if "$bin" --gtest_brief=1 >"$logs/$t.log" 2>&1; then touch "$logs/$t.ok"; fi ) &
done
wait
status=0
for bin in "${binaries[@]}"; do
  t=$(basename "$bin")
  echo "== $t"
  cat "$logs/$t.log"
  if [ ! -f "$logs/$t.ok" ]; then echo "** $t FAILED"; status=1; fi
done
exit $status
