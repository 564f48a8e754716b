#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then runs the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer (set QB_SKIP_SANITIZED=1 to skip that pass).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)
if [ "${QB_SKIP_SANITIZED:-0}" != "1" ]; then
  bash scripts/test-sanitized.sh
fi
