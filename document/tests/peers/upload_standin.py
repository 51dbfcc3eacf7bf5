#!/usr/bin/python3
"""Stand-in of the document-upload server for the tests.

PUT .../nvblobupload reads the body in blocks, hashing it while reading, keeps it under a new
blob id and answers 201 with "BlobHash" (upper-case MD5) and "BlobId". PUT .../nvdocupload
answers 201 with "DocumentId" when every "Reference" of the XML names a stored blob, else 400
with "Error-Message". Switches change the answers (see --help). Each request is logged as one
JSON line (method, raw target, content type, body size, MD5) to --log. The port is written as
one line to standard output once the server listens.
"""
import argparse
import hashlib
import http.server
import json
import os
import re
import threading
import uuid

BLOCK = 1 << 20
REFERENCE = re.compile(rb"<Reference>([^<]*)</Reference>")


class State:
    def __init__(self, args):
        self.args = args
        self.blobs = set()
        self.lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def read_body(self, sink):
        """Reads the body in blocks (length-delimited or chunked); its size and MD5."""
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
                    sink(block)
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
                sink(block)
                size += len(block)
                left -= len(block)
        return size, md5.hexdigest().upper()

    def answer(self, code, headers):
        self.send_response(code)
        for k, v in headers.items():
            self.send_header(k, v)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_PUT(self):
        st = self.server.state
        a = st.args
        path = self.path.split("?", 1)[0]
        is_doc = path.endswith("/nvdocupload")
        body = []
        store = None
        blob_id = uuid.uuid4().hex.upper()
        if not is_doc and a.store:
            store = open(os.path.join(a.store, blob_id), "wb")
        try:
            if is_doc:
                size, digest = self.read_body(body.append)
            elif store:
                size, digest = self.read_body(store.write)
            else:
                size, digest = self.read_body(lambda b: None)
        finally:
            if store:
                store.close()
        with st.lock:
            with open(a.log, "a") as log:
                log.write(json.dumps({"method": self.command, "target": self.path,
                                      "type": self.headers.get("Content-Type", ""),
                                      "size": size, "md5": digest}) + "\n")
        if a.error:
            self.answer(500, {"Error-Message": a.error})
            return
        if is_doc:
            if a.refuse_document:
                self.answer(400, {"Error-Message": "document refused"})
                return
            refs = REFERENCE.findall(b"".join(body))
            with st.lock:
                missing = [r for r in refs if r.decode() not in st.blobs]
            if missing:
                self.answer(400, {"Error-Message": "unknown blob " + missing[0].decode()})
                return
            self.answer(201, {"DocumentId": "DOC-" + uuid.uuid4().hex.upper()})
            return
        if not path.endswith("/nvblobupload"):
            self.answer(404, {"Error-Message": "no such service"})
            return
        with st.lock:
            st.blobs.add(blob_id)
        if a.answer_200:
            headers = {"BlobHash": digest, "BlobId": blob_id}
            if a.answer_200 != "-":
                headers["Error-Message"] = a.answer_200
            self.answer(200, headers)
            return
        if a.lower_hash:
            digest = digest.lower()
        if a.wrong_hash:
            digest = "0" * 32
        self.answer(201, {"BlobHash": digest, "BlobId": blob_id})


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--log", required=True)
    p.add_argument("--store", default="")
    p.add_argument("--answer-200", default="",
                   help="answer blobs 200 with this Error-Message ('-': none)")
    p.add_argument("--lower-hash", action="store_true")
    p.add_argument("--wrong-hash", action="store_true")
    p.add_argument("--error", default="", help="answer every request 500 with this text")
    p.add_argument("--refuse-document", action="store_true")
    args = p.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.state = State(args)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
