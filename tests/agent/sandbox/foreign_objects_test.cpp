// Objects made up for users of one-way trusts, in the agent's real object
// cache and the helpers' real SID index (the program's own sandbox): the
// GUID named after the SID, the cached real object found by SID history or
// flushed, a disabled trust search, the DN of an object the zone does not
// map (none kept), the zone's extension object (none, one without the UPN
// keyword, one with it), removal, and the users made from a name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "runtime/properties.h"
#include "tests/agent/support/domain_entries.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

const char* const kForeignSid = "S-1-5-21-1-2-3-1000";
// The name-based GUID of kForeignSid in the agent's namespace.
const char* const kForeignGuid = "090357571f755472aea123a3cc5856a8";

class ForeignObjects : public JoinedAgent {
protected:
    void SetUp() override
    {
        JoinedAgent::SetUp();
        // The helpers' own rules and indexes, as the agent's cache has them.
        dcCache().setObjectHelper(&ADObjectHelper::instance());
        property("agentrix.ldap.trust.enabled", "");
    }
    // A real directory object with the GUID, indexed under sid.
    ADObject cachedReal(const std::string& guid, const std::string& sid, const std::string& history)
    {
        ADObject object(Guid(guid).toExtendedDN() + ";CN=real,CN=Users,DC=vexo,DC=test");
        object["_objectCategory"] = "Person";
        object["sAMAccountName"] = "real";
        object.setSID(sid);
        if (!history.empty())
            object["sIDHistory"] = history;
        dcCache().store(object);
        return object;
    }
    void removeCached(const Guid& guid)
    {
        ADObject cached = dcCache().fetch(guid);
        if (cached && !isEmptyObject(cached))
            dcCache().flush(cached);
    }
};

TEST_F(ForeignObjects, TheGuidIsNamedAfterTheSid)
{
    const SID sid{std::string(kForeignSid)};
    EXPECT_EQ(agent().foreignObjectGuid(sid).toHex(), kForeignGuid);
    // Another process, another agent: the same GUID.
    runInChild([&] {
        ADAgent other(false);
        EXPECT_EQ(other.foreignObjectGuid(sid).toHex(), kForeignGuid);
    });
    EXPECT_NE(agent().foreignObjectGuid(SID(std::string("S-1-5-21-1-2-3-1001"))).toHex(), kForeignGuid);
}

TEST_F(ForeignObjects, ARealObjectWithoutTheSidIsFlushedWithAWarning)
{
    property("agentrix.ldap.trust.enabled", "false");
    const SID sid{std::string(kForeignSid)};
    const std::string realGuid = "7d7d7d7d7d7d7d7d7d7d7d7d7d7d7d7d";
    cachedReal(realGuid, kForeignSid, "");
    ASSERT_EQ(ADObjectHelper::instance().indexOfSid(sid).toHex(), realGuid);
    RecordCapture capture("base.adagent.user");
    ADObject got = agent().getForeignObject(sid, nullptr, 0x7);
    // The real object holds the SID itself, not in its history: it is not
    // the one asked for, and nothing is made while the search is off.
    EXPECT_TRUE(isEmptyObject(got));
    EXPECT_EQ(RecordCapture::count("Expected foreign object but found real object: CN=real,CN=Users,DC=vexo,DC=test. "
                                   "Removing it."),
              1u);
    EXPECT_TRUE(isEmptyObject(dcCache().fetch(Guid(realGuid))));
}

TEST_F(ForeignObjects, RealObjectInHistoryIsReturned)
{
    const SID sid{std::string(kForeignSid)};
    const std::string realGuid = "7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e7e";
    // Indexed under the SID asked for, holding it in its history.
    cachedReal(realGuid, kForeignSid, kForeignSid);
    RecordCapture capture("base.adagent.user");
    ADObject got = agent().getForeignObject(sid, nullptr, 0x7);
    ASSERT_FALSE(isEmptyObject(got));
    EXPECT_EQ(got.getGuid().toHex(), realGuid);
    EXPECT_EQ(RecordCapture::count("Sid " + std::string(kForeignSid) +
                                   " found in sidHistory of a real object. Returning the real object"),
              1u);
}

