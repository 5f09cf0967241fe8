#!/usr/bin/python3
"""A peer that closes right after its answer, which may end in a cut line or a
short record. For each connection, until killed: reads one line from the
client, sends REPLY (with the escapes \\r, \\n and \\0) and closes; with CERT
and KEY it speaks TLS (Python's ssl module) and ends with its close_notify.
With --bytewise the reply goes one byte per write (one TLS record each);
with --after-line it closes only once the client sends another line (or
closes); with --reset it answers nothing and resets the connection
(SO_LINGER 0), without a close_notify; with --drop (TLS) it closes after its
reply without a close_notify; with --at-handshake (TLS) it sends its
close_notify as soon as its handshake is done, corked, so that its last
handshake message and the close_notify leave in one segment. Every read is
bounded in time.

  closing_peer.py PORT REPLY [--bytewise] [--after-line] [--reset] [--drop] [--at-handshake] [CERT KEY]
"""
import socket
import ssl
import struct
import sys
import time

READ_SECONDS = 10
# A client under the sanitizers on a loaded machine may spend seconds on its
# handshake.
HANDSHAKE_SECONDS = 60


# Apart enough for each byte to leave in a segment of its own, mostly.
BYTE_GAP_SECONDS = 0.002


def read_line(conn):
    """False when the client closed first."""
    line = b""
    while not line.endswith(b"\n"):
        chunk = conn.recv(1)
        if not chunk:
            return False
        line += chunk
    return True


def serve(conn, reply, flags):
    conn.settimeout(READ_SECONDS)
    if not read_line(conn) or "--reset" in flags:
        return
    if "--bytewise" not in flags:
        conn.sendall(reply)
    else:
        for i in range(len(reply)):
            conn.sendall(reply[i:i + 1])
            time.sleep(BYTE_GAP_SECONDS)
    if "--after-line" in flags:
        read_line(conn)


def reset(raw):
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    raw.close()


def main():
    port = int(sys.argv[1])
    reply = sys.argv[2].replace("\\r", "\r").replace("\\n", "\n").replace("\\0", "\0")
    reply = reply.encode("latin-1")
    flags = [a for a in sys.argv[3:] if a.startswith("--")]
    rest = [a for a in sys.argv[3:] if not a.startswith("--")]
    context = None
    if len(rest) > 1:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(rest[0], rest[1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        raw, _ = listener.accept()
        try:
            if context is None:
                raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                serve(raw, reply, flags)
                if "--reset" in flags:
                    reset(raw)
                raw.close()
                continue
            raw.settimeout(HANDSHAKE_SECONDS)
            if "--at-handshake" in flags:
                raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
            conn = context.wrap_socket(raw, server_side=True)
            if "--at-handshake" not in flags:
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                serve(conn, reply, flags)
            if "--reset" in flags:
                reset(conn)
                continue
            if "--drop" in flags:
                # Closed without unwrap(), the socket sends no close_notify.
                conn.close()
                continue
            # The close_notify goes out; the client's answer is not awaited.
            conn.settimeout(1)
            try:
                conn.unwrap()
            except (OSError, ssl.SSLError):
                pass
            conn.close()
        except (OSError, ssl.SSLError):
            raw.close()


if __name__ == "__main__":
    main()
