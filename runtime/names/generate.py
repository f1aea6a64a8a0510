#!/usr/bin/env python3
"""Turns names.table into the C++ constants of the names table.

Writes, under the output directory:
  runtime/names_keys.h       vexo::PN configuration keys (logger and other keys)
  runtime/names_agent.h      the agent's own attribute names and kind names
  runtime/names_directory.h  directory attribute and class names, GUID texts,
                          AIX user-attribute names
  runtime/names_markers.h    queue names, map version markers, fixed values
  names_table.cpp         every definition, in table order
  runtime/names_testlist.inc one {group, identifier, address} row per constant,
                          for the tests
"""
import argparse
import os
import re
import sys

HEADERS = {
    "names_keys.h": ("logger", "config"),
    "names_agent.h": ("kind", "agent"),
    "names_directory.h": ("dirattr", "dirclass", "guid", "aix"),
    "names_markers.h": ("runqueue", "marker", "fixed", "setting"),
}
NAMESPACES = {"PN": "vexo::PN", "-": ""}
LINE = re.compile(r'^(\S+)\s+(\S+)\s+([A-Z][A-Z0-9_]*)\s+"([^"]*)"(?:\s+([A-Z][A-Z0-9_]*))?\s*$')


def parse(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            m = LINE.match(line)
            if not m:
                sys.exit(f"{path}:{number}: malformed line")
            group, ns, ident, text, copy = m.groups()
            if ns not in NAMESPACES:
                sys.exit(f"{path}:{number}: unknown namespace {ns}")
            rows.append((group, ns, ident, text, copy))
    seen = {}
    for index, (group, ns, ident, text, copy) in enumerate(rows):
        if (ns, ident) in seen:
            sys.exit(f"duplicate identifier {ident}")
        seen[(ns, ident)] = index
        if copy is not None:
            source = seen.get((ns, copy))
            if source is None or rows[source][3] != text:
                sys.exit(f"{ident} copies {copy}, which is not an earlier constant with the same text")
    groups = {g for h in HEADERS.values() for g in h}
    for row in rows:
        if row[0] not in groups:
            sys.exit(f"{row[2]}: unknown group {row[0]}")
    return rows


def cxx_literal(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_if_changed(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def in_namespaces(rows, render):
    out = []
    for ns in ("-", "PN"):
        chosen = [r for r in rows if r[1] == ns]
        if not chosen:
            continue
        if NAMESPACES[ns]:
            out.append(f"namespace {NAMESPACES[ns]} {{")
        out.extend(render(r) for r in chosen)
        if NAMESPACES[ns]:
            out.append(f"}} // namespace {NAMESPACES[ns]}")
    return out


def header(name, rows):
    body = in_namespaces(rows, lambda r: f"extern const std::string {r[2]}; // {cxx_literal(r[3])}")
    return "\n".join([
        "// Generated from runtime/names/names.table by runtime/names/generate.py; do not edit.",
        "#pragma once",
        "",
        "#include <string>",
        "",
        *body,
        "",
    ])


def source(rows):
    lines = [
        "// Generated from runtime/names/names.table by runtime/names/generate.py; do not edit.",
        "// One unit defines every constant, in table order, so that a copy is",
        "// built after the constant it copies.",
        "",
    ]
    lines += [f'#include "runtime/{h}"' for h in HEADERS]
    lines.append("")
    for group, ns, ident, text, copy in rows:
        qualified = f"{NAMESPACES[ns]}::{ident}" if NAMESPACES[ns] else ident
        init = f"{NAMESPACES[ns]}::{copy}" if copy and NAMESPACES[ns] else copy
        lines.append(f"const std::string {qualified}({init if copy else cxx_literal(text)});")
    lines.append("")
    return "\n".join(lines)


def testlist(rows):
    lines = ["// Generated from runtime/names/names.table; {group, identifier, address} rows."]
    for group, ns, ident, text, copy in rows:
        qualified = f"{NAMESPACES[ns]}::{ident}" if NAMESPACES[ns] else ident
        lines.append(f'{{"{group}", "{qualified}", &{qualified}}},')
    lines.append("")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--table", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    rows = parse(args.table)
    for name, groups in HEADERS.items():
        write_if_changed(os.path.join(args.out, "runtime", name), header(name, [r for r in rows if r[0] in groups]))
    write_if_changed(os.path.join(args.out, "names_table.cpp"), source(rows))
    write_if_changed(os.path.join(args.out, "runtime", "names_testlist.inc"), testlist(rows))


if __name__ == "__main__":
    main()
