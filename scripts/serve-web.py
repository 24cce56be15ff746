#!/usr/bin/env python3
"""Serves the web build's site/ folder on 127.0.0.1 as any web server can be set up to serve it.

  serve-web.py [--build] PORT SITE

Each file goes out in the best encoding that the browser accepts and that the build wrote
beside it (NAME.br, then NAME.gz, else NAME itself), with Content-Encoding and Vary:
Accept-Encoding. A file asked for with a version (NAME?v=..., the pages name their scripts
and WebAssembly so) may be kept for a year unasked; anything else, the pages above all, is
revalidated every time (Cache-Control: no-cache, answered 304 while it has not changed).

The port is bound first, before anything else, so that a port that is taken is named at once;
with --build the site is then built (scripts/build-web.sh) and served on the socket already
bound. Port 0 takes a free port; "port N" is printed once serving.
"""
import email.utils
import errno
import http.server
import mimetypes
import os
import socket
import socketserver
import subprocess
import sys
import urllib.parse

# The encodings the build writes, best first, with the ending of their files.
ENCODINGS = (("br", ".br"), ("gzip", ".gz"))
VERSIONED = "public, max-age=31536000, immutable"
REVALIDATED = "no-cache"


def accepted(header):
    """The encodings that an Accept-Encoding header accepts, by name ("*" for any other)."""
    taken = {}
    for part in (header or "").split(","):
        fields = part.strip().split(";")
        name = fields[0].strip().lower()
        if not name:
            continue
        quality = 1.0
        for field in fields[1:]:
            key, _, value = field.strip().partition("=")
            if key.strip() == "q":
                try:
                    quality = float(value)
                except ValueError:
                    quality = 0.0
        taken[name] = quality
    return {name for name, quality in taken.items() if quality > 0} | (
        {"*"} if taken.get("*", 0) > 0 else set())


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".wasm": "application/wasm", ".js": "text/javascript", ".css": "text/css",
                      ".html": "text/html; charset=utf-8"}

    def log_message(self, *args):
        pass  # one line a request is more than a terminal wants

    def send_head(self):
        parts = urllib.parse.urlsplit(self.path)
        path = self.translate_path(parts.path)
        if not os.path.isfile(path):
            return super().send_head()
        plain = os.stat(path)
        chosen, served = "", path
        wanted = accepted(self.headers.get("Accept-Encoding"))
        for encoding, ending in ENCODINGS:
            if encoding in wanted or "*" in wanted:
                candidate = path + ending
                # A compressed copy older than its file is left out.
                if os.path.isfile(candidate) and os.stat(candidate).st_mtime >= plain.st_mtime:
                    chosen, served = encoding, candidate
                    break
        tag = '"%x-%x%s"' % (plain.st_mtime_ns, plain.st_size, "-" + chosen if chosen else "")
        versioned = "v" in urllib.parse.parse_qs(parts.query)
        asked = self.headers.get("If-None-Match")
        since = self.headers.get("If-Modified-Since")
        unchanged = False
        if asked is not None:
            unchanged = tag in [t.strip() for t in asked.split(",")] or asked.strip() == "*"
        elif since:
            try:
                unchanged = int(plain.st_mtime) <= email.utils.parsedate_to_datetime(since).timestamp()
            except (TypeError, ValueError, OverflowError):
                unchanged = False
        try:
            body = None if unchanged else open(served, "rb")
        except OSError:
            self.send_error(404, "File not found")
            return None
        self.send_response(304 if unchanged else 200)
        self.send_header("Content-Type", self.guess_type(path))
        if chosen:
            self.send_header("Content-Encoding", chosen)
        self.send_header("Vary", "Accept-Encoding")
        self.send_header("Cache-Control", VERSIONED if versioned else REVALIDATED)
        self.send_header("ETag", tag)
        self.send_header("Last-Modified", self.date_time_string(int(plain.st_mtime)))
        if body:
            self.send_header("Content-Length", str(os.fstat(body.fileno()).st_size))
        self.end_headers()
        return body


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main(arguments):
    build = arguments[:1] == ["--build"]
    if build:
        arguments = arguments[1:]
    if len(arguments) != 2:
        sys.exit("usage: serve-web.py [--build] PORT SITE")
    port_text, site = arguments
    try:
        port = int(port_text)
        if not (1 if build else 0) <= port < 65536:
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

    if build and subprocess.run(["bash", "scripts/build-web.sh"]).returncode != 0:
        sys.exit("run-web: the web build failed")
    if not os.path.isdir(site):
        sys.exit(f"run-web: no site folder at {site}: run scripts/build-web.sh first")

    mimetypes.add_type("application/wasm", ".wasm")
    handler = lambda *args, **kwargs: SiteHandler(*args, directory=site, **kwargs)
    server = Server(("127.0.0.1", port), handler, bind_and_activate=False)
    server.socket.close()
    server.socket = listener
    port = listener.getsockname()[1]
    if build:
        print(f"The show:          http://127.0.0.1:{port}/index.html")
        print(f"The module player: http://127.0.0.1:{port}/player.html", flush=True)
    else:
        print(f"port {port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main(sys.argv[1:])