TEST_F(ForeignObjects, DisabledTrustSearchBuildsNothing)
{
    property("agentrix.ldap.trust.enabled", "false");
    directory->forgetCalls();
    RecordCapture capture("base.adagent.user");
    ADObject made = agent().makeForeignObject(SID(std::string(kForeignSid)), 0x7);
    EXPECT_TRUE(isEmptyObject(made));
    EXPECT_TRUE(directory->calls().empty());
    EXPECT_EQ(RecordCapture::count("Trust search disabled. No foreign object will be built for " +
                                   std::string(kForeignSid)),
              1u);
}

TEST_F(ForeignObjects, WithoutPreparationNothingIsKept)
{
    const SID sid{std::string(kForeignSid)};
    ASSERT_TRUE(agent().dcBinding->isHealthy()) << "the scripted binding counts as healthy";
    RecordCapture capture("base.adagent.user");
    ADObject made = agent().makeForeignObject(sid, 0x200);
    EXPECT_TRUE(isEmptyObject(made));
    const std::string rest = "CN=" + std::string(kForeignGuid) + ",CN=Foreign User,CN=One Way Trust,DC=VEXO,DC=TEST";
    EXPECT_EQ(RecordCapture::count("Creating foreign user object dn <GUID=" + std::string(kForeignGuid) + ">;" +
                                   sid.toDN() + ";" + rest),
              1u);
    EXPECT_EQ(RecordCapture::count("Foreign user " + rest + " not found in zone."), 1u);
    EXPECT_TRUE(isEmptyObject(dcCache().fetch(Guid(std::string(kForeignGuid)))));
}

// The joined zone's schema: extension objects come from the test's queue
// and are read by the real keyword rules.
class KeywordZone : public ScriptedSchema {
public:
    void loadAttributes(ADObject& extension, ADObject& target) override
    {
        KIVSchema::loadAttributes(extension, target);
    }
    std::string fetchCramValue(ADObject& object, const std::string& name) override
    {
        return KIVSchema::fetchCramValue(object, name);
    }
};

// An extension object of the zone holding these keywords.
ADObject zoneExtension(const std::vector<std::string>& keywords)
{
    ADObject extension("CN=fjo,CN=Users,CN=vx-zone7,CN=Zones,DC=vexo,DC=test");
    extension.setGuid(Guid(std::string("5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e5e")));
    extension["_objectCategory"] = "Person";
    extension["displayName"] = "$VexoUserVersion4";
    extension["uSNChanged"] = "7";
    for (const std::string& keyword : keywords)
        extension["keywords"].add(keyword);
    return extension;
}

