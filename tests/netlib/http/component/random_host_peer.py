"""The upstream behind nginx in the random host test: it logs what each
request brought (method, target, body length and CRC-32) before it answers,
so the test can hold every call against the server's own record.

/c/<id>/<leg>?n=<size>[&r=<code>][&d=1][&p=1]
  d=1 without a Digest Authorization: 401 with a Digest challenge and a
                short body, the request not logged (its retry is)
  leg 0 with r: a redirect of that code to /c/<id>/1?n=<size>
  otherwise:    200 with "<id>\\n" and <size> bytes of the shared pattern,
                in 16 KB pieces 5 ms apart with p=1
Usage: random_host_peer.py PORT LOG
"""
import struct
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PATTERN_SIZE = 1 << 18


def pattern(size):
    # The test's own: word i is the CRC-32 of i (both little-endian), so a
    # body cut or shifted anywhere differs.
    return b"".join(struct.pack("<I", zlib.crc32(struct.pack("<I", i))) for i in range(size // 4))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_lock = threading.Lock()
    log_file = None
    body = b""
    nonces = 0

    @staticmethod
    def nonce():
        with Handler.log_lock:
            Handler.nonces += 1
            return Handler.nonces

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length) if length > 0 else b""
        url = urlsplit(self.path)
        query = parse_qs(url.query)
        if "d" in query and not (self.headers.get("Authorization") or "").startswith("Digest "):
            challenge = b"login first"
            self.send_response(401)
            self.send_header("WWW-Authenticate", 'Digest realm="random", nonce="n%d", qop="auth"' % Handler.nonce())
            self.send_header("Content-Length", str(len(challenge)))
            self.end_headers()
            self.wfile.write(challenge)
            return
        with Handler.log_lock:
            Handler.log_file.write("%s %s %d %08x\n" % (self.command, self.path, len(data), zlib.crc32(data)))
            Handler.log_file.flush()
        parts = url.path.split("/")
        size = int(query.get("n", ["0"])[0])
        if len(parts) == 4 and parts[3] == "0" and "r" in query:
            self.send_response(int(query["r"][0]))
            self.send_header("Location", "/c/%s/1?n=%d" % (parts[2], size))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        payload = (parts[2] if len(parts) > 2 else "-").encode() + b"\n" + Handler.body[:size]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        step = 16384 if "p" in query else len(payload) or 1
        for at in range(0, len(payload), step):
            self.wfile.write(payload[at:at + step])
            if "p" in query:
                self.wfile.flush()
                time.sleep(0.005)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    Handler.log_file = open(sys.argv[2], "a")
    Handler.body = pattern(PATTERN_SIZE)
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()
