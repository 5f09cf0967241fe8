"""An HTTP/1.1 server for the event-loop tests, one thread a connection.

Usage: loop_peer.py PORT [CERT KEY] (with a certificate and its key, over
TLS). Paths:
  /bytes/N    200 with N bytes of a pattern
  /paced/N    the same, the body 20 ms after the head, so that it is read
              on its own
  /cut        Content-Length 1000000, then 300000 bytes and a close
  /stall      Content-Length 1000, then nothing until the client leaves
  /delay/MS   200 "ok" after MS milliseconds
  /redirect   302 to /bytes/10, setting a cookie
  /close/N    200 with N bytes and Connection: close, then a close
  /quietclose/N  200 with N bytes, the connection not said to close, then
              a close 100 ms later (a short keep-alive time-out)
  /to/CODE/P  CODE with Location P (the rest of the path, "http:" kept)
  /echo       200 with the method and the body's length
  /md5        the same and the body's MD5, in hex
  /digest     the same behind a Digest login (user "user", password "pw")
  /digest/P   behind that login, then what a GET of /P answers
  /cookie     200 with the request's Cookie field, as it came
  /refuse     413 with Connection: close, the body left unread, then a close
  /slowread/MS  reads the body 64 KB every MS milliseconds, then /echo
  /held/N     200 with N bytes, the second half held back until /release
              is asked for (10 s at most)
  /release    lets the held half go; 200 "ok"
  /sink       reads the request's body (its Content-Length, or until the
              client leaves), then 200 "ok"
  /sunk       the count of body bytes the last /sink read, once it is over
              (waited for at most 10 s)
  /announce/N Content-Length N, then 10 bytes and a close
  /refuse-late  reads 1 MB of the body, answers 413 (the connection kept),
              then reads on until the client leaves (10 s at most); /sunk
              then tells how much came after the answer
  /reset-upload  reads 64 KB of the body, then resets the connection
  /chunked-echo  the method and the length of a chunked body (to /md5
              also its MD5)
  /login/CODE/P  behind the Digest login of /digest; then CODE with
              Location /P and a cookie
  /posts      "METHOD PATH LENGTH" of each POST and PUT this server read
              since the last /posts, a line each
  /heads      "METHOD PATH CONTENT-LENGTH" of each POST and PUT head this
              server read since the last /heads, its body come or not
A request whose target is an absolute http URL (sent to this server as an
http proxy) is answered for the URL's path, as a proxy passes on the
origin's answer. Other request bodies are read by their Content-Length.
Runs until killed.
"""
import hashlib
import re
import socket
import struct
import sys
import threading
import time


