#!/usr/bin/env bash
# Installs every Debian package the build, the application and the tests need.
# Idempotent and non-interactive: a no-op when everything is present.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins libgl-dev libxkbcommon-dev
  nlohmann-json3-dev libpugixml-dev libtiff-dev
  libtorch-dev libgloo-dev libhdf5-dev libboost-math-dev libboost-dev
  python3-numpy python3-scipy python3-torch python3-h5py
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  # llvm-14 brings llvm-symbolizer: without it no frame of a fuzzer's report has a name
  clang libclang-rt-14-dev llvm-14 gdb
  xvfb xauth
  time
  fonts-inconsolata fonts-jetbrains-mono
  python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
