#!/usr/bin/python3
"""A scripted HTTP/1.1 server that writes down every request it gets, one
line each, fields apart by 0x1F: the client's port (one per connection),
method, target, all Host lines (apart by 0x1E), Authorization,
Proxy-Authorization, Content-Length ("-" for none) and the body. Each path
answers with fixed bytes; Digest answers are checked here. /digest-307 and
/ntlm-307 answer 307 to /ok on OTHER_PORT once logged in (an NTLM type 3
message is taken as it comes), /307-other at once.

usage: request_rules_peer.py PORT LOGFILE OTHER_PORT
(OTHER_PORT serves the same paths as another origin)
"""
import base64
import gzip
import hashlib
import os
import re
import socket
import socketserver
import struct
import sys
import threading

PORT = int(sys.argv[1])
LOG = sys.argv[2]
OTHER = int(sys.argv[3])
USER, PASSWORD = "user", "p@ss"
# The realm as the server writes it, and as it reads once unescaped.
REALMS = {"/digest": ('test', 'test'), "/digest-quoted": (r'test \"this\" realm!!', 'test "this" realm!!')}
CONTENT = bytes(b"0123456789"[i % 10] for i in range(1000))


def response(status, headers=(), body=b"", chunked=False):
    head = "HTTP/1.1 %s\r\n" % status + "".join("%s: %s\r\n" % h for h in headers)
    if chunked:
        data = (b"%x\r\n" % len(body) + body + b"\r\n" if body else b"") + b"0\r\n\r\n"
        return (head + "Transfer-Encoding: chunked\r\n\r\n").encode() + data
    return (head + "Content-Length: %d\r\n\r\n" % len(body)).encode() + body


def h(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_params(value):
    """name=token or name="quoted string", backslash escapes undone."""
    params = {}
    for name, quoted, token in re.findall(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]*))', value):
        params[name] = re.sub(r'\\(.)', r'\1', quoted) if quoted or not token else token
    return params


def digest_ok(value, method, realm):
    if not value.startswith("Digest "):
        return False
    p = digest_params(value[7:])
    if p.get("username") != USER or p.get("realm") != realm or "nonce" not in p:
        return False
    ha1, ha2 = h("%s:%s:%s" % (USER, realm, PASSWORD)), h(method + ":" + p.get("uri", ""))
    expected = h(":".join([ha1, p["nonce"], p.get("nc", ""), p.get("cnonce", ""), p.get("qop", ""), ha2]))
    return p.get("response") == expected


def ntlm_kind(value):
    """The NTLM message type of an Authorization value, 0 for none."""
    if not value.startswith("NTLM "):
        return 0
    token = base64.b64decode(value[5:])
    return struct.unpack_from("<I", token, 8)[0] if token[:8] == b"NTLMSSP\0" and len(token) >= 12 else 0


def ntlm_challenge():
    target = "TEST".encode("utf-16-le")
    message = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", len(target), len(target), 48) +
               struct.pack("<I", 0x00028205) + os.urandom(8) + b"\0" * 8 +
               struct.pack("<HHI", 0, 0, 48 + len(target)) + target)
    return "NTLM " + base64.b64encode(message).decode()


