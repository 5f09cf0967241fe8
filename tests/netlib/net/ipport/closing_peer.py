#!/usr/bin/python3
"""A peer that closes right after its answer, which may end in a cut line, a
short record, a reset or a TLS failure. For each connection, until killed:
reads one line from the client, sends REPLY (with the escapes \\r, \\n and
\\0) and closes; with CERT and KEY it speaks TLS (Python's ssl module) and
ends with its close_notify. After each connection it prints "ended". Every
read is bounded in time.

  --bytewise       the reply goes one byte per write (one TLS record each),
                   with --first too
  --after-line     closes only once the client sends another line (or closes)
  --reset          answers nothing and resets the connection (SO_LINGER 0),
                   without a close_notify
  --drop           (TLS) closes after its reply without a close_notify
  --garbage        (TLS) ends with bytes that are no TLS record, past the
                   channel, then closes without a close_notify
  --at-handshake   (TLS) sends its close_notify as soon as its handshake is
                   done, corked: its last handshake message and the
                   close_notify leave in one segment
  --lines=COUNT,WIDTH
                   the reply is COUNT numbered lines of WIDTH bytes each (CR
                   LF included), all in the kernel's send buffer whether or
                   not the client reads; the close_notify goes without
                   waiting for the client's
  --queued         the reply (REPLY) goes as a --lines reply does
  --acked-reset    resets once the client's kernel has taken every byte of
                   the reply
  --first          the reply goes before anything is read, and
  --sink=N         then reads N bytes (or up to the client's close) before the
                   close: the reads start only once the reply is in the
                   client's kernel and the client's bytes fill the peer's
                   small receive buffer, so a client that sends much
                   meanwhile waits on a full socket

  closing_peer.py PORT REPLY [--bytewise] [--after-line] [--reset] [--drop] [--garbage] [--at-handshake]
                  [--lines=COUNT,WIDTH] [--queued] [--acked-reset] [--first] [--sink=N] [CERT KEY]
"""
import fcntl
import os
import socket
import ssl
import struct
import sys
import termios
import time

READ_SECONDS = 10
# A client under the sanitizers on a loaded machine may spend seconds on its
# handshake.
HANDSHAKE_SECONDS = 60


# Apart enough for each byte to leave in a segment of its own, mostly.
BYTE_GAP_SECONDS = 0.002


# Room in the kernel for a whole --lines (or --queued) reply while the client holds its input.
SEND_BUFFER = 4 << 20
# The --sink receive buffer, and how much of it the client fills before the
# peer reads: a client sending more waits on a full socket.
SINK_BUFFER = 32 << 10
SINK_FULL = 16 << 10
# Bounds of the waits on the kernel's queues.
QUEUE_SECONDS = 30
QUEUE_GAP_SECONDS = 0.005


def numbered_lines(count, width):
    """Line i is i in seven digits, a blank, a letter repeated, then CR LF."""
    return b"".join(b"%07d " % i + bytes([97 + i % 26]) * (width - 10) + b"\r\n" for i in range(count))


def queued(conn, request):
    return struct.unpack("i", fcntl.ioctl(conn.fileno(), request, b"\0\0\0\0"))[0]


def wait_for(condition):
    deadline = time.monotonic() + QUEUE_SECONDS
    while not condition() and time.monotonic() < deadline:
        time.sleep(QUEUE_GAP_SECONDS)


def send_reply(conn, reply, flags):
    if "--bytewise" not in flags:
        conn.sendall(reply)
        return
    for i in range(len(reply)):
        conn.sendall(reply[i:i + 1])
        time.sleep(BYTE_GAP_SECONDS)


def sink(conn, reply, size, flags):
    """Sends the reply first; reads once it is taken and the client's bytes wait."""
    send_reply(conn, reply, flags)
    wait_for(lambda: queued(conn, termios.TIOCOUTQ) == 0 and queued(conn, termios.FIONREAD) >= SINK_FULL)
    got = 0
    while got < size:
        chunk = conn.recv(1 << 20)
        if not chunk:
            return
        got += len(chunk)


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
    if "--first" in flags:
        sink(conn, reply, int(value(flags, "--sink", "0")), flags)
        return
    if not read_line(conn) or "--reset" in flags:
        return
    send_reply(conn, reply, flags)
    if "--after-line" in flags:
        read_line(conn)
    if "--acked-reset" in flags:
        wait_for(lambda: queued(conn, termios.TIOCOUTQ) == 0)


def reset(raw):
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    raw.close()


def value(flags, name, default):
    for flag in flags:
        if flag.startswith(name + "="):
            return flag[len(name) + 1:]
    return default


def goes_queued(flags):
    """Whether the reply goes as --lines sends it."""
    return value(flags, "--lines", None) is not None or "--queued" in flags


def main():
    port = int(sys.argv[1])
    reply = sys.argv[2].replace("\\r", "\r").replace("\\n", "\n").replace("\\0", "\0")
    reply = reply.encode("latin-1")
    flags = [a for a in sys.argv[3:] if a.startswith("--")]
    lines = value(flags, "--lines", None)
    if lines is not None:
        count, width = lines.split(",")
        reply = numbered_lines(int(count), int(width))
    rest = [a for a in sys.argv[3:] if not a.startswith("--")]
    context = None
    if len(rest) > 1:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(rest[0], rest[1])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Taken over by each accepted socket.
    if goes_queued(flags):
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
    if value(flags, "--sink", None) is not None:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SINK_BUFFER)
    listener.bind(("127.0.0.1", port))
    listener.listen(4)
    while True:
        raw, _ = listener.accept()
        end(raw, context, reply, flags)
        print("ended", flush=True)


def end(raw, context, reply, flags):
    """Serves one connection and ends it as the flags say."""
    resets = "--reset" in flags or "--acked-reset" in flags
    try:
        if context is None:
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            serve(raw, reply, flags)
            if resets:
                reset(raw)
            raw.close()
            return
        raw.settimeout(HANDSHAKE_SECONDS)
        if "--at-handshake" in flags:
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
        conn = context.wrap_socket(raw, server_side=True)
        if "--at-handshake" not in flags:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            serve(conn, reply, flags)
        if resets:
            reset(conn)
            return
        if "--drop" in flags:
            # Closed without unwrap(), the socket sends no close_notify.
            conn.close()
            return
        if "--garbage" in flags:
            os.write(conn.fileno(), b"garbage!\r\n")
            conn.close()
            return
        # The close_notify goes out; the client's answer is not awaited
        # (a client that holds its input back sends none).
        if goes_queued(flags):
            conn.setblocking(False)
        else:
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
