#!/usr/bin/python3
"""An independent LRPC2 peer for the tests.

It encodes and decodes messages, hellos and frames of protocol versions 2-5
and frame signatures on its own, so that a fault that is the same on both
ends of our C code cannot hide. It plays a scripted server (good replies and
faulty ones), a scripted client, and the version-2 temporary-file client.

    lrpc2_peer.py server --socket PATH --scenario FILE --out FILE
    lrpc2_peer.py client --socket PATH --script FILE --out FILE
    lrpc2_peer.py tempclient [--wrong-blob]      (pipes on stdin/stdout)
    lrpc2_peer.py encode --spec JSON             (prints a frame in hex)

Scenarios and scripts are JSON; results are written as JSON to --out.
"""

import argparse
import json
import os
import socket
import struct
import sys
import time

import xxhash

MAGIC = 0xABCD8012
MAX_BODY = 0x100000
ADDEND = 0x4C525032
MASK = 0x5A
SEED_MIX = 0x9E3779B9

FIELD_CODES = {
    "bool": 1, "int": 2, "uint": 3, "string": 4, "password": 5, "blob": 6,
    "strings": 7, "kv": 8, "protected": 9,
}
FIELD_NAMES = {v: k for k, v in FIELD_CODES.items()}


# ---- message bodies -------------------------------------------------------

def _counted(value):
    """Counted bytes: None is the null length."""
    if value is None:
        return struct.pack("=I", 0xFFFFFFFF)
    if isinstance(value, str):
        value = value.encode()
    return struct.pack("=I", len(value)) + value


def _bytes_of(value):
    """Blob values travel in JSON as hex text (or None)."""
    return None if value is None else bytes.fromhex(value)


def encode_field(kind, value):
    code = FIELD_CODES[kind]
    out = bytes([code])
    if kind == "bool":
        return out + bytes([1 if value else 0])
    if kind == "int":
        return out + struct.pack("=i", value)
    if kind == "uint":
        return out + struct.pack("=I", value)
    if kind in ("string", "password"):
        return out + _counted(value)
    if kind in ("blob", "protected"):
        return out + _counted(_bytes_of(value))
    if kind == "strings":
        return out + struct.pack("=I", len(value)) + b"".join(_counted(v) for v in value)
    if kind == "kv":
        return out + struct.pack("=I", len(value)) + b"".join(_counted(k) + _counted(v) for k, v in value)
    raise ValueError(kind)


def encode_body(msg_id, fields):
    return struct.pack("=H", msg_id) + b"".join(encode_field(k, v) for k, v in fields) + b"\0"


def _take_counted(data, pos):
    if len(data) - pos < 4:
        raise ValueError("counted length cut short")
    (n,) = struct.unpack_from("=I", data, pos)
    pos += 4
    if n == 0xFFFFFFFF:
        return None, pos
    if len(data) - pos < n:
        raise ValueError("counted bytes cut short")
    return data[pos:pos + n], pos + n


def decode_body(data):
    """(id, [(kind, value)...]); raises ValueError on a malformed body."""
    if len(data) < 3:
        raise ValueError("too short")
    (msg_id,) = struct.unpack_from("=H", data, 0)
    pos = 2
    fields = []
    while pos < len(data):
        code = data[pos]
        pos += 1
        if code == 0:
            if pos != len(data):
                raise ValueError("bytes after the end marker")
            return msg_id, fields
        kind = FIELD_NAMES.get(code)
        if kind is None:
            raise ValueError("unknown type %d" % code)
        if kind == "bool":
            if pos >= len(data):
                raise ValueError("bool cut short")
            fields.append((kind, data[pos]))
            pos += 1
        elif kind in ("int", "uint"):
            if len(data) - pos < 4:
                raise ValueError("int cut short")
            fields.append((kind, struct.unpack_from("=i" if kind == "int" else "=I", data, pos)[0]))
            pos += 4
        elif kind in ("string", "password"):
            value, pos = _take_counted(data, pos)
            fields.append((kind, None if value is None else value.decode("utf-8", "surrogateescape")))
        elif kind in ("blob", "protected"):
            value, pos = _take_counted(data, pos)
            fields.append((kind, None if value is None else value.hex()))
        else:
            if len(data) - pos < 4:
                raise ValueError("count cut short")
            (count,) = struct.unpack_from("=I", data, pos)
            pos += 4
            items = []
            for _ in range(count):
                a, pos = _take_counted(data, pos)
                if kind == "kv":
                    b, pos = _take_counted(data, pos)
                    items.append([_text(a), _text(b)])
                else:
                    items.append(_text(a))
            fields.append((kind, items))
    raise ValueError("no end marker")


