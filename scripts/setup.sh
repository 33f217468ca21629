#!/usr/bin/env bash
# Installs on Debian 12 what the given purposes need, skipping what is already
# there; with no purpose, all of them. The packages of each purpose are listed
# in scripts/packages/PURPOSE, a few to a line ('#' starts a comment).
# Needs root or sudo for apt-get.
# Usage: setup.sh [PURPOSE...]   (build headless test windows package web)
set -euo pipefail
lists=$(cd "$(dirname "$0")/packages" && pwd)
[ $# -gt 0 ] || set -- $(ls "$lists")
missing=()
for purpose in "$@"; do
  [ -f "$lists/$purpose" ] || { echo "setup.sh: no package list $lists/$purpose" >&2; exit 2; }
  for p in $(sed 's/#.*//' "$lists/$purpose"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" && continue
    [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
  done
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing for $*: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
apt=($sudo apt-get -o DPkg::Lock::Timeout=600)
# Packages of another architecture (the 32-bit Wine) need it enabled first.
for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/.*:\(.*\)/\1/p' | sort -u); do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
     [ "$arch" != "$(dpkg --print-architecture)" ]; then
    echo "Enabling the $arch architecture (dpkg --add-architecture)"
    $sudo dpkg --add-architecture "$arch"
  fi
done
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
