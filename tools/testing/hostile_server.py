#!/usr/bin/env python3
"""A loopback HTTPS update site that misbehaves on request, for the bootstrap's tests.

Serves --root, prints its port as its first line, and stops when its
standard input closes or after --lifetime seconds. --rules names a JSON file,
read afresh on every request, that maps a path (as requested, without its
query) to what happens to it:
  "silent": true       the TLS handshake and the request are taken, and no
                       status line ever comes;
  "stallBody": true    a status line and headers that announce 4096 bytes,
                       and then no byte of the body;
  "endless": true      200 OK without a length, then zeros until the client
                       goes away, or --endless-cap bytes, so that a client
                       without a bound of its own fills no disk in a test;
  "trickle": N         the file, one byte every N seconds;
  "redirect": ADDRESS  302 Found to ADDRESS.
Any other path is served as a static file (404 when missing).
"""
import argparse
import os
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from serving import rules_reader, serve


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--rules")
    parser.add_argument("--lifetime", type=float, default=900)
    parser.add_argument("--endless-cap", type=int, default=256 << 20)
    args = parser.parse_args()
    stopping = threading.Event()

    rules_for = rules_reader(args.rules)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def hold(self):
            # Until the client gives up or the server stops.
            while not stopping.is_set():
                stopping.wait(0.5)

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            rules = rules_for(path)
            if rules.get("silent"):
                self.hold()
                return
            if "redirect" in rules:
                self.send_response(302)
                self.send_header("Location", rules["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if rules.get("endless"):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                zeros = bytes(65536)
                sent = 0
                try:
                    while not stopping.is_set() and sent < args.endless_cap:
                        self.wfile.write(zeros)
                        sent += len(zeros)
                except OSError:
                    pass
                return
            if rules.get("stallBody"):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", "4096")
                self.end_headers()
                self.wfile.flush()
                self.hold()
                return
            full = os.path.realpath(os.path.join(args.root, urllib.parse.unquote(path).lstrip("/")))
            root = os.path.realpath(args.root)
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(full, "rb") as source:
                data = source.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            interval = float(rules.get("trickle", 0))
            try:
                if interval > 0:
                    for i in range(len(data)):
                        self.wfile.write(data[i:i + 1])
                        self.wfile.flush()
                        if stopping.wait(interval):
                            return
                else:
                    self.wfile.write(data)
            except OSError:
                pass

    class Server(ThreadingHTTPServer):
        daemon_threads = True

        def handle_error(self, request, client_address):
            pass

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    serve(server, stopping, args.lifetime)


if __name__ == "__main__":
    main()
