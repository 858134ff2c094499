#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Corvane needs.
# Idempotent: packages already present are left alone, and apt is not touched at all
# when nothing is missing.
set -euo pipefail

packages=(
  build-essential g++ clang lld llvm libclang-rt-dev cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libc-ares-dev libcli11-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dnsmasq-base iproute2 iputils-ping iputils-tracepath dnsutils traceroute mtr-tiny procps nftables tmux
  vde-switch vde-wirefilter
  xvfb xauth xdotool x11-utils x11-apps netpbm librsvg2-bin
  libxcb1-dev gnome-nettool
  dpkg-dev appstream desktop-file-utils lintian man-db groff-base
  g++-mingw-w64-x86-64-posix wine wine64 googletest nsis zip unzip
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=(sudo); else
    echo "install-deps: these packages are missing and root is needed: ${missing[*]}" >&2
    exit 1
  fi
else
  SUDO=()
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
