"""Unit tests of the reply server's answer building (no sockets but a
local socket pair)."""
import json
import os
import socket
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import replyserver  # noqa: E402

NTP_EPOCH_OFFSET = 2208988800
SCENARIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scenarios")


class AnswerTest(unittest.TestCase):
    def test_copy_writes_request_bytes_over_the_reply(self):
        s = replyserver.Scenario({"reply_hex": "00001111", "copy": [{"from": 0, "length": 2, "to": 0}]})
        self.assertEqual(s.answer(b"\xbe\xef\x01"), b"\xbe\xef\x11\x11")

    def test_copy_past_the_end_extends_the_reply(self):
        s = replyserver.Scenario({"reply_hex": "aa", "copy": [{"from": 1, "length": 2, "to": 3}]})
        self.assertEqual(s.answer(b"\x00\x01\x02"), b"\xaa\x00\x00\x01\x02")

    def test_copy_from_a_short_request_copies_what_there_is(self):
        s = replyserver.Scenario({"reply_hex": "aabbcc", "copy": [{"from": 1, "length": 4, "to": 0}]})
        self.assertEqual(s.answer(b"\x00\x01"), b"\x01\xbb\xcc")

    def test_first_cuts_the_reply(self):
        s = replyserver.Scenario({"reply_hex": "0102030405", "first": 2})
        self.assertEqual(s.answer(b""), b"\x01\x02")
        self.assertEqual(s.answer(b"", truncate=False), b"\x01\x02\x03\x04\x05")

    def test_now_writes_an_ntp_timestamp_with_offset(self):
        s = replyserver.Scenario({"reply_hex": "00" * 48, "now": [{"at": 40, "offset": 3600}]})
        before = time.time()
        out = s.answer(b"")
        secs, _ = struct.unpack("!II", out[40:48])
        self.assertAlmostEqual(secs - NTP_EPOCH_OFFSET, before + 3600, delta=2)
        self.assertEqual(len(out), 48)

    def test_silent_close_and_hang_send_nothing(self):
        for mode in ("silent", "close", "hang"):
            self.assertIsNone(replyserver.Scenario({"mode": mode, "reply_hex": "00"}).answer(b"x"), mode)

    def test_unknown_mode_is_refused(self):
        with self.assertRaises(ValueError):
            replyserver.Scenario({"mode": "shout"})

    def test_forward_needs_a_target(self):
        for bad in ({}, {"target": "10.77.0.10"}, {"target": ":389"}, {"target": "dc1:ldap"}):
            with self.assertRaises(ValueError, msg=bad):
                replyserver.Scenario(dict(bad, mode="forward"))
        s = replyserver.Scenario({"mode": "forward", "target": "10.77.0.10:389"})
        self.assertEqual(s.target, ("10.77.0.10", 389))
        self.assertIsNone(s.answer(b"x"))

    def test_record_length_frames_ber_and_sasl_records(self):
        cases = [(b"", None), (b"\x30", None), (b"\x30\x03abc", 5), (b"\x30\x82\x01", None),
                 (b"\x30\x82\x01\x00", 260), (b"\x00\x00", None), (b"\x00\x00\x00\x05", 9)]
        for buf, want in cases:
            self.assertEqual(replyserver.record_length(buf), want, buf)

    def test_xor_changes_the_copied_id(self):
        s = replyserver.Scenario({"reply_hex": "0000aa", "copy": [{"from": 0, "length": 2, "to": 0}],
                                  "xor": [{"at": 0, "hex": "ffff"}]})
        self.assertEqual(s.answer(b"\x12\x34"), b"\xed\xcb\xaa")

    def test_replies_answer_in_order_with_their_own_pause_and_count(self):
        s = replyserver.Scenario({"reply_hex": "0000", "copy": [{"from": 0, "length": 2, "to": 0}],
                                  "replies": [{"xor": [{"at": 0, "hex": "00ff"}]},
                                              {"delay_ms": 300, "count": 2}]})
        self.assertEqual(s.answers(b"\x01\x02"),
                         [(0, b"\x01\xfd"), (0.3, b"\x01\x02"), (0.3, b"\x01\x02")])

    def test_one_reply_without_replies_list(self):
        s = replyserver.Scenario({"reply_hex": "0a", "delay_ms": 50})
        self.assertEqual(s.answers(b""), [(0.05, b"\x0a")])
        self.assertEqual(replyserver.Scenario({"mode": "silent"}).answers(b"x"), [])

    def test_every_ready_made_scenario_loads(self):
        names = sorted(n for n in os.listdir(SCENARIOS) if n.endswith(".json"))
        self.assertTrue(names)
        for name in names:
            with open(os.path.join(SCENARIOS, name), encoding="utf-8") as f:
                spec = json.load(f)
            self.assertIn(spec.get("transport", "udp"), ("udp", "tcp"), name)
            self.assertTrue(spec.get("port"), name)
            replyserver.Scenario(spec).answer(b"\x12\x34" + b"\x00" * 60)

    def test_dns_fixed_copies_the_query_id(self):
        with open(os.path.join(SCENARIOS, "dns-fixed.json"), encoding="utf-8") as f:
            s = replyserver.Scenario(json.load(f))
        out = s.answer(b"\xab\xcd" + b"\x01\x00" + b"\x00" * 8)
        self.assertEqual(out[:2], b"\xab\xcd")
        self.assertEqual(out[-4:], bytes([10, 77, 0, 50]))


class ConnectionTest(unittest.TestCase):
    def test_close_after_ms_ends_a_hanging_connection(self):
        scenario = replyserver.Scenario({"transport": "tcp", "port": 389, "mode": "hang", "close_after_ms": 100})
        self.assertEqual(scenario.close_after, 0.1)
        self.assertIsNone(replyserver.Scenario({"mode": "hang"}).close_after)
        ours, theirs = socket.socketpair()
        with theirs:
            replyserver.close_later(ours, scenario.close_after)
            theirs.settimeout(5)
            self.assertEqual(theirs.recv(10), b"")  # the end, not a time-out
        ours.close()

    def test_forward_drops_the_armed_sasl_record_only(self):
        with tempfile.TemporaryDirectory() as tmp:
            arm = os.path.join(tmp, "arm")
            scenario = replyserver.Scenario({"mode": "forward", "target": "127.0.0.1:1", "arm_file": arm})
            log = replyserver.RequestLog(os.path.join(tmp, "log"))
            target, relay_in = socket.socketpair()
            relay_out, client = socket.socketpair()
            plain = b"\x30\x03\x02\x01\x01"
            first = b"\x00\x00\x00\x02ab"
            second = b"\x00\x00\x00\x03cde"
            with target, relay_in, relay_out, client:
                pump = threading.Thread(target=replyserver.relay_records,
                                        args=(relay_in, relay_out, scenario, log, ("127.0.0.1", 9)))
                pump.start()
                open(arm, "w").close()
                # Split mid-record: framing, not reads, decides what goes.
                target.sendall(plain + first[:3])
                time.sleep(0.05)
                target.sendall(first[3:] + second)
                target.shutdown(socket.SHUT_WR)
                pump.join(5)
                client.settimeout(5)
                got = b""
                while True:
                    part = client.recv(100)
                    if not part:
                        break
                    got += part
            self.assertEqual(got, plain + second)
            self.assertFalse(os.path.exists(arm))
            with open(os.path.join(tmp, "log"), encoding="ascii") as f:
                self.assertIn(b"swallowed:".hex(), f.read())


if __name__ == "__main__":
    unittest.main()
