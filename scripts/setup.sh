#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12, skipping
# what is already there. Needs root or sudo for apt-get.
set -euo pipefail
packages=(
  build-essential cmake pkg-config clang libclang-rt-14-dev
  libsdl2-dev libx11-dev libpng-dev zlib1g-dev libjpeg62-turbo-dev
  libfreetype-dev libfontconfig-dev fonts-liberation
  libgtest-dev libbenchmark-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  xvfb xfonts-base xdotool imagemagick x11-utils
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64
  libz-mingw-w64-dev dpkg-dev wine wine64
  # the window tests under a window manager and on Wayland; libdecor's plugin
  # draws the title bar on Wayland
  jwm weston libdecor-0-plugin-1-cairo
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
