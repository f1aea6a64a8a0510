// GUIDs, SIDs, extended DNs and canonical names against the lab's Samba
// domain controller: its own database, read locally with python3-samba,
// gives each object's extended DN, objectGUID, objectSid and canonicalName.
#include "wire/guid.h"
#include "tests/support/lab.h"
#include "tests/wire/unit/oracle.h"
#include "wire/dn.h"
#include "wire/sid.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vexo {
namespace {

// Each pair of hex digits becomes one byte, so "0105" gives the bytes 01 05. An odd last character
// is dropped and empty text gives an empty string. A pair without a leading hex digit, such as
// "zz", makes std::stoi throw.
std::string unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(SambaExtendedDN, MatchesTheDirectory)
{
    const test::Lab lab = test::Lab::fromEnvironment();
    const std::string dc = lab.dir() + "/dc";
    const auto lines = test::runPythonOracle(R"PY(
import sys
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
dc = sys.stdin.readline().strip()
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
res = db.search(base=db.domain_dn(), expression="(|(objectClass=user)(objectClass=group)(objectClass=organizationalUnit)(objectClass=container))",
                attrs=["objectGUID", "objectSid", "canonicalName"], controls=["extended_dn:1:1"])
out = []
# extended_str mode 0 writes the components in hexadecimal
for m in res:
    sid = m["objectSid"][0].hex() if "objectSid" in m else "-"
    out.append("\t".join([m.dn.extended_str(mode=0), str(m.dn), m["objectGUID"][0].hex(), sid, str(m["canonicalName"][0])]))
for line in out:
    print(line)
)PY", {dc}, false);
    // The comparisons sit in the loop below and would pass unseen on an empty list, so a short
    // answer from the database stops the test here.
    ASSERT_GT(lines.size(), 10u) << "too few objects read from the domain controller";
    size_t canonicalChecked = 0;
    for (const auto& line : lines) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        // Fields are split on tabs because DNs and canonical names may hold spaces. std::getline
        // yields no field after a trailing tab, so an empty canonical name leaves four fields and
        // fails the count below.
        for (std::string field; std::getline(ss, field, '\t');)
            f.push_back(field);
        ASSERT_EQ(f.size(), 5u) << line;
        const std::string& extended = f[0];
        const std::string& plain = f[1];
        EXPECT_EQ(Guid(extended).toHex(), f[2]) << extended;
        // The script writes "-" for an object without an objectSid, such as an organizational
        // unit; there is then no SID to compare.
        if (f[3] != "-") {
            EXPECT_EQ(SID(extended).getBinary(), unhex(f[3])) << extended;
        }
        EXPECT_EQ(stripExtendedDN(extended), plain);
        // Plain names only: the directory's canonical names escape some
        // characters its own way.
        if (plain.find_first_of("\\/") == std::string::npos) {
            EXPECT_EQ(canonicalFromDN(plain), f[4]) << plain;
            ++canonicalChecked;
        }
    }
    // Guards the condition above: if it skipped nearly every name, canonicalFromDN would go
    // untested without any failure.
    EXPECT_GT(canonicalChecked, 10u);
}

}  // namespace
}  // namespace vexo
