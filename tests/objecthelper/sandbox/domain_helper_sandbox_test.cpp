// The domain, extension and computer helpers over real index and cache
// files in a private /var: a partial user completed and written back when
// its expiry is asked, the sizes of every index printed in table order, the
// key of an extension whose target moved, and the computer lookup by name
// through the name index and the negative entry of a miss.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "discovery/netstate.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/extobjecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/runtime/record_capture.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

const char* const DC_CACHE = "/var/tolvenor/dc.cache";

// The domain-controller cache file of the sandbox, indexed by the helpers.
struct DomainCache {
    DomainCache()
    {
        cache.setObjectHelper(&ADObjectHelper::instance());
        cache.open(DC_CACHE, 2);
        EXPECT_FALSE(cache.isDisabled());
    }
    DBStore store;
    VexoCache cache{&store};
};

// Sets the calling thread's population flag while it lives.
class BulkFetch {
public:
    explicit BulkFetch(bool on) : m_previous(NetworkState::threadContext().inBulkFetch)
    {
        NetworkState::threadContext().inBulkFetch = on;
    }
    ~BulkFetch() { NetworkState::threadContext().inBulkFetch = m_previous; }
    BulkFetch(const BulkFetch&) = delete;
    BulkFetch& operator=(const BulkFetch&) = delete;

private:
    bool m_previous;
};

TEST(ADObjectHelperSandbox, PartialUserCompletedAndWrittenOnce)
{
    tolvenor().run([] {
        DomainCache dc;
        TestHelperAgent agent(nullptr);
        agent.dcCache = &dc.cache;
        ScriptedCacheBinding binding(&agent, "VEXO.TEST", "dc1.vexo.test");
        agent.bindings["VEXO.TEST"] = &binding;
        struct Case {
            const char* what;
            bool bulk;
            Guid guid;
        };
        const Case cases[] = {{"asked", false, G1}, {"asked while populating", true, G2}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ADObject user("CN=u,CN=Users,DC=vexo,DC=test");
            user.setGuid(c.guid);
            user["_objectCategory"] = "Person";
            user["sAMAccountName"] = "u";
            user["_server"] = "dc1.vexo.test";
            user["_PartialUserInfo"] = "true";
            user.setAcquired(static_cast<int64_t>(std::time(nullptr)));
            const BulkFetch bulk(c.bulk);
            RecordCapture capture("base.cache", Logger::TRACE);
            EXPECT_FALSE(ADObjectHelper::instance().expired(user, CACHE_OPS_DEFAULT));
            EXPECT_FALSE(ADObjectHelper::instance().expired(user, CACHE_OPS_DEFAULT));
            EXPECT_EQ(RecordCapture::count(std::string("VexoCache::update: ") + DC_CACHE), c.bulk ? 0U : 1U);
            EXPECT_EQ(user.attributeExists("_PartialUserInfo", true), c.bulk);
            ADObject stored = dc.cache.fetch(c.guid);
            EXPECT_EQ(static_cast<bool>(stored) && stored.attributeExists("_dn", true), !c.bulk);
            if (!c.bulk) {
                EXPECT_FALSE(stored.attributeExists("_PartialUserInfo", true));
            }
        }
    });
}

TEST(ADObjectHelperSandbox, PrintIndexSizesOverFilledIndexes)
{
    tolvenor().run([] {
        ADObject container("CN=Zones,DC=vexo,DC=test");
        container.setGuid(G1);
        container["_objectCategory"] = "Container";
        ADObject user("CN=alice,CN=Users,DC=vexo,DC=test");
        user.setGuid(G2);
        user.setSID("S-1-5-21-1111-2222-3333-1105");
        user["_objectCategory"] = "Person";
        user["sAMAccountName"] = "alice";
        user["_Uid"] = "1105";
        user["_UnixName"] = "alice";
        ADObjectHelper::instance().index(container);
        ADObjectHelper::instance().index(user);
        testing::internal::CaptureStdout();
        ADObjectHelper::instance().printIndexSizes();
        // Its own line (a DN key each and the user's SID key), then the 29
        // helpers in table order: rows "Person" and "Computer" share the
        // user indexes, the group helper ("Group", between them) and the
        // netgroup helper have their own; the others print nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "dnIndex:3\n"
                  "UserObjectHelper nameIndex:2 idIndex:1\n"
                  "GroupObjectHelper nameIndex:0 idIndex:0\n"
                  "UserObjectHelper nameIndex:2 idIndex:1\n"
                  "NetgroupObjectHelper nameIndex:0\n");
    });
}

