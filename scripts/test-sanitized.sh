#!/usr/bin/env bash
# Builds the library and server unit tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs them. The timing-heavy suites (push channel, QR login, analyser
# routes) stay in the normal run only.
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS=(
  common_tests test_support_tests
  music_client_core_tests music_client_operation_tests music_client_qr_tests
  netease_account_client_tests analyzer_tests
  server_core_tests server_accounts_tests server_songs_tests server_kugou_tests
  server_routes_media_tests server_routes_catalog_tests server_routes_library_tests
  plugin_core_tests
)
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQB_SANITIZE=ON -DQB_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null
cmake --build build-asan -j "$(nproc)" --target "${TARGETS[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QB_SOURCE_DIR="$PWD" QB_BINARY_DIR="$PWD/build-asan"
status=0
for t in "${TARGETS[@]}"; do
  bin=$(find build-asan -type f -name "$t" -perm -u+x | head -n 1)
  echo "== $t"
  if ! "$bin" --gtest_brief=1; then status=1; fi
done
exit $status
