#!/usr/bin/python3
# Trust objects in a lab DC's directory, written with the system session of
# python3-samba (no trust keys: a directory entry only, what discovery reads).
#
#   trusted_domain.py SMB_CONF sid
#       prints the domain SID of the DC's own domain
#   trusted_domain.py SMB_CONF add NAME FLATNAME DIRECTION TYPE ATTRIBUTES SID
#       writes CN=NAME,CN=System with trustPartner NAME and those values
#   trusted_domain.py SMB_CONF remove NAME
#       removes CN=NAME,CN=System (nothing when there is none)
import sys

import ldb
from samba.auth import system_session
from samba.dcerpc import security
from samba.ndr import ndr_pack
from samba.param import LoadParm
from samba.samdb import SamDB


USAGE = "usage: trusted_domain.py SMB_CONF sid | add NAME FLATNAME DIRECTION TYPE ATTRIBUTES SID | remove NAME"


def main(argv):
    if len(argv) < 3:
        sys.exit(USAGE)
    lp = LoadParm()
    lp.load(argv[1])
    db = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
    command = argv[2]
    if command == "sid" and len(argv) == 3:
        print(db.get_domain_sid())
        return
    if command == "add" and len(argv) == 9:
        name, flat, direction, kind, attributes, sid = argv[3:9]
        message = ldb.Message(ldb.Dn(db, "CN=%s,CN=System,%s" % (name, db.domain_dn())))
        message["objectClass"] = ldb.MessageElement("trustedDomain", ldb.FLAG_MOD_ADD, "objectClass")
        message["trustPartner"] = ldb.MessageElement(name, ldb.FLAG_MOD_ADD, "trustPartner")
        message["flatName"] = ldb.MessageElement(flat, ldb.FLAG_MOD_ADD, "flatName")
        message["trustDirection"] = ldb.MessageElement(direction, ldb.FLAG_MOD_ADD, "trustDirection")
        message["trustType"] = ldb.MessageElement(kind, ldb.FLAG_MOD_ADD, "trustType")
        message["trustAttributes"] = ldb.MessageElement(attributes, ldb.FLAG_MOD_ADD, "trustAttributes")
        message["securityIdentifier"] = ldb.MessageElement(ndr_pack(security.dom_sid(sid)), ldb.FLAG_MOD_ADD,
                                                           "securityIdentifier")
        db.add(message)
        print("added %s" % message.dn)
        return
    if command == "remove" and len(argv) == 4:
        dn = "CN=%s,CN=System,%s" % (argv[3], db.domain_dn())
        try:
            db.delete(dn)
            print("removed %s" % dn)
        except ldb.LdbError as error:
            if error.args[0] != ldb.ERR_NO_SUCH_OBJECT:
                raise
        return
    sys.exit(USAGE)


if __name__ == "__main__":
    main(sys.argv)
