"""Unit tests of the scripted LDAP server: requests encoded with the same
LDAP types, sent over a local socket pair, answers and log lines read back."""
import json
import os
import socket
import sys
import tempfile
import threading
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ldapresponder  # noqa: E402
from impacket.ldap import ldapasn1 as asn  # noqa: E402
from pyasn1.codec.ber import decoder, encoder  # noqa: E402

SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios", "ldap")


def message(message_id, choice, body, controls=()):
    msg = asn.LDAPMessage()
    msg["messageID"] = message_id
    msg["protocolOp"][choice] = body
    for oid, critical in controls:
        control = asn.Control()
        control["controlType"] = oid
        control["criticality"] = critical
        msg["controls"].append(control)
    return encoder.encode(msg)


def bind(message_id, name=""):
    body = asn.BindRequest()
    body["version"] = 3
    body["name"] = name
    body["authentication"]["simple"] = b""
    return message(message_id, "bindRequest", body)


def search(message_id, base, attributes=(), controls=()):
    body = asn.SearchRequest()
    body["baseObject"] = base
    body["scope"] = 0
    body["derefAliases"] = 0
    body["sizeLimit"] = 0
    body["timeLimit"] = 0
    body["typesOnly"] = False
    body["filter"]["present"] = "objectClass"
    body["attributes"].setComponents(*attributes)
    return message(message_id, "searchRequest", body, controls)


class Conversation:
    """A responder on one end of a socket pair, the test on the other."""

    def __init__(self, settings):
        self.dir = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.dir.name, "reply.log")
        ours, theirs = socket.socketpair()
        self.sock = ours
        self.sock.settimeout(5)
        self.buf = b""
        scenario = ldapresponder.Scenario(settings)
        log = ldapresponder.RequestLog(self.log_path)
        self.thread = threading.Thread(target=ldapresponder.serve_connection,
                                       args=(theirs, ("10.77.0.20", 40000), scenario, log), daemon=True)
        self.thread.start()

    def send(self, data):
        self.sock.sendall(data)

    def receive(self):
        """The next LDAP message from the server as (id, choice, body)."""
        while True:
            length = ldapresponder.message_length(self.buf)
            if length is not None and len(self.buf) >= length:
                break
            part = self.sock.recv(65536)
            if not part:
                raise EOFError("the server closed the connection")
            self.buf += part
        data, self.buf = self.buf[:length], self.buf[length:]
        msg, _ = decoder.decode(data, asn1Spec=asn.LDAPMessage())
        op = msg["protocolOp"]
        return int(msg["messageID"]), op.getName(), op[op.getName()]

    def entries(self):
        """[(dn, {name: [values]})] up to the search's end, and its result."""
        found = []
        while True:
            _, choice, body = self.receive()
            if choice == "searchResDone":
                return found, int(body["resultCode"]), str(body["diagnosticMessage"])
            attrs = {str(a["type"]): [bytes(v) for v in a["vals"]] for a in body["attributes"]}
            found.append((str(body["objectName"]), attrs))

    def close(self):
        self.sock.close()
        self.thread.join(5)
        self.dir.cleanup()

    def log(self):
        """The log lines split into (fields before the bytes, bytes, decoded)."""
        out = []
        with open(self.log_path, encoding="ascii") as f:
            for line in f:
                parts = line.rstrip("\n").split(" ", 4)
                out.append((parts[:3], parts[3], json.loads(parts[4]) if len(parts) > 4 else None))
        return out


RANGED = {"entries": [{"dn": "CN=g,DC=x", "bases": ["<GUID=0102>"],
                       "attributes": {"cn": ["g"], "member;x-tag": [{"hex": "6100"}]},
                       "ranged": {"member": {"values": {"format": "CN=m{n},DC=x", "count": 3200}, "step": 1500}}},
                      {"dn": "CN=s,DC=x", "answers": [{"result": 51, "message": "busy"},
                                                      {"attributes": {"member;range=0-1": ["a", "b"]}}]}]}


