// The global catalog's index against the lab's dc1: Administrator, labuser,
// vx-erin (with the sIDHistory value of the lab's directory data set) and a
// foreign security principal are read over an ADBinding made from the
// administrator's cache and indexed by GCObjectHelper in a private /var.
// What the index answers is checked against what ldbsearch reads from the
// DC's own database, and the file against db5.3_dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "binding/adbinding.h"
#include "objecthelper/gc_object_helper.h"
#include "runtime/string_util.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"
#include "wire/guid.h"
#include "wire/sid.h"

namespace vexo::test {
namespace {

const char* const kHistorySid = "S-1-5-21-1111-2222-3333-1105";
// Authenticated Users, present in every domain.
const char* const kFspSid = "S-1-5-11";

// One object as the DC's database holds it.
struct Stored {
    std::string dn;
    Guid guid;
    std::string sid;                   // text form
    std::vector<std::string> history;  // text forms
};

// ldbsearch over dc1's sam.ldb: the one object the filter selects.
Stored fromDatabase(const Lab& lab, const std::string& filter)
{
    const ToolResult result =
        runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", domainToDN(lab.domain()), filter,
                 "objectGUID", "objectSid", "sIDHistory"},
                "", false);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("# 1 entries\n"), std::string::npos) << filter << "\n" << result.output;
    Stored stored;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        auto value = [&line](const std::string& name) { return line.substr(name.size() + 2); };
        if (line.rfind("dn: ", 0) == 0)
            stored.dn = value("dn");
        else if (line.rfind("objectGUID: ", 0) == 0)
            stored.guid = Guid(guidFromString(value("objectGUID")));
        else if (line.rfind("objectSid: ", 0) == 0)
            stored.sid = value("objectSid");
        else if (line.rfind("sIDHistory: ", 0) == 0)
            stored.history.push_back(value("sIDHistory"));
    }
    EXPECT_FALSE(stored.guid.isNull()) << result.output;
    return stored;
}

// The administrator's TGT in a FILE cache of a scratch directory, which goes
// with the object.
class AdminCache {
public:
    explicit AdminCache(const Lab& lab) : m_dir("gchelper-admin"), m_name("FILE:" + m_dir.path() + "/admin.ccache")
    {
        m_result = runTool({"sh", "-c",
                            "KRB5CCNAME=" + m_name + " kinit administrator@" + lab.realm() + " < " +
                                lab.adminPasswordFile()});
    }
    const std::string& name() const { return m_name; }
    bool ok() const { return m_result.exitCode == 0; }
    const std::string& output() const { return m_result.output; }

private:
    ScratchDir m_dir;
    std::string m_name;
    ToolResult m_result;
};

// Samba's own encoding of a SID, as the lower-case hexadecimal of the
// "<SID=...>" form.
std::string sidHex(const std::string& sid)
{
    const ToolResult result = runTool({"/usr/bin/python3", "-c",
                                       "import sys\n"
                                       "from samba.dcerpc import security\n"
                                       "from samba.ndr import ndr_pack\n"
                                       "print(ndr_pack(security.dom_sid(sys.argv[1])).hex())\n",
                                       sid},
                                      "", false);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string hex = result.output;
    hex.erase(std::remove(hex.begin(), hex.end(), '\n'), hex.end());
    return hex;
}

TEST(CachedHelperPeer, GlobalCatalogIndexAnswersTheDirectorysGuids)
{
    const Lab lab = Lab::fromEnvironment();

    const Stored administrator = fromDatabase(lab, "(sAMAccountName=Administrator)");
    const Stored labuser = fromDatabase(lab, "(sAMAccountName=labuser)");
    const Stored erin = fromDatabase(lab, "(sAMAccountName=vx-erin)");
    const Stored fsp = fromDatabase(lab, std::string("(&(objectClass=foreignSecurityPrincipal)(objectSid=") +
                                             kFspSid + "))");
    ASSERT_EQ(erin.history, std::vector<std::string>{kHistorySid});
    ASSERT_EQ(fsp.sid, kFspSid);
    const std::vector<Stored> users = {administrator, labuser, erin};

    // The keys the file must hold: each DN, each user's SID and the
    // history SID, lower-cased; no key for the FSP's SID.
    std::vector<std::string> wanted;
    for (const Stored& stored : {administrator, labuser, erin, fsp})
        wanted.push_back(toLower(stored.dn));
    for (const Stored& user : users)
        wanted.push_back("<sid=" + sidHex(user.sid) + ">");
    wanted.push_back("<sid=" + sidHex(kHistorySid) + ">");
    std::sort(wanted.begin(), wanted.end());

    clientSandbox().run([&] {
        freshNetworkState();
        const AdminCache admin(lab);
        ASSERT_TRUE(admin.ok()) << admin.output();
        ADBinding binding(lab.domain().c_str(), admin.name().c_str(), false, nullptr, "", nullptr);
        binding.connect(lab.dcName(), "", true);
        GCObjectHelper& gc = GCObjectHelper::instance();
        // The helper's own list, and the history it indexes.
        const char* const attrs[] = {"objectCategory", "sIDHistory", nullptr};
        for (const Stored& stored : {administrator, labuser, erin, fsp}) {
            ADObject object = binding.fetch(stored.dn, attrs, "(objectClass=*)", false);
            ASSERT_EQ(object.getGuid(), stored.guid) << stored.dn;
            gc.index(object);
        }

        for (const Stored& stored : {administrator, labuser, erin, fsp})
            EXPECT_EQ(gc.indexOf(toUpper(stored.dn)), stored.guid) << stored.dn;
        for (const Stored& user : users)
            EXPECT_EQ(gc.indexOf("<SID=" + toUpper(sidHex(user.sid)) + ">"), user.guid) << user.dn;
        EXPECT_EQ(gc.indexOfSid(SID(kHistorySid)), erin.guid);
        EXPECT_EQ(gc.indexOfSid(SID(erin.sid)), erin.guid);
        EXPECT_TRUE(gc.indexOfSid(SID(kFspSid)).isNull());
        EXPECT_TRUE(gc.indexOf("<SID=" + sidHex(kFspSid) + ">").isNull());

        std::vector<std::string> keys = keysOf("/var/tolvenor/gcdn.idx");
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, wanted);
    });
}

}  // namespace
}  // namespace vexo::test
