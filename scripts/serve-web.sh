#!/usr/bin/env bash
# Serves build-web/site on 127.0.0.1 with the two headers that make the page
# cross-origin isolated, so the threaded build can share memory with its
# workers, and prints the address. --no-isolation leaves the headers out: the
# page then runs its one-thread build. --port N (default 8021; 0: any free).
# Runs until stopped.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
site=$root/build-web/site
isolate=1
port=8021
while [ $# -gt 0 ]; do
  case $1 in
    --no-isolation) isolate=0 ;;
    --port) port=$2; shift ;;
    *) echo "usage: serve-web.sh [--no-isolation] [--port N]" >&2; exit 2 ;;
  esac
  shift
done
[ -f "$site/index.html" ] || { echo "No site in $site: run scripts/build-web.sh first" >&2; exit 1; }
exec python3 - "$site" "$port" "$isolate" <<'PY'
import functools, http.server, sys

site, port, isolate = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"

class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript"}

    def end_headers(self):
        if isolate:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                         functools.partial(Handler, directory=site))
print(f"Serving {site} at http://127.0.0.1:{server.server_address[1]}/"
      + ("" if isolate else " (not cross-origin isolated: one thread)"), flush=True)
server.serve_forever()
PY
