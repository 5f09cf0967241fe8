"""A scripted HTTP/2 server over TLS (python3-h2) for the client engine's
tests: each request path picks a behaviour. A query of "bytes" writes every
byte in its own TLS record.

  scripted_h2_server.py PORT CERT KEY [RECORD [WINDOW]]
With RECORD, every byte received (after TLS) is appended to that file, and
the length of each read (at most one TLS record) as a line to RECORD.reads
("" for none). With WINDOW, the server's first SETTINGS announce it as
INITIAL_WINDOW_SIZE and a WINDOW_UPDATE widens the connection's to it.
Paths:
  /plain           200 with the body "plain"
  /continuation    a 40000-byte header, so the block runs on in CONTINUATION
  /reset           headers, then RST_STREAM(CANCEL)
  /ping            a PING first; the body says whether its ACK came back
  /goaway          headers and some data, then GOAWAY not covering the stream
  /trailers        headers, body, then a trailer block
  /continued-trailers
                   headers, body, then trailers, each block a HEADERS frame
                   and 40 CONTINUATION frames with a field in each
  /early           103 with a link header, then 200
  /lowered         (POST) lowers INITIAL_WINDOW_SIZE to 100, then echoes the body length
  /sum             (POST, PUT) once the stream ends: the body's length and
                   SHA-256 (hex), apart by a blank
  /early-end       (POST) the whole response at once, then RST_STREAM(NO_ERROR)
  /overflow        a WINDOW_UPDATE taking the connection window past 2^31-1
  /bigframe        a frame header announcing 16385 bytes
  /settle          new SETTINGS first; the answer ("settled") only once every
                   SETTINGS of ours, the first included, is acknowledged
  /stall           400000 bytes (i % 251) announced by content-length, a
                   frame a millisecond: 100000, a pause of 0.3 s, 5000, a
                   pause of 1.5 s, then the rest
"""
import hashlib
import socket
import struct
import sys
import time

from h2_tls_listener import listen_forever

import h2.config
import h2.connection
import h2.events
import h2.errors
import h2.settings


RECORD = None
WINDOW = None


def frame(kind, flags, stream, payload=b""):
    return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload


def continued_block(stream, first, prefix, end_stream):
    """A HEADERS frame and 40 CONTINUATION frames, each with a literal field
    that leaves the decoder's table alone (so h2's encoder stays in step)."""
    out = frame(1, 1 if end_stream else 0, stream, first)
    for i in range(40):
        name, value = b"%s-%d" % (prefix, i), b"%d" % i
        out += frame(9, 4 if i == 39 else 0, stream, bytes([0, len(name)]) + name + bytes([len(value)]) + value)
    return out


