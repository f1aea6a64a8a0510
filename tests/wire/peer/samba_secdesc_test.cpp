// Security descriptors of the lab's Samba domain controller, read locally
// from its database with python3-samba: each one, read and written back by
// us, gives Samba the same SDDL as the original once both ACE lists of the
// original are put in canonical order (which is the order we write).
#include "tests/support/lab.h"
#include "tests/wire/unit/hex_bytes.h"
#include "tests/wire/unit/oracle.h"
#include "wire/secdesc.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexo {
namespace {

TEST(SambaSecdesc, RoundTripsKeepTheDescriptor)
{
    const test::Lab lab = test::Lab::fromEnvironment();
    const std::string dc = lab.dir() + "/dc";
    // One line per object: its DN, the domain SID and the descriptor in hex.
    const auto lines = test::runPythonOracle(R"PY(
import sys
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
dc = sys.stdin.readline().strip()
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
base = db.domain_dn()
dns = [base, "CN=Users," + base, "CN=Administrator,CN=Users," + base, "OU=Domain Controllers," + base,
       "CN=AdminSDHolder,CN=System," + base]
for dn in dns:
    res = db.search(base=dn, scope=0, attrs=["nTSecurityDescriptor"], controls=["sd_flags:1:15"])
    print(dn.replace(" ", "_"), db.get_domain_sid(), bytes(res[0]["nTSecurityDescriptor"][0]).hex())
)PY", {dc}, false);
    ASSERT_EQ(lines.size(), 5u);

    std::vector<std::string> pairs;
    for (const auto& line : lines) {
        std::istringstream fields(line);
        std::string dn, domain, hex;
        fields >> dn >> domain >> hex;
        const auto bytes = test::fromHex(hex);
        SecurityDescriptor sd(0, 0);
        sd.unmarshal(bytes.data(), static_cast<uint32_t>(bytes.size()));
        EXPECT_GT(sd.getDACL().getACECount(), 0u) << dn;
        NetBuf out;
        sd.marshal(out);
        pairs.push_back(dn + " " + domain + " " + hex + " " + test::hexOf(out.start(), out.size()));
    }

    const auto verdicts = test::runPythonOracle(R"PY(
import sys
from samba.dcerpc import security
from samba.ndr import ndr_unpack

def canonical(acl):
    if acl is None:
        return
    aces = list(acl.aces)
    def bucket(ace):
        allow = ace.type in (0, 5)
        inherited = (ace.flags & 0x10) != 0
        return (2 if inherited else 0) + (1 if allow else 0)
    acl.aces = sorted(aces, key=bucket)

for line in sys.stdin:
    dn, domain, original, ours = line.split()
    sid = security.dom_sid(domain)
    a = ndr_unpack(security.descriptor, bytes.fromhex(original))
    canonical(a.dacl)
    canonical(a.sacl)
    b = ndr_unpack(security.descriptor, bytes.fromhex(ours))
    x, y = a.as_sddl(sid), b.as_sddl(sid)
    print("ok" if x == y else "differs " + dn + "\n" + x + "\n" + y)
)PY", pairs, false);
    ASSERT_EQ(verdicts.size(), 5u) << (verdicts.empty() ? "" : verdicts[0]);
    for (const auto& v : verdicts)
        EXPECT_EQ(v, "ok");
}

}  // namespace
}  // namespace vexo
