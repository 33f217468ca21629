#!/usr/bin/env bash
# Builds the demo for web browsers into build-web/site: index.html and what it
# loads, the threaded build (grass.js, needs a cross-origin isolated page) and
# the one-thread build (grass-single.js), the demo's files and the overlay's
# font. Installs Debian's emscripten on first use; the libraries are built
# from Debian's sources once (scripts/web-deps.sh) and kept under build-web/.
# Arguments go to CMake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-web
site=$out/site
font=/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf

"$root/scripts/setup.sh" web
# emcc's JavaScript tools need Debian's node modules, wherever node came from.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

for variant in threads single; do
  "$root/scripts/web-deps.sh" "$out/deps" "$variant"
  threads=ON
  [ "$variant" = single ] && threads=OFF
  emcmake cmake -S "$root" -B "$out/$variant" -DCMAKE_BUILD_TYPE=Release -DGRASS_WERROR=ON \
    -DGRASS_WEB_DEPS="$out/deps/$variant" -DGRASS_WEB_THREADS=$threads "$@" >/dev/null
  cmake --build "$out/$variant" -j "$(nproc)"
done

mkdir -p "$site/media" "$site/fonts"
cp "$root"/platform/web/{index.html,page.js,page.css} "$site/"
cp "$out"/threads/grass.{js,wasm,worker.js} "$out"/single/grass-single.{js,wasm} "$site/"
cp "$root"/media/{grass.png,ground.jpg,grass.vsh,grass.psh} "$site/media/"
cp "$font" "$site/fonts/"
cp /usr/share/doc/fonts-liberation/copyright "$site/fonts/LICENSE"
cp /usr/share/common-licenses/GPL-2 "$site/fonts/GPL-2"
echo "The site is in $site ($(du -sk "$site" | cut -f1) KiB); scripts/serve-web.sh serves it."
