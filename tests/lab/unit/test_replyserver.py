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
import smbrewrite  # noqa: E402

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
            plain = b"\x30\x03\x02\x01\x01"
            first = b"\x00\x00\x00\x02ab"
            second = b"\x00\x00\x00\x03cde"
            open(arm, "w").close()
            # Split mid-record: framing, not reads, decides what goes.
            got = relayed(scenario, tmp, [plain + first[:3], first[3:] + second])
            self.assertEqual(got, plain + second)
            self.assertFalse(os.path.exists(arm))
            with open(os.path.join(tmp, "log"), encoding="ascii") as f:
                self.assertIn(b"swallowed:".hex(), f.read())


def relayed(scenario, tmp, pieces):
    """What a client gets when the target sends pieces (a short pause
    between them) through relay_records; the request log is tmp/log."""
    log = replyserver.RequestLog(os.path.join(tmp, "log"))
    target, relay_in = socket.socketpair()
    relay_out, client = socket.socketpair()
    with target, relay_in, relay_out, client:
        pump = threading.Thread(target=replyserver.relay_records,
                                args=(relay_in, relay_out, scenario, log, ("127.0.0.1", 9)))
        pump.start()
        for i, piece in enumerate(pieces):
            if i:
                time.sleep(0.05)
            target.sendall(piece)
        target.shutdown(socket.SHUT_WR)
        pump.join(5)
        client.settimeout(5)
        got = b""
        while True:
            part = client.recv(4096)
            if not part:
                break
            got += part
    return got


def smb2_answer(command, status=0, flags=0x9, message_id=1, body=b"\x04\x00\x00\x00"):
    """An NBT-framed SMB2 answer with a signature of 0x5a bytes."""
    header = b"\xfeSMB" + struct.pack("<HHIHHIIQIIQ", 64, 0, status, command, 1, flags, 0, message_id,
                                       0xFEFF, 7, 0x55) + b"\x5a" * 16
    return struct.pack("!I", len(header) + len(body)) + header + body


class SmbRewriteTest(unittest.TestCase):
    def test_replay_read_sends_the_first_read_answer_again(self):
        r = smbrewrite.SmbRewriter("replay-read")
        first = smb2_answer(8, message_id=5, body=b"first")
        self.assertEqual(r.rewrite(smb2_answer(5)), (smb2_answer(5), False))
        self.assertEqual(r.rewrite(first), (first, False))
        self.assertEqual(r.rewrite(smb2_answer(8, message_id=6, body=b"other")), (first, True))
        # An error READ answer is left alone.
        failed = smb2_answer(8, status=0xC0000011, message_id=7)
        self.assertEqual(r.rewrite(failed), (failed, False))

    def test_unsigned_error_replaces_the_first_create_answer_only(self):
        r = smbrewrite.SmbRewriter("unsigned-error")
        record, changed = r.rewrite(smb2_answer(5, message_id=9, body=b"\x59" + b"\0" * 88))
        self.assertTrue(changed)
        smb = record[4:]
        self.assertEqual(struct.unpack("!I", record[:4])[0], len(smb))
        self.assertEqual(struct.unpack_from("<IH", smb, 8), (0xC0000034, 5))
        self.assertEqual(struct.unpack_from("<I", smb, 16)[0] & 0x8, 0)
        self.assertEqual(struct.unpack_from("<Q", smb, 24)[0], 9)
        self.assertEqual(smb[48:64], bytes(16))
        self.assertEqual(smb[64:], b"\x09" + bytes(8))
        second = smb2_answer(5, message_id=10)
        self.assertEqual(r.rewrite(second), (second, False))

    def test_clear_security_mode_zeroes_every_negotiate_answer(self):
        r = smbrewrite.SmbRewriter("clear-security-mode")
        negotiate = smb2_answer(0, flags=0x1, body=struct.pack("<HHH", 65, 3, 0x300) + b"\0" * 58)
        record, changed = r.rewrite(negotiate)
        self.assertTrue(changed)
        self.assertEqual(struct.unpack_from("<HHH", record, 68), (65, 0, 0x300))
        self.assertEqual(len(record), len(negotiate))
        self.assertEqual(r.rewrite(smb2_answer(3)), (smb2_answer(3), False))

    def test_nbt_records_and_scenario_checks(self):
        self.assertIsNone(smbrewrite.nbt_record_length(b"\0\0\1"))
        self.assertEqual(smbrewrite.nbt_record_length(b"\0\x01\x00\x02"), 4 + 65538)
        with self.assertRaises(ValueError):
            replyserver.Scenario({"mode": "forward", "target": "127.0.0.1:445", "smb_rewrite": "replay-read"})
        with self.assertRaises(ValueError):
            replyserver.Scenario({"mode": "forward", "target": "127.0.0.1:445", "framing": "nbt",
                                  "smb_rewrite": "drop-all"})

    def test_forward_rewrites_whole_nbt_messages(self):
        with tempfile.TemporaryDirectory() as tmp:
            scenario = replyserver.Scenario({"mode": "forward", "target": "127.0.0.1:1", "framing": "nbt",
                                             "smb_rewrite": "replay-read"})
            first = smb2_answer(8, message_id=2, body=b"A" * 300)
            second = smb2_answer(8, message_id=3, body=b"B" * 300)
            self.assertEqual(relayed(scenario, tmp, [first + second[:100], second[100:]]), first + first)
            with open(os.path.join(tmp, "log"), encoding="ascii") as f:
                self.assertIn(b"rewritten:".hex(), f.read())


if __name__ == "__main__":
    unittest.main()
