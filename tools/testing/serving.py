"""What the loopback test servers share: the rules file they read afresh on
every request, and how they run: the port as the first line of output, and a
stop when standard input closes or after their lifetime."""

import json
import os
import sys
import threading


def rules_reader(rules_file):
    """A function of a request path to its rules (an empty dict for none)."""

    def rules_for(path):
        if not rules_file or not os.path.exists(rules_file):
            return {}
        with open(rules_file, encoding="utf-8") as source:
            return json.load(source).get(path, {})

    return rules_for


def serve(server, stopping, lifetime):
    """Serves until standard input closes or lifetime seconds pass; stopping
    is set first, so that answers that wait end too."""
    print(server.server_address[1], flush=True)

    def stop():
        stopping.set()
        server.shutdown()

    def stop_when_stdin_closes():
        sys.stdin.read()
        stop()

    threading.Thread(target=stop_when_stdin_closes, daemon=True).start()
    limit = threading.Timer(lifetime, stop)
    limit.daemon = True
    limit.start()
    server.serve_forever()