def pattern(n):
    block = bytes(range(256)) * 256
    return (block * (n // len(block) + 1))[:n]


def head(status, length, extra=b""):
    return b"HTTP/1.1 %s\r\nContent-Length: %d\r\n%s\r\n" % (status, length, extra)


def wait_for_close(conn, seconds):
    conn.settimeout(seconds)
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass


# Set by /release for the /held answer waiting.
released = threading.Event()

# What the last /sink read, and whether it is over.
sink_bytes = 0
sink_over = threading.Event()


def sink(conn, request, rest):
    global sink_bytes
    length = None
    for line in request.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    got = len(rest)
    conn.settimeout(10)
    try:
        while length is None or got < length:
            chunk = conn.recv(65536)
            if not chunk:
                break
            got += len(chunk)
    except OSError:
        pass
    sink_bytes = got
    sink_over.set()
    if length is not None and got >= length:
        conn.sendall(head(b"200 OK", 2) + b"ok")


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


DIGEST_REALM = "loop"
DIGEST_NONCE = "c0ffee0123456789"


def digest_ok(method, path, headers):
    value = headers.get("authorization", "")
    if not value.startswith("Digest "):
        return False
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', value[7:]))
    if fields.get("username") != "user" or fields.get("nonce") != DIGEST_NONCE or fields.get("uri") != path:
        return False
    ha1 = md5("user:%s:pw" % DIGEST_REALM)
    ha2 = md5("%s:%s" % (method, path))
    if fields.get("qop"):
        expected = md5(":".join([ha1, DIGEST_NONCE, fields.get("nc", ""), fields.get("cnonce", ""), fields["qop"], ha2]))
    else:
        expected = md5("%s:%s:%s" % (ha1, DIGEST_NONCE, ha2))
    return fields.get("response") == expected


def echo(conn, method, body, md5=False):
    text = b"%s %d" % (method.encode(), len(body))
    if md5:
        text += b" " + hashlib.md5(body).hexdigest().encode()
    conn.sendall(head(b"200 OK", len(text)) + text)
    return True


# What /posts and /heads tell.
posts = []
heads = []


def answer(conn, path, method="GET", headers=None, body=b""):
    headers = headers or {}
    if method in ("POST", "PUT"):
        posts.append("%s %s %d" % (method, path, len(body)))
    for name, kept in (("/posts", posts), ("/heads", heads)):
        if path == name:
            text = "\n".join(kept).encode()
            kept.clear()
            conn.sendall(head(b"200 OK", len(text)) + text)
            return True
    if path.startswith("/login/"):
        if not digest_ok(method, path, headers):
            challenge = b'WWW-Authenticate: Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5\r\n' % (
                DIGEST_REALM.encode(), DIGEST_NONCE.encode())
            conn.sendall(head(b"401 Unauthorized", 6, challenge) + b"log in")
            return True
        code, location = path[len("/login/"):].split("/", 1)
        conn.sendall(head(code.encode() + b" Found", 5, b"Location: /" + location.encode() +
                          b"\r\nSet-Cookie: session=1\r\n") + b"moved")
        return True
    if path.startswith("/to/"):
        code, location = path[len("/to/"):].split("/", 1)
        location = location if location.startswith("http") else "/" + location
        reason = {"301": b"Moved", "302": b"Found", "303": b"See Other", "307": b"Temporary", "308": b"Permanent"}
        status = code.encode() + b" " + reason.get(code, b"Redirect")
        conn.sendall(head(status, 5, b"Location: " + location.encode() + b"\r\n") + b"moved")
        return True
    if path in ("/echo", "/md5"):
        return echo(conn, method, body, path == "/md5")
    if path == "/digest" or path.startswith("/digest/"):
        if digest_ok(method, path, headers):
            return echo(conn, method, body) if path == "/digest" else answer(conn, path[len("/digest"):], "GET")
        challenge = b'WWW-Authenticate: Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5\r\n' % (
            DIGEST_REALM.encode(), DIGEST_NONCE.encode())
        conn.sendall(head(b"401 Unauthorized", 6, challenge) + b"log in")
        return True
    if path == "/cookie":
        text = headers.get("cookie", "").encode("latin-1")
        conn.sendall(head(b"200 OK", len(text)) + text)
        return True
    if path.startswith("/bytes/") or path.startswith("/paced/"):
        n = int(path[len("/bytes/"):])
        conn.sendall(head(b"200 OK", n))
        if path.startswith("/paced/"):
            time.sleep(0.02)
        body = pattern(n)
        for at in range(0, n, 65536):
            conn.sendall(body[at:at + 65536])
        return True
    if path.startswith("/held/"):
        body = pattern(int(path[len("/held/"):]))
        half = len(body) // 2
        released.clear()
        conn.sendall(head(b"200 OK", len(body)) + body[:half])
        released.wait(10)
        conn.sendall(body[half:])
        return True
    if path == "/release":
        released.set()
        conn.sendall(head(b"200 OK", 2) + b"ok")
        return True
    if path == "/sunk":
        sink_over.wait(10)
        count = b"%d" % sink_bytes
        conn.sendall(head(b"200 OK", len(count)) + count)
        return True
    if path.startswith("/close/"):
        n = int(path[len("/close/"):])
        conn.sendall(head(b"200 OK", n, b"Connection: close\r\n") + pattern(n))
        return False
    if path.startswith("/quietclose/"):
        n = int(path[len("/quietclose/"):])
        conn.sendall(head(b"200 OK", n) + pattern(n))
        time.sleep(0.1)
        return False
    if path.startswith("/announce/"):
        conn.sendall(head(b"200 OK", int(path[len("/announce/"):])) + pattern(10))
        return False
    if path == "/cut":
        conn.sendall(head(b"200 OK", 1000000) + pattern(300000))
        return False
    if path == "/stall":
        conn.sendall(head(b"200 OK", 1000))
        wait_for_close(conn, 60)
        return False
    if path.startswith("/delay/"):
        time.sleep(int(path[len("/delay/"):]) / 1000.0)
        conn.sendall(head(b"200 OK", 2) + b"ok")
        return True
    if path == "/redirect":
        conn.sendall(head(b"302 Found", 0, b"Location: /bytes/10\r\nSet-Cookie: a=b\r\n"))
        return True
    conn.sendall(head(b"404 Not Found", 0))
    return True


def read_chunked(conn, data):
    """The body of a chunked request, and what follows it. Read by an index
    into the bytes received: a body of tiny chunks is a million lines."""
    body = bytearray()
    buf, pos = bytes(data), 0

    def more():
        nonlocal buf, pos
        chunk = conn.recv(1 << 20)
        if not chunk:
            return False
        buf, pos = buf[pos:] + chunk, 0
        return True

    while True:
        end = buf.find(b"\r\n", pos)
        while end < 0:
            if not more():
                return bytes(body), b""
            end = buf.find(b"\r\n", pos)
        size = int(buf[pos:end].split(b";")[0], 16)
        pos = end + 2
        while len(buf) - pos < size + 2:
            if not more():
                return bytes(body), b""
        if size == 0:
            # No trailers are sent: the empty line ends the body.
            return bytes(body), buf[pos + 2:]
        body += buf[pos:pos + size]
        pos += size + 2


def refuse_late(conn, data, length):
    global sink_bytes
    got = len(data)
    conn.settimeout(10)
    try:
        while got < min(length, 1 << 20):
            chunk = conn.recv(65536)
            if not chunk:
                break
            got += len(chunk)
        conn.sendall(head(b"413 Payload Too Large", 0))
        after = 0
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            after += len(chunk)
    except OSError:
        after = -1
    sink_bytes = after
    sink_over.set()


def read_body(conn, data, length, pause):
    body = data[:length]
    data = data[length:]
    while len(body) < length:
        if pause:
            time.sleep(pause)
        chunk = conn.recv(min(65536, length - len(body)))
        if not chunk:
            break
        body += chunk
    return body, data


def serve(conn):
    data = b""
    try:
        while True:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            request, data = data.split(b"\r\n\r\n", 1)
            lines = request.decode("latin-1").split("\r\n")
            method, path = lines[0].split(" ")[:2]
            if path.startswith("http://"):
                path = "/" + path[len("http://"):].partition("/")[2]
            if path == "/sink":
                sink(conn, request, data)
                return
            if path == "/refuse-late":
                sink_over.clear()
                length = int(re.search(rb"(?i)content-length:\s*(\d+)", request).group(1))
                refuse_late(conn, data, length)
                return
            if path == "/reset-upload":
                got = len(data)
                while got < 65536:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    got += len(chunk)
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            headers = {}
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            if method in ("POST", "PUT"):
                heads.append("%s %s %s" % (method, path, headers.get("content-length", "-")))
            if headers.get("transfer-encoding", "").lower() == "chunked":
                body, data = read_chunked(conn, data)
                text = b"%s %d" % (method.encode(), len(body))
                if path == "/md5":
                    text += b" " + hashlib.md5(body).hexdigest().encode()
                conn.sendall(head(b"200 OK", len(text)) + text)
                continue
            length = int(headers.get("content-length", "0"))
            if path == "/refuse" and length:
                conn.sendall(head(b"413 Payload Too Large", 0, b"Connection: close\r\n"))
                conn.shutdown(socket.SHUT_WR)
                time.sleep(0.2)
                return
            pause = int(path[len("/slowread/"):]) / 1000.0 if path.startswith("/slowread/") else 0
            body, data = read_body(conn, data, length, pause)
            if pause:
                path = "/echo"
            if not answer(conn, path, method, headers, body):
                return
    except OSError:
        pass
    finally:
        conn.close()


def serve_tls(context, raw):
    try:
        conn = context.wrap_socket(raw, server_side=True)
    except OSError:
        raw.close()
        return
    serve(conn)


def main():
    context = None
    if len(sys.argv) > 3:
        import ssl
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        context.set_alpn_protocols(["http/1.1"])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(64)
    while True:
        conn, _ = listener.accept()
        if context is None:
            threading.Thread(target=serve, args=(conn,), daemon=True).start()
        else:
            threading.Thread(target=serve_tls, args=(context, conn), daemon=True).start()


main()
