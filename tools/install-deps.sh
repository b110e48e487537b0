#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need.
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build pkg-config \
  libxml2-dev zlib1g-dev libfmt-dev libstb-dev libnvtt-dev libnvtt-bin assimp-utils \
  libgtest-dev libgmock-dev libbenchmark-dev \
  liburing-dev clang libclang-rt-14-dev attr >/dev/null
