#!/usr/bin/env bash
# Configures and builds into build/ (Release with debug info). Extra arguments go to CMake and
# win over the defaults below, which put back what scripts/test.sh changes for its test tree.
# ccache is used when it is installed (several checkouts then share one compile cache).
set -euo pipefail
cd "$(dirname "$0")/.."
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja "${launcher[@]}" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQB_SANITIZED_ONLY_TESTS=OFF \
  "$@" >/dev/null
cmake --build build -j "$(nproc)"
