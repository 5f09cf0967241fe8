"""An HTTP/2 server over TLS (ALPN h2) that answers each request path with
hand-made frames, most of them breaking a rule of RFC 9113, for the HTTP
component's tests.

  h2_rules_server.py PORT CERT KEY RECORD
Every request on a connection is answered. Every frame the client sends
after its first request, until it closes, is written to RECORD as a line
"type flags stream payload-hex"; the line "EOF" follows the close.

Paths:
  /ok              content-length 5 and "hello"
  /cl-short        content-length 100, then "hello" with END_STREAM
  /cl-long         content-length 3, then "hello" with END_STREAM
  /cl-over         content-length 3, then "hel", "lo" and nothing more
  /cl-bad          content-length "5abc"
  /data-first      DATA before HEADERS
  /upper           a field named "X-Upper"
  /pseudo-after    :status after a regular field
  /pseudo-unknown  a ":foo" pseudo-header
  /pseudo-repeat   :status twice
  /pseudo-request  :method in a response
  /no-status       no :status at all
  /trailer-pseudo  a :status in the trailers
  /trailers        the headers, then in one write "tail" and trailers
                   holding x-sum: 7
  /bad-index       an indexed field beyond the table (COMPRESSION_ERROR)
  /flood           100,000 one-byte indexed fields in one 100 KB block
  /many            5,900 one-byte indexed fields, just within the bound
  /big-list        255 fields of 1000 bytes, 264 KB of header list
  /stall           the headers, then nothing
  /busy            the headers, then DATA frames without end
  /pings           the headers, then PING frames without end, none of the
                   answers read
  /trickle         "ok" after 8 one-byte DATA frames "x", 250 ms apart
  /trickle-headers  the header block in a HEADERS frame and 8 CONTINUATION
                   frames, 250 ms apart, then "ok"
  /trickle-frame   one DATA frame of 2,000 bytes "y" in 8 writes 250 ms
                   apart, then "ok"
  /idle/priority, /idle/window, /idle/unknown  no answer; for 15 s, 50
                   PRIORITY frames on the stream (or WINDOW_UPDATE of 1 on
                   it, or frames of an unknown type) every 10 ms
  /flood-upload/ping, /flood-upload/settings  a request with a body: both
                   windows opened wide, nothing read from then on; once the
                   client's upload has filled the socket buffers, 50,000
                   PING (or empty SETTINGS) frames; /flood-upload/ping-paced
                   sends them 200 a write, 10 ms apart, so that no one read
                   of the client's takes 1,000
  /cut-fin         no content-length, 48,000 bytes of DATA, then the TCP
                   connection closes without END_STREAM (no close_notify)
  /cut-notify      the same, ended by a TLS close_notify
  /cut-cl-fin      as /cut-fin with content-length 100000
  /cut-cl-notify   as /cut-notify with content-length 100000
  /goaway-open     "hello", then GOAWAY (last stream: this one); the
                   connection stays open and later streams are ignored
  /goaway-close    "hello", then GOAWAY, then the connection closes
  /goaway-open-now, /goaway-close-now  the same with the GOAWAY in the
                   answer's own write
  /close-idle      "hello", then the connection closes
  /refuse-once*    RST_STREAM(REFUSED_STREAM) the first time the path is
                   asked for, "hello" afterwards
  /unprocessed-once*  GOAWAY naming the stream before, then the close, the
                   first time the path is asked for; "hello" afterwards
  /close-once*     the connection closes as the request headers arrive, the
                   first time the path is asked for; "hello" afterwards
  /close-at-headers  the connection closes as the request headers arrive
  /early-answer    a complete 413 "too large" as the request headers arrive,
                   no window for the body
  /early-answer-rst  the same, followed by RST_STREAM(NO_ERROR)
  /rst-cl          content-length 1000, 500 bytes, then RST_STREAM(NO_ERROR)
                   without END_STREAM
  /rst-no-cl       the same without content-length
  /rst-after-end   content-length 1000 and the whole body with END_STREAM,
                   then RST_STREAM(CANCEL), all in one write
  /rst-204, /rst-304  a 204 or a 304 without END_STREAM, then
                   RST_STREAM(NO_ERROR), in one write
  /rst-head        content-length 1000 without END_STREAM (the answer to a
                   HEAD), then RST_STREAM(NO_ERROR), in one write
  /settled-body    as nginx with http2_body_preread_size below 64 KB: a
                   request with a body is refused (REFUSED_STREAM) while our
                   SETTINGS are not acknowledged; else "got N" once its N
                   bytes are in
  /slow-upload     a request body taken slowly: each DATA frame's window
                   given back 1 ms for each KB of it later; "got N" at its end
  /granted-upload  the same, each window given back at once
  /announce/N      content-length N, then "0123456789" and the close
  /upload-rst      RST_STREAM(INTERNAL_ERROR) as the request headers arrive
  /upload-goaway   GOAWAY naming the stream before, as the request headers
                   arrive; the connection stays open
  /upload-goaway-close  the same, then the connection closes
  /window-once     "hello"; then the next connection's SETTINGS carry
                   INITIAL_WINDOW_SIZE 2^31, beyond what RFC 9113 allows
  /preface-goaway-once, /preface-goaway-always  "hello"; then the next
                   connection (or every later one) answers the client's
                   preface with GOAWAY (last stream 0, NO_ERROR) in place
                   of SETTINGS, and stays open
  /echo            the method and the body's length, once the body is in
                   (its window given back as it comes)
  /md5             the same and the body's MD5, in hex
  /posts           "METHOD PATH LENGTH" of each POST and PUT to /echo, /md5,
                   /digest and /to/ since the last /posts, a line each
  /heads           "METHOD PATH CONTENT-LENGTH" of each POST and PUT whose
                   HEADERS came since the last /heads, its body come or not
  /digest          the same behind a Digest login (user "user", password "pw")
  /to/CODE/P       CODE with Location /P, once the request's body is in
"""
import fcntl
import hashlib
import os
import re
import struct
import socket
import sys
import termios
import threading
import time

