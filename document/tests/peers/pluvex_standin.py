#!/usr/bin/python3
"""Stand-in of the Pluvex processing service for the tests.

GET .../nvgetprocessinstance and PUT .../nvprocessdocument are answered with the status code
and the body held in files of --dir that the test writes: instance.status and instance.xml,
process.status and process.xml (a missing status file means 200, a missing body file an empty
body). Request bodies are read in blocks (length-delimited or chunked; "Expect: 100-continue"
is answered before the body is read). Each request is logged as one JSON line to
<dir>/requests.log: method, path, raw query, content type, body size and MD5. The port is
written as "PORT <n>" to standard output once the server listens.
"""
import argparse
import hashlib
import http.server
import json
import os
import threading

BLOCK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self):
        """Reads the body in blocks; its size and MD5 (upper case)."""
        md5 = hashlib.md5()
        size = 0
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                line = self.rfile.readline().strip()
                n = int(line.split(b";")[0], 16)
                if n == 0:
                    self.rfile.readline()
                    break
                left = n
                while left:
                    block = self.rfile.read(min(BLOCK, left))
                    if not block:
                        raise ConnectionError("short body")
                    md5.update(block)
                    left -= len(block)
                size += n
                self.rfile.readline()
        else:
            left = int(self.headers.get("Content-Length", "0"))
            while left:
                block = self.rfile.read(min(BLOCK, left))
                if not block:
                    raise ConnectionError("short body")
                md5.update(block)
                size += len(block)
                left -= len(block)
        return size, md5.hexdigest().upper()

    def reply(self, name):
        d = self.server.dir
        code = 200
        status_file = os.path.join(d, name + ".status")
        if os.path.exists(status_file):
            with open(status_file) as f:
                code = int(f.read().strip())
        body = b""
        body_file = os.path.join(d, name + ".xml")
        if os.path.exists(body_file):
            with open(body_file, "rb") as f:
                body = f.read()
        self.send_response(code)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_request(self):
        try:
            size, digest = self.read_body()
        except (ConnectionError, ValueError):
            self.close_connection = True
            size, digest = -1, ""
        path, _, query = self.path.partition("?")
        with self.server.lock:
            with open(os.path.join(self.server.dir, "requests.log"), "a") as log:
                log.write(json.dumps({"method": self.command, "path": path, "query": query,
                                      "type": self.headers.get("Content-Type", ""),
                                      "size": size, "md5": digest}) + "\n")
        if size < 0:
            return
        if path.endswith("/nvgetprocessinstance"):
            self.reply("instance")
        elif path.endswith("/nvprocessdocument"):
            self.reply("process")
        else:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

    def do_GET(self):
        self.handle_request()

    def do_PUT(self):
        self.handle_request()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    args = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.dir = args.dir
    server.lock = threading.Lock()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
