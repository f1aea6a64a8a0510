#!/usr/bin/python3
"""Adds an ordinary user to the lab's domain through the local database.

adduser.py SMB_CONF USER PASSWORD_FILE

The password is read from the file (first line), never taken as an
argument. The passwords of the user and of the administrator never expire,
so that a lab kept for weeks still lets them in.
"""
import sys

from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB


def main():
    conf, user, password_file = sys.argv[1:4]
    lp = LoadParm()
    lp.load(conf)
    samdb = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
    with open(password_file, encoding="utf-8") as f:
        password = f.readline().rstrip("\n")
    samdb.newuser(user, password)
    for name in (user, "Administrator"):
        samdb.setexpiry("(sAMAccountName=%s)" % name, 0, no_expiry_req=True)
    print("added %s" % user)


if __name__ == "__main__":
    main()