def _text(value):
    return None if value is None else value.decode("utf-8", "surrogateescape")


# ---- headers, frames and signatures --------------------------------------

def split64(value):
    value &= 0xFFFFFFFFFFFFFFFF
    return value & 0xFFFFFFFF, value >> 32


def signature(header48, body):
    """XXH64 over the header with zero signature words, the body and the
    masked trailer, seeded from the sequence number."""
    h = bytearray(header48)
    h[32:40] = b"\0" * 8
    seq, pid_lo, pid_hi, t_lo, t_hi = struct.unpack_from("=IIIII", bytes(h), 18)[0:1] + \
        struct.unpack_from("=II", bytes(h), 10) + struct.unpack_from("=II", bytes(h), 22)
    trailer = struct.pack("=IIIII", (seq + ADDEND) & 0xFFFFFFFF, pid_lo, pid_hi, t_lo, t_hi)
    trailer = bytes(b ^ MASK for b in trailer)
    seed = (seq << 32) | (seq ^ SEED_MIX)
    return xxhash.xxh64(bytes(h) + body + trailer, seed=seed).intdigest()


def header_v5(pid, seq, when, flags, status, body_len, sig=0, magic=MAGIC, hlen=48, version=5):
    pid_lo, pid_hi = split64(pid)
    t_lo, t_hi = split64(when)
    sig_lo, sig_hi = split64(sig)
    return struct.pack("=IHIIIIIIHIIII", magic, hlen, version, pid_lo, pid_hi, seq, t_lo, t_hi,
                       flags, sig_lo, sig_hi, status, body_len)


def parse_v5(header):
    names = ("magic", "hlen", "version", "pid_lo", "pid_hi", "seq", "t_lo", "t_hi", "flags",
             "sig_lo", "sig_hi", "status", "body_len")
    return dict(zip(names, struct.unpack("=IHIIIIIIHIIII", header)))


def header_v4(pid, seq, when, body_len, magic=MAGIC, hlen=34, version=4):
    pid_lo, pid_hi = split64(pid)
    t_lo, t_hi = split64(when)
    return struct.pack("=IHIIIIIII", magic, hlen, version, pid_lo, pid_hi, seq, t_lo, t_hi, body_len)


def parse_v4(header):
    names = ("magic", "hlen", "version", "pid_lo", "pid_hi", "seq", "t_lo", "t_hi", "body_len")
    return dict(zip(names, struct.unpack("=IHIIIIIII", header)))


def build_frame(version, body, pid=0, seq=0, when=0, flags=0, sign=False, status=0, **over):
    """A whole frame. `over` may replace magic, hlen, version_field,
    body_len, frame_len or force a bad signature (bad_sig=True)."""
    magic = over.get("magic", MAGIC)
    if version in (2, 3):
        frame_len = over.get("frame_len", 8 + len(body))
        return struct.pack("=II", magic, frame_len) + body
    body_len = over.get("body_len", len(body))
    if version == 4:
        return header_v4(pid, seq, when, body_len, magic, over.get("hlen", 34), over.get("version_field", 4)) + body
    if sign:
        flags |= 1
    head = header_v5(pid, seq, when, flags, status, body_len, 0, magic, over.get("hlen", 48),
                     over.get("version_field", 5))
    if flags & 1:
        sig = signature(head, body)
        if over.get("bad_sig"):
            sig ^= 1
        head = header_v5(pid, seq, when, flags, status, body_len, sig, magic, over.get("hlen", 48),
                         over.get("version_field", 5))
    return head + body


