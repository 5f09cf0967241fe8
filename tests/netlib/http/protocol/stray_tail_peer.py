#!/usr/bin/python3
"""A scripted HTTP/1.1 server whose chunked answer to /straytail ends, in the
same write, with the start of a response nobody asked for; the rest of it
comes once the next request arrives on that connection, which then closes.
/echo answers with the request head and the client's port.

usage: stray_tail_peer.py PORT
"""
import socket
import socketserver
import sys

PORT = int(sys.argv[1])
STRAY = b"HTTP/1.1 200 OK\r\nContent-Le"
TAIL = b"ngth: 5\r\n\r\nstray"


class Handler(socketserver.BaseRequestHandler):
    def read_head(self):
        while b"\r\n\r\n" not in self.buf:
            more = self.request.recv(65536)
            if not more:
                return None
            self.buf += more
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        return head

    def handle(self):
        self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        stray_sent = False
        while True:
            head = self.read_head()
            if head is None:
                return
            if stray_sent:
                self.request.sendall(TAIL)
                return
            port = self.client_address[1]
            if head.split(b" ")[1] == b"/straytail":
                self.request.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Client-Port: %d\r\n\r\n"
                                     b"4\r\nbody\r\n0\r\n\r\n" % port + STRAY)
                stray_sent = True
            else:
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nX-Client-Port: %d\r\n\r\n"
                                     % (len(head), port) + head)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


Server(("127.0.0.1", PORT), Handler).serve_forever()
