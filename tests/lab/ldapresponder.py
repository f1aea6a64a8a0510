#!/usr/bin/python3
"""A scripted LDAP server over TCP: answers binds and searches from a JSON
scenario, the way a test wants (ranged values, a range that never moves on,
chosen result codes), and logs every request.

ldapresponder.py --scenario FILE --address IP [--port N] --log FILE

The scenario is a JSON object (see tests/lab/README.md):

  port      port to bind (the command line overrides it; default 389)
  bind      the answer to every bind: {"result": CODE, "message": TEXT}
            (default success)
  entries   [ENTRY]: what searches find. Every search is answered as a
            base search of its base:
              dn          the entry's name in the answer
              bases       the bases that find it (default [dn]); compared
                          without letter case ("<GUID=...>" forms too)
              attributes  {NAME: VALUES}; a request for "cn" returns every
                          attribute whose name before ";" is cn
              ranged      {NAME: {"values": VALUES, "step": N,
                                  "name": "{attr};range={low}-{high}"}}:
                          served N values per answer from the range the
                          request names ("member;range=1500-*"), the last
                          range's high bound "*"; "name" spells the
                          returned attribute
              answers     [ANSWER]: the Nth search of this entry gets the
                          Nth answer, the last one repeats
  missing   the answer for a base no entry names (default 32, no message)
  other     the result code for writes, compare and extended operations
            (default 53, unwilling to perform)

  ANSWER    {"attributes": {NAME: VALUES}} (returned as they are, no
            selection), {"result": CODE, "message": TEXT, "matched": DN}
            (no entry, that result), "delay_ms" (pause first), "silent":
            true (no answer at all)
  VALUES    a list of strings or {"hex": HEX} objects, or a generated list
            {"format": "CN=m{n:04d},DC=x", "count": N, "start": S}

It prints "ready" once bound and appends one line per LDAP message to the
log, in the reply server's format (arrival time, "tcp", source
address:port, the message bytes in hex, "-" for a connection that sent
nothing), followed by the decoded fields as one JSON object: op, id and,
by operation, base, scope, attributes, controls ([[oid, critical]]), dn,
name, abandoned id.
The server itself uses python3-impacket's LDAP types (pyasn1).
"""
import argparse
import json
import socket
import sys
import threading
import time

from pyasn1.codec.ber import decoder, encoder
from impacket.ldap import ldapasn1 as asn

RANGE_TEMPLATE = "{attr};range={low}-{high}"


def values_of(given):
    """The value bytes a VALUES description stands for."""
    if isinstance(given, dict):
        start = int(given.get("start", 0))
        return [given["format"].format(n=n).encode("utf-8") for n in range(start, start + int(given["count"]))]
    out = []
    for v in given:
        out.append(bytes.fromhex(v["hex"]) if isinstance(v, dict) else v.encode("utf-8"))
    return out


def range_low(requested):
    """The low bound of a "range=L-H" option of a requested name (0 when none)."""
    for option in requested.split(";")[1:]:
        if option.lower().startswith("range="):
            low = option[6:].split("-", 1)[0]
            if low.isdigit():
                return int(low)
    return 0


class Entry:
    def __init__(self, settings):
        self.dn = settings.get("dn", "")
        self.bases = [b.lower() for b in settings.get("bases", [self.dn])]
        self.attributes = [(name, values_of(v)) for name, v in settings.get("attributes", {}).items()]
        self.ranged = []
        for name, r in settings.get("ranged", {}).items():
            step = int(r.get("step", 1500))
            if step < 1:
                raise ValueError("ranged %s: step must be positive" % name)
            self.ranged.append((name, values_of(r["values"]), step, r.get("name", RANGE_TEMPLATE)))
        self.answers = settings.get("answers", [])
        self.searches = 0
        self.lock = threading.Lock()

    def next_answer(self):
        """The scripted answer for this search, or {} when there is none."""
        with self.lock:
            n = self.searches
            self.searches += 1
        if not self.answers:
            return {}
        return self.answers[min(n, len(self.answers) - 1)]

    def select(self, requested):
        """[(name, values)] for the requested attribute names."""
        everything = not requested or "*" in requested
        wanted = [r.split(";", 1)[0].lower() for r in requested]
        out = [(name, values) for name, values in self.attributes
               if everything or name.split(";", 1)[0].lower() in wanted]
        for name, values, step, template in self.ranged:
            asked = [r for r in requested if r.split(";", 1)[0].lower() == name.lower()]
            if not asked and not everything:
                continue
            low = range_low(asked[0]) if asked else 0
            high = min(low + step, len(values)) - 1
            last = high >= len(values) - 1
            spelled = template.format(attr=name, low=low, high="*" if last else high)
            out.append((spelled, values[low:high + 1]))
        return out


