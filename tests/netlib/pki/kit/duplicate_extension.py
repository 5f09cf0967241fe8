"""Writes a copy of a certificate whose first extension appears twice,
signed again with the issuer's EC key: openssl's own tools never write the
same extension twice.
Usage: duplicate_extension.py <cert.pem> <issuer.key> <out.pem>"""
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec


def length(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def element(tag, content):
    return bytes([tag]) + length(len(content)) + content


def children(content):
    at, out = 0, []
    while at < len(content):
        tag, n, head = content[at], content[at + 1], 2
        if n & 0x80:
            k = n & 0x7F
            n, head = int.from_bytes(content[at + 2:at + 2 + k], "big"), 2 + k
        out.append((tag, content[at + head:at + head + n], content[at:at + head + n]))
        at += head + n
    return out


cert = x509.load_pem_x509_certificate(open(sys.argv[1], "rb").read())
key = serialization.load_pem_private_key(open(sys.argv[2], "rb").read(), None)
tbs = children(children(cert.tbs_certificate_bytes)[0][1])
fields = []
for tag, content, whole in tbs:
    if tag == 0xA3:
        extensions = children(children(content)[0][1])
        items = [w for _, _, w in extensions] + [extensions[0][2]]
        whole = element(0xA3, element(0x30, b"".join(items)))
    fields.append(whole)
new_tbs = element(0x30, b"".join(fields))
signature = key.sign(new_tbs, ec.ECDSA(hashes.SHA256()))
algorithm = children(children(cert.public_bytes(serialization.Encoding.DER))[0][1])[1][2]
der = element(0x30, new_tbs + algorithm + element(0x03, b"\x00" + signature))
open(sys.argv[3], "wb").write(x509.load_der_x509_certificate(der).public_bytes(serialization.Encoding.PEM))
