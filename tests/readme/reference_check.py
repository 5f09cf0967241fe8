#!/usr/bin/env python3
"""Keeps REFERENCE.md true to the code.

- Every constant of ComponentIds.h has one row with its number, and no row names
  another; a property row gives the kind and access that the component's own
  Get and Set tables give; an event row lists as many parameters as the
  component hands its callback.
- Every configuration key that a component's configuration chain takes has a
  row, and every row names such a key.
- A default written as a code span (`60`, `""`, `True`) is what a new component
  answers: the property's value, or the configuration key's query answer, read
  by the probe program.
Usage: reference_check.py <source folder> <probe program>"""
import os
import re
import subprocess
import sys

SOURCES = {
    "ids": "netlib/net/component/ComponentIds.h",
    "aliases": ["netlib/net/component/ComponentHandle.h", "netlib/http/component/HttpComponent.h",
                "netlib/net/ipport/IPPort.h"],
    "raisers": ["netlib/net/component/ComponentHandle.cpp", "netlib/http/component/HttpComponent.cpp",
                "netlib/net/ipport/IPPort.cpp"],
    # Component, file, Get function, Set function.
    "tables": [("http", "netlib/http/component/HttpComponentTables.cpp", "HttpComponent::Get(",
                "HttpComponent::GetProperty(", "HttpComponent::SetProperty("),
               ("ipport", "netlib/net/ipport/IPPort.cpp", "IPPort::Get(", "IPPort::Get(", "IPPort::SetProperty(")],
    # Configuration handlers of each component's chain, from the top.
    "config": {
        "http": ["netlib/http/protocol/HttpConfig.cpp"],
        "shared": ["netlib/net/connection/ProtocolConnection.cpp", "netlib/net/connection/TcpOptions.cpp",
                   "netlib/core/socket/SocketCore.cpp", "netlib/core/base/ComponentBase.cpp"],
    },
}


def read(source, path):
    with open(os.path.join(source, path), encoding="utf-8") as f:
        return f.read()


def function_body(text, signature):
    at = text.index(signature)
    return text[at:text.index("\n}\n", at)]


def kind_of_get(body):
    if "ReadBytes" in body:
        return "bytes"
    if "limitHolder_" in body:
        return "int64"
    if "PackInt" in body or "intptr_t" in body:
        return "int"
    if "Text(" in body or "char*" in body:
        return "text"
    return None


def kind_of_set(body):
    for token, kind in (("int64_t", "int64"), ("bytes", "bytes"), ("number", "int"), ("text", "text")):
        if re.search(r"\b%s\b" % token, body):
            return kind
    return None


def cases(body):
    """Each `case NAME:` of a switch with the code up to the next case."""
    parts = re.split(r"\bcase (TORNELL_\w+):", body)
    return {parts[i]: parts[i + 1] for i in range(1, len(parts), 2)}


def code_facts(source):
    ids = dict(re.findall(r"#define (TORNELL_\w+)\s+(\d+)", read(source, SOURCES["ids"])))
    aliases = {}
    for path in SOURCES["aliases"]:
        aliases.update(re.findall(r"\b(k\w+) = (TORNELL_\w+)", read(source, path)))
    argc = {}
    for path in SOURCES["raisers"]:
        for name, count in re.findall(r"Raise\((k\w+), (\d+),", read(source, path)):
            argc[aliases[name]] = int(count)
    kinds, access = {}, {}
    for _, path, get, get_cases, set_cases in SOURCES["tables"]:
        text = read(source, path)
        for alias, expression in re.findall(r"property == (kProperty\w+)\) return ([^;]+);",
                                            function_body(text, get)):
            kinds[aliases[alias]] = kind_of_get(expression)
            access[aliases[alias]] = "R"
        readable = cases(function_body(text, get_cases))
        writable = cases(function_body(text, set_cases))
        for name in set(readable) | set(writable):
            kinds[name] = kind_of_get(readable[name]) if name in readable else kind_of_set(writable[name])
            access[name] = ("R" if name in readable else "") + ("W" if name in writable else "")
    keys = {}
    for group, paths in SOURCES["config"].items():
        for path in paths:
            for key in re.findall(r"(?:NameIs|\bis)\(\"(\w+)\"\)", read(source, path)):
                keys[key.lower()] = (key, group)
    return ids, argc, kinds, access, keys


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def first_span(cell):
    """The default a cell gives, when it starts with a code span."""
    found = re.match(r"`([^`]*)`", cell)
    if not found:
        return None
    return "" if found.group(1) == '""' else found.group(1)