import hpack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "h2"))
from h2_tls_listener import listen_forever  # noqa: E402

PREFACE = b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"
DATA, HEADERS, PRIORITY, RST, SETTINGS, PING, GOAWAY, WINDOW, CONTINUATION = 0, 1, 2, 3, 4, 6, 7, 8, 9
END_STREAM, END_HEADERS = 0x1, 0x4


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def lit(name, value):
    """A literal field without indexing, new name, no Huffman (names as given)."""
    name, value = name.encode(), value.encode()
    return b"\x00" + bytes([len(name)]) + name + bytes([len(value)]) + value


STATUS_200 = b"\x88"
STATUS_204 = b"\x89"
STATUS_304 = b"\x8b"
NO_ERROR, REFUSED_STREAM, CANCEL = 0, 7, 8
CUT = b"c" * 16000
# The /trickle answers: 2 s in all, each gap well inside a client's Timeout
# of 1.5 s even on a loaded machine.
TRICKLE_STEPS, TRICKLE_GAP = 8, 0.25

# The paths answered once in their own way, by the whole server.
once_lock = threading.Lock()
once_seen = set()


# How later connections answer the preface: SETTINGS (None), or GOAWAY
# once ("once") or always ("always").
preface_goaway = [None]


def take_preface_goaway():
    with once_lock:
        mode = preface_goaway[0]
        if mode == "once":
            preface_goaway[0] = None
        return mode is not None


# Set by /window-once for the next connection's SETTINGS.
window_mode = [False]


def take_window_mode():
    with once_lock:
        mode = window_mode[0]
        window_mode[0] = False
        return mode


def first_time(path):
    with once_lock:
        seen = path in once_seen
        once_seen.add(path)
        return not seen


class EndConnection(Exception):
    """Ends the session: close_notify first when `notify`."""

    def __init__(self, notify=False):
        super().__init__()
        self.notify = notify


def headers(stream, block, end_stream=False):
    """HEADERS and as many CONTINUATION frames as the block needs."""
    pieces = [block[i:i + 16384] for i in range(0, len(block), 16384)] or [b""]
    out = []
    for i, piece in enumerate(pieces):
        flags = END_HEADERS if i == len(pieces) - 1 else 0
        if i == 0:
            out.append(frame(HEADERS, flags | (END_STREAM if end_stream else 0), stream, piece))
        else:
            out.append(frame(CONTINUATION, flags, stream, piece))
    return out


def data(stream, payload, end_stream=False):
    return [frame(DATA, END_STREAM if end_stream else 0, stream, payload)]


def rst(stream, code):
    return frame(RST, 0, stream, struct.pack(">I", code))