class Scenario:
    def __init__(self, settings):
        self.port = settings.get("port", 389)
        self.bind = settings.get("bind", {})
        self.entries = [Entry(e) for e in settings.get("entries", [])]
        self.missing = settings.get("missing", {"result": 32})
        self.other = int(settings.get("other", 53))

    def find(self, base):
        base = base.lower()
        for entry in self.entries:
            if base in entry.bases:
                return entry
        return None

    def search(self, base, requested):
        """(pause, [(dn, [(name, values)])], result, message, matched) or
        None for no answer."""
        entry = self.find(base)
        if entry is None:
            answer = self.missing
        else:
            answer = entry.next_answer()
        if answer.get("silent"):
            return None
        pause = answer.get("delay_ms", 0) / 1000.0
        result = int(answer.get("result", 0))
        if result != 0 or entry is None:
            return pause, [], result, answer.get("message", ""), answer.get("matched", "")
        if "attributes" in answer:
            attributes = [(name, values_of(v)) for name, v in answer["attributes"].items()]
        else:
            attributes = entry.select(requested)
        return pause, [(entry.dn, attributes)], 0, "", ""


def message_length(buf):
    """The length of the first BER element in buf, or None while incomplete."""
    if len(buf) < 2:
        return None
    if buf[1] < 0x80:
        return 2 + buf[1]
    count = buf[1] & 0x7F
    if count == 0 or count > 4:
        raise ValueError("unsupported BER length")
    if len(buf) < 2 + count:
        return None
    return 2 + count + int.from_bytes(buf[2:2 + count], "big")


def element(buf, at):
    """(tag, header length, content length) of the BER element at `at`."""
    size = buf[at + 1]
    if size < 0x80:
        return buf[at], 2, size
    count = size & 0x7F
    return buf[at], 2 + count, int.from_bytes(buf[at + 2:at + 2 + count], "big")


def ber_length(size):
    if size < 0x80:
        return bytes([size])
    raw = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(raw)]) + raw


def present_filter(data):
    """A search request with its filter replaced by (objectClass=*), or
    None for any other message. The library's LDAP schema cannot decode a
    filter nested more than one level (its Filter type refers to itself
    before its alternatives exist), and the scripted answers never depend
    on the filter."""
    _, head, _ = element(data, 0)
    at = head
    _, size_head, size = element(data, at)  # messageID
    at += size_head + size
    tag, op_head, op_size = element(data, at)
    if tag != 0x63:
        return None
    op_end = at + op_head + op_size
    field = at + op_head
    for _ in range(6):  # base, scope, deref, size limit, time limit, typesOnly
        _, h, n = element(data, field)
        field += h + n
    _, h, n = element(data, field)
    body = data[at + op_head:field] + b"\x87\x0bobjectClass" + data[field + h + n:op_end]
    content = data[head:at] + b"\x63" + ber_length(len(body)) + body + data[op_end:]
    return b"\x30" + ber_length(len(content)) + content


def result_fields(result, code, message="", matched=""):
    result["resultCode"] = code
    result["matchedDN"] = matched
    result["diagnosticMessage"] = message
    return result


def encode(message_id, choice, value):
    msg = asn.LDAPMessage()
    msg["messageID"] = message_id
    msg["protocolOp"][choice] = value
    return encoder.encode(msg)


def entry_message(message_id, dn, attributes):
    entry = asn.SearchResultEntry()
    entry["objectName"] = dn
    for name, values in attributes:
        attribute = asn.PartialAttribute()
        attribute["type"] = name
        attribute["vals"].setComponents(*values)
        entry["attributes"].append(attribute)
    return encode(message_id, "searchResEntry", entry)


# Writes and compare: the request's choice name -> the response's.
RESPONSES = {
    "modifyRequest": ("modify", "modifyResponse", asn.ModifyResponse),
    "addRequest": ("add", "addResponse", asn.AddResponse),
    "delRequest": ("delete", "delResponse", asn.DelResponse),
    "modDNRequest": ("moddn", "modDNResponse", asn.ModifyDNResponse),
    "compareRequest": ("compare", "compareResponse", asn.CompareResponse),
    "extendedReq": ("extended", "extendedResp", asn.ExtendedResponse),
}


