#!/usr/bin/env python3
"""The README's examples: each block that follows a "<!-- tests/readme/NAME -->"
line must equal that file; the built examples then run against Python
servers on 127.0.0.1: plain HTTP (also standing in for a forwarding proxy),
and HTTPS with a certificate of a CA that only SSL_CERT_FILE names.
Usage: readme_examples.py <source folder> <http_get program> <http_post program>"""
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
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


def run(program, *args, env=None):
    done = subprocess.run([program, *args], capture_output=True, text=True, timeout=30, env=env)
    return done.returncode, done.stdout


def make_pki(folder):
    """A CA and a certificate for localhost and 127.0.0.1 that it signed."""
    def openssl(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True, timeout=60)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
            "-subj", "/CN=Readme CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "srv.key", "-out", "srv.csr", "-subj", "/CN=localhost")
    with open(os.path.join(folder, "san.cnf"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "srv.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "srv.pem", "-days", "2", "-extfile", "san.cnf")


def start(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    source, get, post = sys.argv[1:4]
    faults = check_readme(source)
    folder = tempfile.mkdtemp(prefix="readme_examples_")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    secure = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    try:
        make_pki(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(folder, "srv.pem"), os.path.join(folder, "srv.key"))
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        port, secure_port = start(server), start(secure)
        url = "http://127.0.0.1:%d/form" % port
        form = "got name=value as application/x-www-form-urlencoded\n"
        # HTTPS trusts the roots SSL_CERT_FILE names; the system bundle does not know this CA.
        plain_env = {k: v for k, v in os.environ.items() if k not in ("SSL_CERT_FILE", "SSL_CERT_DIR")}
        trusting_env = dict(plain_env, SSL_CERT_FILE=os.path.join(folder, "ca.pem"))
        https = "https://localhost:%d/" % secure_port
        cases = [
            ((get, url), {}, lambda got: got == (0, "HTTP/1.1 200 OK\nhello from python\n")),
            ((get, https), {"env": trusting_env}, lambda got: got == (0, "HTTP/1.1 200 OK\nhello from python\n")),
            ((get, https), {"env": plain_env}, lambda got: got[0] == 1 and got[1].startswith("GET failed: ")),
            ((post, url), {}, lambda got: got == (0, form)),
            ((post, "http://origin.invalid:8080/form", "127.0.0.1", str(port)), {},
             lambda got: got == (0, "proxied http://origin.invalid:8080/form " + form)),
        ]
        for command, options, holds in cases:
            got = run(*command, **options)
            if not holds(got):
                faults.append("%s%s: %r" % (" ".join(command), " (CA trusted)" if options.get("env") is trusting_env
                                            else "", got))
    finally:
        server.shutdown()
        secure.shutdown()
        shutil.rmtree(folder, ignore_errors=True)
    for fault in faults:
        print(fault)
    print("%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