def answer(path, s):
    """The frames for one request on stream s, each to go in a TLS record of
    its own; None for the streaming cases."""
    cl = lambda n: STATUS_200 + lit("content-length", n)
    # In one record, so the client reads the reset with the rest.
    joined = lambda frames: [b"".join(frames)]
    table = {
        "/ok": headers(s, cl("5")) + data(s, b"hello", True),
        "/cl-short": headers(s, cl("100")) + data(s, b"hello", True),
        "/cl-long": headers(s, cl("3")) + data(s, b"hello", True),
        "/cl-over": headers(s, cl("3")) + data(s, b"hel") + data(s, b"lo"),
        "/cl-bad": headers(s, cl("5abc")) + data(s, b"hello", True),
        "/data-first": data(s, b"early") + headers(s, STATUS_200, True),
        "/upper": headers(s, STATUS_200 + lit("X-Upper", "a")) + data(s, b"x", True),
        "/pseudo-after": headers(s, lit("x-a", "1") + STATUS_200) + data(s, b"x", True),
        "/pseudo-unknown": headers(s, STATUS_200 + lit(":foo", "1")) + data(s, b"x", True),
        "/pseudo-repeat": headers(s, STATUS_200 + STATUS_200) + data(s, b"x", True),
        "/pseudo-request": headers(s, STATUS_200 + b"\x82") + data(s, b"x", True),
        "/no-status": headers(s, lit("x-a", "1")) + data(s, b"x", True),
        "/trailer-pseudo": headers(s, STATUS_200) + data(s, b"x") + headers(s, STATUS_200, True),
        "/trailers": headers(s, STATUS_200) + joined(data(s, b"tail") + headers(s, lit("x-sum", "7"), True)),
        "/bad-index": headers(s, STATUS_200 + b"\xff\x80\x01") + data(s, b"x", True),
        # index 31 is "content-type" with an empty value: 44 bytes of list each
        "/flood": headers(s, STATUS_200 + b"\x9f" * 100000, True),
        "/many": headers(s, STATUS_200 + b"\x9f" * 5900) + data(s, b"many", True),
        "/big-list": headers(s, STATUS_200 + b"".join(
            b"\x00\x04x-%02d" % (i % 100) + b"\x7f\xe9\x06" + b"v" * 1000 for i in range(255)), True),
        "/rst-cl": joined(headers(s, cl("1000")) + data(s, b"r" * 500) + [rst(s, NO_ERROR)]),
        "/rst-no-cl": joined(headers(s, STATUS_200) + data(s, b"r" * 500) + [rst(s, NO_ERROR)]),
        "/rst-after-end": joined(headers(s, cl("1000")) + data(s, b"e" * 1000, True) + [rst(s, CANCEL)]),
        "/rst-204": joined(headers(s, STATUS_204) + [rst(s, NO_ERROR)]),
        "/rst-304": joined(headers(s, STATUS_304) + [rst(s, NO_ERROR)]),
        "/rst-head": joined(headers(s, cl("1000")) + [rst(s, NO_ERROR)]),
    }
    return table.get(path)


DIGEST_REALM, DIGEST_NONCE = "loop", "c0ffee0123456789"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_ok(method, path, value):
    if not value.startswith("Digest "):
        return False
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', value[7:]))
    if fields.get("username") != "user" or fields.get("nonce") != DIGEST_NONCE or fields.get("uri") != path:
        return False
    ha1, ha2 = md5("user:%s:pw" % DIGEST_REALM), md5("%s:%s" % (method, path))
    parts = [ha1, DIGEST_NONCE, fields.get("nc", ""), fields.get("cnonce", ""), fields.get("qop", ""), ha2]
    return fields.get("response") == md5(":".join(parts))


def is_whole_request_path(path):
    return path in ("/echo", "/md5", "/digest") or path.startswith("/to/")


# What /posts and /heads tell.
posts = []
heads = []


