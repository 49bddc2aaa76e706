#!/usr/bin/env python3
"""Serves the demo page (examples/demo/) over HTTPS on 127.0.0.1, for a client built to load
https://127.0.0.1:PORT/ and to trust CERT (scripts/demo does both). Standard library only.

    examples/serve.py --port 27643 --cert server.pem --key server.key
"""

import argparse
import functools
import http.server
import ssl
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

# What the page's download link fetches: made here, sent as an attachment.
DOWNLOAD_PATH = "/download/quizora-demo.txt"
DOWNLOAD_BODY = (b"A file downloaded by the Quizora bridge demo.\n"
                 b"The client saved it without asking, in the download folder.\n")


class Handler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        # The page changes while it is worked on: never from a cache.
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def do_GET(self):  # noqa: N802 - the standard library's name
        if self.path.split("?", 1)[0] == DOWNLOAD_PATH:
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Disposition", 'attachment; filename="quizora-demo.txt"')
            self.send_header("Content-Length", str(len(DOWNLOAD_BODY)))
            self.end_headers()
            self.wfile.write(DOWNLOAD_BODY)
            return
        super().do_GET()

    def log_message(self, fmt, *args):
        sys.stderr.write(f"serve.py: {self.address_string()} {fmt % args}\n")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=27643)
    parser.add_argument("--cert", required=True, help="PEM certificate of 127.0.0.1")
    parser.add_argument("--key", required=True, help="its private key")
    parser.add_argument("--root", default=str(HERE / "demo"), help="folder to serve")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    handler = functools.partial(Handler, directory=args.root)
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    except OSError as e:
        print(f"serve.py: cannot listen on 127.0.0.1:{args.port}: {e.strerror}", file=sys.stderr)
        return 1
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"serve.py: serving {args.root} on https://127.0.0.1:{args.port}/", file=sys.stderr,
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
