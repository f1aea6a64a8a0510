// The helpers' base behaviour: prepare, preserveCachedAttrs, the zone
// extension hooks, getVEXOData, the custom attributes and the base list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "objecthelper/group_object_helper.h"
#include "schema/kivschema.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/doubles/null_binding.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

std::vector<std::string> namesOf(const char* const* list)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; list[i] != nullptr; ++i)
        out.emplace_back(list[i]);
    return out;
}

const std::vector<std::string> STANDARD = {"objectCategory", "objectClass", "displayName",
                                           "cn",             "uSNChanged",  "sIDHistory"};

// Records the two-object clearIndexes instead of clearing anything.
class RecordingClearHelper : public ObjectHelper {
public:
    using ObjectHelper::clearIndexes;
    void clearIndexes(ADObject& fresh, ADObject& old) override
    {
        calls.push_back(std::string(fresh["_dn"]) + " | " + std::string(old["_dn"]));
    }
    std::vector<std::string> calls;
};

ADObject objectWithUsn(const std::string& dn, const char* usn)
{
    ADObject object(dn);
    if (usn != nullptr)
        object["uSNChanged"] = usn;
    return object;
}

ADObject nullHandle() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

TEST(ObjectHelperPrepare, NullObjects)
{
    RecordingClearHelper helper;
    ADObject none = nullHandle();
    ADObject alsoNone = nullHandle();
    EXPECT_NO_THROW(helper.prepare(none, alsoNone, 0x02));
    ADObject cached = objectWithUsn("CN=a,DC=vexo,DC=test", "5");
    try {
        helper.prepare(none, cached, 0x02);
        ADD_FAILURE() << "no exception";
    } catch (const SystemException& e) {
        EXPECT_STREQ(e.what(), "Null adobject");
    }
    EXPECT_TRUE(helper.calls.empty());
}

TEST(ObjectHelperPrepare, ObjectReadFromACacheIsLeftAlone)
{
    RecordingClearHelper helper;
    DBStore store;
    VexoCache cache(&store);
    ADObject fresh = objectWithUsn("CN=a,DC=vexo,DC=test", "5");
    fresh.get()->m_cache = &cache;
    ADObject cached = objectWithUsn("CN=a,DC=vexo,DC=test", "5");
    helper.prepare(fresh, cached, 0x02);
    EXPECT_FALSE(fresh.isIndexed());
    EXPECT_TRUE(helper.calls.empty());
}

TEST(ObjectHelperPrepare, Rows)
{
    struct Row {
        const char* what;
        const char* freshUsn;
        const char* cachedUsn;
        const char* force;  // "agentrix.cache.index.update.force"; null: unset
        CacheOps ops;
        bool indexed;
        bool cleared;
    };
    const Row rows[] = {
        {"same USN, updating", "7", "7", nullptr, 0x02, true, false},
        {"same USN, every bit", "7", "7", nullptr, 0xffffffff, true, false},
        {"same USN, forced, updating", "7", "7", "Yes", 0x02, false, true},
        {"same USN, forced, not updating", "7", "7", "yes", 0x01, false, false},
        {"forced off", "7", "7", "no", 0x02, true, false},
        {"changed USN, updating", "8", "7", nullptr, 0x02, false, true},
        {"changed USN, not updating", "8", "7", nullptr, 0x05, false, false},
        {"cached copy without USN", "8", nullptr, nullptr, 0x02, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<ScopedKey> force;
        if (row.force != nullptr)
            force = std::make_unique<ScopedKey>("agentrix.cache.index.update.force", row.force);
        RecordingClearHelper helper;
        ADObject fresh = objectWithUsn("CN=new,DC=vexo,DC=test", row.freshUsn);
        ADObject cached = objectWithUsn("CN=old,DC=vexo,DC=test", row.cachedUsn);
        helper.prepare(fresh, cached, row.ops);
        EXPECT_EQ(fresh.isIndexed(), row.indexed);
        EXPECT_EQ(helper.calls, row.cleared ? std::vector<std::string>{"CN=new,DC=vexo,DC=test | CN=old,DC=vexo,DC=test"}
                                            : std::vector<std::string>{});
    }
}

TEST(ObjectHelperPreserve, CategoriesReturnWithoutRecursion)
{
    for (const char* category : {"Container", "Person", "Group"}) {
        SCOPED_TRACE(category);
        ADObject fresh("CN=a,DC=vexo,DC=test");
        fresh["_objectCategory"] = category;
        fresh["description"] = "fresh";
        ADObject cached("CN=a,DC=vexo,DC=test");
        cached["_UnixName"] = "a";
        ObjectHelper::instance().preserveCachedAttrs(fresh, cached, 0x200);
        EXPECT_EQ(std::string(fresh["description"]), "fresh");
        EXPECT_FALSE(fresh.attributeExists("_UnixName", true));
    }
}

class ObjectHelperHooks : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_schema = std::make_shared<ScriptedSchema>();
        ZoneHierarchy::instance().levels = {ZoneLevel{}, ZoneLevel{ADObject("CN=zone,DC=vexo,DC=test"), m_schema}};
    }
    void TearDown() override { ZoneHierarchy::instance().levels.clear(); }

    std::shared_ptr<ScriptedSchema> m_schema;
    NullBinding m_binding;
};