def header_size(version):
    return {2: 8, 3: 8, 4: 34}.get(version, 48)


# ---- socket helpers -------------------------------------------------------

class Channel:
    """Exact reads and writes on a socket or a pair of descriptors."""

    def __init__(self, rfd, wfd):
        self.rfd, self.wfd = rfd, wfd

    def read(self, n):
        out = b""
        while len(out) < n:
            chunk = os.read(self.rfd, n - len(out))
            if not chunk:
                raise EOFError("peer closed")
            out += chunk
        return out

    def write(self, data):
        view = memoryview(data)
        while view:
            done = os.write(self.wfd, view)
            view = view[done:]


def read_frame(chan, version):
    """(header bytes, body bytes) of one frame."""
    if version in (2, 3):
        head = chan.read(8)
        _, length = struct.unpack("=II", head)
        return head, chan.read(length - 8)
    head = chan.read(header_size(version))
    info = parse_v5(head) if version == 5 else parse_v4(head)
    return head, chan.read(info["body_len"])


def decide_server_signing(server_mode, client_mode):
    """(status, signing on) of a version-5 hello answer."""
    bits = client_mode & 3
    if server_mode == 2:
        return (425, False) if bits == 0 else (0, True)
    if server_mode == 1:
        return 0, bits != 0
    if (client_mode & 2) and not (client_mode & 1):
        return 426, False
    return 0, False


# ---- server ---------------------------------------------------------------

