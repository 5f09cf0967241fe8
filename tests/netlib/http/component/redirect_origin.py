"""An HTTP/1.1 origin for the proxy redirect tests, over TLS when given a
certificate, one thread a connection, connections kept.

Usage: redirect_origin.py PORT NAME [CERT KEY]. Paths:
  /to/CODE/URL  CODE with Location URL (the rest of the path, "http:" kept;
                a path without a scheme gets its leading "/")
  anything else 200 with "NAME PATH N" as the body, N the request's place
                on its connection (1 for the first)
Runs until killed.
"""
import socket
import ssl
import sys
import threading

MAX_HEAD = 16384
MAX_REQUESTS = 100


def read_head(conn, buffered):
    while b"\r\n\r\n" not in buffered:
        if len(buffered) > MAX_HEAD:
            return None, b""
        chunk = conn.recv(4096)
        if not chunk:
            return None, b""
        buffered += chunk
    head, _, rest = buffered.partition(b"\r\n\r\n")
    return head, rest


def answer(path, name, place):
    if path.startswith("/to/"):
        code, location = path[len("/to/"):].split("/", 1)
        location = location if location.startswith("http") else "/" + location
        return b"HTTP/1.1 %s Redirect\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % (code.encode(), location.encode())
    body = ("%s %s %d" % (name, path, place)).encode()
    return b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)


def serve(conn, context, respond):
    """Answers each request of the connection with respond(target, place)."""
    try:
        conn.settimeout(30)
        if context is not None:
            conn = context.wrap_socket(conn, server_side=True)
        buffered = b""
        for place in range(1, MAX_REQUESTS + 1):
            head, buffered = read_head(conn, buffered)
            if head is None:
                return
            line = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
            if len(line) < 2:
                return
            conn.sendall(respond(line[1], place))
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        try:
            conn.close()
        except OSError:
            pass


def main():
    port, name = int(sys.argv[1]), sys.argv[2]
    context = None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    while True:
        conn, _ = listener.accept()
        respond = lambda target, place: answer(target, name, place)
        threading.Thread(target=serve, args=(conn, context, respond), daemon=True).start()


if __name__ == "__main__":
    main()