TEST(ExtensionHelperSandbox, PrepareDropsTheKeyOfAMovedTarget)
{
    tolvenor().run([] {
        auto schema = std::make_shared<ScriptedSchema>();
        const ScopedSchemaLevel zone(schema);
        ExtensionObjectHelper& extensions = ExtensionObjectHelper::instance();
        const auto extension = [](const char* usn) {
            ADObject object("CN=e,CN=Computers,CN=vx-zone7,CN=Zones,DC=vexo,DC=test");
            object.setGuid(G1);
            object["_objectCategory"] = "Service-Connection-Point";
            object["_ExtensionsApplied"] = 3;
            object["uSNChanged"] = usn;
            return object;
        };
        ADObject cached = extension("7");
        cached["_ManagedBy"] = "S-1-5-21-1-2-3-1001";
        extensions.index(cached);
        EXPECT_EQ(keysOf("/var/tolvenor/extmgr.idx"), std::vector<std::string>{"1:3:S-1-5-21-1-2-3-1001"});
        // Without the write bit the old key stays.
        schema->targetDN = "CN=vx-comp1,OU=vexo,DC=vexo,DC=test";
        ADObject read = extension("8");
        extensions.prepare(read, cached, CACHE_OPS_READ);
        EXPECT_EQ(keysOf("/var/tolvenor/extmgr.idx"), std::vector<std::string>{"1:3:S-1-5-21-1-2-3-1001"});
        ADObject moved = extension("8");
        extensions.prepare(moved, cached, CACHE_OPS_WRITE);
        EXPECT_EQ(std::string(moved["_ManagedBy"]), "CN=vx-comp1,OU=vexo,DC=vexo,DC=test");
        EXPECT_TRUE(keysOf("/var/tolvenor/extmgr.idx").empty());
    });
}

TEST(ComputerHelperSandbox, FindComputerByNameRows)
{
    tolvenor().run([] {
        DomainCache dc;
        TestHelperAgent agent(nullptr);
        agent.dcCache = &dc.cache;
        agent.connected = true;
        ScriptedCacheBinding binding(&agent, "VEXO.TEST", "dc1.vexo.test");
        agent.cacheBinding = &binding;
        ComputerObjectHelper& computers = ComputerObjectHelper::instance();

        // The name index holds vx-comp1$ under G1.
        ADObject indexed("CN=vx-comp1,OU=vexo,DC=vexo,DC=test");
        indexed.setGuid(G1);
        indexed["_objectCategory"] = "Computer";
        indexed["_UnixName"] = "vx-comp1$";
        UserObjectHelper::instance().index(indexed);
        ASSERT_EQ(UserObjectHelper::instance().indexOf("vx-comp1$"), G1);

        ADObject comp1("CN=vx-comp1,OU=vexo,DC=vexo,DC=test");
        comp1.setGuid(G1);
        comp1["sAMAccountName"] = "vx-comp1$";
        agent.objectsByGuid[guidToHex(G1.bytes())] = comp1;
        CacheOps readWrite = CACHE_OPS_READ | CACHE_OPS_WRITE;
        EXPECT_EQ(computers.findComputerByName("vx-comp1$", readWrite), comp1);
        EXPECT_TRUE(agent.namesAsked.empty()) << "an index hit is not looked up by name";

        // The GUID now names an object of another account: looked up by name.
        ADObject renamed("CN=vx-comp2,OU=vexo,DC=vexo,DC=test");
        renamed.setGuid(G1);
        renamed["sAMAccountName"] = "vx-comp2$";
        agent.objectsByGuid[guidToHex(G1.bytes())] = renamed;
        ADObject byName("CN=vx-comp1,OU=moved,DC=vexo,DC=test");
        byName["sAMAccountName"] = "vx-comp1$";
        agent.objectsByName["vx-comp1$"] = byName;
        EXPECT_EQ(computers.findComputerByName("vx-comp1$", readWrite), byName);
        EXPECT_EQ(agent.namesAsked, std::vector<std::string>{"Computer:vx-comp1$"});

        // A miss with read and write bits leaves a negative entry in the file.
        ADObject negative = computers.findComputerByName("vx-none$", readWrite);
        ASSERT_TRUE(static_cast<bool>(negative));
        EXPECT_TRUE(negative.attributeExists("_negativeResponse", true));
        ADObject stored = dc.cache.fetch(negative.getGuid());
        ASSERT_TRUE(static_cast<bool>(stored));
        EXPECT_NE(std::string(stored["_dn"]).find("CN=VORANTIS NEGATIVE RESPONSE"), std::string::npos);
        EXPECT_EQ(std::string(stored["sAMAccountName"]), "vx-none$");

        // With the write bit alone: none, nothing stored.
        CacheOps writeOnly = CACHE_OPS_WRITE;
        EXPECT_FALSE(static_cast<bool>(computers.findComputerByName("vx-other$", writeOnly)));
    });
}

}  // namespace
}  // namespace vexo::test
