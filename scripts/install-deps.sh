#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need. Idempotent: only what is
# missing is installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libssl-dev libzstd-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libqrencode-dev libpng-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zbar-tools mosquitto mosquitto-clients ffmpeg sox
  aubio-tools time
  # the native plug-in's Linux platform: GDBus (MPRIS) with a private dbus-daemon in its tests, GTK
  libglib2.0-dev dbus libgtk-3-dev
  # zbarimg reads the QR tests' SVG files through ImageMagick's extra coders (a recommends)
  libmagickcore-6.q16-6-extra
  # the page's browser tests (Debian's chromium, never a downloaded one) and CJK fonts
  chromium fonts-noto-cjk
  # the window shell (GTK 3 + WebKitGTK 4.1) and its tests on a virtual display
  libwebkit2gtk-4.1-dev libx11-dev xvfb xauth
  # the desktop window test: clicks and keys through XTest
  libxtst-dev
)
# node and npm come from Debian only where the machine has no node at all
if ! command -v node >/dev/null 2>&1; then PACKAGES+=(nodejs npm); fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's npm packages, exactly as locked. Install scripts stay off: nothing is downloaded
# beside the registry's packages (no browser, no native binaries).
cd "$(dirname "$0")/.."
# npm writes node_modules/.package-lock.json on every install: older than the lock means stale.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --ignore-scripts --no-audit --no-fund
fi
