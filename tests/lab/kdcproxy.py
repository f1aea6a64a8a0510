#!/usr/bin/python3
"""A KDC proxy that refuses chosen requests with a KRB-ERROR.

kdcproxy.py --address IP --port N --upstream IP[:PORT] [--type as|tgs|any]
            [--count N] [--error CODE] [--edata HEX] [--details] --log FILE

Listens on IP:N over UDP and TCP (TCP messages carry the 4-byte length of
RFC 4120). The first COUNT requests of the given message type (AS-REQ,
TGS-REQ, or any) are answered with a KRB-ERROR of error code CODE (with
e-data when given) naming the request's realm and server; every other
request is forwarded to the upstream KDC over the same transport and its
answer returned. Prints "ready" once bound and appends one line per
request to the log: "<transport> <type> <refused|forwarded>". With
--details an AS-REQ's line goes on with the types of its pre-authentication
data, its encryption types and its addresses (type:hex each):
" pa=2,128 etypes=18,17 addresses=2:0a4d0014,20:..." (a list may be empty).
"""
import argparse
import datetime
import socket
import struct
import sys
import threading

from pyasn1.codec.der import decoder, encoder
from impacket.krb5.asn1 import AS_REQ, KRB_ERROR, TGS_REQ, seq_set
from impacket.krb5.types import KerberosTime, Principal

TYPES = {0x6a: "as", 0x6c: "tgs"}
SPECS = {"as": AS_REQ, "tgs": TGS_REQ}


class Proxy:
    def __init__(self, args):
        self.args = args
        self.left = args.count
        self.lock = threading.Lock()
        host, _, port = args.upstream.partition(":")
        self.upstream = (host, int(port or 88))

    def log(self, line):
        with self.lock, open(self.args.log, "a") as out:
            out.write(line + "\n")

    def refuse(self, kind):
        """Whether this request is one of the first COUNT of its type."""
        with self.lock:
            if self.left > 0 and self.args.type in ("any", kind):
                self.left -= 1
                return True
            return False

    def error_for(self, kind, request):
        body = decoder.decode(request, asn1Spec=SPECS[kind]())[0]["req-body"]
        err = KRB_ERROR()
        err["pvno"] = 5
        err["msg-type"] = 30
        now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
        err["stime"] = KerberosTime.to_asn1(now)
        err["susec"] = now.microsecond
        err["error-code"] = self.args.error
        err["realm"] = str(body["realm"])
        server = Principal()
        server.from_asn1(body, "realm", "sname")
        seq_set(err, "sname", server.components_to_asn1)
        if self.args.edata:
            err["e-data"] = bytes.fromhex(self.args.edata)
        return encoder.encode(err)

    def answer(self, transport, request):
        kind = TYPES.get(request[0], "other") if request else "other"
        if kind in SPECS and self.refuse(kind):
            self.log(f"{transport} {kind} refused" + self.details(kind, request))
            return self.error_for(kind, request)
        self.log(f"{transport} {kind} forwarded" + self.details(kind, request))
        return self.forward(transport, request)

    def details(self, kind, request):
        if not self.args.details or kind != "as":
            return ""
        req = decoder.decode(request, asn1Spec=AS_REQ())[0]
        pa = []
        if req["padata"].hasValue():
            pa = [str(int(item["padata-type"])) for item in req["padata"]]
        body = req["req-body"]
        etypes = [str(int(e)) for e in body["etype"]]
        addresses = []
        if body["addresses"].hasValue():
            addresses = [f"{int(a['addr-type'])}:{bytes(a['address']).hex()}" for a in body["addresses"]]
        return f" pa={','.join(pa)} etypes={','.join(etypes)} addresses={','.join(addresses)}"

    def forward(self, transport, request):
        if transport == "udp":
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.settimeout(10)
                s.sendto(request, self.upstream)
                return s.recv(65535)
        with socket.create_connection(self.upstream, timeout=10) as s:
            s.sendall(struct.pack(">I", len(request)) + request)
            return read_framed(s)

    def serve_udp(self, sock):
        while True:
            data, peer = sock.recvfrom(65535)
            try:
                sock.sendto(self.answer("udp", data), peer)
            except (OSError, ValueError) as e:
                self.log(f"udp error {e}")

    def serve_tcp_client(self, conn):
        with conn:
            try:
                request = read_framed(conn)
                reply = self.answer("tcp", request)
                conn.sendall(struct.pack(">I", len(reply)) + reply)
            except (OSError, ValueError) as e:
                self.log(f"tcp error {e}")

    def serve_tcp(self, sock):
        while True:
            conn, _ = sock.accept()
            conn.settimeout(10)
            threading.Thread(target=self.serve_tcp_client, args=(conn,), daemon=True).start()


def read_framed(sock):
    def exactly(n):
        data = b""
        while len(data) < n:
            chunk = sock.recv(n - len(data))
            if not chunk:
                raise ValueError("connection closed")
            data += chunk
        return data
    (length,) = struct.unpack(">I", exactly(4))
    return exactly(length)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--type", choices=["as", "tgs", "any"], default="any")
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--error", type=int, default=20)
    parser.add_argument("--edata", default="")
    parser.add_argument("--details", action="store_true")
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    proxy = Proxy(args)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((args.address, args.port))
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((args.address, args.port))
    tcp.listen(16)
    threading.Thread(target=proxy.serve_udp, args=(udp,), daemon=True).start()
    print("ready", flush=True)
    proxy.serve_tcp(tcp)


if __name__ == "__main__":
    sys.exit(main())
