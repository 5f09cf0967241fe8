"""Writes a copy of a certificate altered in one way that openssl's own tools
never write, signed again with the issuer's EC key.
Usage: alter_certificate.py <mode> <cert.pem> <issuer.key> <out.pem>
Modes:
  duplicate        the first extension twice
  utc-no-seconds   notAfter a UTCTime without seconds (9901010000Z)
  utc-offset       notAfter a UTCTime with an offset (250101000000+0000)
  ku-padding       keyUsage 03 02 03 06: keyCertSign and cRLSign in the padding bits
  issuer-type-11   the issuer's last value tagged [UNIVERSAL 11] instead of its string type
  v3-no-extensions version 3 without any extension
  version-4        the version field 3
  tbs-trailing     a NULL after the last field of the TBSCertificate
  extension-extra  a NULL after the first extension's value"""
import base64
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec

from der_pieces import children, element, length


KEY_USAGE = bytes.fromhex("0603551d0f")


def alter_extensions(content, mode):
    extensions = children(children(content)[0][1])
    items = [w for _, _, w in extensions]
    if mode == "duplicate":
        items.append(items[0])
    elif mode == "ku-padding":
        items = [element(0x30, KEY_USAGE + element(0x04, bytes.fromhex("03020306")))
                 if w[2:].startswith(KEY_USAGE) else w for w in items]
    elif mode == "extension-extra":
        items[0] = element(0x30, children(items[0])[0][1] + b"\x05\x00")
    return element(0xA3, element(0x30, b"".join(items)))


def alter_name(whole):
    rdns = children(children(whole)[0][1])
    last = children(rdns[-1][1])[0][1]
    oid, value = children(last)
    atv = element(0x30, oid[2] + element(0x0B, value[1]))
    return element(0x30, b"".join(w for _, _, w in rdns[:-1]) + element(0x31, atv))


def alter_tbs(tbs, mode):
    fields = []
    for i, (tag, content, whole) in enumerate(tbs):
        if tag == 0xA3:
            if mode == "v3-no-extensions":
                continue
            whole = alter_extensions(content, mode)
        elif tag == 0xA0 and mode == "version-4":
            whole = element(0xA0, element(0x02, b"\x03"))
        elif i == 3 and mode == "issuer-type-11":
            whole = alter_name(whole)
        elif i == 4 and mode.startswith("utc-"):
            time = b"9901010000Z" if mode == "utc-no-seconds" else b"250101000000+0000"
            whole = element(0x30, children(content)[0][2] + element(0x17, time))
        fields.append(whole)
    if mode == "tbs-trailing":
        fields.append(b"\x05\x00")
    return element(0x30, b"".join(fields))


mode, cert_file, key_file, out_file = sys.argv[1:5]
pem = open(cert_file).read()
der = base64.b64decode("".join(l for l in pem.splitlines() if l and not l.startswith("-----")))
top = children(children(der)[0][1])
new_tbs = alter_tbs(children(top[0][1]), mode)
key = serialization.load_pem_private_key(open(key_file, "rb").read(), None)
signature = key.sign(new_tbs, ec.ECDSA(hashes.SHA256()))
out = element(0x30, new_tbs + top[1][2] + element(0x03, b"\x00" + signature))
text = base64.encodebytes(out).decode().replace("\n", "")
lines = [text[i:i + 64] for i in range(0, len(text), 64)]
open(out_file, "w").write("-----BEGIN CERTIFICATE-----\n" + "\n".join(lines) + "\n-----END CERTIFICATE-----\n")
