#!/usr/bin/python3
"""A server that answers the way a test wants: silently, truncated, malformed.

replyserver.py --scenario FILE --address IP [--port N] [--transport udp|tcp]
               --log FILE

The scenario is a JSON object (see tests/lab/README.md):

  transport      "udp" (default) or "tcp"
  port           port to bind (the command line overrides it)
  mode           "reply" (default), "silent", "close" (TCP: accept, then
                 close), "hang" (TCP: accept, never answer) or "forward"
                 (TCP: relay each connection to "target")
  target         forward: "host:port" the connections are relayed to
  framing        forward: "nbt" relays NetBIOS session messages (SMB)
                 instead of LDAP's BER and SASL records
  smb_rewrite    forward with "nbt": one of smbrewrite.RULES, applied to
                 every answer from the target (a rewritten one is logged
                 as "rewritten:" and its first 8 bytes after the header)
  arm_file       forward: while this file exists, the next whole record
                 from the target that is SASL-framed (4-byte length, after
                 the security layer is on) is dropped and the file removed:
                 the answer to the client's next request never comes
  reply_hex      the reply bytes in hex
  copy           [{"from": F, "length": N, "to": T}]: request bytes F..F+N-1
                 written over reply bytes T..T+N-1 (message IDs, SNTP times)
  now            [{"at": T, "offset": S}]: the current time plus S seconds as
                 a 64-bit NTP timestamp at reply offset T
  first          send only the first N bytes of the reply
  from_port      UDP: answer from this port instead of the bound one
  length_prefix  TCP: requests and replies carry a two-byte length (DNS)
  segments       TCP: [{"length": N, "pause_ms": P}]: send the reply in
                 pieces with pauses; what is left goes last
  delay_ms       wait before answering
  banner_hex     TCP: bytes sent as soon as a connection is accepted
  xor            [{"at": T, "hex": H}]: reply bytes from T on XORed with H
                 after the copies (a DNS ID that surely differs: ffff at 0)
  close_after_ms TCP: end each connection this long after accepting it
                 (a "hang" that closes in the end)
  replies        several answers to one request, in order: a list of
                 objects with their own reply_hex, copy, xor, delay_ms
                 (pause before each one) and count (send it that often);
                 missing keys come from the scenario

It prints "ready" once bound and appends one line per request to the log:
arrival time (seconds since the epoch), transport, source address:port and
the request bytes in hex ("-" for a TCP connection that sent nothing).
Standard library only.
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

import smbrewrite

NTP_EPOCH_OFFSET = 2208988800


class Scenario:
    def __init__(self, settings):
        self.mode = settings.get("mode", "reply")
        if self.mode not in ("reply", "silent", "close", "hang", "forward"):
            raise ValueError("unknown mode %r" % self.mode)
        self.target = None
        if self.mode == "forward":
            host, _, port = settings.get("target", "").rpartition(":")
            if not host or not port.isdigit():
                raise ValueError("forward needs a target host:port")
            self.target = (host, int(port))
        self.arm_file = settings.get("arm_file")
        self.framing = settings.get("framing", "ldap")
        if self.framing not in ("ldap", "nbt"):
            raise ValueError("unknown framing %r" % self.framing)
        self.smb_rewrite = settings.get("smb_rewrite")
        if self.smb_rewrite is not None:
            if self.framing != "nbt":
                raise ValueError("smb_rewrite needs framing nbt")
            smbrewrite.SmbRewriter(self.smb_rewrite)  # the rule exists
        self.reply = bytes.fromhex(settings.get("reply_hex", ""))
        self.copy = settings.get("copy", [])
        self.now = settings.get("now", [])
        self.first = settings.get("first")
        self.from_port = settings.get("from_port")
        self.length_prefix = bool(settings.get("length_prefix", False))
        self.segments = settings.get("segments", [])
        self.delay = settings.get("delay_ms", 0) / 1000.0
        self.banner = bytes.fromhex(settings.get("banner_hex", ""))
        self.xor = settings.get("xor", [])
        close_after = settings.get("close_after_ms")
        self.close_after = None if close_after is None else close_after / 1000.0
        self.replies = []
        for r in settings.get("replies", []):
            merged = dict(settings)
            merged.pop("replies", None)
            merged.update(r)
            self.replies.append((Scenario(merged), int(r.get("count", 1))))

    def answers(self, request, truncate=True):
        """[(pause in seconds, reply bytes)] for one request, in sending order."""
        if self.mode != "reply":
            return []
        if not self.replies:
            return [(self.delay, self.answer(request, truncate))]
        out = []
        for sub, count in self.replies:
            out.extend([(sub.delay, sub.answer(request, truncate))] * count)
        return out

    def answer(self, request, truncate=True):
        """The reply bytes for one request, or None when nothing is sent."""
        if self.mode != "reply":
            return None
        out = bytearray(self.reply)
        for c in self.copy:
            part = request[c["from"]:c["from"] + c["length"]]
            end = c["to"] + len(part)
            if len(out) < end:
                out.extend(b"\0" * (end - len(out)))
            out[c["to"]:end] = part
        for x in self.xor:
            mask = bytes.fromhex(x["hex"])
            at = x["at"]
            if len(out) < at + len(mask):
                out.extend(b"\0" * (at + len(mask) - len(out)))
            for i, b in enumerate(mask):
                out[at + i] ^= b
        for n in self.now:
            t = time.time() + n.get("offset", 0)
            secs = int(t) + NTP_EPOCH_OFFSET
            frac = int((t - int(t)) * (1 << 32))
            stamp = struct.pack("!II", secs & 0xFFFFFFFF, frac & 0xFFFFFFFF)
            at = n["at"]
            if len(out) < at + 8:
                out.extend(b"\0" * (at + 8 - len(out)))
            out[at:at + 8] = stamp
        if truncate and self.first is not None:
            out = out[:self.first]
        return bytes(out)


class RequestLog:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, transport, peer, data):
        line = "%.6f %s %s:%d %s\n" % (time.time(), transport, peer[0], peer[1],
                                        data.hex() if data else "-")
        with self.lock, open(self.path, "a", encoding="ascii") as f:
            f.write(line)


def serve_udp(sock, scenario, log, address):
    other = None
    if scenario.from_port:
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        other.bind((address, scenario.from_port))
    def send_all(replies, peer):
        for pause, reply in replies:
            if pause:
                time.sleep(pause)
            (other or sock).sendto(reply, peer)

    while True:
        data, peer = sock.recvfrom(65535)
        log.add("udp", peer, data)
        replies = scenario.answers(data)
        if not replies:
            continue
        if len(replies) == 1:
            send_all(replies, peer)
        else:
            # Several answers keep their own pace; later requests still
            # get read meanwhile.
            threading.Thread(target=send_all, args=(replies, peer), daemon=True).start()


def read_request(conn, scenario):
    """One request: a length-prefixed message, or what the first read gives."""
    if not scenario.length_prefix:
        return conn.recv(65535)
    head = b""
    while len(head) < 2:
        part = conn.recv(2 - len(head))
        if not part:
            return head
        head += part
    want = struct.unpack("!H", head)[0]
    body = b""
    while len(body) < want:
        part = conn.recv(want - len(body))
        if not part:
            break
        body += part
    return head + body


def send_reply(conn, scenario, reply):
    if scenario.length_prefix:
        # The prefix states the whole message; "first" cuts the wire bytes.
        reply = struct.pack("!H", len(reply)) + reply
        if scenario.first is not None:
            reply = reply[:scenario.first]
    for seg in scenario.segments:
        if not reply:
            break
        conn.sendall(reply[:seg["length"]])
        reply = reply[seg["length"]:]
        time.sleep(seg.get("pause_ms", 0) / 1000.0)
    if reply:
        conn.sendall(reply)


def close_later(conn, seconds):
    """Ends the connection after `seconds`: the reader sees the end and stops."""
    def end():
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    timer = threading.Timer(seconds, end)
    timer.daemon = True
    timer.start()
    return timer


def serve_connection(conn, peer, scenario, log):
    if scenario.close_after is not None:
        close_later(conn, scenario.close_after)
    with conn:
        if scenario.banner:
            try:
                conn.sendall(scenario.banner)
            except OSError:
                # The client may have gone already (a port check connects
                # and closes); that is still a connection that ended.
                if scenario.mode == "hang":
                    log.add("tcp", peer, b"")
                return
        if scenario.mode == "close":
            # FIN first, then drain what the client sent: closing with
            # unread data would reset the connection instead of ending it.
            # A client gone already (reset) still ended a connection.
            got = b""
            try:
                conn.shutdown(socket.SHUT_WR)
                conn.settimeout(1.0)
                while True:
                    part = conn.recv(65535)
                    if not part:
                        break
                    got += part
            except OSError:
                pass
            log.add("tcp", peer, got)
            return
        while True:
            try:
                data = read_request(conn, scenario)
            except OSError:
                # A client that closes with the banner unread resets the
                # connection instead of ending it: log that end as well.
                data = b""
            if not data:
                if scenario.mode == "hang":
                    log.add("tcp", peer, b"")
                return
            request = data[2:] if scenario.length_prefix else data
            log.add("tcp", peer, request)
            if scenario.mode in ("hang", "silent"):
                continue
            try:
                for pause, reply in scenario.answers(request, truncate=not scenario.length_prefix):
                    if pause:
                        time.sleep(pause)
                    send_reply(conn, scenario, reply)
            except OSError:
                return


def record_length(buf):
    """Length of the first whole record in buf, or None while incomplete:
    a BER element (plain LDAP, before the security layer) or a SASL-framed
    record (4-byte big-endian length, then the wrapped bytes)."""
    if not buf:
        return None
    if buf[0] == 0x30:
        if len(buf) < 2:
            return None
        if buf[1] < 0x80:
            return 2 + buf[1]
        n = buf[1] & 0x7F
        if len(buf) < 2 + n:
            return None
        return 2 + n + int.from_bytes(buf[2:2 + n], "big")
    if len(buf) < 4:
        return None
    return 4 + struct.unpack("!I", buf[:4])[0]


def take_arm(scenario):
    """True once per arming: the control file is consumed."""
    if not scenario.arm_file:
        return False
    try:
        os.remove(scenario.arm_file)
        return True
    except FileNotFoundError:
        return False


def relay_records(source, sink, scenario, log, peer):
    """Target to client, whole records at a time, dropping the armed one
    (or, for SMB, rewriting what the scenario asks)."""
    length_of = smbrewrite.nbt_record_length if scenario.framing == "nbt" else record_length
    rewriter = smbrewrite.SmbRewriter(scenario.smb_rewrite) if scenario.smb_rewrite else None
    buf = b""
    while True:
        try:
            part = source.recv(65536)
        except OSError:
            part = b""
        if not part:
            break
        buf += part
        while True:
            n = length_of(buf)
            if n is None or len(buf) < n:
                break
            record, buf = buf[:n], buf[n:]
            if rewriter is not None:
                record, changed = rewriter.rewrite(record)
                if changed:
                    log.add("tcp", peer, b"rewritten:" + record[4:12])
            elif record[0] != 0x30 and take_arm(scenario):
                log.add("tcp", peer, b"swallowed:" + record[:4])
                continue
            try:
                sink.sendall(record)
            except OSError:
                return
    try:
        sink.sendall(buf)
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def forward_connection(conn, peer, scenario, log):
    """Relays one client connection to the target; either side's end ends
    both."""
    try:
        upstream = socket.create_connection(scenario.target, timeout=10)
    except OSError:
        log.add("tcp", peer, b"")
        conn.close()
        return
    upstream.settimeout(None)
    back = threading.Thread(target=relay_records, args=(upstream, conn, scenario, log, peer), daemon=True)
    back.start()
    with conn, upstream:
        while True:
            try:
                data = conn.recv(65536)
            except OSError:
                data = b""
            if not data:
                break
            log.add("tcp", peer, data)
            try:
                upstream.sendall(data)
            except OSError:
                break
        try:
            upstream.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        back.join(10)


def serve_tcp(sock, scenario, log):
    while True:
        conn, peer = sock.accept()
        serve = forward_connection if scenario.mode == "forward" else serve_connection
        threading.Thread(target=serve, args=(conn, peer, scenario, log), daemon=True).start()


def main():
    parser = argparse.ArgumentParser(description="lab reply server")
    parser.add_argument("--scenario", required=True)
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int)
    parser.add_argument("--transport", choices=("udp", "tcp"))
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    with open(args.scenario, encoding="utf-8") as f:
        settings = json.load(f)
    transport = args.transport or settings.get("transport", "udp")
    port = args.port or settings.get("port")
    if not port:
        parser.error("no port: give --port or put one in the scenario")
    scenario = Scenario(settings)
    log = RequestLog(args.log)

    kind = socket.SOCK_DGRAM if transport == "udp" else socket.SOCK_STREAM
    sock = socket.socket(socket.AF_INET, kind)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((args.address, port))
    if transport == "tcp":
        sock.listen(64)
    print("ready", flush=True)
    if transport == "udp":
        serve_udp(sock, scenario, log, args.address)
    else:
        serve_tcp(sock, scenario, log)


if __name__ == "__main__":
    sys.exit(main())
