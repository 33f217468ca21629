#!/usr/bin/env bash
# The page's tests: builds the site (scripts/build-web.sh, which installs the
# web build's packages and chromium), checks the web build's lane conversions
# under node, installs node where there is none and this folder's npm modules
# (puppeteer-core drives the system's chromium; nothing downloads a browser),
# and runs web.test.js against grass-capture from the native build in BUILD_DIR.
# Usage: tests/web/run.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)

missing=()
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
  $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi

"$root/scripts/build-web.sh"
node "$root/build-web/single/grass_web_sse2_test.js"

# The modules are installed again only when the lock file changes.
export PUPPETEER_SKIP_DOWNLOAD=1
stamp=$here/node_modules/.lock-installed
if ! cmp -s "$here/package-lock.json" "$stamp" 2>/dev/null; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$here/package-lock.json" "$stamp"
fi

cd "$here"
GRASS_CAPTURE="$build/grass-capture" timeout 900 node --test web.test.js
