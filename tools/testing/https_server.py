#!/usr/bin/env python3
"""A static HTTPS file server on loopback for the end-to-end tests.

Serves --root, prints the port it listens on as its first line, appends one
JSON line per request (method, path, headers) to --log, and can stall the
answer to paths under --stall for --stall-seconds, to test time-outs. It
serves only 127.0.0.1 and stops when its standard input closes or after
--lifetime seconds, whichever comes first.

With --answers, a JSON file read afresh on every request maps
"METHOD /path?query" to a canned answer {"status": N, "text": "..."} (or
"json": any value, sent compact), so a test can stand in for an API and
change its answers between cases; POST requests are logged with their body
and answered only from that file (404 otherwise). An answer may carry
"headers" to send, and a list of answers is served one per request, the last
one repeating, so that a test can answer a retry differently.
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
    parser.add_argument("--answers")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    lock = threading.Lock()
    served = {}

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **kw):
            super().__init__(*a, directory=args.root, **kw)

        def record(self, method, body=None):
            if args.log:
                record = {"method": method, "path": self.path, "headers": dict(self.headers.items())}
                if body is not None:
                    record["body"] = body.decode("utf-8", "replace")
                with lock, open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps(record) + "\n")
            if any(self.path.startswith(prefix) for prefix in args.stall):
                time.sleep(args.stall_seconds)

        def canned(self, method):
            if not args.answers:
                return None
            with open(args.answers, encoding="utf-8") as source:
                answers = json.load(source)
            key = method + " " + self.path
            answer = answers.get(key)
            if isinstance(answer, list):
                with lock:
                    count = served.get(key, 0)
                    served[key] = count + 1
                answer = answer[min(count, len(answer) - 1)] if answer else None
            return answer

        def send_canned(self, answer):
            if "json" in answer:
                data = json.dumps(answer["json"], separators=(",", ":")).encode("utf-8")
            else:
                data = answer.get("text", "").encode("utf-8")
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", answer.get("type", "application/json"))
            self.send_header("Content-Length", str(len(data)))
            for name, value in answer.get("headers", {}).items():
                self.send_header(name, str(value))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            self.record("GET")
            answer = self.canned("GET")
            if answer is not None:
                self.send_canned(answer)
                return
            super().do_GET()

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            self.record("POST", body)
            self.send_canned(self.canned("POST") or {"status": 404, "text": ""})

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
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
