#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and benchmark.
# Safe to run again: packages that are already installed are skipped, so a second
# run takes a second.
set -euo pipefail

PKGS=(
  cmake g++ make pkg-config
  googletest libgtest-dev libbenchmark-dev
  dpf-source
  libcairo2-dev libx11-dev libstb-dev libsndfile1-dev
  xvfb xdotool imagemagick x11-apps x11-utils fonts-dejavu-core
  qtractor zam-plugins python3
  lv2-dev sordi liblilv-dev lilv-utils jalv jackd2
  ardour
  binutils dpkg-dev lintian
  clang-14 libclang-rt-14-dev
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PKGS[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
