#!/usr/bin/python3
"""Writes the LDIF that puts every user and group below OU=vexo that has a
uidNumber or gidNumber and no msSFU30NisDomain into the NIS domain vexolab,
so that the RFC 2307 users and groups of the data set belong to the SFU zone
vx-sfuzone. Named to load last: it reads what every earlier file added.

99-zz-sfu-nisdomain.ldif.py DOMAIN_DN SMB_CONF > LDIF
"""
import sys

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

FILTER = ("(&(|(objectClass=user)(objectClass=group))(|(uidNumber=*)(gidNumber=*))"
          "(!(msSFU30NisDomain=*)))")


def main():
    domain_dn, conf = sys.argv[1:3]
    lp = LoadParm()
    lp.load(conf)
    samdb = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
    found = samdb.search(base="OU=vexo,%s" % domain_dn, scope=ldb.SCOPE_SUBTREE, expression=FILTER, attrs=["cn"])
    out = []
    for dn in sorted(str(entry.dn) for entry in found):
        out += ["dn: %s" % dn, "changetype: modify", "replace: msSFU30NisDomain", "msSFU30NisDomain: vexolab", ""]
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
