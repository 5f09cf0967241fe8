#!/usr/bin/env python3
"""The README's examples: each block that follows a "<!-- tests/readme/NAME -->"
line must equal that file; the built examples then run against a Python
server on 127.0.0.1, which also stands in for a forwarding proxy.
Usage: readme_examples.py <source folder> <http_get program> <http_post program>"""
import http.server
import os
import re
import subprocess
import sys
import threading

EXAMPLES = ["http_get.cpp", "http_post.cpp"]


def check_readme(source):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    faults = []
    for name in EXAMPLES:
        marker = "<!-- tests/readme/%s -->\n```cpp\n" % name
        at = readme.find(marker)
        if at < 0:
            faults.append("README.md has no block for tests/readme/%s" % name)
            continue
        start = at + len(marker)
        block = readme[start:readme.find("```\n", start)]
        with open(os.path.join(source, "tests", "readme", name), encoding="utf-8") as f:
            if block != f.read():
                faults.append("README.md's block differs from tests/readme/%s" % name)
    return faults


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def reply(self, text):
        data = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self.reply("hello from python\n")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        # A forwarding proxy sees the absolute form of the target.
        via = "proxied " + self.path + " " if self.path.startswith("http://") else ""
        self.reply("%sgot %s as %s\n" % (via, body, self.headers.get("Content-Type")))

    def log_message(self, *args):
        pass


def run(program, *args):
    done = subprocess.run([program, *args], capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout


def main():
    source, get, post = sys.argv[1:4]
    faults = check_readme(source)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/form" % server.server_address[1]
    form = "got name=value as application/x-www-form-urlencoded\n"
    cases = [
        ((get, url), (0, "HTTP/1.1 200 OK\nhello from python\n")),
        ((post, url), (0, form)),
        ((post, "http://origin.invalid:8080/form", "127.0.0.1", str(server.server_address[1])),
         (0, "proxied http://origin.invalid:8080/form " + form)),
    ]
    try:
        for command, expected in cases:
            got = run(*command)
            if got != expected:
                faults.append("%s: %r, expected %r" % (" ".join(command), got, expected))
    finally:
        server.shutdown()
    for fault in faults:
        print(fault)
    print("%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
