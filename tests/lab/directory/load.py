#!/usr/bin/python3
"""Loads the lab's directory data set into the DC's local database.

load.py SMB_CONF DIRECTORY

Applies DIRECTORY's "*.ldif" (add or modify records, @DOMAIN_DN@ replaced by
the domain's DN, @SID:name@ by the objectSid of the account whose
sAMAccountName is name, @GUID:rdns@ by the dashed objectGUID of the entry
"rdns,<domain DN>", @SIDTEXT:rid@ by the domain SID followed by "-rid";
entries loaded earlier in the run can be named), the LDIF that "*.ldif.py" programs write (given the
domain's DN and SMB_CONF; for data sets too large to keep as files, or made
from what earlier files loaded) and "*.samba-tool" files (one samba-tool call per line, run
against the same smb.conf) in the order of their names, with system access
as adduser.py has. '#' starts a comment line. Any refusal stops the run with
a non-zero status.
"""
import os
import re
import shlex
import subprocess
import sys

import ldb
from samba.auth import system_session
from samba.dcerpc import misc, security
from samba.ndr import ndr_unpack
from samba.netcmd.main import cmd_sambatool
from samba.param import LoadParm
from samba.samdb import SamDB


def resolve(samdb, domain_dn, text):
    """Replaces the @SID:..@, @GUID:..@ and @SIDTEXT:..@ placeholders; an unknown name stops the run."""
    def one(match):
        kind, arg = match.group(1), match.group(2)
        if kind == "SIDTEXT":
            return "%s-%d" % (samdb.get_domain_sid(), int(arg))
        if kind == "SID":
            res = samdb.search(base=domain_dn, scope=ldb.SCOPE_SUBTREE,
                               expression="(sAMAccountName=%s)" % ldb.binary_encode(arg), attrs=["objectSid"])
            if len(res) != 1:
                raise ValueError("no single account named %s" % arg)
            return str(ndr_unpack(security.dom_sid, res[0]["objectSid"][0]))
        res = samdb.search(base="%s,%s" % (arg, domain_dn), scope=ldb.SCOPE_BASE, attrs=["objectGUID"])
        return str(ndr_unpack(misc.GUID, res[0]["objectGUID"][0]))
    return re.sub(r"@(SID|GUID|SIDTEXT):([^@\n]+)@", one, text)


def apply_ldif(samdb, text):
    for changetype, msg in samdb.parse_ldif(text):
        if changetype == ldb.CHANGETYPE_ADD:
            samdb.add(msg)
        elif changetype == ldb.CHANGETYPE_MODIFY:
            samdb.modify(msg)
        else:
            raise ValueError("unsupported changetype %d for %s" % (changetype, msg.dn))


def run_samba_tool(conf, domain_dn, text):
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        args = [a.replace("@DOMAIN_DN@", domain_dn) for a in shlex.split(line)]
        try:
            status = cmd_sambatool()._run("samba-tool", *args, "-s", conf)
        except SystemExit as e:
            status = e.code
        if status:
            raise RuntimeError("samba-tool %s: status %s" % (line, status))


def check(samdb, domain_dn, path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            expression, attr, value = line.split("\t")
            found = samdb.search(base=domain_dn, scope=ldb.SCOPE_SUBTREE, expression=expression, attrs=[attr])
            text = "".join(samdb.write_ldif(msg, ldb.CHANGETYPE_NONE) for msg in found)
            if "%s: %s" % (attr, value) not in text.splitlines():
                raise RuntimeError("directory check failed: %s has no %s: %s\n%s" % (expression, attr, value, text))


def main():
    conf, directory = sys.argv[1:3]
    lp = LoadParm()
    lp.load(conf)
    samdb = SamDB(url=lp.samdb_url(), session_info=system_session(), lp=lp)
    domain_dn = str(samdb.domain_dn())
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        with open(path, encoding="utf-8") as f:
            text = f.read().replace("@DOMAIN_DN@", domain_dn)
        if name.endswith(".ldif"):
            apply_ldif(samdb, resolve(samdb, domain_dn, text))
        elif name.endswith(".ldif.py"):
            generated = subprocess.run([sys.executable, path, domain_dn, conf], check=True, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, text=True).stdout
            apply_ldif(samdb, generated)
        elif name.endswith(".samba-tool"):
            run_samba_tool(conf, domain_dn, text)
        else:
            continue
        print("loaded %s" % name)
    check(samdb, domain_dn, os.path.join(directory, "checks"))
    print("checked %s" % os.path.join(directory, "checks"))


if __name__ == "__main__":
    main()
