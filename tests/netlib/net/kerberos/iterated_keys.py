"""Gives principals of a scratch MIT realm aes keys made with another PBKDF2
iteration count than 4096, which kadmin cannot do: the principals are
dumped, each aes key is checked to be the password's key at 4096 iterations,
replaced by the key at the count asked for (encrypted under the master key,
key usage 0, as the database keeps keys) and loaded back.
Usage: iterated_keys.py FOLDER MASTER_PASSWORD ITERATIONS NAME=PASSWORD...
The MIT tools find the realm through KRB5_CONFIG and KRB5_KDC_PROFILE."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import krb_reference as ref  # noqa: E402

AES = (17, 18)


def salt_of(principal):
    name, realm = principal.rsplit("@", 1)
    return (realm + name.replace("/", "")).encode()


def master_key(lines):
    for line in lines:
        fields = line.split("\t")
        if fields[0] == "princ" and fields[6].startswith("K/M@"):
            realm = fields[6].split("@", 1)[1]
            etype = int(fields[key_start(fields) + 2])
            return etype, ref.s2k(etype, sys.argv[2].encode(), (realm + "KM").encode(), b"")
    raise SystemExit("no master key principal in the dump")


def key_start(fields):
    # princ, entry length, name length, tl count, key count, e-length, name,
    # attributes, max life, max renew, expiration, password expiration, last
    # success, last failure, failure count, then the tl-data triples.
    return 15 + 3 * int(fields[3])


def rewrite(line, passwords, mkey, iterations):
    fields = line.split("\t")
    if fields[0] != "princ":
        return line, 0
    principal = fields[6]
    password = passwords.get(principal.split("@", 1)[0])
    if password is None:
        return line, 0
    params = iterations.to_bytes(4, "big")
    at = key_start(fields)
    changed = 0
    for _ in range(int(fields[4])):
        version, etype = int(fields[at]), int(fields[at + 2])
        if etype in AES:
            blob = bytes.fromhex(fields[at + 4])
            old = ref.decrypt(mkey[0], mkey[1], 0, blob[2:])
            if old != ref.s2k(etype, password.encode(), salt_of(principal), b""):
                raise SystemExit("%s: the stored key is not the password's (etype %d)" % (principal, etype))
            new = ref.s2k(etype, password.encode(), salt_of(principal), params)
            contents = len(new).to_bytes(2, "little") + ref.encrypt(mkey[0], mkey[1], 0, new, b"")
            fields[at + 3], fields[at + 4] = str(len(contents)), contents.hex()
            changed += 1
        at += 2 + 3 * version
    return "\t".join(fields), changed


def main():
    folder, iterations = sys.argv[1], int(sys.argv[3])
    passwords = dict(arg.split("=", 1) for arg in sys.argv[4:])
    dump = os.path.join(folder, "iterated.dump")
    subprocess.run(["kdb5_util", "dump", dump], check=True)
    with open(dump) as source:
        lines = source.read().split("\n")
    mkey = master_key(lines)
    # The header line, then only the principals whose keys changed.
    kept = [lines[0]]
    for line in lines[1:]:
        line, changed = rewrite(line, passwords, mkey, iterations)
        if changed > 0:
            kept.append(line)
    if len(kept) - 1 != len(passwords):
        raise SystemExit("not every principal named has an aes key")
    with open(dump, "w") as target:
        target.write("\n".join(kept) + "\n")
    subprocess.run(["kdb5_util", "load", "-update", dump], check=True)
    os.remove(dump)


if __name__ == "__main__":
    main()
