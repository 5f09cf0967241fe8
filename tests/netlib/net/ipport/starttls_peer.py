#!/usr/bin/python3
"""A line peer that switches to TLS on the same socket, as an SMTP server does
on STARTTLS. For each connection, until killed: reads lines until one is
"STARTTLS", answers "220 Ready to start TLS" and then runs a TLS server
(Python's ssl module over memory buffers, so that it decides how its bytes
are written); over TLS it reads one line and sends it back, then ends with
its close_notify once the client closes or sends its own.

With --early N the first N bytes of the server's TLS reply (its first record
header, known before the ClientHello: handshake, version 3.3) go in the
same write as the 220 line, and the reply is written without them. With
--inject TEXT (escapes \\r and \\n) the 220 write carries TEXT after the
line, plain bytes that are no part of TLS; with --silent the peer then
answers nothing and waits for the client to close; --plain N puts N plain
bytes (lines) in that write and then does the same; --hangup closes the
connection right after that write, --drop-hello once it has read the
client's first TLS record (its ClientHello). With --greet TEXT the
server sends TEXT over TLS at once after its handshake, in the same write as its
last handshake flight (TLS 1.2: its Finished). --tls12 caps the server at TLS
1.2; "{n}" in TEXT is the connection's number (001 on). With --plain-stream there
is no TLS at all: TEXT and the --lines stream go as they are at once. With --echo the server sends back every line it reads over TLS until
the client closes, and serves each connection in a thread of its own. With
--lines COUNT,WIDTH it sends, over TLS once its handshake is done, COUNT
numbered lines of WIDTH bytes each (CR LF included), all in the kernel's send
buffer whether or not the client reads, then its close_notify without waiting
for the client's, and closes. With --at-connect there is no plain part: TLS
from the first byte. With --also PORT2 it listens on PORT2 as well, with the
same TLS context, so that both ports share one session cache (a session made
on one resumes on the other). After each connection it prints "ended". With
--split N a plain line other than STARTTLS is answered "250 " and the line,
and every plain answer (the 220 line too) goes in two writes, its last N
bytes apart: they follow once the client sends its next bytes (a command,
or its ClientHello), or after --gap SECONDS if that comes first. Every
read is bounded in time.

  starttls_peer.py PORT CERT KEY [--early N] [--inject TEXT] [--silent] [--plain N] [--hangup] [--drop-hello]
                   [--greet TEXT] [--tls12] [--echo] [--split N [--gap SECONDS]] [--lines COUNT,WIDTH]
                   [--at-connect] [--plain-stream] [--also PORT2]
"""
import select
import socket
import ssl
import sys
import threading

READ_SECONDS = 60
READY = b"220 Ready to start TLS\r\n"
RECORD_START = b"\x16\x03\x03"
PLAIN_LINE = b"250-plain bytes where the TLS reply should be\r\n"
# Room in the kernel for a whole --lines stream while the client holds its input.
SEND_BUFFER = 4 << 20


def numbered_lines(count, width):
    """Line i is i in seven digits, a blank, a letter repeated, then CR LF."""
    return b"".join(b"%07d " % i + bytes([97 + i % 26]) * (width - 10) + b"\r\n" for i in range(count))


def read_plain_line(conn):
    """The line without its end; None when the client closed first."""
    line = b""
    while not line.endswith(b"\n"):
        chunk = conn.recv(1)
        if not chunk:
            return None
        line += chunk
    return line.rstrip(b"\r\n")


class Channel:
    """TLS over the socket through memory buffers."""

    def __init__(self, conn, context, skip):
        self.conn = conn
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=True)
        self.skip = skip  # bytes of the reply already sent with the 220 line

    def flush(self):
        data = self.outgoing.read()
        if data and self.skip:
            if not data.startswith(self.skip):
                raise OSError("the reply does not start as announced")
            data = data[len(self.skip):]
            self.skip = b""
        if data:
            self.conn.sendall(data)

    def fill(self):
        chunk = self.conn.recv(65536)
        if not chunk:
            raise EOFError
        self.incoming.write(chunk)

    def run(self, step, flush=True):
        while True:
            try:
                result = step()
                if flush:
                    self.flush()
                return result
            except ssl.SSLWantReadError:
                self.flush()
                self.fill()

    def read_line(self):
        line = b""
        while not line.endswith(b"\n"):
            chunk = self.run(lambda: self.tls.read(4096))
            if not chunk:
                return None
            line += chunk
        return line


