// The user lookups against the lab's dc1: vx-alice found by Unix name, uid,
// user principal name, NTLM name and canonical name through the agent's
// caching binding over the self-healing binding, prepared by the user
// helper with an RFC 2307 zone schema at level 1 and indexed in a private
// /var; negative entries of unknown names while connected and none once
// dc1's LDAP ports are rejected. Values are checked against what ldbsearch
// reads from the DC's own database, the index file against db5.3_dump.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "msrpc/ntlmdomainmap.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/userlookup.h"
#include "runtime/string_util.h"
#include "tests/cache/support/bdb_tools.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/objecthelper/peer/objecthelper_peer_support.h"
#include "tests/objecthelper/support/agent_session.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/sfu_zone_level.h"
#include "tests/runtime/record_capture.h"
#include "tests/schema/support/kiv_lab.h"
#include "tests/support/lab.h"
#include "tests/support/ldap_reject.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

std::map<std::string, std::string> aliceInTheDirectory(const Lab& lab)
{
    const ToolResult result = runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b",
                                       domainToDN(lab.domain()), "(sAMAccountName=vx-alice)", "objectGUID",
                                       "userPrincipalName", "uidNumber", "uid"},
                                      "", false);
    EXPECT_NE(result.output.find("# 1 entries\n"), std::string::npos) << result.output;
    return firstValues(result.output);
}

// The keys of an index file as text.
std::vector<std::string> indexKeys(const std::string& path)
{
    std::vector<std::string> keys;
    for (const auto& record : bdbDump(path).records)
        keys.push_back(bytesOfHex(record.first));
    return keys;
}

bool contains(const std::vector<std::string>& keys, const std::string& key)
{
    for (const std::string& k : keys) {
        if (k == key)
            return true;
    }
    return false;
}

// Whether a record of the cache file holds the text (as the bytes stored).
bool cacheFileHolds(const std::string& file, const std::string& text)
{
    for (const auto& record : bdbDump(file).records) {
        if (record.second.find(hexOf(text)) != std::string::npos)
            return true;
    }
    return false;
}

TEST(UserLookupPeer, AliceByEveryNameAndTheNegativeEntries)
{
    const Lab lab = Lab::fromEnvironment();
    auto alice = aliceInTheDirectory(lab);
    ASSERT_EQ(alice["uidNumber"], "10001");
    ASSERT_EQ(alice["uid"], "alice");
    ASSERT_FALSE(alice["userPrincipalName"].empty());
    const std::string samKey = "~:SAM:VX-ALICE@" + toUpper(lab.domain());

    clientSandbox().run([&] {
        freshNetworkState();
        AgentSession session(lab);
        // What the agent learns from the domain's objects at start-up.
        session.agent->ntlmDomainMap->addMap(lab.domain(), "VEXOLAB");
        auto directory = std::make_unique<RecordingADBinding>(toUpper(lab.domain()), session.machineCache(),
                                                              &session.agent->krbContext, false, "", "");
        RecordingADBinding* reads = directory.get();
        session.binding->setBinding(std::move(directory));
        SfuZoneLevel zone(*session.binding);
        (void)reads->take();
        RecordCapture capture("base.objecthelper");

        CacheOps ops = 0x7;
        ADObject byName = findUserByName("alice", ops, true, false);
        ASSERT_TRUE(hasObject(byName));
        EXPECT_EQ(guidText(byName), alice["objectGUID"]);
        EXPECT_EQ(entryValue(byName, "_Uid"), "10001");
        EXPECT_EQ(entryValue(byName, "_UnixName"), "alice");
        // The zone's one search for the Unix name, below its search base.
        EXPECT_EQ(readsStarting(reads->take(), "search (&(objectClass=User)"),
                  std::vector<std::string>{"search (&(objectClass=User)(|(objectCategory=person)"
                                           "(objectCategory=computer))(msSFU30NisDomain=vexolab)(|(uid=alice)"
                                           "(msSFU30Name=alice))) @ OU=vexo,DC=vexolab,DC=test s2"});
        const std::vector<std::string> keys = indexKeys("/var/tolvenor/uname.idx");
        EXPECT_TRUE(contains(keys, "alice"));
        EXPECT_TRUE(contains(keys, samKey));
        EXPECT_TRUE(contains(indexKeys("/var/tolvenor/uid.idx"), "10001"));

        // The other names of the same account.
        ops = 0x7;
        ADObject byUpn = findUserByADName(alice["userPrincipalName"], ops, false, false);
        ASSERT_TRUE(hasObject(byUpn));
        EXPECT_EQ(guidText(byUpn), alice["objectGUID"]);
        ops = 0x7;
        ADObject byNtlm = findUserByADName("VEXOLAB+vx-alice", ops, false, false);
        ASSERT_TRUE(hasObject(byNtlm));
        EXPECT_EQ(guidText(byNtlm), alice["objectGUID"]);
        ADObject byCanonical =
            ObjectHelper::findByCanonicalName(lab.domain() + "/vexo/vx-alice", "Person", 1, nullptr);
        ASSERT_TRUE(hasObject(byCanonical));
        EXPECT_EQ(guidText(byCanonical), alice["objectGUID"]);

        // An unknown Unix name is remembered while connected.
        ops = 0x3;
        ADObject unknown = findUserByUnixName("vx-nosuch-unix", ops, true);
        ASSERT_TRUE(unknown);
        EXPECT_TRUE(isNegativeEntry(unknown));
        EXPECT_EQ(entryValue(unknown, "_UnixName"), "vx-nosuch-unix");
        EXPECT_TRUE(cacheFileHolds(session.cacheFile(), "vx-nosuch-unix"));

        LdapPortsRejected rejected(lab.dcIp());
        waitUntilUnhealthy(*session.binding, lab);
        ASSERT_FALSE(session.binding->isHealthy());

        // The cached copy answers for the uid: the agent's read through the
        // index finds it fresh at any age while the binding is unhealthy.
        ops = 0x7;
        ADObject byUid = findUserByUID(10001, ops);
        ASSERT_TRUE(hasObject(byUid));
        EXPECT_EQ(guidText(byUid), alice["objectGUID"]);
        EXPECT_EQ(entryValue(byUid, "_UnixName"), "alice");

        // An unknown name cannot be confirmed absent: nothing is stored.
        ops = 0x3;
        ADObject away = findUserByUnixName("vx-nosuch-away", ops, true);
        EXPECT_FALSE(hasObject(away));
        EXPECT_FALSE(cacheFileHolds(session.cacheFile(), "vx-nosuch-away"));
    });
}

}  // namespace
}  // namespace vexo::test
