#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks to build and test the toolkit.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
      libunicorn-dev libpng-dev zlib1g-dev qemu-system-x86 dosbox dosfstools mtools fdisk
      genisoimage xorriso binutils xfonts-wqy fonts-wqy-zenhei console-data kbd python3 tcpdump)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