def reference_rows(text):
    """Constant rows and configuration rows of the reference's tables."""
    constants, keys = {}, {}
    header = None
    for line in text.splitlines():
        if not line.startswith("|"):
            header = None
            continue
        row = cells(line)
        if header is None:
            header = [cell.lower() for cell in row]
            continue
        if set(line) <= set("|-: "):
            continue
        name = re.fullmatch(r"`(TORNELL_\w+)`", row[0])
        if name:
            constants.setdefault(name.group(1), []).append(dict(zip(header, row)))
        elif header[0] == "key":
            for key in re.findall(r"`(\w+)`", row[0]):
                keys.setdefault(key.lower(), []).append((key, dict(zip(header, row))))
    return constants, keys


class Probe:
    def __init__(self, program):
        self.program = program
        self.questions = []

    def ask(self, question):
        self.questions.append(question)
        return len(self.questions) - 1

    def run(self):
        done = subprocess.run([self.program], input="".join(q + "\n" for q in self.questions),
                              capture_output=True, text=True, timeout=120, check=True)
        answers = []
        for line in done.stdout.split("\n")[:len(self.questions)]:
            status, _, value = line.partition("\t")
            value = re.sub(r"\\(x[0-9a-f]{2}|.)", lambda m: chr(int(m.group(1)[1:], 16)) if m.group(1)[0] == "x"
                           else {"n": "\n", "r": "\r", "t": "\t"}.get(m.group(1), m.group(1)), value)
            answers.append((int(status), value))
        return answers


def component_of(name):
    return "ipport" if name.startswith("TORNELL_IPPORT_") else "http"


def check(source, probe_program):
    ids, argc, kinds, access, code_keys = code_facts(source)
    constants, keys = reference_rows(read(source, "REFERENCE.md"))
    faults = []
    probe = Probe(probe_program)
    pending = []  # (question index, what, expected)

    for name, number in sorted(ids.items()):
        rows = constants.get(name, [])
        if len(rows) != 1:
            faults.append("%s: %d rows in REFERENCE.md, want 1" % (name, len(rows)))
            continue
        row = rows[0]
        if row.get("no.") != number:
            faults.append("%s: number %s, the code has %s" % (name, row.get("no."), number))
        if "_PROP_" in name:
            if row.get("kind") != kinds.get(name):
                faults.append("%s: kind %s, the component's table gives %s" % (name, row.get("kind"), kinds.get(name)))
            if row.get("access", "").split(" ")[0] != access.get(name):
                faults.append("%s: access %s, the component's table gives %s"
                              % (name, row.get("access"), access.get(name)))
            expected = first_span(row.get("default", ""))
            if expected is not None:
                at = probe.ask("%s prop %s %s" % (component_of(name), number, kinds.get(name)))
                pending.append((at, name, expected))
        elif "_EVENT_" in name:
            listed = len(re.findall(r"`\w+`", row.get("parameters", "")))
            if name in argc and listed != argc[name]:
                faults.append("%s: %d parameters listed, the component passes %d" % (name, listed, argc[name]))
    for name in sorted(set(constants) - set(ids)):
        faults.append("%s: in REFERENCE.md but not in ComponentIds.h" % name)

    for key, (spelled, group) in sorted(code_keys.items()):
        if key not in keys:
            faults.append("configuration key %s (%s) is not in REFERENCE.md" % (spelled, group))
    for key, rows in sorted(keys.items()):
        if key not in code_keys:
            faults.append("configuration key %s is in REFERENCE.md but no handler takes it" % rows[0][0])
            continue
        for spelled, row in rows:
            for component, column in (("http", "default"), ("http", "http"), ("ipport", "ipport")):
                expected = first_span(row.get(column, ""))
                if expected is not None:
                    at = probe.ask("%s config %s" % (component, spelled))
                    pending.append((at, "%s %s" % (component, spelled), expected))

    answers = probe.run()
    for at, what, expected in pending:
        status, value = answers[at]
        if status != 0 or value != expected:
            faults.append("%s: REFERENCE.md says %r, a new component answers %r (status %d)"
                          % (what, expected, value, status))
    return faults


def main():
    faults = check(sys.argv[1], sys.argv[2])
    for fault in faults:
        print(fault)
    print("%d faults" % len(faults))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
