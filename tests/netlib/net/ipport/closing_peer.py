#!/usr/bin/python3
"""A peer that closes right after its answer, which may end in a cut line or a
short record. For each connection, until killed: reads one line from the
client, sends REPLY (with the escapes \\r and \\n) and closes; with CERT and
KEY it speaks TLS (Python's ssl module) and ends with its close_notify. Every
read is bounded in time.

  closing_peer.py PORT REPLY [CERT KEY]
"""
import socket
import ssl
import sys

READ_SECONDS = 10
# A client under the sanitizers on a loaded machine may spend seconds on its
# handshake.
HANDSHAKE_SECONDS = 60


def serve(conn, reply):
    conn.settimeout(READ_SECONDS)
    line = b""
    while not line.endswith(b"\n"):
        chunk = conn.recv(1)
        if not chunk:
            return
        line += chunk
    conn.sendall(reply)


def main():
    port = int(sys.argv[1])
    reply = sys.argv[2].replace("\\r", "\r").replace("\\n", "\n").encode("latin-1")
    context = None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        raw, _ = listener.accept()
        try:
            if context is None:
                serve(raw, reply)
                raw.close()
                continue
            raw.settimeout(HANDSHAKE_SECONDS)
            conn = context.wrap_socket(raw, server_side=True)
            serve(conn, reply)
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
