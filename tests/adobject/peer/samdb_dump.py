"""Reads real objects of the lab's domain controller straight from its
database and prints them for the directory-object peer test:
  O <expected category> <dn hex>
  A <name hex> <value hex>,<value hex>,...
  T <whenCreated text> <calendar.timegm of it>
"""
import calendar
import os
import sys
import time

from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

lab = os.environ["VEXO_LAB_DIR"]
lp = LoadParm()
conf = os.path.join(lab, "dc", "etc", "smb.conf")
if os.path.exists(conf):
    lp.load(conf)
db = SamDB(url=os.path.join(lab, "dc", "private", "sam.ldb"), session_info=system_session(), lp=lp)
base = str(db.get_default_basedn())

queries = [
    ("Domain-DNS", "(objectClass=domainDNS)", 1),
    ("Person", "(&(objectClass=user)(!(objectClass=computer)))", 3),
    ("Group", "(&(objectClass=group)(member=*))", 3),
    ("Computer", "(objectClass=computer)", 2),
    ("Container", "(objectClass=organizationalUnit)", 2),
    ("Container", "(&(objectClass=container)(!(objectClass=builtinDomain)))", 2),
]
# The objectCategory names each expected category stands for.
own_categories = {
    "Domain-DNS": {"cn=domain-dns"},
    "Person": {"cn=person"},
    "Group": {"cn=group"},
    "Computer": {"cn=computer"},
    "Container": {"cn=container", "cn=organizational-unit"},
}
seen = set()
for category, expression, limit in queries:
    found = db.search(base=base, scope=2, expression=expression,
                      attrs=["*", "nTSecurityDescriptor", "objectCategory"], controls=["sd_flags:1:7"])
    # Groups with most members first, so that multi-valued "member" is seen.
    found = sorted(found, key=lambda m: -len(m["member"]) if "member" in m else 0)
    count = 0
    for msg in found:
        dn = str(msg.dn)
        if dn in seen or count >= limit:
            continue
        # Subclasses (a group policy's container, say) carry a category of
        # their own; which of them a search lists first varies.
        own = str(msg["objectCategory"][0]).split(",", 1)[0].lower() if "objectCategory" in msg else ""
        if own not in own_categories[category]:
            continue
        # A container or unit marked as a zone has the zone category, not
        # its class's.
        if "displayName" in msg and str(msg["displayName"][0]).startswith("$Vexo"):
            continue
        seen.add(dn)
        count += 1
        print("O %s %s" % (category, dn.encode().hex()))
        for name in msg.keys():
            if name.lower() == "dn":
                continue
            values = [bytes(v) for v in msg[name]]
            print("A %s %s" % (name.encode().hex(), ",".join(v.hex() for v in values)))
        if "whenCreated" in msg:
            text = str(msg["whenCreated"][0])
            print("T %s %d" % (text, calendar.timegm(time.strptime(text, "%Y%m%d%H%M%S.0Z"))))
