#!/usr/bin/env python3
"""A stand-in for the local container engine on a Unix socket, for tests.

fake_engine.py SOCKET TARBALL LOG NAME...
Answers GET /_ping and GET /v<version>/images/get?names=REF: the tarball for
one of the NAMEs, else 404 with the engine's JSON message. Every request is
logged to LOG as one line "METHOD PATH". Stops when its stdin closes.
"""
import os
import socketserver
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler

SOCKET, TARBALL, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
NAMES = set(sys.argv[4:])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def address_string(self):
        return "engine"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="application/json", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with open(LOG, "a") as f:
            f.write("GET %s\n" % self.path)
        path, _, query = self.path.partition("?")
        if path == "/_ping":
            self.reply(200, b"OK", "text/plain", {"Api-Version": "1.41"})
            return
        if path.endswith("/images/get"):
            names = urllib.parse.parse_qs(query).get("names", [])
            if names and all(n in NAMES for n in names):
                with open(TARBALL, "rb") as f:
                    self.reply(200, f.read(), "application/x-tar")
                return
            self.reply(404, b'{"message":"reference does not exist"}')
            return
        self.reply(404, b'{"message":"page not found"}')


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def main():
    if os.path.exists(SOCKET):
        os.unlink(SOCKET)
    srv = Server(SOCKET, Handler)
    print("READY", flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), srv.shutdown()), daemon=True).start()
    srv.serve_forever()
    os.unlink(SOCKET)


if __name__ == "__main__":
    main()
