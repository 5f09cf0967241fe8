"""DER pieces the kit's certificate scripts share: encode a length or an
element, split a constructed element's content into its children."""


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
