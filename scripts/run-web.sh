#!/usr/bin/env bash
# Builds the web pages and serves them on 127.0.0.1 with a plain static server (Python's).
# The first argument is the port (default 8000). Ctrl+C stops the server.
set -eu
cd "$(dirname "$0")/.."
port=${1:-8000}
site=${WEB_BUILD_DIR:-build-web}/site
# The port is bound here, before the build and before any address is printed, so that a port
# that is taken is named at once; the server then gets the bound socket itself, with no moment
# in which another program could take the port.
exec python3 - "$port" "$site" <<'PY'
import errno, functools, http.server, os, socket, socketserver, subprocess, sys

port_text, site = sys.argv[1], sys.argv[2]
try:
    port = int(port_text)
    if not 0 < port < 65536:
        raise ValueError
except ValueError:
    sys.exit(f"run-web: {port_text} is not a port number (1 to 65535)")

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
try:
    listener.bind(("127.0.0.1", port))
except OSError as error:
    if error.errno == errno.EADDRINUSE:
        sys.exit(f"run-web: port {port} on 127.0.0.1 is already in use (another server?); "
                 f"stop it or give another port: scripts/run-web.sh {port + 1}")
    sys.exit(f"run-web: cannot listen on 127.0.0.1:{port}: {error.strerror}")
listener.listen(16)

if subprocess.run(["bash", "scripts/build-web.sh"]).returncode != 0:
    sys.exit("run-web: the web build failed")

class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

server = Server(("127.0.0.1", port), functools.partial(http.server.SimpleHTTPRequestHandler, directory=site),
                bind_and_activate=False)
server.socket.close()
server.socket = listener
print(f"The show:          http://127.0.0.1:{port}/index.html")
print(f"The module player: http://127.0.0.1:{port}/player.html", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
PY
