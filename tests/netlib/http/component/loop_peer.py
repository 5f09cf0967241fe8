"""An HTTP/1.1 server for the event-loop tests, one thread a connection.

Usage: loop_peer.py PORT. Paths:
  /bytes/N    200 with N bytes of a pattern
  /paced/N    the same, the body 20 ms after the head, so that it is read
              on its own
  /cut        Content-Length 1000000, then 300000 bytes and a close
  /stall      Content-Length 1000, then nothing until the client leaves
  /delay/MS   200 "ok" after MS milliseconds
  /redirect   302 to /bytes/10, setting a cookie
  /close/N    200 with N bytes and Connection: close, then a close
  /announce/N Content-Length N, then 10 bytes and a close
Runs until killed.
"""
import socket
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


def answer(conn, path):
    if path.startswith("/bytes/") or path.startswith("/paced/"):
        n = int(path[len("/bytes/"):])
        conn.sendall(head(b"200 OK", n))
        if path.startswith("/paced/"):
            time.sleep(0.02)
        body = pattern(n)
        for at in range(0, n, 65536):
            conn.sendall(body[at:at + 65536])
        return True
    if path.startswith("/close/"):
        n = int(path[len("/close/"):])
        conn.sendall(head(b"200 OK", n, b"Connection: close\r\n") + pattern(n))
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


def serve(conn):
    data = b""
    try:
        while True:
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                data += chunk
            request, data = data.split(b"\r\n\r\n", 1)
            path = request.split(b"\r\n", 1)[0].split(b" ")[1].decode()
            if not answer(conn, path):
                return
    except OSError:
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(sys.argv[1])))
    listener.listen(64)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


main()