def serve(chan, scenario, results):
    hello_spec = scenario.get("hello", {})
    (version,) = struct.unpack("=I", chan.read(4))
    record = {"hello_version": version}
    results.append(record)
    signing_on = False
    if version == 5:
        hello_len, client_mode = struct.unpack("=HH", chan.read(4))
        record["client_mode"] = client_mode
        expected = struct.pack("=IHH", 5, 8, scenario.get("expect_client_mode", client_mode))
        record["hello_match"] = expected == struct.pack("=IHH", 5, hello_len, client_mode)
        server_mode = scenario.get("signing", 0)
        status, signing_on = decide_server_signing(server_mode, client_mode)
        status = hello_spec.get("status", status)
        first = hello_spec.get("first_word", 1)
        if first != 1:
            chan.write(struct.pack("=I", first))
            return
        answer = struct.pack("=IIHIH", 1, hello_spec.get("max_body", MAX_BODY), hello_spec.get("reply_length", 16),
                             status, server_mode)
        chan.write(answer[:hello_spec.get("answer_bytes", 16)])
        if hello_spec.get("answer_bytes", 16) < 16 or status != 0:
            return
    elif version == 4:
        chan.write(struct.pack("=II", hello_spec.get("first_word", 1), hello_spec.get("max_body", MAX_BODY)))
    else:
        chan.write(struct.pack("=I", hello_spec.get("first_word", 1)))
    if hello_spec.get("stall_after"):
        time.sleep(hello_spec["stall_after"])
        return

    for step in scenario.get("steps", []):
        head, body = read_frame(chan, version)
        entry = {"hex": (head + body).hex()}
        results.append(entry)
        try:
            msg_id, fields = decode_body(body)
            entry["id"], entry["fields"] = msg_id, fields
        except ValueError as err:
            entry["decode_error"] = str(err)
        info = {}
        if version == 5:
            info = parse_v5(head)
            entry["signed"] = bool(info["flags"] & 1)
            if info["flags"] & 1:
                entry["sig_ok"] = signature(head, body) == (info["sig_lo"] | (info["sig_hi"] << 32))
        elif version == 4:
            info = parse_v4(head)
        entry["header"] = info
        if "expect" in step:
            exp = step["expect"]
            want_body = encode_body(exp["id"], [tuple(f) for f in exp["fields"]])
            pid = info.get("pid_lo", 0) | (info.get("pid_hi", 0) << 32)
            when = info.get("t_lo", 0) | (info.get("t_hi", 0) << 32)
            want = build_frame(version, want_body, pid, info.get("seq", 0), when,
                               info.get("flags", 0) & ~1, sign=bool(info.get("flags", 0) & 1))
            entry["expected_hex"] = want.hex()
            entry["match"] = want == head + body
        reply = step.get("reply")
        if reply is None or reply.get("none"):
            continue
        if reply.get("stall"):
            time.sleep(reply["stall"])
        pid = (info.get("pid_lo", 0) | (info.get("pid_hi", 0) << 32)) + reply.get("pid_delta", 0)
        seq = (info.get("seq", 0) + reply.get("seq_delta", 0)) & 0xFFFFFFFF
        rbody = encode_body(reply["id"], [tuple(f) for f in reply.get("fields", [])])
        if reply.get("empty_body"):
            rbody = b""
        sign_mode = reply.get("sign", "auto")
        over = {k: reply[k] for k in ("magic", "hlen", "body_len", "frame_len") if k in reply}
        if "version_field" in reply:
            over["version_field"] = reply["version_field"]
        if sign_mode == "bad":
            over["bad_sig"] = True
        frame = build_frame(version, rbody, pid, seq, int(time.time()), 0,
                            sign=(sign_mode == "auto" and signing_on) or sign_mode == "bad",
                            status=reply.get("status", 0), **over)
        entry["reply_hex"] = frame.hex()
        if reply.get("close_mid"):
            chan.write(frame[:len(frame) // 2])
            return
        chan.write(frame)
    if scenario.get("linger"):
        try:
            chan.read(1)
        except EOFError:
            pass


def run_server(args):
    scenario = json.load(open(args.scenario))
    results = []
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    if os.path.exists(args.socket):
        os.unlink(args.socket)
    listener.bind(args.socket)
    listener.listen(4)
    print("ready", flush=True)
    connections = scenario.get("connections", [scenario])
    for conn_scenario in connections:
        conn, _ = listener.accept()
        try:
            serve(Channel(conn.fileno(), conn.fileno()), conn_scenario, results)
        except (EOFError, BrokenPipeError, ConnectionResetError) as err:
            results.append({"closed": str(err)})
        finally:
            conn.close()
    listener.close()
    with open(args.out, "w") as fh:
        json.dump(results, fh)


# ---- client ---------------------------------------------------------------

def run_client(args):
    script = json.load(open(args.script))
    version = script.get("version", 5)
    out = {"replies": []}
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.connect(args.socket)
    chan = Channel(sock.fileno(), sock.fileno())
    try:
        if version == 5:
            chan.write(struct.pack("=IHH", 5, script.get("hello_length", 8), script.get("mode", 0)))
            first = chan.read(4)
            out["hello_answer"] = first.hex()
            if struct.unpack("=I", first)[0] == 1:
                out["hello_answer"] += chan.read(12).hex()
        else:
            chan.write(struct.pack("=I", version))
            out["hello_answer"] = chan.read(8 if version == 4 else 4).hex()
        pid = script.get("pid", os.getpid())
        seq = script.get("seq", 1000)
        for req in script.get("requests", []):
            body = encode_body(req["id"], [tuple(f) for f in req.get("fields", [])])
            frame = build_frame(version, body, pid, seq, int(time.time()), req.get("flags", 0),
                                sign=req.get("sign", False))
            chan.write(frame)
            if req.get("one_way"):
                seq += 1
                continue
            head, rbody = read_frame(chan, version)
            entry = {"hex": (head + rbody).hex()}
            if version == 5:
                info = parse_v5(head)
                entry["header"] = info
                if info["flags"] & 1:
                    entry["sig_ok"] = signature(head, rbody) == (info["sig_lo"] | (info["sig_hi"] << 32))
                if "expect_reply" in req:
                    exp = req["expect_reply"]
                    want = build_frame(5, encode_body(exp["id"], [tuple(f) for f in exp["fields"]]),
                                       info["pid_lo"] | (info["pid_hi"] << 32), info["seq"],
                                       info["t_lo"] | (info["t_hi"] << 32), info["flags"] & ~1,
                                       sign=bool(info["flags"] & 1))
                    entry["expected_hex"] = want.hex()
                    entry["match"] = want == head + rbody
            if rbody:
                try:
                    entry["id"], entry["fields"] = decode_body(rbody)
                except ValueError as err:
                    entry["decode_error"] = str(err)
            out["replies"].append(entry)
            if version >= 4:
                seq += 1
    except (EOFError, ConnectionResetError, BrokenPipeError) as err:
        out["closed"] = str(err)
    sock.close()
    with open(args.out, "w") as fh:
        json.dump(out, fh)


def run_tempclient(args):
    """Version-2 client on stdin/stdout that answers the temporary-file
    challenge for a privileged request (message 20)."""
    try:
        tempclient_steps(args)
    except (EOFError, BrokenPipeError) as err:
        sys.stderr.write("closed: %s\n" % err)


def tempclient_steps(args):
    chan = Channel(0, 1)
    chan.write(struct.pack("=I", 2))
    if struct.unpack("=I", chan.read(4))[0] != 1:
        sys.exit(3)
    chan.write(build_frame(2, encode_body(20, [])))
    _, body = read_frame(chan, 2)
    msg_id, _ = decode_body(body)
    if msg_id != 1:
        sys.exit(4)
    chan.write(build_frame(2, encode_body(1, [("uint", os.getuid()), ("uint", os.getgid())])))
    _, body = read_frame(chan, 2)
    msg_id, fields = decode_body(body)
    if msg_id != 2 or len(fields) != 2:
        sys.exit(5)
    blobs = []
    for _, path in fields:
        with open(path, "rb") as fh:
            data = fh.read()
        if args.wrong_blob:
            data = bytes([data[0] ^ 1]) + data[1:]
        blobs.append(("blob", data.hex()))
    chan.write(build_frame(2, encode_body(2, blobs)))
    try:
        _, body = read_frame(chan, 2)
        msg_id, fields = decode_body(body)
        sys.stderr.write("reply %d %s\n" % (msg_id, json.dumps(fields)))
    except EOFError:
        sys.stderr.write("closed\n")


def run_encode(args):
    spec = json.loads(args.spec)
    body = encode_body(spec["id"], [tuple(f) for f in spec.get("fields", [])])
    frame = build_frame(spec.get("version", 5), body, spec.get("pid", 0), spec.get("seq", 0), spec.get("time", 0),
                        spec.get("flags", 0) & ~1, sign=bool(spec.get("flags", 0) & 1))
    print(frame.hex())


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("server")
    s.add_argument("--socket", required=True)
    s.add_argument("--scenario", required=True)
    s.add_argument("--out", required=True)
    c = sub.add_parser("client")
    c.add_argument("--socket", required=True)
    c.add_argument("--script", required=True)
    c.add_argument("--out", required=True)
    t = sub.add_parser("tempclient")
    t.add_argument("--wrong-blob", action="store_true")
    e = sub.add_parser("encode")
    e.add_argument("--spec", required=True)
    args = parser.parse_args()
    {"server": run_server, "client": run_client, "tempclient": run_tempclient, "encode": run_encode}[args.cmd](args)


if __name__ == "__main__":
    main()
