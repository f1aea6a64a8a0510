"""What the reply server's forward mode does to a controller's SMB2
answers when a scenario asks for it ("framing": "nbt", "smb_rewrite"):
the tampering a path attacker can do.

  replay-read          the first successful READ answer of a connection
                       goes again in place of every later READ answer
  unsigned-error       the first CREATE answer becomes an unsigned
                       STATUS_OBJECT_NAME_NOT_FOUND for the same request
  clear-security-mode  every NEGOTIATE answer's SecurityMode becomes 0

Standard library only.
"""
import struct

RULES = ("replay-read", "unsigned-error", "clear-security-mode")

_NEGOTIATE = 0
_CREATE = 5
_READ = 8
_FLAG_SIGNED = 0x8
_STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034


def nbt_record_length(buf):
    """Length of the first whole NetBIOS session message in buf (4-byte
    header: type, 24-bit length), or None while the header is incomplete."""
    if len(buf) < 4:
        return None
    return 4 + (buf[1] << 16 | buf[2] << 8 | buf[3])


class SmbRewriter:
    """One connection's answers, in order; rewrite returns the record to
    send and whether it was changed."""

    def __init__(self, rule):
        if rule not in RULES:
            raise ValueError("unknown smb_rewrite %r" % rule)
        self.rule = rule
        self.first_read = None
        self.error_sent = False

    def rewrite(self, record):
        smb = record[4:]
        if len(smb) < 64 or smb[:4] != b"\xfeSMB":
            return record, False
        status, command = struct.unpack_from("<IH", smb, 8)
        if self.rule == "clear-security-mode" and command == _NEGOTIATE and len(smb) >= 68:
            return record[:4] + smb[:66] + b"\0\0" + smb[68:], True
        if self.rule == "replay-read" and command == _READ and status == 0:
            if self.first_read is None:
                self.first_read = record
                return record, False
            return self.first_read, True
        if self.rule == "unsigned-error" and command == _CREATE and not self.error_sent:
            self.error_sent = True
            header = bytearray(smb[:64])
            struct.pack_into("<I", header, 8, _STATUS_OBJECT_NAME_NOT_FOUND)
            flags = struct.unpack_from("<I", header, 16)[0] & ~_FLAG_SIGNED
            struct.pack_into("<I", header, 16, flags)
            header[48:64] = bytes(16)
            message = bytes(header) + b"\x09\x00\x00\x00\x00\x00\x00\x00\x00"
            return struct.pack("!I", len(message)) + message, True
        return record, False
