#!/usr/bin/python3
"""A peer that takes an upload slowly. For each connection, until killed:
plain, or TLS at connect (VERSION 1.2 or 1.3, with CERT and KEY); reads
CHUNK bytes every GAP seconds through a small receive buffer, so that most
of a large upload still waits in the client's system when the client
closes. After its first read it sends BANNER bytes that the client never
asks for (TLS 1.3 adds its session tickets, sent after the handshake). It
writes what it read into OUT.N (N the connection's number, from 1) and then
prints "ended N BYTES HOW", HOW being "end" (the client's close, or its
close_notify) or "reset". Every read is bounded in time.

  slow_reader_peer.py PORT VERSION OUT BANNER [CERT KEY]   (VERSION: plain, 1.2, 1.3)
"""
import socket
import ssl
import sys
import time

READ_SECONDS = 20
RECEIVE_BUFFER = 16 << 10
CHUNK = 4096
GAP = 0.005


def serve(conn, number, out, banner):
    received = bytearray()
    how = "end"
    try:
        first = True
        while True:
            chunk = conn.recv(CHUNK)
            if not chunk:
                break
            received += chunk
            if first and banner:
                conn.sendall(b"b" * banner)
            first = False
            time.sleep(GAP)
    except (ConnectionResetError, ssl.SSLError, OSError):
        how = "reset"
    with open("%s.%d" % (out, number), "wb") as f:
        f.write(received)
    print("ended %d %d %s" % (number, len(received), how), flush=True)


def main():
    port, version, out, banner = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    context = None
    if version != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[5], sys.argv[6])
        tls = ssl.TLSVersion.TLSv1_3 if version == "1.3" else ssl.TLSVersion.TLSv1_2
        context.minimum_version = context.maximum_version = tls
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Taken over by each accepted socket.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RECEIVE_BUFFER)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    number = 0
    while True:
        conn, _ = listener.accept()
        number += 1
        conn.settimeout(READ_SECONDS)
        try:
            if context is not None:
                conn = context.wrap_socket(conn, server_side=True)
            serve(conn, number, out, banner)
        except (OSError, ssl.SSLError) as error:
            print("failed %d %s" % (number, error), flush=True)
        conn.close()


if __name__ == "__main__":
    main()
