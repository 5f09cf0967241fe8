#!/usr/bin/python3
"""Loopback peers for the TLS client tests, one connection after another until
killed. Every read is bounded in time.

  tls_peer.py close PORT        reads the ClientHello, then closes the socket
  tls_peer.py reset PORT        reads the ClientHello, then resets the connection
  tls_peer.py hello PORT        prints the ClientHello record as "HELLO <hex>"
  tls_peer.py sentinel PORT     answers with a TLS 1.1 ServerHello whose random
                                ends in the TLS 1.1 downgrade sentinel, then
                                prints what the client sent back as "REPLY <hex>"
  tls_peer.py tls PORT VERSION CERT KEY CIPHERS [DHPARAMS]
                                a TLS server of Python's ssl module (VERSION 1.2
                                or 1.3): echoes lines, answers a GET with a
                                small HTTP/1.1 page, and prints how the client
                                ended: "CLOSE_NOTIFY" or "TRUNCATED"
"""
import os
import socket
import ssl
import struct
import sys
import time

READ_SECONDS = 5
# A client under the sanitizers on a loaded machine may spend seconds on one
# flight of the handshake (a 2048-bit DHE agreement): its reads wait longer.
HANDSHAKE_SECONDS = 60


def log(text):
    print(text, flush=True)


def read_exactly(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def read_record(conn):
    header = read_exactly(conn, 5)
    if len(header) < 5:
        return header
    return header + read_exactly(conn, int.from_bytes(header[3:5], "big"))


def server_hello_tls11_sentinel():
    random = os.urandom(24) + b"DOWNGRD\x00"
    body = b"\x03\x02" + random + b"\x00" + b"\x00\x2f" + b"\x00"
    message = b"\x02" + len(body).to_bytes(3, "big") + body
    return b"\x16\x03\x02" + len(message).to_bytes(2, "big") + message


def raw_peer(mode, conn):
    hello = read_record(conn)
    if mode == "reset":
        # Linger 0: the close sends a reset, the client's read fails.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    elif mode == "hello":
        log("HELLO " + hello.hex())
    elif mode == "sentinel":
        conn.sendall(server_hello_tls11_sentinel())
        reply = b""
        try:
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                reply += chunk
        except socket.timeout:
            pass
        log("REPLY " + reply.hex())


def tls_context(version, cert, key, ciphers, dhparams):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    v = ssl.TLSVersion.TLSv1_3 if version == "1.3" else ssl.TLSVersion.TLSv1_2
    ctx.minimum_version = ctx.maximum_version = v
    ctx.load_cert_chain(cert, key)
    # A bare TCP close must read as a truncation, not as close_notify.
    ctx.options &= ~getattr(ssl, "OP_IGNORE_UNEXPECTED_EOF", 0)
    if version != "1.3":
        ctx.set_ciphers(ciphers)
    if dhparams:
        ctx.load_dh_params(dhparams)
    return ctx


def tls_peer(ctx, conn):
    conn.settimeout(HANDSHAKE_SECONDS)
    try:
        tls = ctx.wrap_socket(conn, server_side=True, suppress_ragged_eofs=False)
    except (ssl.SSLError, OSError) as error:
        log("HANDSHAKE FAILED " + str(error))
        return
    tls.settimeout(READ_SECONDS)
    log("ESTABLISHED %s %s" % (tls.version(), tls.cipher()[0]))
    pending = b""
    try:
        while True:
            data = tls.recv(4096)
            if not data:
                log("CLOSE_NOTIFY")
                if os.environ.get("TLS_PEER_SILENT") == "1":
                    # Neither answer nor close: the client's wait must end on its own.
                    time.sleep(READ_SECONDS)
                else:
                    # Ours goes back, as a graceful client waits for it.
                    tls.unwrap()
                break
            pending += data
            if pending.startswith(b"GET "):
                if b"\r\n\r\n" in pending:
                    body = b"hello over tls\n"
                    tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s"
                                % (len(body), body))
                    pending = b""
            else:
                while b"\n" in pending:
                    line, pending = pending.split(b"\n", 1)
                    tls.sendall(line + b"\n")
    except ssl.SSLEOFError:
        log("TRUNCATED")
    except (ssl.SSLError, OSError) as error:
        log("ERROR " + str(error))
    try:
        tls.close()
    except OSError:
        pass


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    ctx = None
    if mode == "tls":
        ctx = tls_context(*sys.argv[3:7], sys.argv[7] if len(sys.argv) > 7 else None)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        conn, _ = listener.accept()
        conn.settimeout(READ_SECONDS)
        try:
            if ctx is not None:
                tls_peer(ctx, conn)
            else:
                raw_peer(mode, conn)
        except OSError as error:
            log("ERROR " + str(error))
        finally:
            conn.close()


if __name__ == "__main__":
    main()