class Session:
    def __init__(self, sock):
        self.sock = sock
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
        self.byte_mode = False
        self.bodies = {}
        self.ping_acked = False
        self.pending_ping = None
        self.closing = False
        # SETTINGS of ours not yet acknowledged (the first one included) and
        # the streams whose answer waits for them.
        self.unsettled = 1
        self.settling = []

    def flush(self, extra=b""):
        data = self.conn.data_to_send() + extra
        if not data:
            return
        if self.byte_mode:
            for i in range(len(data)):
                self.sock.sendall(data[i:i + 1])
        else:
            self.sock.sendall(data)

    def respond(self, stream, body, headers=None, end=True):
        self.conn.send_headers(stream, [(":status", "200")] + (headers or []))
        self.conn.send_data(stream, body, end_stream=end)

    def send_body(self, stream, body, end):
        """Sends the body a frame at a time, each in a write of its own after
        a millisecond's pause, as the client's windows allow (reading its
        WINDOW_UPDATEs while they are spent)."""
        at = 0
        while at < len(body):
            room = min(self.conn.max_outbound_frame_size, self.conn.local_flow_control_window(stream))
            if room == 0:
                self.flush()
                data = self.sock.recv(65536)
                if not data:
                    raise EOFError
                self.conn.receive_data(data)
                continue
            piece = body[at:at + room]
            at += len(piece)
            self.conn.send_data(stream, piece, end_stream=end and at == len(body))
            self.flush()
            time.sleep(0.001)

    def on_request(self, stream, headers):
        path = headers.get(":path", "/")
        if "?" in path:
            path, query = path.split("?", 1)
            self.byte_mode = query == "bytes"
        method = headers.get(":method")
        self.bodies[stream] = (path, bytearray())
        if path == "/sum":
            return
        if method == "POST" and path in ("/lowered", "/early-end"):
            if path == "/lowered":
                self.conn.update_settings({h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: 100})
            else:
                self.respond(stream, b"early")
                self.conn.reset_stream(stream, h2.errors.ErrorCodes.NO_ERROR)
            return
        if path == "/plain":
            self.respond(stream, b"plain")
        elif path == "/continuation":
            self.respond(stream, b"big", [("x-big", "v" * 40000), ("x-after", "after")])
        elif path == "/reset":
            self.conn.send_headers(stream, [(":status", "200")])
            self.conn.reset_stream(stream, h2.errors.ErrorCodes.CANCEL)
        elif path == "/settle":
            self.conn.update_settings({h2.settings.SettingCodes.MAX_CONCURRENT_STREAMS: 100})
            self.unsettled += 1
            self.settling.append(stream)
        elif path == "/ping":
            self.pending_ping = stream
            self.conn.ping(b"pingpong")
        elif path == "/goaway":
            self.conn.send_headers(stream, [(":status", "200")])
            self.conn.send_data(stream, b"partial")
            self.conn.close_connection(h2.errors.ErrorCodes.ENHANCE_YOUR_CALM, last_stream_id=max(0, stream - 2))
            # The client closes; until then what it sends is read and dropped.
            self.closing = True
        elif path == "/trailers":
            self.conn.send_headers(stream, [(":status", "200")])
            self.conn.send_data(stream, b"body")
            self.conn.send_headers(stream, [("x-checksum", "abc")], end_stream=True)
        elif path == "/continued-trailers":
            # Written by hand: h2 splits a block only at the frame size.
            self.flush(continued_block(stream, b"\x88", b"x-head", False) + frame(0, 0, stream, b"body") +
                       continued_block(stream, b"", b"x-trailer", True))
        elif path == "/early":
            self.conn.send_headers(stream, [(":status", "103"), ("link", "</style.css>; rel=preload")])
            self.respond(stream, b"final")
        elif path == "/overflow":
            self.flush(bytes.fromhex("000004080000000000") + struct.pack(">I", 0x7FFFFFFF))
        elif path == "/stall":
            body = bytes(i % 251 for i in range(400000))
            self.conn.send_headers(stream, [(":status", "200"), ("content-length", str(len(body)))])
            self.send_body(stream, body[:100000], False)
            time.sleep(0.3)
            self.send_body(stream, body[100000:105000], False)
            time.sleep(1.5)
            self.send_body(stream, body[105000:], True)
        elif path == "/bigframe":
            self.flush(struct.pack(">I", 16385)[1:] + bytes([0, 0]) + struct.pack(">I", stream))
        else:
            self.conn.send_headers(stream, [(":status", "404")], end_stream=True)

    def run(self):
        if WINDOW:
            self.conn.local_settings = h2.settings.Settings(
                client=False, initial_values={h2.settings.SettingCodes.INITIAL_WINDOW_SIZE: WINDOW})
        self.conn.initiate_connection()
        if WINDOW:
            self.conn.increment_flow_control_window(WINDOW - 65535)
        self.flush()
        while True:
            data = self.sock.recv(65536)
            if not data:
                return
            if RECORD:
                with open(RECORD, "ab") as out:
                    out.write(data)
                with open(RECORD + ".reads", "a") as out:
                    out.write("%d\n" % len(data))
            if self.closing:
                continue
            for event in self.conn.receive_data(data):
                if isinstance(event, h2.events.RequestReceived):
                    self.on_request(event.stream_id, dict(event.headers))
                elif isinstance(event, h2.events.DataReceived):
                    self.conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                    if event.stream_id in self.bodies:
                        self.bodies[event.stream_id][1].extend(event.data)
                elif isinstance(event, h2.events.StreamEnded):
                    path, body = self.bodies.get(event.stream_id, ("", b""))
                    if path == "/lowered":
                        self.respond(event.stream_id, str(len(body)).encode())
                    elif path == "/sum":
                        self.respond(event.stream_id, b"%d %s" % (len(body), hashlib.sha256(body).hexdigest().encode()))
                elif isinstance(event, h2.events.SettingsAcknowledged):
                    self.unsettled -= 1
                    if self.unsettled == 0:
                        for stream in self.settling:
                            self.respond(stream, b"settled")
                        self.settling = []
                elif isinstance(event, h2.events.PingAckReceived):
                    if self.pending_ping is not None:
                        self.respond(self.pending_ping, b"ping acked")
                        self.pending_ping = None
            self.flush()


def serve(client):
    try:
        Session(client).run()
    except (EOFError, OSError, h2.exceptions.ProtocolError):
        pass
    finally:
        try:
            client.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        client.close()


def main():
    global RECORD, WINDOW
    port, cert, key = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    RECORD = sys.argv[4] if len(sys.argv) > 4 else None
    WINDOW = int(sys.argv[5]) if len(sys.argv) > 5 else None
    listen_forever(port, cert, key, serve)


if __name__ == "__main__":
    import h2.exceptions  # noqa: F401  (used in serve)
    main()
