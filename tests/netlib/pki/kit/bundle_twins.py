"""Writes, for every root of a CA bundle, a twin that differs from it only in
its key (a fresh one of the same kind and strength class: RSA of 2,048 bits
for any of 2,048 or more, 1,024 below; P-256 for a curve of 224 bits or
more, P-192 below) and its self-signature, and
a leaf for kit.example issued by that twin: a chain each bundle root's shape
anchors exactly when the root itself would. The roots' private keys are not
to be had; their shape (version, names, validity, extensions) is what the
chain checks read of an anchor.
Usage: bundle_twins.py <bundle.pem> <folder>
Writes root-N.pem and leaf-N.pem, and twins.txt with one N a line."""
import base64
import datetime
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa

from der_pieces import children, element, length


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    body = bytes([arcs[0] * 40 + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.insert(0, 0x80 | (arc & 0x7F))
            arc >>= 7
        body += bytes(chunk)
    return element(0x06, body)


ECDSA_SHA256 = element(0x30, oid("1.2.840.10045.4.3.2"))
RSA_SHA256 = element(0x30, oid("1.2.840.113549.1.1.11") + b"\x05\x00")


def signer(key):
    if isinstance(key, rsa.RSAPrivateKey):
        return RSA_SHA256, lambda tbs: key.sign(tbs, padding.PKCS1v15(), hashes.SHA256())
    return ECDSA_SHA256, lambda tbs: key.sign(tbs, ec.ECDSA(hashes.SHA256()))


def spki(key):
    return key.public_key().public_bytes(serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)


def certificate(tbs_fields, algorithm_at, key):
    algorithm, sign = signer(key)
    tbs = element(0x30, b"".join(algorithm if i == algorithm_at else f for i, f in enumerate(tbs_fields)))
    return element(0x30, tbs + algorithm + element(0x03, b"\x00" + sign(tbs)))


def pem(der):
    text = base64.encodebytes(der).decode().replace("\n", "")
    return "-----BEGIN CERTIFICATE-----\n" + "\n".join(text[i:i + 64] for i in range(0, len(text), 64)) + \
        "\n-----END CERTIFICATE-----\n"


def utc(t):
    return element(0x17, t.strftime("%y%m%d%H%M%SZ").encode())


KEYS = {}


def twin_key(public):
    # The smallest key of the class keeps the signatures cheap to check.
    if isinstance(public, rsa.RSAPublicKey):
        bits = 2048 if public.key_size >= 2048 else 1024
        kind = ("rsa", bits)
        make = lambda: rsa.generate_private_key(65537, bits)
    elif isinstance(public, ec.EllipticCurvePublicKey):
        curve = ec.SECP256R1() if public.curve.key_size >= 224 else ec.SECP192R1()
        kind = ("ec", curve.name)
        make = lambda: ec.generate_private_key(curve)
    else:
        return None
    if kind not in KEYS:
        KEYS[kind] = make()
    return KEYS[kind]


def main():
    bundle, folder = sys.argv[1:3]
    text = open(bundle).read()
    blocks = text.split("-----END CERTIFICATE-----")
    leaf_key = ec.generate_private_key(ec.SECP256R1())
    now = datetime.datetime.now(datetime.timezone.utc)
    validity = element(0x30, utc(now - datetime.timedelta(days=1)) + utc(now + datetime.timedelta(days=30)))
    leaf_extensions = element(0xA3, element(0x30, b"".join([
        element(0x30, oid("2.5.29.19") + element(0x04, element(0x30, b""))),
        element(0x30, oid("2.5.29.37") + element(0x04, element(0x30, oid("1.3.6.1.5.5.7.3.1")))),
        element(0x30, oid("2.5.29.17") + element(0x04, element(0x30, element(0x82, b"kit.example")))),
    ])))
    leaf_subject = element(0x30, element(0x31, element(0x30, oid("2.5.4.3") + element(0x0C, b"kit.example"))))
    written = []
    for n, block in enumerate(blocks):
        at = block.find("-----BEGIN CERTIFICATE-----")
        if at < 0:
            continue
        body = block[at + 27:]
        der = base64.b64decode("".join(line for line in body.splitlines() if line.strip()))
        tbs = [w for _, _, w in children(children(children(der)[0][1])[0][1])]
        offset = 1 if tbs[0][0] == 0xA0 else 0
        key = twin_key(serialization.load_der_public_key(tbs[offset + 5]))
        if key is None:
            continue
        subject = tbs[offset + 4]
        tbs[offset + 5] = spki(key)
        root = certificate(tbs, offset + 1, key)
        leaf = certificate([element(0xA0, element(0x02, b"\x02")), element(0x02, bytes([1, n & 0xFF])), b"",
                            subject, validity, leaf_subject, spki(leaf_key), leaf_extensions], 2, key)
        open(f"{folder}/root-{n}.pem", "w").write(pem(root))
        open(f"{folder}/leaf-{n}.pem", "w").write(pem(leaf))
        written.append(str(n))
    open(f"{folder}/twins.txt", "w").write("\n".join(written) + "\n")


main()
