#!/usr/bin/python3
"""Writes the LDIF of vx-big's members: users vx-b0001..vx-b1600 in OU=vexo,
vx-b0001..vx-b0020 with RFC 2307 attributes (uid b0001.., uidNumber
21001..), and one change that makes all of them members of vx-big.

95-vx-big.ldif.py DOMAIN_DN > LDIF
"""
import sys

COUNT = 1600
UNIX = 20


def main():
    domain_dn = sys.argv[1]
    out = []
    for i in range(1, COUNT + 1):
        name = "vx-b%04d" % i
        out += ["dn: CN=%s,OU=vexo,%s" % (name, domain_dn), "changetype: add", "objectClass: user",
                "sAMAccountName: %s" % name]
        if i <= UNIX:
            out += ["uid: b%04d" % i, "uidNumber: %d" % (21000 + i), "gidNumber: 10030",
                    "loginShell: /bin/bash", "unixHomeDirectory: /home/b%04d" % i]
        out.append("")
    out += ["dn: CN=vx-big,OU=vexo,%s" % domain_dn, "changetype: modify", "add: member"]
    out += ["member: CN=vx-b%04d,OU=vexo,%s" % (i, domain_dn) for i in range(1, COUNT + 1)]
    out.append("")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
