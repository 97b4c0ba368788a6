#!/usr/bin/env python3
"""A static HTTPS file server on loopback for the end-to-end tests.

Serves --root, prints the port it listens on as its first line, appends one
JSON line per request (method, path, headers) to --log, and can stall the
answer to paths under --stall for --stall-seconds, to test time-outs. It
serves only 127.0.0.1 and stops when its standard input closes or after
--lifetime seconds, whichever comes first.
"""
import argparse
import http.server
import json
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--log")
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--stall-seconds", type=float, default=30)
    parser.add_argument("--lifetime", type=float, default=900)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.root, **kw)

        def do_GET(self):
            if args.log:
                record = {"method": "GET", "path": self.path, "headers": dict(self.headers.items())}
                with lock, open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps(record) + "\n")
            if any(self.path.startswith(prefix) for prefix in args.stall):
                time.sleep(args.stall_seconds)
            super().do_GET()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    def stop_when_stdin_closes():
        sys.stdin.read()
        server.shutdown()

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    threading.Timer(args.lifetime, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
