#!/usr/bin/env bash
# Assembles the served folder public/ into OUTDIR (default build/public): the page's sources
# without their tests, plus vendor/ copied from node_modules (run `npm ci --ignore-scripts` first).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node scripts/assemble-public.mjs "${1:-build/public}"
