#!/usr/bin/python3
"""A TLS server that answers a client's first record with crafted records.

    scripted_server_peer.py PORT CASE OUT [TLSLITE CERT KEY]

Listens on 127.0.0.1:PORT for one connection, reads the client's first
record, writes the records of CASE, then keeps every byte the client sends
back (bounded in time) and writes their hex to OUT. The case "bad-finished"
runs a TLS 1.2 handshake with tlslite-ng (its folder TLSLITE, the leaf CERT
and its KEY) whose Finished is one byte off, and writes the alert the client
answers with ("alert N") to OUT.
"""
import os
import socket
import sys
import time


def record(content_type, body):
    return bytes([content_type, 3, 3, len(body) >> 8, len(body) & 0xFF]) + body


CASES = {
    # A handshake message of a type nobody defines.
    "unknown-handshake": record(22, bytes([99, 0, 0, 2, 0xAB, 0xCD])),
    # Five warning alerts (unrecognized_name) while the handshake has not ended.
    "warning-flood": b"".join(record(21, bytes([1, 112])) for _ in range(5)),
    # An alert record without a body.
    "empty-alert": record(21, b""),
}


def read_for(conn, seconds, enough):
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not enough(data):
        try:
            chunk = conn.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        data += chunk
    return data


def write_whole(path, text):
    # The test reads OUT as soon as it exists: it must never see it half written.
    with open(path + ".part", "w") as f:
        f.write(text)
    os.replace(path + ".part", path)


def bad_finished(conn, out, tlslite, cert, key):
    sys.path.insert(0, tlslite)
    from tlslite.api import TLSConnection, HandshakeSettings, X509CertChain, parsePEMKey
    from tlslite.constants import Fault
    from tlslite.errors import TLSRemoteAlert, TLSError
    chain = X509CertChain()
    chain.parsePemList(open(cert).read())
    private = parsePEMKey(open(key).read(), private=True)
    settings = HandshakeSettings()
    settings.minVersion = settings.maxVersion = (3, 3)
    tls = TLSConnection(conn)
    tls.fault = Fault.badFinished
    result = "no alert"
    try:
        tls.handshakeServer(certChain=chain, privateKey=private, settings=settings)
        tls.read(max=1)  # the client's answer to our Finished
    except TLSRemoteAlert as alert:
        result = "alert %d" % alert.description
    except (TLSError, OSError) as error:
        result = "error " + type(error).__name__
    write_whole(out, result)


def main():
    port, case, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    # Waits that end a hung client, long enough for one under the sanitizers
    # on a loaded machine.
    listener.settimeout(60)
    conn, _ = listener.accept()
    if case == "bad-finished":
        conn.settimeout(60)
        bad_finished(conn, out, *sys.argv[4:7])
        conn.close()
        return
    conn.settimeout(0.2)
    size = lambda d: 5 + (d[3] << 8 | d[4]) if len(d) >= 5 else 1 << 20
    hello = read_for(conn, 10, lambda d: len(d) >= size(d))
    conn.sendall(CASES[case])
    answer = hello[size(hello):] + read_for(conn, 5, lambda d: False)
    write_whole(out, answer.hex())
    conn.close()


if __name__ == "__main__":
    main()
