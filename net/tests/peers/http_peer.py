#!/usr/bin/python3
"""HTTP peer of the net tests: status codes, delays, redirects, echo, uploads, gzip.

Usage: http_peer.py PORT   (listens on 127.0.0.1:PORT until terminated; with 0 a free port,
                            written as "PORT <n>" on standard output once it listens)

  /status/N         answers N with the body "status N"
  /delay/MS         answers after MS milliseconds of silence, or not at all once the client
                    has closed its end (a client that gave up ends the wait at once)
  /slowbody/MS      sends the header, then the body after MS milliseconds of silence (sooner
                    only when the client has gone)
  /redirect         302 to /status/200
  /early            a 103 block before the 200 answer
  /echo             200; the body lists the method, the request headers and the body
  /gzip             a gzip body with Content-Encoding: gzip
  /custom           200 with a non-standard header X-Custom: yes
  /nvRegisterToChangeEvent  200 when the request has a query, else 400
  PUT/POST /put/N   reads the body, answers N with "got <bytes> bytes <md5>"
"""
import gzip
import hashlib
import select
import socket
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        data = b""
        while len(data) < n:
            chunk = self.rfile.read(min(65536, n - len(data)))
            if not chunk:
                break
            data += chunk
        return data

    def silence(self, ms):
        """Keeps silent for ms milliseconds; False as soon as the client has closed its end."""
        deadline = time.monotonic() + ms / 1000.0
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return True
            readable, _, _ = select.select([self.connection], [], [], left)
            if readable:
                try:
                    if self.connection.recv(1, socket.MSG_PEEK) == b"":
                        return False
                except OSError:
                    return False
                # Unexpected bytes from the client: keep them for nobody, go on waiting.
                self.connection.recv(65536)

    def handle_any(self):
        parts = self.path.split("?")[0].strip("/").split("/")
        head = parts[0]
        arg = parts[1] if len(parts) > 1 else ""
        body = self.read_body() if self.command in ("PUT", "POST", "PATCH") else b""
        if head == "status":
            self.answer(int(arg), ("status " + arg).encode())
        elif head == "delay":
            if self.silence(int(arg)):
                self.answer(200, b"late")
            else:
                self.close_connection = True
        elif head == "slowbody":
            self.send_response(200)
            self.send_header("Content-Length", "4")
            self.end_headers()
            self.wfile.flush()
            if self.silence(int(arg)):
                self.wfile.write(b"slow")
            else:
                self.close_connection = True
        elif head == "redirect":
            self.answer(302, b"moved", [("Location", "/status/200")])
        elif head == "early":
            self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n")
            self.answer(200, b"final", [("X-Final", "1")])
        elif head == "echo":
            text = self.command + "\n" + str(self.headers) + "\n"
            self.answer(200, text.encode("latin-1") + body, [("Content-Type", "text/plain; charset=utf-8")])
        elif head == "gzip":
            self.answer(200, gzip.compress(b"unpacked " * 100), [("Content-Encoding", "gzip")])
        elif head == "custom":
            self.answer(200, b"c", [("X-Custom", "yes")])
        elif head == "nvRegisterToChangeEvent":
            self.answer(200 if "?" in self.path else 400, b"registered")
        elif head == "put":
            digest = hashlib.md5(body).hexdigest()
            self.answer(int(arg), ("got %d bytes %s" % (len(body), digest)).encode())
        else:
            self.answer(404, b"not here")

    do_GET = do_PUT = do_POST = do_DELETE = do_OPTIONS = do_PATCH = do_HEAD = handle_any


if __name__ == "__main__":
    ThreadingHTTPServer.daemon_threads = True
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
