#!/usr/bin/env bash
# Configures and builds into build/. Extra arguments go to CMake and win over the defaults below.
# The defaults are the flags scripts/test.sh builds its tree with (optimised, no debug info), so
# the app (scripts/run.sh) and the tests share one tree and nothing compiles twice.
# QB_BUILD_TARGETS="a b" builds only those targets (and what they need) instead of everything.
# ccache is used when it is installed (several checkouts then share one compile cache).
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O1 -DNDEBUG" \
  -DQB_SANITIZED_ONLY_TESTS=OFF \
  "$@" >/dev/null
targets=()
for t in ${QB_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build build -j "$(nproc)" "${targets[@]}"
