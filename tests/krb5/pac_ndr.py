#!/usr/bin/python3
"""A PAC read by python3-samba, the independent NDR decoder the PAC tests
compare against: the logon information's fields (zero and empty when the
PAC has none), the group SIDs in the order the decoder yields them
(account-domain groups, extra SIDs unless the user's own or S-1-18-*,
resource groups), both signatures (type and hex) and the ndr_pack of the
PAC_Validate request over them (hex).

usage: pac_ndr.py [--ntlm] PAC-FILE [DECODED-JSON]   (Debian's interpreter: python3-samba)

With --ntlm the file holds an NTLM logon's 24 leading bytes and a
netr_SamInfo3 (no resource groups, no signatures).

Alone it prints that reading as JSON. With DECODED-JSON (the decoder's
reading of the same bytes, same keys) it prints one line per field that
differs, then "compared N fields".
"""
import json
import sys

from samba.dcerpc import krb5pac, netlogon
from samba.ndr import ndr_pack, ndr_unpack

LOGON_INFO, SERVER_CHECKSUM, KDC_CHECKSUM = 1, 6, 7
EXTRA_SIDS, RESOURCE_GROUPS = 0x20, 0x200


def text(value):
    return "" if value is None or value.string is None else value.string


def logon_info(info3, resource):
    base = info3.base
    domain = str(base.domain_sid) if base.domain_sid is not None else ""
    groups = ["%s-%d" % (domain, g.rid) for g in (base.groups.rids or [])]
    user_sid = ""
    if base.user_flags & EXTRA_SIDS:
        for i, extra in enumerate(info3.sids or []):
            sid = str(extra.sid)
            if i == 0 and base.rid == 0:
                user_sid = sid
            elif not sid.startswith("S-1-18"):
                groups.append(sid)
    if resource is not None and base.user_flags & RESOURCE_GROUPS and resource.domain_sid is not None:
        groups += ["%s-%d" % (resource.domain_sid, g.rid) for g in (resource.groups.rids or [])]
    return {
        "LogonTime": base.logon_time, "LogoffTime": base.logoff_time, "KickoffTime": base.kickoff_time,
        "PasswordLastSet": base.last_password_change, "PasswordCanChange": base.allow_password_change,
        "PasswordMustChange": base.force_password_change, "EffectiveName": text(base.account_name),
        "FullName": text(base.full_name), "LogonScript": text(base.logon_script),
        "ProfilePath": text(base.profile_path), "HomeDirectory": text(base.home_directory),
        "HomeDirectoryDrive": text(base.home_drive), "LogonCount": base.logon_count,
        "BadPasswordCount": base.bad_password_count, "UserID": base.rid, "UserFlags": base.user_flags,
        "PrimaryGroupId": base.primary_gid, "LogonServer": text(base.logon_server),
        "LogonDomainName": text(base.logon_domain), "LogonDomainSid": domain,
        "UserAccountControl": base.acct_flags, "SidCount": info3.sidcount,
        "ResourceGroupDomainSid": str(resource.domain_sid) if resource is not None and resource.domain_sid else "",
        "ResourceGroupCount": resource.groups.count if resource is not None else 0,
        "groupSids": groups, "UserSID": user_sid,
    }


# The field names and kinds of a logon information (a PAC without one reads
# as all zero and empty).
EMPTY_FIELDS = {
    "LogonTime": 0, "LogoffTime": 0, "KickoffTime": 0, "PasswordLastSet": 0, "PasswordCanChange": 0,
    "PasswordMustChange": 0, "EffectiveName": "", "FullName": "", "LogonScript": "", "ProfilePath": "",
    "HomeDirectory": "", "HomeDirectoryDrive": "", "LogonCount": 0, "BadPasswordCount": 0, "UserID": 0,
    "UserFlags": 0, "PrimaryGroupId": 0, "LogonServer": "", "LogonDomainName": "", "LogonDomainSid": "",
    "UserAccountControl": 0, "SidCount": 0, "ResourceGroupDomainSid": "", "ResourceGroupCount": 0,
    "groupSids": [], "UserSID": "",
}


def signed(value):
    return value - (1 << 32) if value >= (1 << 31) else value


def main():
    args = sys.argv[1:]
    ntlm = args[:1] == ["--ntlm"]
    if ntlm:
        args = args[1:]
    with open(args[0], "rb") as f:
        data = f.read()
    out = {"logonInfo": None}
    signatures = {}
    if ntlm:
        out["logonInfo"] = logon_info(ndr_unpack(netlogon.netr_SamInfo3, data[24:]), None)
    else:
        for buf in ndr_unpack(krb5pac.PAC_DATA, data).buffers:
            if buf.type == LOGON_INFO and out["logonInfo"] is None:
                out["logonInfo"] = logon_info(buf.info.info.info3, buf.info.info.resource_groups)
            elif buf.type in (SERVER_CHECKSUM, KDC_CHECKSUM):
                signatures[buf.type] = buf.info
    validate = krb5pac.PAC_Validate()
    validate.MessageType = 3
    for kind, name in ((SERVER_CHECKSUM, "serverSignature"), (KDC_CHECKSUM, "kdcSignature")):
        sig = signatures.get(kind)
        out[name] = {"type": signed(sig.type), "hex": bytes(sig.signature).hex()} if sig else {"type": 0, "hex": ""}
    server, kdc = signatures.get(SERVER_CHECKSUM), signatures.get(KDC_CHECKSUM)
    validate.ChecksumLength = len(bytes(server.signature)) if server else 0
    validate.SignatureType = signed(kdc.type) if kdc else 0
    validate.SignatureLength = len(bytes(kdc.signature)) if kdc else 0
    blob = (bytes(server.signature) if server else b"") + (bytes(kdc.signature) if kdc else b"")
    validate.ChecksumAndSignature = blob
    out["validate"] = ndr_pack(validate).hex()
    if out["logonInfo"] is None:
        out["logonInfo"] = {key: [] if key == "groupSids" else "" if isinstance(value, str) else 0
                            for key, value in EMPTY_FIELDS.items()}
    if len(args) < 2:
        json.dump(out, sys.stdout, sort_keys=True)
        sys.stdout.write("\n")
        return
    with open(args[1], encoding="utf-8") as f:
        ours = json.load(f)
    samba = flatten(out)
    decoded = flatten(ours)
    for key in sorted(set(samba) | set(decoded)):
        if samba.get(key) != decoded.get(key):
            print("%s: decoder %r, samba %r" % (key, decoded.get(key), samba.get(key)))
    print("compared %d fields" % len(samba))


def flatten(tree, prefix=""):
    flat = {}
    for key, value in tree.items():
        if isinstance(value, dict):
            flat.update(flatten(value, prefix + key + "."))
        else:
            flat[prefix + key] = value
    return flat


if __name__ == "__main__":
    main()
