"""Samba's own SID conversions, for the differential test of libkarvex.

Reads lines "T <sid text>" (answers the NDR bytes in hex) and
"B <hex bytes>" (answers the SID text) and prints one answer a line."""
import sys

from samba.dcerpc import security
from samba.ndr import ndr_pack, ndr_unpack

for line in sys.stdin:
    kind, value = line.rstrip("\n").split(" ", 1)
    if kind == "T":
        print(ndr_pack(security.dom_sid(value)).hex())
    else:
        print(str(ndr_unpack(security.dom_sid, bytes.fromhex(value))))
