# A UDP KDC on 127.0.0.1:<port> that passes requests to the real KDC at
# 127.0.0.1:<kdc port> and changes its replies by mode, for what MIT will not
# do on demand. A TCP socket listens on the same port so that the test sees
# the script ready.
#   replay-first-as   every AS-REQ after the first gets the first one's reply
#   tgs-for-as        an AS-REQ gets the last TGS-REP once one was seen
#   strip-padata      AS-REP without its padata [2]
#   duplicate         every reply sent twice
#   enc-timestamp     KRB-ERROR e-data becomes METHOD-DATA { PA-ENC-TIMESTAMP "" }
#   foreign-etypes    KRB-ERROR e-data becomes METHOD-DATA { PA-ETYPE-INFO2 naming
#                     etypes 25 and 26 (camellia), PA-ENC-TIMESTAMP "" }
#   s2kparams:HEX     every aes entry of a PA-ETYPE-INFO2, in a KRB-ERROR's e-data
#                     and an AS-REP's padata, names s2kparams HEX ("-" for none),
#                     as a KDC does for keys made with another iteration count
# With a folder as fourth argument every reply is also written there (the
# fuzzer's seeds were made so).
import socket
import sys

mode, port, kdc_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
dump = sys.argv[4] if len(sys.argv) > 4 else None
replies = 0


def tlv(data, at):
    tag = data[at]
    first = data[at + 1]
    if first < 0x80:
        return tag, at + 2, first
    n = first & 0x7F
    return tag, at + 2 + n, int.from_bytes(data[at + 2:at + 2 + n], "big")


def encode(tag, content):
    n = len(content)
    if n < 0x80:
        head = bytes([n])
    elif n < 0x100:
        head = bytes([0x81, n])
    else:
        head = bytes([0x82]) + n.to_bytes(2, "big")
    return bytes([tag]) + head + content


def children(content):
    out, at = [], 0
    while at < len(content):
        tag, start, n = tlv(content, at)
        out.append((tag, content[at:start + n]))
        at = start + n
    return out


def rewrite_fields(message, change):
    outer, start, n = tlv(message, 0)
    seq, inner, m = tlv(message, start)
    fields = change(children(message[inner:inner + m]))
    return encode(outer, encode(seq, b"".join(element for _, element in fields)))


def pa_data(padata_type, value):
    return encode(0x30, encode(0xA1, bytes([2, 1, padata_type])) + encode(0xA2, encode(0x04, value)))


def with_edata(fields, *padata):
    edata = encode(0xAC, encode(0x04, encode(0x30, b"".join(padata))))
    return [f for f in fields if f[0] != 0xAC] + [(0xAC, edata)]


def empty_enc_timestamp(fields):
    return with_edata(fields, pa_data(2, b""))


def foreign_etypes(fields):
    entries = b"".join(encode(0x30, encode(0xA0, bytes([2, 1, etype]))) for etype in (25, 26))
    return with_edata(fields, pa_data(19, encode(0x30, entries)), pa_data(2, b""))


def integer(element):
    _, start, n = tlv(element, 0)
    return int.from_bytes(element[start:start + n], "big")


def content(element):
    _, start, n = tlv(element, 0)
    return element[start:start + n]


def entry_with_params(entry, params):
    fields = children(content(entry))
    etype = integer(content(fields[0][1]))
    if etype not in (17, 18):
        return entry
    kept = b"".join(element for tag, element in fields if tag != 0xA2)
    if params is not None:
        kept += encode(0xA2, encode(0x04, params))
    return encode(0x30, kept)


def method_data_with_params(method_data, params):
    out = []
    for _, pa in children(content(method_data)):
        fields = children(content(pa))
        if integer(content(fields[0][1])) == 19:
            entries = children(content(content(content(fields[1][1]))))
            info = encode(0x30, b"".join(entry_with_params(entry, params) for _, entry in entries))
            pa = encode(0x30, fields[0][1] + encode(0xA2, encode(0x04, info)))
        out.append(pa)
    return encode(0x30, b"".join(out))


def error_with_params(fields, params):
    out = []
    for tag, element in fields:
        if tag == 0xAC:
            element = encode(0xAC, encode(0x04, method_data_with_params(content(content(element)), params)))
        out.append((tag, element))
    return out


def reply_with_params(fields, params):
    return [(tag, encode(0xA2, method_data_with_params(content(element), params)) if tag == 0xA2 else element)
            for tag, element in fields]


params = None
if mode.startswith("s2kparams:"):
    params = None if mode[10:] == "-" else bytes.fromhex(mode[10:])

udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", port))
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
tcp.bind(("127.0.0.1", port))
tcp.listen(1)
kdc = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
kdc.settimeout(5)
first_as_reply = None
last_tgs_rep = None
while True:
    request, client = udp.recvfrom(65536)
    is_as = request[:1] == b"\x6a"
    if is_as and mode == "replay-first-as" and first_as_reply is not None:
        udp.sendto(first_as_reply, client)
        continue
    if is_as and mode == "tgs-for-as" and last_tgs_rep is not None:
        udp.sendto(last_tgs_rep, client)
        continue
    kdc.sendto(request, ("127.0.0.1", kdc_port))
    try:
        reply = kdc.recv(65536)
    except socket.timeout:
        continue
    if is_as and first_as_reply is None:
        first_as_reply = reply
    if reply[:1] == b"\x6d":
        last_tgs_rep = reply
    if mode == "strip-padata" and reply[:1] == b"\x6b":
        reply = rewrite_fields(reply, lambda fields: [f for f in fields if f[0] != 0xA2])
    if mode == "enc-timestamp" and reply[:1] == b"\x7e":
        reply = rewrite_fields(reply, empty_enc_timestamp)
    if mode == "foreign-etypes" and reply[:1] == b"\x7e":
        reply = rewrite_fields(reply, foreign_etypes)
    if mode.startswith("s2kparams:") and reply[:1] == b"\x7e":
        reply = rewrite_fields(reply, lambda fields: error_with_params(fields, params))
    if mode.startswith("s2kparams:") and reply[:1] == b"\x6b":
        reply = rewrite_fields(reply, lambda fields: reply_with_params(fields, params))
    if dump is not None:
        with open("%s/reply%d" % (dump, replies), "wb") as out:
            out.write(reply)
        replies += 1
    udp.sendto(reply, client)
    if mode == "duplicate":
        udp.sendto(reply, client)
