#!/usr/bin/python3
"""Fake debug server of the remote-debugging tests: records every call and answers it.

Usage: debug_server.py PORT [--info FILE] [--status COMMAND=CODE ...]

Listens on 127.0.0.1:PORT (0: a free port) and writes "PORT <n>" on standard output once it
listens. Every request is then written as one line "CALL <method> <command> <query> <body>":
the command is the last path element, the query the parameters as sent ("-" for none), the
body in hexadecimal ("-" for none).
"nvgetsessioninfos" answers 200 with the bytes of the --info file (empty without one); every
other command answers 200 with an empty body; --status sets another code for a command.
"""
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

INFO = b""
STATUS = {}
LOCK = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        parts = urlsplit(self.path)
        command = parts.path.rstrip("/").rsplit("/", 1)[-1]
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        line = "CALL %s %s %s %s\n" % (self.command, command, parts.query or "-",
                                       body.hex() or "-")
        with LOCK:
            sys.stdout.write(line)
            sys.stdout.flush()
        code = STATUS.get(command, 200)
        answer = INFO if command == "nvgetsessioninfos" and code == 200 else b""
        self.send_response(code)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    do_GET = handle_any
    do_PUT = handle_any


def main():
    global INFO
    args = sys.argv[1:]
    port = int(args.pop(0))
    while args:
        opt = args.pop(0)
        if opt == "--info":
            with open(args.pop(0), "rb") as f:
                INFO = f.read()
        elif opt == "--status":
            name, code = args.pop(0).split("=")
            STATUS[name] = int(code)
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