class ResponderTest(unittest.TestCase):
    def conversation(self, settings):
        c = Conversation(settings)
        self.addCleanup(c.close)
        return c

    def test_root_dse_after_an_anonymous_bind(self):
        c = self.conversation({"entries": [{"dn": "", "attributes": {"defaultNamingContext": ["DC=x,DC=y"],
                                                                     "supportedLDAPVersion": ["2", "3"]}}]})
        c.send(bind(1))
        self.assertEqual(c.receive()[:2], (1, "bindResponse"))
        c.send(search(2, ""))
        found, code, _ = c.entries()
        self.assertEqual(code, 0)
        self.assertEqual(found, [("", {"defaultNamingContext": [b"DC=x,DC=y"], "supportedLDAPVersion": [b"2", b"3"]})])
        log = c.log()
        self.assertEqual(log[0][2], {"op": "bind", "id": 1, "name": "", "auth": "simple"})
        self.assertEqual(log[1][2], {"op": "search", "id": 2, "base": "", "scope": 0, "attributes": []})
        self.assertEqual(log[1][0][1:], ["tcp", "10.77.0.20:40000"])
        self.assertEqual(bytes.fromhex(log[1][1]), search(2, ""))

    def test_nested_filter_is_answered(self):
        # (&(objectclass=*)(!(|(cn=*\nCNF:*)(ou=*\nCNF:*)))) as an LDAP
        # library sends it for a read of one entry.
        nested = bytes.fromhex("3049020101634404000a01000a0100020100020105010100a02f870b6f626a656374636c617373"
                               "a220a11ea40d0402636e300781050a434e463aa40d04026f75300781050a434e463a3000")
        c = self.conversation({"entries": [{"dn": "", "attributes": {"defaultNamingContext": ["DC=x,DC=y"]}}]})
        c.send(nested)
        found, code, _ = c.entries()
        self.assertEqual(code, 0)
        self.assertEqual(found, [("", {"defaultNamingContext": [b"DC=x,DC=y"]})])
        self.assertEqual(c.log()[0][2], {"op": "search", "id": 1, "base": "", "scope": 0, "attributes": []})

    def test_bind_result_from_the_scenario(self):
        c = self.conversation({"bind": {"result": 49, "message": "no"}})
        c.send(bind(1, "cn=u"))
        _, choice, body = c.receive()
        self.assertEqual((choice, int(body["resultCode"]), str(body["diagnosticMessage"])), ("bindResponse", 49, "no"))

    def test_ranges_of_1500_values_and_the_last_one_open(self):
        c = self.conversation(RANGED)
        c.send(search(2, "<guid=0102>", ["member"]))
        found, _, _ = c.entries()
        attrs = found[0][1]
        self.assertEqual(sorted(attrs), ["member;range=0-1499", "member;x-tag"])
        self.assertEqual(len(attrs["member;range=0-1499"]), 1500)
        self.assertEqual(attrs["member;x-tag"], [b"a\x00"])
        c.send(search(3, "<GUID=0102>", ["member;range=1500-*"]))
        self.assertEqual(len(c.entries()[0][0][1]["member;range=1500-2999"]), 1500)
        c.send(search(4, "<GUID=0102>", ["cn", "member;range=3000-*"]))
        attrs = c.entries()[0][0][1]
        self.assertEqual(attrs["member;range=3000-*"][-1], b"CN=m3199,DC=x")
        self.assertEqual(len(attrs["member;range=3000-*"]), 200)
        self.assertEqual(attrs["cn"], [b"g"])

    def test_range_name_spelled_by_the_scenario(self):
        settings = json.loads(json.dumps(RANGED))
        settings["entries"][0]["ranged"]["member"]["name"] = "MEMBER;Range={low}-{high}"
        c = self.conversation(settings)
        c.send(search(2, "<GUID=0102>", ["member;range=3000-*"]))
        self.assertIn("MEMBER;Range=3000-*", c.entries()[0][0][1])

    def test_scripted_answers_in_order_and_the_last_repeats(self):
        c = self.conversation(RANGED)
        c.send(search(2, "CN=s,DC=x", ["member"]))
        self.assertEqual(c.entries(), ([], 51, "busy"))
        for message_id in (3, 4):
            c.send(search(message_id, "CN=s,DC=x", ["member;range=2-*"]))
            self.assertEqual(c.entries()[0], [("CN=s,DC=x", {"member;range=0-1": [b"a", b"b"]})])

    def test_missing_base_and_writes(self):
        c = self.conversation({})
        c.send(search(2, "CN=none"))
        self.assertEqual(c.entries(), ([], 32, ""))
        delete = asn.DelRequest("CN=x")
        c.send(message(3, "delRequest", delete))
        _, choice, body = c.receive()
        self.assertEqual((choice, int(body["resultCode"])), ("delResponse", 53))
        self.assertEqual(c.log()[1][2], {"op": "delete", "id": 3, "dn": "CN=x"})

    def test_controls_abandon_and_unbind(self):
        c = self.conversation({})
        paged = "1.2.840.113556.1.4.319"
        c.send(search(2, "CN=none", ["cn"], [(paged, True), ("1.2.840.113556.1.4.805", False)]))
        c.entries()
        # Two messages in one segment; the abandon gets no answer and the
        # unbind ends the connection.
        c.send(message(3, "abandonRequest", asn.AbandonRequest(2)) + message(4, "unbindRequest", asn.UnbindRequest()))
        with self.assertRaises(EOFError):
            c.receive()
        log = c.log()
        self.assertEqual(log[0][2]["controls"], [[paged, True], ["1.2.840.113556.1.4.805", False]])
        self.assertEqual(log[1][2], {"op": "abandon", "id": 3, "abandoned": 2})
        self.assertEqual(log[2][2], {"op": "unbind", "id": 4})

    def test_connection_that_sends_nothing_is_logged(self):
        c = self.conversation({})
        c.sock.shutdown(socket.SHUT_WR)
        c.thread.join(5)
        self.assertEqual(c.log(), [(c.log()[0][0], "-", None)])

    def test_split_message_is_joined(self):
        c = self.conversation({})
        data = search(2, "CN=none")
        c.send(data[:3])
        c.send(data[3:])
        self.assertEqual(c.entries()[1], 32)

    def test_bad_scenarios_are_refused(self):
        with self.assertRaises(ValueError):
            ldapresponder.Scenario({"entries": [{"dn": "x", "ranged": {"member": {"values": [], "step": 0}}}]})

    def test_every_ready_made_scenario_loads(self):
        names = sorted(n for n in os.listdir(SCENARIOS) if n.endswith(".json"))
        self.assertTrue(names)
        for name in names:
            with open(os.path.join(SCENARIOS, name), encoding="utf-8") as f:
                ldapresponder.Scenario(json.load(f))


if __name__ == "__main__":
    unittest.main()
