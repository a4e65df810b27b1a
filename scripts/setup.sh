#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine.
# Idempotent: packages that are already present are not touched.
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev git)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
