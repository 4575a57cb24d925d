#!/usr/bin/env bash
# Installs with apt-get what building and testing kvel needs, when it is missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev
      tmux python3 python3-dbfread libdbd-xbase-perl
      libreoffice-calc-nogui python3-uno nlohmann-json3-dev
      libcups2-dev libcairo2-dev fonts-dejavu-core cups poppler-utils pkg-config
      libsodium-dev
      arj zip unzip p7zip-full)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
