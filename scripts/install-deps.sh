#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need, when they are missing.
# With --fuzz also those of the fuzzing script (clang, libFuzzer), which the tests do not need.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libjson-c-dev libicu-dev libgtest-dev
          e2fsprogs dosfstools fdisk xz-utils util-linux tar gzip strace
          libfuse3-dev fuse3
          scdoc dpkg-dev file man-db lintian)
fuzz_packages=(clang libclang-rt-14-dev llvm)
if [ "${1:-}" = --fuzz ]; then packages+=("${fuzz_packages[@]}"); fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
