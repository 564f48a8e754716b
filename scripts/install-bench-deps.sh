#!/usr/bin/env bash
# Packages only the benchmarks need (not CI): wrk and nginx for bench/reliability_soak.py.
set -euo pipefail
missing=()
for pkg in wrk nginx-light; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
