#!/usr/bin/python3
"""An HTTPS origin on two ports of 127.0.0.1 with one TLS context, so that
both share a session cache, as nginx's shared ssl_session_cache does: a
session made on one port resumes on the other. TLS 1.2 at most, session ids
without tickets. Every request is answered 200 with the body "reused PORT"
or "new PORT": whether its connection resumed a session, and the port it
came to. Until killed; every read is bounded in time.

  session_cache_peer.py PORT PORT2 CERT KEY
"""
import select
import socket
import ssl
import sys
import threading

READ_SECONDS = 30


def read_request(conn):
    """The request head; None when the client closed first."""
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        head += chunk
    return head


def serve(conn, port):
    try:
        conn.settimeout(READ_SECONDS)
        conn.do_handshake()
        while read_request(conn) is not None:
            body = b"%s %d" % (b"reused" if conn.session_reused else b"new", port)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s"
                         % (len(body), body))
        # Our close_notify answers the client's: a session whose connection
        # ended without it is dropped from the cache.
        conn.unwrap()
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()


def listen(context, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    return listener


def main():
    port, second = int(sys.argv[1]), int(sys.argv[2])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.options |= ssl.OP_NO_TICKET
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    # The second port listens first: once the first does, both take connections.
    listeners = {}
    for number in (second, port):
        listeners[listen(context, number)] = number
    while True:
        ready, _, _ = select.select(list(listeners), [], [])
        for listener in ready:
            raw, _ = listener.accept()
            try:
                conn = context.wrap_socket(raw, server_side=True, do_handshake_on_connect=False)
            except (OSError, ssl.SSLError):
                raw.close()
                continue
            threading.Thread(target=serve, args=(conn, listeners[listener]), daemon=True).start()


if __name__ == "__main__":
    main()
