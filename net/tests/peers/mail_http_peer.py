#!/usr/bin/python3
"""HTTP test peer for the XML mail: 127.0.0.1, a free port; every PUT body is written to
<dir>/<n>.xml before the answer, which has the status given by --status."""
import argparse
import http.server
import os
import sys


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--status", type=int, default=201)
    args = ap.parse_args()
    count = [0]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_PUT(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            count[0] += 1
            with open(os.path.join(args.dir, "%04d.xml" % count[0]), "wb") as f:
                f.write(self.headers.get("Content-Type", "").encode() + b"\n" + body)
            self.send_response(args.status)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *a):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
