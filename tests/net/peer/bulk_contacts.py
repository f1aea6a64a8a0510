#!/usr/bin/python3
"""Adds or removes a bulk of contacts in the lab's domain through the DC's
local database (python3-samba; run with /usr/bin/python3).

bulk_contacts.py SMB_CONF add OU_NAME COUNT DESCRIPTION_FILE
bulk_contacts.py SMB_CONF remove OU_NAME

"add" makes OU=OU_NAME under the domain and COUNT contacts cn=contact-N in
it, in one transaction, each with the file's lines as the values of its
description (the schema holds one value to 1024 characters);
"remove" deletes the OU with everything below it (absent: nothing to do).
"""
import sys

import ldb
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB


def main():
    conf, action, ou = sys.argv[1:4]
    lp = LoadParm()
    lp.load(conf)
    samdb = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
    dn = "OU=%s,%s" % (ou, samdb.domain_dn())
    if action == "remove":
        try:
            samdb.delete(dn, ["tree_delete:1"])
        except ldb.LdbError as e:
            if e.args[0] != ldb.ERR_NO_SUCH_OBJECT:
                raise
        return
    count = int(sys.argv[4])
    with open(sys.argv[5], encoding="utf-8") as f:
        description = f.read().splitlines()
    samdb.transaction_start()
    try:
        samdb.add({"dn": dn, "objectClass": "organizationalUnit"})
        for i in range(count):
            samdb.add({"dn": "CN=contact-%d,%s" % (i, dn), "objectClass": "contact",
                       "description": description})
    except Exception:
        samdb.transaction_cancel()
        raise
    samdb.transaction_commit()


if __name__ == "__main__":
    main()