TEST_F(ObjectHelperHooks, PassTheFlagsAndTheBinding)
{
    ADObject object("CN=a,DC=vexo,DC=test");
    ADObject added("CN=added,DC=vexo,DC=test");
    ADObject updated("CN=updated,DC=vexo,DC=test");
    m_schema->answer(added);
    m_schema->answer(updated);
    EXPECT_TRUE(ObjectHelper::instance().addExtendedObject(object, m_binding) == added);
    EXPECT_TRUE(ObjectHelper::instance().updateExtendedObject(object, m_binding) == updated);
    ObjectHelper::instance().removeExtendedObject(object, m_binding);
    ASSERT_EQ(m_schema->calls.size(), 3U);
    const char* ops[] = {"add", "update", "remove"};
    const int flags[] = {0, -1, 0};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_schema->calls[i].op, ops[i]);
        EXPECT_EQ(m_schema->calls[i].dn, "CN=a,DC=vexo,DC=test");
        EXPECT_EQ(m_schema->calls[i].flags, flags[i]);
        EXPECT_EQ(m_schema->calls[i].binding, &m_binding);
    }
}

TEST_F(ObjectHelperHooks, GetVEXOData)
{
    RecordCapture capture("base.objecthelper");
    ADObject object("CN=a,DC=vexo,DC=test");
    ADObject extension("CN=ext,DC=vexo,DC=test");
    m_schema->answer(extension);
    EXPECT_TRUE(ObjectHelper::instance().getVEXOData(object, m_binding) == extension);
    EXPECT_EQ(m_schema->calls.at(0).flags, 7);
    EXPECT_EQ(RecordCapture::count("CN=a,DC=vexo,DC=test has extended object CN=ext,DC=vexo,DC=test in forest."), 1U);

    m_schema->answer(ADObject());
    const ADObject none = ObjectHelper::instance().getVEXOData(object, m_binding);
    EXPECT_TRUE(none && none.attributes().empty());
    EXPECT_EQ(RecordCapture::count("CN=a,DC=vexo,DC=test has extended object NONE in forest."), 1U);

    m_schema->raise([]() -> ADObject { throw LDAPException(__FILE__, __LINE__, "No such object", 32); });
    ADObject noSuchObject = nullHandle();
    EXPECT_NO_THROW(noSuchObject = ObjectHelper::instance().getVEXOData(object, m_binding));
    EXPECT_TRUE(!noSuchObject || noSuchObject.attributes().empty());

    m_schema->raise([]() -> ADObject { throw LDAPException(__FILE__, __LINE__, "Busy", 51); });
    try {
        (void)ObjectHelper::instance().getVEXOData(object, m_binding);
        ADD_FAILURE() << "no exception";
    } catch (const LDAPException& e) {
        EXPECT_EQ(e.rc(), 51);
    }
}

TEST(ObjectHelperHierarchy, NoZoneGivesTheNullSchema)
{
    NullBinding binding;
    ScopedKey noZone("agentrix.default.schema", "NULL");
    ZoneHierarchy::instance().levels.clear();
    EXPECT_EQ(ZoneHierarchy::instance().getSchema(1, binding)->getType(), "NULL");
    ADObject object("CN=a,DC=vexo,DC=test");
    EXPECT_FALSE(ObjectHelper::instance().addExtendedObject(object, binding));
    EXPECT_FALSE(ObjectHelper::instance().getVEXOData(object, binding));
    try {
        (void)ZoneHierarchy::instance().getSchema(2, binding);
        ADD_FAILURE() << "no exception";
    } catch (const SystemException& e) {
        EXPECT_STREQ(e.what(), "Cannot load parent zones");
    }
}