def handle(msg, scenario):
    """(decoded fields, [(pause, reply bytes)], close afterwards)."""
    message_id = int(msg["messageID"])
    op = msg["protocolOp"]
    kind = op.getName()
    fields = {"op": kind, "id": message_id}
    controls = msg["controls"] if msg["controls"].isValue else []
    if controls:
        fields["controls"] = [[str(c["controlType"]), bool(c["criticality"])] for c in controls]
    body = op[kind]
    if kind == "bindRequest":
        fields["op"] = "bind"
        fields["name"] = str(body["name"])
        auth = body["authentication"]
        fields["auth"] = auth.getName()
        result = result_fields(asn.BindResponse(), int(scenario.bind.get("result", 0)),
                               scenario.bind.get("message", ""))
        return fields, [(0, encode(message_id, "bindResponse", result))], False
    if kind == "searchRequest":
        fields["op"] = "search"
        base = str(body["baseObject"])
        requested = [str(a) for a in body["attributes"]]
        fields.update(base=base, scope=int(body["scope"]), attributes=requested)
        answer = scenario.search(base, requested)
        if answer is None:
            return fields, [], False
        pause, entries, code, text, matched = answer
        replies = [(pause, entry_message(message_id, dn, attrs)) for dn, attrs in entries]
        done = result_fields(asn.SearchResultDone(), code, text, matched)
        replies.append((0 if replies else pause, encode(message_id, "searchResDone", done)))
        return fields, replies, False
    if kind == "abandonRequest":
        fields.update(op="abandon", abandoned=int(body))
        return fields, [], False
    if kind == "unbindRequest":
        fields["op"] = "unbind"
        return fields, [], True
    if kind in RESPONSES:
        name, choice, response = RESPONSES[kind]
        fields["op"] = name
        if kind == "delRequest":
            fields["dn"] = str(body)
        elif kind == "extendedReq":
            fields["name"] = str(body["requestName"])
        elif kind == "modifyRequest":
            fields["dn"] = str(body["object"])
        else:
            fields["dn"] = str(body["entry"])
        result = result_fields(response(), scenario.other)
        return fields, [(0, encode(message_id, choice, result))], False
    return fields, [], True


class RequestLog:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, peer, data, fields=None):
        line = "%.6f tcp %s:%d %s" % (time.time(), peer[0], peer[1], data.hex() if data else "-")
        if fields is not None:
            line += " " + json.dumps(fields, separators=(",", ":"), sort_keys=True)
        with self.lock, open(self.path, "a", encoding="ascii") as f:
            f.write(line + "\n")


def serve_connection(conn, peer, scenario, log):
    """Reads whole LDAP messages, logs and answers each until the client
    unbinds or goes."""
    buf = b""
    seen = False
    with conn:
        while True:
            try:
                part = conn.recv(65536)
            except OSError:
                part = b""
            if not part:
                if not seen:
                    log.add(peer, b"")
                return
            buf += part
            while True:
                try:
                    length = message_length(buf)
                except ValueError:
                    log.add(peer, buf, {"op": "undecodable"})
                    return
                if length is None or len(buf) < length:
                    break
                data, buf = buf[:length], buf[length:]
                seen = True
                try:
                    msg, _ = decoder.decode(data, asn1Spec=asn.LDAPMessage())
                except Exception:  # pyasn1 raises several kinds on bad input
                    try:
                        msg, _ = decoder.decode(present_filter(data), asn1Spec=asn.LDAPMessage())
                    except Exception:
                        log.add(peer, data, {"op": "undecodable"})
                        return
                fields, replies, close = handle(msg, scenario)
                log.add(peer, data, fields)
                try:
                    for pause, reply in replies:
                        if pause:
                            time.sleep(pause)
                        conn.sendall(reply)
                except OSError:
                    return
                if close:
                    return


def main():
    parser = argparse.ArgumentParser(description="lab LDAP responder")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    with open(args.scenario, encoding="utf-8") as f:
        scenario = Scenario(json.load(f))
    log = RequestLog(args.log)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.address, args.port or scenario.port))
    sock.listen(64)
    print("ready", flush=True)
    while True:
        conn, peer = sock.accept()
        threading.Thread(target=serve_connection, args=(conn, peer, scenario, log), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
