"""An HTTP/1.1 server that answers chosen paths with a redirect, over TLS
when given a certificate, one thread a connection, connections kept.

Usage: location_peer.py PORT MAP [CERT KEY]. MAP is read again for each
request: one "PATH<TAB>LOCATION" a line, the Location sent as written. Any
other path is answered 200 with "HOST:PORT PATH" as the body. Listens on
127.0.0.1 and 127.0.0.2, so a Location may name another host. Runs until
killed.
"""
import socket
import ssl
import sys
import threading

from redirect_origin import serve


def locations(path):
    table = {}
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if b"\t" in line:
                key, value = line.split(b"\t", 1)
                table[key] = value
    return table


def answer(target, where, map_path):
    target = target.encode("latin-1")
    location = locations(map_path).get(target)
    if location is not None:
        return b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % location
    body = b"%s %s" % (where, target)
    return b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body)


def bind(host, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, port))
    listener.listen(64)
    return listener


def accept(listener, map_path, context):
    where = ("%s:%d" % listener.getsockname()).encode()
    while True:
        conn, _ = listener.accept()
        respond = lambda target, place: answer(target, where, map_path)
        threading.Thread(target=serve, args=(conn, context, respond), daemon=True).start()


def main():
    port, map_path = int(sys.argv[1]), sys.argv[2]
    context = None
    if len(sys.argv) > 4:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[3], sys.argv[4])
    # Both bound before either accepts: the test waits for the port alone.
    other = bind("127.0.0.2", port)
    first = bind("127.0.0.1", port)
    threading.Thread(target=accept, args=(other, map_path, context), daemon=True).start()
    accept(first, map_path, context)


if __name__ == "__main__":
    main()
