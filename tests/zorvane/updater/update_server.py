#!/usr/bin/env python3
"""Loopback HTTPS server for the update tests.

Serves the routes described in a JSON file (re-read on every request, so a
test can add routes while the server runs), logs each request, prints
"PORT <n>" once listening on 127.0.0.1, and exits when its standard input
closes or when its lifetime ends, whichever comes first.

A route: {"status": 200, "body": "text" | "body_file": "path",
          "headers": {"Location": "..."}, "delay": seconds before the body,
          "length": Content-Length to announce instead of the body's own, so
                    that the connection closes before the announced end}
"""
import argparse
import http.server
import json
import os
import ssl
import sys
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=1800.0)
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def do_GET(self):
            with log_lock, open(args.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "accept": self.headers.get("Accept"),
                                      "user_agent": self.headers.get("User-Agent")}) + "\n")
            try:
                with open(args.routes, encoding="utf-8") as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                self.send_error(404)
                return
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode("utf-8")
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(route.get("length", len(body))))
            self.end_headers()
            self.wfile.flush()
            time.sleep(route.get("delay", 0))
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    # Bounded life: exit when the lifetime ends even if the test never closes stdin.
    timer = threading.Timer(args.lifetime, lambda: os._exit(3))
    timer.daemon = True
    timer.start()

    print("PORT", server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