// What the group helpers ask of a schema without rules of its own, and of
// the schema of a host without a zone.
TEST(ObjectHelperHierarchy, SchemaGroupAnswersOfTheBaseAndTheNullSchema)
{
    NullBinding binding;
    ScriptedSchema base;
    NullSchema none;
    ADObject group("CN=staff,CN=Groups,DC=vexo,DC=test");
    EXPECT_FALSE(base.checkAllowGroupRefresh(group));
    EXPECT_FALSE(none.checkAllowGroupRefresh(group));
    EXPECT_TRUE(base.isMatchFilter(group, MatchAllowGroups));
    EXPECT_TRUE(none.isMatchFilter(group, MatchAllowGroups));
    EXPECT_EQ(base.getExtensionBinding(&binding), &binding);
    EXPECT_EQ(none.getExtensionBinding(&binding), nullptr);
    CacheOps ops = 0x3;
    EXPECT_FALSE(none.findByUnixID(10001, "Group", ops));
    EXPECT_FALSE(none.findByUnixName("staff", "Group", ops));
}

TEST(ObjectHelperAttributes, BaseListWithoutKeyHoldsTheSixNames)
{
    // The list is built once a process: start from none, whatever ran before.
    resetBaseAttrList();
    const char* const* list = baseAttrList();
    EXPECT_EQ(namesOf(list), STANDARD);
}

TEST(ObjectHelperAttributes, CustomNamesFollowAndTheListIsBuiltOnce)
{
    resetBaseAttrList();
    RecordCapture capture("base.objecthelper");
    ScopedKey custom("agentrix.custom.attributes", "a b");
    const char* const* list = baseAttrList();
    std::vector<std::string> expected = STANDARD;
    expected.insert(expected.end(), {"a", "b"});
    EXPECT_EQ(namesOf(list), expected);
    EXPECT_EQ(RecordCapture::count("Added customed attribute: a into target attr list"), 1U);

    ScopedKey changed("agentrix.custom.attributes", "c");
    EXPECT_EQ(baseAttrList(), list);
    EXPECT_EQ(namesOf(list), expected);
    EXPECT_EQ(RecordCapture::count("Added customed attribute: c"), 0U);
}

TEST(ObjectHelperAttributes, ResetBuildsANewListAndKeepsTheOld)
{
    std::unique_ptr<ScopedKey> custom = std::make_unique<ScopedKey>("agentrix.custom.attributes", "a b");
    const char* const* before = baseAttrList();
    const std::vector<std::string> beforeNames = namesOf(before);
    resetBaseAttrList();
    custom.reset();
    custom = std::make_unique<ScopedKey>("agentrix.custom.attributes", "c");
    const char* const* after = baseAttrList();
    std::vector<std::string> expected = STANDARD;
    expected.push_back("c");
    EXPECT_EQ(namesOf(after), expected);
    EXPECT_NE(after, before);
    // Still readable, unchanged and terminated.
    EXPECT_EQ(namesOf(before), beforeNames);
    // The standard names are the names table's own texts in both.
    EXPECT_EQ(after[0], before[0]);
}

TEST(ObjectHelperAttributes, CategoryKeys)
{
    ScopedKey general("agentrix.custom.attributes", "g1,g2");
    ScopedKey user("agentrix.custom.attributes.user", "u1");
    std::vector<const char*> list;
    {
        Lock lock(ObjectHelper::helperMutex());
        ObjectHelper::addCustomAttributes(list, "user");
    }
    ASSERT_EQ(list.size(), 1U);
    EXPECT_STREQ(list[0], "u1");
    {
        Lock lock(ObjectHelper::helperMutex());
        ObjectHelper::addCustomAttributes(list, "user");
        ObjectHelper::addCustomAttributes(list, "");
    }
    std::vector<std::string> names(list.begin(), list.end());
    EXPECT_EQ(names, (std::vector<std::string>{"u1", "u1", "g1", "g2"}));
    // Each call stores its own copies.
    EXPECT_NE(list[0], list[1]);
}

TEST(ObjectHelperIndexState, Setters)
{
    GroupObjectHelper& group = GroupObjectHelper::instance();
    EXPECT_FALSE(group.indexBuilt());
    group.setIndexBuilding();
    EXPECT_TRUE(group.indexBuilding());
    group.setIndexBuilt();
    EXPECT_TRUE(group.indexBuilt());
    EXPECT_FALSE(group.indexModified());
    EXPECT_EQ(UserObjectHelper::instance().category(), "Person");
    EXPECT_EQ(group.category(), "Group");
    EXPECT_EQ(ObjectHelper::instance().category(), "");
}

}  // namespace
}  // namespace vexo::test
