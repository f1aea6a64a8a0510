#!/usr/bin/python3
"""Independent reader and writer of directory-object byte images.

Written from the byte layout alone (struct, little-endian):
  header  <I acquired> <16s guid> <q usn> <I flags> <I count>
  table   count x <I offset of the entry from the image start>
  entries name field, <i value count>, value fields
A string field is one word W: bit 31 set -> dictionary code W - 0x80000000,
else W bytes follow inline. Entries are sorted by the names' bytes.

Usage:
  adoimage.py decode DICT IMAGE   prints "H acquired guidhex usn flags count",
                                  then per entry in stored order
                                  "A namehex count valuehex,valuehex,..."
  adoimage.py encode DICT SPEC OUT  SPEC lines "namehex count valuehex,..."
                                  with a header line "H acquired guidhex usn flags"
DICT is the dictionary, one string a line; it is used only when its SHA-256
(strings joined by newlines) is the expected digest.
"""
import hashlib
import struct
import sys

DIGEST = "d927374cd6a07b3ab3ccbea69633fa73c6450c2ee41fd7fe9852491dc8ad83cd"
CODE = 0x80000000


def load_dict(path):
    data = open(path, "rb").read()
    if hashlib.sha256(data).hexdigest() != DIGEST:
        sys.exit("dictionary digest mismatch")
    return data.split(b"\n")


def read_field(image, pos, words):
    (w,) = struct.unpack_from("<I", image, pos)
    pos += 4
    if w & CODE:
        index = w - CODE
        return (words[index] if index < len(words) else b""), pos
    if pos + w > len(image):
        raise ValueError("string past end")
    return image[pos:pos + w], pos + w


def decode(words, image):
    acquired, guid, usn, flags, count = struct.unpack_from("<I16sqII", image, 0)
    out = ["H %d %s %d %d %d" % (acquired, guid.hex(), usn, flags, count)]
    offsets = struct.unpack_from("<%dI" % count, image, 36)
    pos = 36 + 4 * count
    for i in range(count):
        if offsets[i] != pos:
            raise ValueError("offset %d is %d, entry at %d" % (i, offsets[i], pos))
        name, pos = read_field(image, pos, words)
        (n,) = struct.unpack_from("<i", image, pos)
        pos += 4
        values = []
        for _ in range(max(n, 0)):
            value, pos = read_field(image, pos, words)
            values.append(value)
        out.append("A %s %d %s" % (name.hex(), n, ",".join(v.hex() for v in values)))
    if pos != len(image):
        raise ValueError("trailing bytes")
    names = [bytes.fromhex(line.split(" ")[1]) for line in out[1:]]
    if names != sorted(names):
        raise ValueError("entries not sorted")
    return "\n".join(out) + "\n"


def field(words, text):
    if text in words:
        return struct.pack("<I", CODE + words.index(text))
    return struct.pack("<I", len(text)) + text


def encode(words, spec):
    header = None
    entries = []
    for line in spec.splitlines():
        parts = line.split(" ")
        if parts[0] == "H":
            header = parts[1:]
            continue
        name = bytes.fromhex(parts[0])
        count = int(parts[1])
        values = [bytes.fromhex(v) for v in parts[2].split(",")] if count else []
        entries.append((name, values))
    entries.sort(key=lambda e: e[0])
    blobs = []
    for name, values in entries:
        blob = field(words, name) + struct.pack("<i", len(values))
        for v in values:
            blob += field(words, v)
        blobs.append(blob)
    acquired, guid, usn, flags = int(header[0]), bytes.fromhex(header[1]), int(header[2]), int(header[3])
    out = struct.pack("<I16sqII", acquired, guid, usn, flags, len(blobs))
    pos = 36 + 4 * len(blobs)
    for blob in blobs:
        out += struct.pack("<I", pos)
        pos += len(blob)
    return out + b"".join(blobs)


def main():
    words = load_dict(sys.argv[2])
    if sys.argv[1] == "decode":
        sys.stdout.write(decode(words, open(sys.argv[3], "rb").read()))
    elif sys.argv[1] == "encode":
        open(sys.argv[4], "wb").write(encode(words, open(sys.argv[3]).read()))
    else:
        sys.exit("unknown command")


if __name__ == "__main__":
    main()