class Handler(socketserver.BaseRequestHandler):
    def read_request(self):
        while b"\r\n\r\n" not in self.buf:
            more = self.request.recv(65536)
            if not more:
                return None
            self.buf += more
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        method, target = lines[0].split(" ")[:2]
        fields = [(n.strip(), v.strip()) for n, _, v in (line.partition(":") for line in lines[1:])]
        get = lambda name: [v for n, v in fields if n.lower() == name]
        body = b""
        if get("transfer-encoding"):
            while True:
                while b"\r\n" not in self.buf:
                    self.buf += self.request.recv(65536)
                size, _, self.buf = self.buf.partition(b"\r\n")
                size = int(size.split(b";")[0], 16)
                while len(self.buf) < size + 2:
                    self.buf += self.request.recv(65536)
                body, self.buf = body + self.buf[:size], self.buf[size + 2:]
                if size == 0:
                    break
        else:
            length = int((get("content-length") or ["0"])[0])
            while len(self.buf) < length:
                more = self.request.recv(65536)
                if not more:
                    break
                self.buf += more
            body, self.buf = self.buf[:length], self.buf[length:]
        record = [str(self.client_address[1]), method, target, "\x1e".join(get("host")),
                  (get("authorization") or [""])[0], (get("proxy-authorization") or [""])[0],
                  (get("content-length") or ["-"])[0], body.decode("latin-1").replace("\n", "\\n")]
        with open(LOG, "a") as log:
            log.write("\x1f".join(record) + "\n")
        return method, target, get, body

    def answer(self, method, target, get, body):
        path = target.split("?")[0]
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3].split("?")[0]
        if path in REALMS:
            written, realm = REALMS[path]
            if digest_ok((get("authorization") or [""])[0], method, realm):
                return response("200 OK", body=b"digest ok " + body)
            challenge = 'Digest realm="%s", nonce="%s", qop="auth"' % (written, os.urandom(8).hex())
            return response("401 Unauthorized", [("WWW-Authenticate", challenge)], b"denied")
        auth = (get("authorization") or [""])[0]
        elsewhere = [("Location", "http://127.0.0.1:%d/ok" % OTHER)]
        if path == "/307-other" or (path == "/digest-307" and digest_ok(auth, method, "test")) or (
                path == "/ntlm-307" and ntlm_kind(auth) == 3):
            return response("307 Temporary Redirect", elsewhere, b"moved elsewhere\n")
        if path == "/digest-307":
            challenge = 'Digest realm="test", nonce="%s", qop="auth"' % os.urandom(8).hex()
            return response("401 Unauthorized", [("WWW-Authenticate", challenge)], b"denied")
        if path == "/ntlm-307":
            challenge = ntlm_challenge() if ntlm_kind(auth) == 1 else "NTLM"
            return response("401 Unauthorized", [("WWW-Authenticate", challenge)], b"denied")
        moves = {"/r1": ("302 Found", "/r2", False), "/r2": ("302 Found", "/ok", True),
                 "/see-other": ("303 See Other", "/ok", False),
                 "/empty-host4": ("302 Found", "http:////foo.example/x", False),
                 "/empty-host3": ("302 Found", "http:///foo.example/x", False),
                 "/blank-location": ("302 Found", "/ok   ", False),
                 "/other-origin": ("302 Found", "http://127.0.0.1:%d/ok" % OTHER, False)}
        if path in moves:
            status, location, chunked = moves[path]
            return response(status, [("Location", location)], b"moved elsewhere\n", chunked)
        if path == "/gzip-redirect":
            return response("302 Found", [("Location", "/ok"), ("Content-Encoding", "gzip")],
                            gzip.compress(b"moved elsewhere\n"))
        if path == "/huge-redirect":
            # A body far larger than the few bytes sent; the next request
            # on this connection would wait for the rest.
            return b"HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 100000000\r\n\r\n" + b"x" * 100
        if path == "/no-range":
            return response("200 OK", body=CONTENT)
        if path == "/range":
            start = int((get("range") or ["bytes=0-"])[0][6:].split("-")[0])
            return response("206 Partial Content", [("Content-Range", "bytes %d-999/1000" % start)], CONTENT[start:])
        return response("200 OK", body=b"got " + body)

    def handle(self):
        self.buf = b""
        while True:
            request = self.read_request()
            if request is None:
                return
            self.request.sendall(self.answer(*request))
            if any(v.lower() == "close" for v in request[2]("connection")):
                self.request.shutdown(socket.SHUT_WR)
                return


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True


# The other origin listens first: the main port listening means both do.
other = Server(("127.0.0.1", OTHER), Handler)
threading.Thread(target=other.serve_forever, daemon=True).start()
Server(("127.0.0.1", PORT), Handler).serve_forever()
