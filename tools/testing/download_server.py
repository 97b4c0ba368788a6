#!/usr/bin/env python3
"""A loopback HTTPS file server that misbehaves on request, for the download tests.

Serves --root over HTTP/1.1 with keep-alive, prints its port as its first
line, and stops when its standard input closes or after --lifetime seconds.
Every answer waits --delay-ms first; every connection is throttled to --rate
bytes per second (0: as fast as it goes). The TLS handshake runs in the
connection's own thread, so that a slow client never holds up the others.

--rules names a JSON file, read afresh on every request, that maps a path
(as requested, percent-encoded) to what happens to it:
  "delay": seconds to wait before answering;
  "rate": bytes per second for this answer;
  "status": answers for the first requests of that path, in turn, e.g.
            [503, 503] fails twice and then serves the file; 200 serves it;
  "stall": true (send nothing, ever) or "stallAfter": N (send N bytes of the
           body, then nothing), until the server stops;
  "reset": true (reset the connection before answering) or
           "resetAfter": N (after N bytes of the body); "resets": K limits it
           to the first K requests of that path;
  "corrupt": true (serve the file with its first byte changed);
  "endless": true (answer 200 without a length and send zeros, at "rate"
             if given, until the client goes away or the server stops);
  "redirect": an address (answer "redirectStatus", 302 unless given, with
              that Location and no body);
  "raw": text sent as the whole answer, status line, headers, framing and
         all, byte for byte (each character one byte), after which the
         connection closes; with "rawZeros": true, zeros follow without end
         until the client leaves.

GET /_stats answers {"active", "maxActive", "connections", "requests":
{path: count}} about the other requests; GET /_reset clears them.
"""
import argparse
import json
import os
import socket
import ssl
import struct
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
    parser.add_argument("--delay-ms", type=float, default=0)
    parser.add_argument("--rate", type=float, default=0)
    parser.add_argument("--rules")
    parser.add_argument("--lifetime", type=float, default=900)
    args = parser.parse_args()
    lock = threading.Lock()
    stopping = threading.Event()
    stats = {"active": 0, "maxActive": 0, "connections": 0, "requests": {}}

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)

    rules_for = rules_reader(args.rules)

    class Reset(Exception):
        pass

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def setup(self):
            self.request.do_handshake()
            with lock:
                stats["connections"] += 1
            super().setup()

        def finish(self):
            try:
                super().finish()
            except OSError:
                pass

        def log_message(self, *a):
            pass

        def reset(self):
            # Linger zero: close sends a reset, not a clean TLS shutdown.
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()
            self.close_connection = True
            raise Reset()

        def wait(self, seconds):
            stopping.wait(seconds)

        def send_body(self, data, rate, stop_after, reset_after):
            sent = 0
            started = time.monotonic()
            # Twenty writes a second at most when throttled: a slow answer
            # trickles in, it does not come in one burst and then a pause.
            chunk = 16384 if rate <= 0 else max(1, min(16384, int(rate / 20)))
            while sent < len(data):
                if reset_after is not None and sent >= reset_after:
                    self.wfile.flush()
                    self.reset()
                if stop_after is not None and sent >= stop_after:
                    self.wfile.flush()
                    while not stopping.is_set():
                        self.wait(1)
                    return
                end = min(len(data), sent + chunk)
                for limit in (stop_after, reset_after):
                    if limit is not None and sent < limit < end:
                        end = limit
                if end == len(data):
                    self.leave()
                self.wfile.write(data[sent:end])
                sent = end
                if rate > 0:
                    ahead = sent / rate - (time.monotonic() - started)
                    if ahead > 0:
                        self.wfile.flush()
                        self.wait(ahead)
            self.wfile.flush()

        # A body with no length ends when the connection does: closed here
        # only when the client stops reading or the server stops.
        def send_endless(self, rate):
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/java-archive")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = 65536 if rate <= 0 else max(1, min(65536, int(rate / 20)))
            zeros = bytes(chunk)
            sent = 0
            started = time.monotonic()
            try:
                while not stopping.is_set():
                    self.wfile.write(zeros)
                    sent += chunk
                    if rate > 0:
                        ahead = sent / rate - (time.monotonic() - started)
                        if ahead > 0:
                            self.wfile.flush()
                            self.wait(ahead)
            except OSError:
                pass

        # A request stops counting as active before its last bytes go out:
        # the client can start its next request only after reading them, so
        # the count never sees one client's two requests at once.
        def leave(self):
            if self.counted:
                self.counted = False
                with lock:
                    stats["active"] -= 1

        def answer_json(self, value):
            data = json.dumps(value).encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            if self.path == "/_stats":
                with lock:
                    self.answer_json(stats)
                return
            if self.path == "/_reset":
                with lock:
                    stats["maxActive"] = stats["active"]
                    stats["connections"] = 0
                    stats["requests"] = {}
                self.answer_json({})
                return
            with lock:
                count = stats["requests"].get(self.path, 0)
                stats["requests"][self.path] = count + 1
                stats["active"] += 1
                stats["maxActive"] = max(stats["maxActive"], stats["active"])
            self.counted = True
            try:
                self.serve(count)
            except Reset:
                pass
            finally:
                self.leave()

        def serve(self, count):
            rules = rules_for(self.path)
            self.wait(args.delay_ms / 1000.0 + float(rules.get("delay", 0)))
            statuses = rules.get("status", [])
            if count < len(statuses) and statuses[count] != 200:
                body = ("error %d" % statuses[count]).encode("ascii")
                self.leave()
                self.send_response(statuses[count])
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if "redirect" in rules:
                self.leave()
                self.send_response(int(rules.get("redirectStatus", 302)))
                self.send_header("Location", rules["redirect"])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if rules.get("endless"):
                self.send_endless(float(rules.get("rate", args.rate)))
                return
            if "raw" in rules:
                self.close_connection = True
                self.leave()
                self.wfile.write(rules["raw"].encode("latin-1"))
                while rules.get("rawZeros") and not stopping.is_set():
                    self.wfile.write(bytes(16384))
                self.wfile.flush()
                return
            resets = rules.get("resets")
            resetting = resets is None or count < resets
            if rules.get("reset") and resetting:
                self.reset()
            if rules.get("stall"):
                while not stopping.is_set():
                    self.wait(1)
                return
            relative = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path).lstrip("/")
            full = os.path.realpath(os.path.join(args.root, relative))
            root = os.path.realpath(args.root)
            if not full.startswith(root + os.sep) or not os.path.isfile(full):
                body = b"not found"
                self.leave()
                self.send_response(404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            with open(full, "rb") as source:
                data = source.read()
            if rules.get("corrupt") and data:
                data = bytes([data[0] ^ 0xFF]) + data[1:]
            if not data:
                self.leave()
            self.send_response(200)
            self.send_header("Content-Type", "application/java-archive")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            reset_after = rules.get("resetAfter") if resetting else None
            self.send_body(data, float(rules.get("rate", args.rate)), rules.get("stallAfter"), reset_after)

    class Server(ThreadingHTTPServer):
        daemon_threads = True
        request_queue_size = 64

        def get_request(self):
            raw, address = self.socket.accept()
            return context.wrap_socket(raw, server_side=True, do_handshake_on_connect=False), address

        def handle_error(self, request, client_address):
            pass

    server = Server(("127.0.0.1", 0), Handler)
    serve(server, stopping, args.lifetime)


if __name__ == "__main__":
    main()
