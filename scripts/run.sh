#!/usr/bin/env bash
# Installs what is missing, builds what the app needs (the app, the analyser tool, the page) and
# runs Quillbeat; extra arguments go to the binary. A tree scripts/test.sh already configured is
# built as it is, with its flags, so the app's files are not compiled a second time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
APP_TARGETS="quillbeat quillbeat-analyze public_dir"
if [ -f build/CMakeCache.txt ]; then
  if command -v ccache >/dev/null 2>&1; then export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1; fi
  targets=()
  for t in $APP_TARGETS; do targets+=(--target "$t"); done
  cmake --build build -j "$(nproc)" "${targets[@]}"
else
  QB_BUILD_TARGETS="$APP_TARGETS" bash scripts/build.sh
fi
exec build/quillbeat "$@"
