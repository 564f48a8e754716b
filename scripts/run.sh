#!/usr/bin/env bash
# Installs what is missing, builds, and runs Quillbeat (extra arguments go to the binary).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec build/quillbeat "$@"
