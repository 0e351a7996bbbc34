#!/usr/bin/python3
"""Prints, as one JSON array, what Python's email package with its default policy reads from the
Subject, From and To of each message file named on the command line: the expected values of the
header decoding tests, taken live from the reader most mail tools agree with.

One step comes before Python's own, because the store takes it by design: a header field whose
raw bytes are not UTF-8 is read as windows-1252 (Python alone would put U+FFFD for such bytes)."""
import email
import email.policy
import json
import sys


def transcode_fields(raw):
    head, sep, body = raw.partition(b"\r\n\r\n")
    fields = []
    for line in head.split(b"\r\n"):
        if fields and line[:1] in (b" ", b"\t"):
            fields[-1].append(line)
        else:
            fields.append([line])
    out = []
    for lines in fields:
        field = b"\r\n".join(lines)
        try:
            field.decode("utf-8")
        except UnicodeDecodeError:
            field = field.decode("cp1252", "replace").encode("utf-8")
        out.append(field)
    return b"\r\n".join(out) + sep + body


def sanitize(text):
    # What Python itself does to a header's string form: bytes it kept undecoded become U+FFFD.
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "replace")


def addresses(header):
    if header is None:
        return []
    return [[sanitize(a.display_name), sanitize(a.addr_spec)] for a in header.addresses]


results = []
for path in sys.argv[1:]:
    with open(path, "rb") as f:
        message = email.message_from_bytes(transcode_fields(f.read()), policy=email.policy.default)
    subject = message["Subject"]
    results.append({
        "subject": "" if subject is None else str(subject),
        "from": addresses(message["From"]),
        "to": addresses(message["To"]),
    })
print(json.dumps(results))
