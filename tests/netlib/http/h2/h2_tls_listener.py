"""The TLS listener of the scripted HTTP/2 servers: ALPN "h2" on
127.0.0.1:port, each accepted connection handed to serve(client) on a thread
of its own."""
import socket
import ssl
import threading


def listen_forever(port, cert, key, serve):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["h2"])
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(8)
    while True:
        raw, _ = listener.accept()
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            client = ctx.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError):
            raw.close()
            continue
        client.settimeout(30)
        threading.Thread(target=serve, args=(client,), daemon=True).start()
