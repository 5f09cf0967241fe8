#!/usr/bin/python3
"""A peer that streams lines and then ends the connection, for what a client
receives before that end. For each connection, until killed:

  default     reads one line from the client, sends COUNT numbered lines
              ("%07d" and letters, CR LF) in one write and ends: with CERT and
              KEY its close_notify, then the close
  --reset     ends with a reset (SO_LINGER 0) 50 ms after its write, without
              a close_notify
  --garbage   (TLS) ends with bytes that are no TLS record, then the close
  --starttls  first sends "220 go" (CR LF) plain, then runs TLS on the socket
              (CERT and KEY), as a server answering STARTTLS does
  --greet     sends "* OK greeting" (CR LF) as soon as its handshake is done
              (TLS 1.2, corked: its Finished and the greeting leave in one
              segment), reads one line and ends as above; plain, it sends
              the greeting and COUNT lines at once and reads nothing for
              0.5 s, then reads everything until the client closes
Every read is bounded in time.

  stream_peer.py PORT COUNT [--reset] [--garbage] [--starttls] [--greet] [CERT KEY]
"""
import os
import socket
import ssl
import sys
import time

# The closing peer's line read and reset serve this peer too; no bytecode is
# left in the source tree for it.
sys.dont_write_bytecode = True
from closing_peer import read_line, reset  # noqa: E402

READ_SECONDS = 30
# A client under the sanitizers on a loaded machine may spend seconds on its
# handshake.
HANDSHAKE_SECONDS = 60
GREETING = b"* OK greeting\r\n"


def lines(count):
    return b"".join(b"%07d abcdefghijklmnopqrstuvwxyz\r\n" % i for i in range(count))


def serve(raw, count, flags, context):
    raw.settimeout(READ_SECONDS)
    raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    if context is None and "--greet" in flags:
        raw.sendall(GREETING + lines(count))
        time.sleep(0.5)
        while raw.recv(65536):
            pass
        raw.close()
        return
    if "--starttls" in flags:
        raw.sendall(b"220 go\r\n")
    conn = raw
    if context is not None:
        raw.settimeout(HANDSHAKE_SECONDS)
        if "--greet" in flags:
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        conn = context.wrap_socket(raw, server_side=True)
        conn.settimeout(READ_SECONDS)
        if "--greet" in flags:
            conn.sendall(GREETING)
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
    if not read_line(conn):
        conn.close()
        return
    if "--greet" not in flags:
        conn.sendall(lines(count))
    if "--reset" in flags:
        time.sleep(0.05)
        reset(conn)
        return
    if "--garbage" in flags:
        # Bytes that are no TLS record, past the channel, then the close.
        os.write(conn.fileno(), b"garbage!\r\n")
        conn.close()
        return
    if context is not None:
        conn.settimeout(1)
        try:
            conn.unwrap()
        except (OSError, ssl.SSLError):
            pass
    conn.close()


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2])
    flags = [a for a in sys.argv[3:] if a.startswith("--")]
    rest = [a for a in sys.argv[3:] if not a.startswith("--")]
    context = None
    if len(rest) > 1:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(rest[0], rest[1])
        if "--greet" in flags:
            context.maximum_version = ssl.TLSVersion.TLSv1_2
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        raw, _ = listener.accept()
        try:
            serve(raw, count, flags, context)
        except (OSError, ssl.SSLError):
            raw.close()


if __name__ == "__main__":
    main()