def whole_request_answer(s, path, fields, body):
    method = fields.get(":method", "")
    if method in ("POST", "PUT"):
        posts.append("%s %s %d" % (method, path, len(body)))
    text = b"%s %d" % (method.encode(), len(body))
    if path == "/md5":
        text += b" " + hashlib.md5(body).hexdigest().encode()
    if path.startswith("/to/"):
        code, location = path[len("/to/"):].split("/", 1)
        block = b"\x08\x03" + code.encode() + lit("location", "/" + location) + lit("content-length", "5")
        return headers(s, block) + data(s, b"moved", True)
    if path == "/digest" and not digest_ok(method, path, fields.get("authorization", "")):
        challenge = 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (DIGEST_REALM, DIGEST_NONCE)
        block = b"\x08\x03401" + lit("www-authenticate", challenge) + lit("content-length", "6")
        return headers(s, block) + data(s, b"log in", True)
    return headers(s, STATUS_200 + lit("content-length", str(len(text)))) + data(s, text, True)


class Session:
    def __init__(self, sock, record):
        self.sock = sock
        self.record = record
        self.decoder = hpack.Decoder()
        self.buffer = b""
        self.answered = False
        self.lines = []
        self.last_stream = None  # set by our GOAWAY
        self.settings_acked = False
        self.uploads = {}  # stream: body bytes so far, for /settled-body
        self.slow = {}  # /slow-upload and /granted-upload streams: ms per KB before a window returns
        self.whole = {}  # stream: [path, fields, body] of /echo, /md5, /digest, /to/

    def frames(self):
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return
            self.buffer += chunk
            while len(self.buffer) >= 9:
                length = int.from_bytes(self.buffer[:3], "big")
                if len(self.buffer) < 9 + length:
                    break
                kind, flags = self.buffer[3], self.buffer[4]
                stream = int.from_bytes(self.buffer[5:9], "big") & 0x7FFFFFFF
                payload = self.buffer[9:9 + length]
                self.buffer = self.buffer[9 + length:]
                yield kind, flags, stream, payload

    def run(self):
        got = b""
        while len(got) < len(PREFACE):
            chunk = self.sock.recv(len(PREFACE) - len(got))
            if not chunk:
                return
            got += chunk
        if take_preface_goaway():
            self.sock.sendall(frame(GOAWAY, 0, 0, struct.pack(">II", 0, NO_ERROR)))
            for _ in self.frames():
                pass
            return
        if take_window_mode():
            self.sock.sendall(frame(SETTINGS, 0, 0, struct.pack(">HI", 4, 1 << 31)))
        else:
            self.sock.sendall(frame(SETTINGS, 0, 0))
        try:
            for kind, flags, stream, payload in self.frames():
                if self.answered:
                    self.lines.append("%d %d %d %s" % (kind, flags, stream, payload.hex()))
                if kind == SETTINGS and not flags & 1:
                    self.sock.sendall(frame(SETTINGS, 1, 0))
                elif kind == SETTINGS:
                    self.settings_acked = True
                elif kind == HEADERS:
                    fields = dict(self.decoder.decode(payload))
                    self.answered = True
                    path = fields.get(":path", "/")
                    if fields.get(":method") in ("POST", "PUT"):
                        length = next((v for k, v in fields.items() if k.lower() == "content-length"), "-")
                        heads.append("%s %s %s" % (fields[":method"], path, length))
                    if is_whole_request_path(path):
                        self.whole[stream] = [path, fields, b""]
                        if flags & END_STREAM:
                            self.answer_whole(stream)
                    elif path == "/settled-body" and not flags & END_STREAM:
                        self.upload(stream)
                    elif path.startswith("/flood-upload/") and not flags & END_STREAM:
                        self.flood_upload(stream, path[len("/flood-upload/"):])
                    elif path in ("/slow-upload", "/granted-upload") and not flags & END_STREAM:
                        self.uploads[stream] = 0
                        self.slow[stream] = 1.0 if path == "/slow-upload" else 0.0
                    elif self.last_stream is None or stream <= self.last_stream:
                        self.respond(path, stream)
                elif kind == DATA and stream in self.whole:
                    self.whole[stream][2] += payload
                    if payload:
                        grant = struct.pack(">I", len(payload))
                        self.sock.sendall(frame(WINDOW, 0, 0, grant) + frame(WINDOW, 0, stream, grant))
                    if flags & END_STREAM:
                        self.answer_whole(stream)
                elif kind == DATA and stream in self.uploads:
                    self.uploads[stream] += len(payload)
                    if stream in self.slow and payload and not flags & END_STREAM:
                        time.sleep(self.slow[stream] * len(payload) / 1024 / 1000.0)
                        grant = struct.pack(">I", len(payload))
                        self.sock.sendall(frame(WINDOW, 0, 0, grant) + frame(WINDOW, 0, stream, grant))
                    if flags & END_STREAM:
                        body = b"got %d" % self.uploads.pop(stream)
                        self.sock.sendall(b"".join(headers(stream, STATUS_200) + data(stream, body, True)))
        finally:
            self.lines.append("EOF")
            with open(self.record, "a") as out:
                out.write("\n".join(self.lines) + "\n")

    def answer_whole(self, s):
        path, fields, body = self.whole.pop(s)
        self.sock.sendall(b"".join(whole_request_answer(s, path, fields, body)))

    def respond(self, path, s):
        frames = answer(path, s)
        if frames is not None:
            for one in frames:
                self.sock.sendall(one)
        elif path in ("/posts", "/heads"):
            kept = posts if path == "/posts" else heads
            text = "\n".join(kept).encode()
            kept.clear()
            block = STATUS_200 + lit("content-length", str(len(text)))
            self.sock.sendall(b"".join(headers(s, block) + data(s, text, True)))
        elif path == "/stall":
            self.sock.sendall(headers(s, STATUS_200)[0])
        elif path == "/busy":
            # Until the client closes; what it sends meanwhile is not read.
            self.sock.sendall(headers(s, STATUS_200)[0])
            chunk = data(s, b"z" * 1000)[0] * 16
            while True:
                self.sock.sendall(chunk)
        elif path == "/trickle":
            self.sock.sendall(headers(s, STATUS_200)[0])
            for _ in range(TRICKLE_STEPS):
                time.sleep(TRICKLE_GAP)
                self.sock.sendall(data(s, b"x")[0])
            self.sock.sendall(data(s, b"ok", True)[0])
        elif path == "/trickle-frame":
            self.sock.sendall(headers(s, STATUS_200)[0])
            one = data(s, b"y" * 2000)[0]
            piece = len(one) // TRICKLE_STEPS
            for i in range(TRICKLE_STEPS):
                time.sleep(TRICKLE_GAP)
                self.sock.sendall(one[i * piece:(i + 1) * piece if i < TRICKLE_STEPS - 1 else len(one)])
            self.sock.sendall(data(s, b"ok", True)[0])
        elif path == "/trickle-headers":
            self.sock.sendall(frame(HEADERS, 0, s, STATUS_200))
            for i in range(TRICKLE_STEPS):
                time.sleep(TRICKLE_GAP)
                last = i == TRICKLE_STEPS - 1
                self.sock.sendall(frame(CONTINUATION, END_HEADERS if last else 0, s, lit("x-part", str(i))))
            self.sock.sendall(data(s, b"ok", True)[0])
        elif path.startswith("/idle/"):
            kind = path[len("/idle/"):]
            if kind == "priority":
                one = frame(PRIORITY, 0, s, struct.pack(">IB", 0, 15))
            elif kind == "window":
                one = frame(WINDOW, 0, s, struct.pack(">I", 1))
            else:
                one = frame(0xFA, 0, 0, b"x")
            until = time.monotonic() + 15
            while time.monotonic() < until:
                self.sock.sendall(one * 50)
                time.sleep(0.01)
        elif path == "/pings":
            self.sock.sendall(headers(s, STATUS_200)[0])
            chunk = frame(PING, 0, 0, b"12345678") * 1000
            while True:
                self.sock.sendall(chunk)
        elif path.startswith("/cut-"):
            block = STATUS_200 + (lit("content-length", "100000") if "-cl-" in path else b"")
            self.sock.sendall(headers(s, block)[0])
            for _ in range(3):
                self.sock.sendall(data(s, CUT)[0])
            time.sleep(0.2)
            raise EndConnection(path.endswith("-notify"))
        elif path.startswith(("/goaway-open", "/goaway-close", "/close-idle")):
            answer_frames = headers(s, STATUS_200 + lit("content-length", "5")) + data(s, b"hello", True)
            if path.endswith("-now"):
                # With the answer, as nginx sends it at keepalive_requests.
                self.last_stream = s
                answer_frames.append(frame(GOAWAY, 0, 0, struct.pack(">II", s, NO_ERROR)))
            self.sock.sendall(b"".join(answer_frames))
            if path == "/close-idle":
                raise EndConnection()
            if not path.endswith("-now"):
                time.sleep(0.1)
                self.goaway(s)
            if path.startswith("/goaway-close"):
                time.sleep(0.1)
                raise EndConnection()
        elif path.startswith("/refuse-once") and first_time(path):
            self.sock.sendall(frame(RST, 0, s, struct.pack(">I", REFUSED_STREAM)))
        elif path.startswith("/unprocessed-once") and first_time(path):
            self.goaway(s - 2)
            time.sleep(0.1)
            raise EndConnection()
        elif path.startswith("/close-once") and first_time(path):
            raise EndConnection()
        elif path == "/close-at-headers":
            raise EndConnection()
        elif path == "/upload-rst":
            self.sock.sendall(frame(RST, 0, s, struct.pack(">I", 2)))
        elif path.startswith("/upload-goaway"):
            self.goaway(max(s - 2, 0))
            if path.endswith("-close"):
                time.sleep(0.1)
                raise EndConnection()
        elif path == "/window-once":
            with once_lock:
                window_mode[0] = True
            self.sock.sendall(b"".join(headers(s, STATUS_200 + lit("content-length", "5")) + data(s, b"hello", True)))
        elif path.startswith("/early-answer"):
            self.sock.sendall(b"".join(headers(s, b"\x08\x03413" + lit("content-length", "9")) +
                                       data(s, b"too large", True)))
            if path.endswith("-rst"):
                self.sock.sendall(frame(RST, 0, s, struct.pack(">I", NO_ERROR)))
        elif path.startswith("/announce/"):
            block = STATUS_200 + lit("content-length", path[len("/announce/"):])
            self.sock.sendall(b"".join(headers(s, block) + data(s, b"0123456789")))
            time.sleep(0.2)
            raise EndConnection()
        elif path.startswith("/preface-goaway-"):
            with once_lock:
                preface_goaway[0] = path[len("/preface-goaway-"):]
            self.sock.sendall(b"".join(headers(s, STATUS_200 + lit("content-length", "5")) + data(s, b"hello", True)))
        elif path.startswith(("/refuse-once", "/unprocessed-once", "/close-once")):
            self.sock.sendall(b"".join(headers(s, STATUS_200 + lit("content-length", "5")) + data(s, b"hello", True)))
        else:
            self.sock.sendall(headers(s, b"\x8d", True)[0])  # 404

    def unread(self):
        """Bytes waiting in the kernel for a read of ours."""
        count = bytearray(4)
        fcntl.ioctl(self.sock.fileno(), termios.FIONREAD, count)
        return int.from_bytes(count, sys.byteorder)

    def flood_upload(self, s, kind):
        # The windows stay open, so only the socket holds the upload back.
        grow = struct.pack(">I", 0x7FFFFFFF - 65535)
        self.sock.sendall(frame(WINDOW, 0, 0, grow) + frame(WINDOW, 0, s, grow))
        # The client's writes wait once our receive buffer stops growing.
        last, steady = -1, 0
        for _ in range(200):
            time.sleep(0.05)
            now = self.unread()
            steady = steady + 1 if now == last and now > 0 else 0
            last = now
            if steady >= 4:
                break
        one = frame(PING, 0, 0, b"12345678") if kind.startswith("ping") else frame(SETTINGS, 0, 0)
        if kind.endswith("-paced"):
            for _ in range(250):
                self.sock.sendall(one * 200)
                time.sleep(0.01)
        else:
            for _ in range(50):
                self.sock.sendall(one * 1000)
        # Still reading nothing, until the client has gone.
        time.sleep(20)
        raise EndConnection()

    def upload(self, s):
        if self.settings_acked:
            self.uploads[s] = 0
        else:
            self.sock.sendall(rst(s, REFUSED_STREAM))

    def goaway(self, last):
        self.last_stream = last
        self.sock.sendall(frame(GOAWAY, 0, 0, struct.pack(">II", last, NO_ERROR)))


def serve(client, record):
    try:
        Session(client, record).run()
    except EndConnection as end:
        try:
            if end.notify:
                client = client.unwrap()
            else:
                # No close_notify: the TCP connection alone ends.
                socket.socket(fileno=client.detach()).close()
                return
        except (OSError, ValueError):
            pass
    except OSError:
        pass
    finally:
        client.close()


def main():
    port, cert, key, record = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    listen_forever(port, cert, key, lambda client: serve(client, record))


if __name__ == "__main__":
    main()
