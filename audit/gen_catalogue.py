#!/usr/bin/env python3
"""Writes the constant tables of the audit event catalogue from
event_catalogue.tsv (category, category id, event id, n, format,
description; tab-separated). Fails when a row breaks the catalogue's rules."""
import sys

# Category name -> (category id, number of events).
CATEGORIES = {
    "Felstrand UNIX Agent": (5, 4),
    "Vorantis Commands": (6, 26),
    "Trusted Path": (7, 2),
    "PAM": (8, 15),
    "Vorantis sshd": (9, 11),
    "elevo": (10, 7),
    "elevsh": (11, 6),
    "rightsview": (13, 2),
    "Vashtrel UNIX Agent": (15, 4),
    "Command": (16, 2),
    "Local Account Management": (17, 13),
    "MFA": (18, 4),
    "Vashtrel Advanced Monitoring": (19, 6),
    "Kerberos": (21, 26),
}


def fail(message):
    sys.stderr.write("gen_catalogue: %s\n" % message)
    sys.exit(1)


def c_string(text):
    out = []
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ord(ch) >= 0x7F:
            fail("unexpected character %r" % ch)
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def main(source, target):
    events = {name: [] for name in CATEGORIES}
    with open(source, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) != 6:
                fail("line %d: %d fields" % (number, len(fields)))
            name, cid, eid, n, fmt, desc = fields
            if name not in CATEGORIES:
                fail("line %d: unknown category %r" % (number, name))
            if int(cid) != CATEGORIES[name][0]:
                fail("line %d: category id %s" % (number, cid))
            n = int(n)
            if fmt.count("%s") != n:
                fail("line %d: %d placeholders for %d parameters" % (number, fmt.count("%s"), n))
            if fmt.replace("%s", "").count("%"):
                fail("line %d: a conversion other than %%s" % number)
            events[name].append((int(eid), n, fmt, desc))
    out = ["// Generated from audit/event_catalogue.tsv by gen_catalogue.py.\n"]
    for name, (cid, count) in CATEGORIES.items():
        rows = sorted(events[name])
        if len(rows) != count:
            fail("category %r has %d events, expected %d" % (name, len(rows), count))
        ids = [r[0] for r in rows]
        if len(set(ids)) != len(ids):
            fail("category %r repeats an event id" % name)
        out.append("constexpr AuditEventDefinition kEvents%d[] = {\n" % cid)
        for eid, n, fmt, desc in rows:
            out.append("    {%d, %d, %s, %s, 5},\n" % (eid, n, c_string(fmt), c_string(desc)))
        out.append("};\n")
    out.append("constexpr AuditCategory kCategories[] = {\n")
    for name in sorted(CATEGORIES, key=lambda s: s.encode()):
        cid = CATEGORIES[name][0]
        out.append("    {%s, %d, kEvents%d, std::size(kEvents%d)},\n" % (c_string(name), cid, cid, cid))
    out.append("};\n")
    with open(target, "w", encoding="utf-8") as f:
        f.write("".join(out))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