def answer(conn, reply):
    """Sends a plain answer, split as --split asks."""
    split = int(option("--split", "0"))
    if split <= 0 or split > len(reply):
        conn.sendall(reply)
        return
    conn.sendall(reply[:-split])
    gap = option("--gap", None)
    select.select([conn], [], [], float(gap) if gap is not None else READ_SECONDS)
    conn.sendall(reply[-split:])


def serve(conn, context, early, inject, greet):
    conn.settimeout(READ_SECONDS)
    if "--plain-stream" in sys.argv:
        lines = option("--lines", "0,10")
        count, width = lines.split(",")
        conn.sendall(greet + numbered_lines(int(count), int(width)))
        return
    if "--at-connect" in sys.argv:
        secure(conn, context, b"", greet)
        return
    while True:
        line = read_plain_line(conn)
        if line is None:
            return
        if line == b"STARTTLS":
            break
        answer(conn, b"250 " + line + b"\r\n" if "--split" in sys.argv else b"500 Unknown command\r\n")
    skip = RECORD_START[:early]
    plain = int(option("--plain", "0"))
    inject += (PLAIN_LINE * (plain // len(PLAIN_LINE) + 1))[:plain]
    if "--split" in sys.argv:
        answer(conn, READY)
    conn.sendall((b"" if "--split" in sys.argv else READY) + inject + skip)
    if "--hangup" in sys.argv:
        return
    if "--drop-hello" in sys.argv:
        record = b""
        while len(record) < 5 or len(record) < 5 + int.from_bytes(record[3:5], "big"):
            chunk = conn.recv(65536)
            if not chunk:
                return
            record += chunk
        return
    if "--silent" in sys.argv or plain > 0:
        while conn.recv(65536):
            pass
        return
    secure(conn, context, skip, greet)


def secure(conn, context, skip, greet):
    """The TLS part of the connection."""
    channel = Channel(conn, context, skip)
    try:
        channel.run(channel.tls.do_handshake, flush=not greet)
    except ssl.SSLError:
        channel.flush()  # the alert that tells the client why
        raise
    if greet:
        channel.run(lambda: channel.tls.write(greet))
    lines = option("--lines", None)
    if lines is not None:
        count, width = lines.split(",")
        channel.run(lambda: channel.tls.write(numbered_lines(int(count), int(width))))
        try:
            channel.tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        channel.flush()
        return
    while True:
        line = channel.read_line()
        # The client's close_notify: ours answers it (a session ended so
        # stays in the cache, to be resumed).
        if line is None:
            break
        channel.run(lambda: channel.tls.write(line))
        if "--echo" not in sys.argv:
            break
    try:
        channel.run(channel.tls.unwrap)
    except (EOFError, ssl.SSLError):
        pass


def unescape(text):
    return text.replace("\\r", "\r").replace("\\n", "\n").encode("latin-1")


def option(name, default):
    if name in sys.argv:
        return sys.argv[sys.argv.index(name) + 1]
    return default


def main():
    port = int(sys.argv[1])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    if "--tls12" in sys.argv:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    early = int(option("--early", "0"))
    inject = unescape(option("--inject", ""))
    greet = unescape(option("--greet", ""))
    # The second port listens first: once the first does, both take connections.
    also = option("--also", None)
    listeners = [listen(int(also))] if also is not None else []
    listeners.append(listen(port))
    served = 0
    while True:
        ready, _, _ = select.select(listeners, [], [])
        conn, _ = ready[0].accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        served += 1
        own = greet.replace(b"{n}", b"%03d" % served)
        if "--echo" in sys.argv:
            threading.Thread(target=serve_one, args=(conn, context, early, inject, own), daemon=True).start()
        else:
            serve_one(conn, context, early, inject, own)


def listen(port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if "--lines" in sys.argv:  # taken over by each accepted socket
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    return listener


def serve_one(conn, context, early, inject, greet):
    try:
        serve(conn, context, early, inject, greet)
    except (OSError, EOFError, ssl.SSLError):
        pass
    conn.close()
    print("ended", flush=True)


if __name__ == "__main__":
    main()
