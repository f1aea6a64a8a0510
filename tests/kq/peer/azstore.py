#!/usr/bin/python3
# The authorization-store fixture of the loader's peer test, in the lab DC's
# own database (python3-samba's Ldb over the DC's sam.ldb, found through its
# smb.conf):
#   azstore.py SMB_CONF add LDIF_TEMPLATE   renders @BASE@ and adds the entries
#   azstore.py SMB_CONF remove              removes the zones, if present
#   azstore.py SMB_CONF members SAMACCOUNT  the group's member DNs, one a line
#   azstore.py SMB_CONF addmember|delmember SAMACCOUNT DN  changes a group's members
import sys

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB


def main():
    conf, command = sys.argv[1], sys.argv[2]
    lp = LoadParm()
    lp.load(conf)
    db = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
    base = str(db.domain_dn())
    if command == "add":
        with open(sys.argv[3], encoding="utf-8") as f:
            text = f.read().replace("@BASE@", base)
        for _, message in db.parse_ldif(text):
            db.add(message)
    elif command == "remove":
        for zone in ("zc", "zh", "zn", "zx"):
            try:
                db.delete("CN=%s,OU=vexo,%s" % (zone, base), ["tree_delete:1"])
            except ldb.LdbError as e:
                if e.args[0] != ldb.ERR_NO_SUCH_OBJECT:
                    raise
    elif command == "members":
        found = db.search(base=base, scope=ldb.SCOPE_SUBTREE,
                          expression="(sAMAccountName=%s)" % ldb.binary_encode(sys.argv[3]),
                          attrs=["member"])
        for value in found[0].get("member", []):
            print(str(value))
    elif command in ("addmember", "delmember"):
        found = db.search(base=base, scope=ldb.SCOPE_SUBTREE,
                          expression="(sAMAccountName=%s)" % ldb.binary_encode(sys.argv[3]), attrs=["dn"])
        change = ldb.Message(found[0].dn)
        flag = ldb.FLAG_MOD_ADD if command == "addmember" else ldb.FLAG_MOD_DELETE
        change["member"] = ldb.MessageElement(sys.argv[4], flag, "member")
        db.modify(change)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
