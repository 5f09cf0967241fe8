"""A keep-alive HTTP/1.1 server for the memcheck soak (python's own server).

Usage: keepalive_server.py PORT. GET /MODE/N answers N bytes of a pattern:
  one      head and body in one write
  two      head and body written apart
  chunked  the body in chunks of at most 3000 bytes
  gzip     the body gzip-encoded, with its Content-Length
Runs until killed.
"""
import gzip
import http.server
import sys


def pattern(n):
    block = bytes((i * 7 + 3) & 0xFF for i in range(256))
    return (block * (n // len(block) + 1))[:n]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        parts = self.path.split("/")
        modes = ("one", "two", "chunked", "gzip")
        if len(parts) != 3 or parts[1] not in modes or not parts[2].isdigit():
            self.send_error(404)
            return
        mode = parts[1]
        body = pattern(int(parts[2]))
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if mode == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(body), 3000):
                piece = body[at:at + 3000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
            return
        if mode == "gzip":
            body = gzip.compress(body)
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        if mode == "one":
            # The body joins the head in the buffer the head is sent from.
            self._headers_buffer.append(b"\r\n" + body)
            self.flush_headers()
        else:
            self.end_headers()
            self.wfile.write(body)

    def log_message(self, format, *args):
        pass


if __name__ == "__main__":
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    server.serve_forever()