TEST_F(ForeignObjects, TheZoneDecidesWhatIsKept)
{
    const SID sid{std::string(kForeignSid)};
    const std::string rest = "CN=" + std::string(kForeignGuid) + ",CN=Foreign User,CN=One Way Trust,DC=VEXO,DC=TEST";
    const std::vector<std::string> profile = {"login:fjo",     "uid:5001",     "gid:5001",
                                              "home:/home/fjo", "shell:/bin/sh", "foreign:True",
                                              "parentLink:" + std::string(kForeignSid)};
    std::vector<std::string> withUpn = profile;
    withUpn.push_back("upn:fjo@Trust.Test");
    struct Row {
        const char* what;
        bool extension;
        std::vector<std::string> keywords;
        const char* sam;  // empty: nothing kept
        const char* line;  // of "base.adagent.user"
    };
    const std::string notFound = "Foreign user " + rest + " not found in zone.";
    const std::string discarded =
        "Disgarding foreign zone user " + rest + " (fjo). Missing upn keyword in extension object.";
    const Row rows[] = {
        {"no extension object", false, {}, "", notFound.c_str()},
        {"no UPN keyword", true, profile, "", discarded.c_str()},
        {"the UPN keyword", true, withUpn, "fjo", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto zone = std::make_shared<KeywordZone>();
        if (row.extension)
            zone->answer(zoneExtension(row.keywords));
        ScopedSchemaLevel joined(zone);
        removeCached(Guid(std::string(kForeignGuid)));
        RecordCapture capture("base.adagent.user");
        ADObject made = agent().makeForeignObject(sid, 0x7);
        ASSERT_EQ(zone->calls.size(), 1u);
        EXPECT_EQ(zone->calls[0].op, "fetch");
        ADObject stored = dcCache().fetch(Guid(std::string(kForeignGuid)));
        if (*row.sam == '\0') {
            EXPECT_TRUE(isEmptyObject(made));
            EXPECT_TRUE(isEmptyObject(stored));
        } else {
            ASSERT_FALSE(isEmptyObject(made));
            EXPECT_EQ(entryValue(made, "sAMAccountName"), row.sam);
            EXPECT_EQ(entryValue(made, "_UnixName"), "fjo");
            EXPECT_EQ(entryValue(made, "_FakeObject"), "TRUE");
            ASSERT_FALSE(isEmptyObject(stored));
            EXPECT_EQ(entryValue(stored, "sAMAccountName"), row.sam);
        }
        if (row.line != nullptr) {
            EXPECT_EQ(RecordCapture::count(row.line), 1u) << row.line;
        }
        EXPECT_EQ(RecordCapture::count("Disgarding foreign zone user"), *row.sam == '\0' && row.extension ? 1u : 0u);
        EXPECT_EQ(RecordCapture::count("not found in zone."), row.extension ? 0u : 1u);
    }
}

TEST_F(ForeignObjects, RemovalLeavesARealObjectAlone)
{
    cachedReal(kForeignGuid, "S-1-5-21-100-200-300-1600", "");
    agent().removeForeignObject(SID(std::string(kForeignSid)));
    EXPECT_FALSE(isEmptyObject(dcCache().fetch(Guid(std::string(kForeignGuid)))));

    ADObject fake(Guid(std::string(kForeignGuid)).toExtendedDN() + ";CN=fake,CN=Users,DC=vexo,DC=test");
    fake["_objectCategory"] = "Person";
    fake["_FakeObject"] = "TRUE";
    dcCache().store(fake);
    RecordCapture capture("base.adagent.user");
    agent().removeForeignObject(SID(std::string(kForeignSid)));
    EXPECT_TRUE(isEmptyObject(dcCache().fetch(Guid(std::string(kForeignGuid)))));
    EXPECT_EQ(RecordCapture::count("Foreign user object removed: CN=fake,CN=Users,DC=vexo,DC=test"), 1u);
}

TEST_F(ForeignObjects, UserMadeFromAName)
{
    CacheOps keep = 0x0;
    ADObject first = agent().getForeignUser("Jo", "Sub.Example.Test", keep);
    EXPECT_EQ(entryValue(first, "userPrincipalName"), "Jo@sub.example.test");
    EXPECT_EQ(entryValue(first, "sAMAccountName"), "Jo");
    EXPECT_EQ(entryValue(first, "_objectCategory"), "Person");
    EXPECT_EQ(entryValue(first, "_FakeObject"), "TRUE");
    EXPECT_EQ(entryValue(first, "_dn"), "CN=Foreign User,CN=One Way Trust,DC=Sub,DC=Example,DC=Test");
    EXPECT_EQ(entryValue(first, "_userPrincipalName"), "Jo@SUB.EXAMPLE.TEST");
    EXPECT_FALSE(first.attributeExists("_negativeResponse", false));
    EXPECT_TRUE(isEmptyObject(dcCache().fetch(first.getGuid())));

    CacheOps store = 0x2;
    ADObject second = agent().getForeignUser("Jo", "Sub.Example.Test", store);
    EXPECT_NE(second.getGuid().toHex(), first.getGuid().toHex());
    EXPECT_FALSE(isEmptyObject(dcCache().fetch(second.getGuid())));
}

}  // namespace
}  // namespace vexo::test
