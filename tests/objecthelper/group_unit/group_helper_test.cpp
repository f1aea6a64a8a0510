// The group helper without index files: key rules, required attributes,
// ages, attribute lists, host names of computer accounts, and prepare (its
// decisions seen on the fetched object and in the helper's records).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cache/dbstore.h"
#include "cache/vexocache.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

// The call runs during static initialization, so the environment is registered before the tests
// start. GoogleTest takes ownership of the object, and the variable exists only to give the call a
// place to run.
const auto* const noIndexFiles = ::testing::AddGlobalTestEnvironment(new NoIndexFiles);

const char* const GROUP_DN = "CN=Staff,CN=Groups,DC=vexo,DC=test";

// Walks up to the null pointer that ends the list, so the list itself must not be null. The names
// are copied, which lets a result be compared after the helper's lists have been reset.
std::vector<std::string> namesOf(const char* const* list)
{
    std::vector<std::string> names;
    for (; *list != nullptr; ++list)
        names.emplace_back(*list);
    return names;
}

TEST(GroupHelperKeys, UnixNameKeys)
{
    GroupObjectHelper& groups = GroupObjectHelper::instance();
    // The prefixes count only at the very start, so "a~:SAM:" is still a Unix name. A slash marks
    // a canonical name, and an empty key falls through to true.
    const std::vector<std::pair<const char*, bool>> rows = {
        {"staff", true},           {"~:SAM:STAFF@AD.TEST", false}, {"~:UPN:STAFF@AD.TEST", false},
        {"ad.test/Groups/Staff", false}, {"a~:SAM:", true},         {"", true}};
    for (const auto& [key, unix] : rows)
        EXPECT_EQ(groups.isUnixNameKey(key), unix) << key;
}

TEST(GroupHelperKeys, RequiredAttributes)
{
    GroupObjectHelper& groups = GroupObjectHelper::instance();
    struct Row {
        Attrs attrs;
        bool required;
        const char* missing;
    };
    // Each missing name is reported with a blank in front, _UnixName before _Gid whatever the
    // order in the object. With both missing the text is " _UnixName _Gid", and with none missing
    // it is empty.
    const std::vector<Row> rows = {{{{"_UnixName", "staff"}, {"_Gid", "10001"}}, true, ""},
                                   {{{"_UnixName", "staff"}}, false, " _Gid"},
                                   {{{"_Gid", "10001"}}, false, " _UnixName"},
                                   {{}, false, " _UnixName _Gid"}};
    for (const Row& row : rows) {
        ADObject group = userWith(row.attrs, "Group");
        EXPECT_EQ(groups.hasRequiredAttrs(group), row.required) << row.missing;
        EXPECT_EQ(groups.listMissingAttrs(group), row.missing);
    }
}

TEST(GroupHelperAges, KeyChain)
{
    GroupObjectHelper& groups = GroupObjectHelper::instance();
    // With no key set the built-in values apply. Both are in seconds, as "2m" below reads back as
    // 120.
    EXPECT_EQ(groups.getExpirationTime(), 3600);
    EXPECT_EQ(groups.getRefreshTime(), 5);
    {
        ScopedKey general("agentrix.cache.expires", "600");
        EXPECT_EQ(groups.getExpirationTime(), 600);
        // The general key is still set to 600 here, so 120 shows that the group's own key wins
        // over it and that a unit suffix is understood.
        ScopedKey group("agentrix.cache.expires.group", "2m");
        EXPECT_EQ(groups.getExpirationTime(), 120);
    }
    ScopedKey refresh("agentrix.cache.refresh", "7");
    EXPECT_EQ(groups.getRefreshTime(), 7);
    // Refresh follows the same chain with its own pair of keys: 5 without a key, 7 from the
    // general one, 9 from the group one while the general one is still set.
    ScopedKey groupRefresh("agentrix.cache.refresh.group", "9");
    EXPECT_EQ(groups.getRefreshTime(), 9);
}

TEST(GroupHelperLists, OrderZoneNamesAndCustomNames)
{
    auto schema = std::make_shared<ScriptedSchema>();
    // These names stand in for what the zone schema adds. The level and the custom key must be in
    // place before attrList() is first called after the reset, because the list is built then and
    // kept.
    schema->groupNames = {"gidNumber", "memberUid"};
    LevelOne level(schema);
    ScopedKey custom("agentrix.custom.attributes.group", "vxGroupNote");
    GroupObjectHelper::resetAttrLists();
    const std::vector<std::string> names = namesOf(GroupObjectHelper::attrList());
    const std::vector<std::string> base = namesOf(baseAttrList());
    // The nine are six fixed names, two from the schema and one custom. This has to be an ASSERT:
    // with a shorter list the iterator arithmetic below would run past the end.
    ASSERT_GE(names.size(), base.size() + 9);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + static_cast<long>(base.size())), base);
    // The order is fixed as well as the content: base names, the group's own names, the schema's
    // names, then the custom ones.
    EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<long>(base.size()), names.end()),
              (std::vector<std::string>{"sAMAccountName", "groupType", "canonicalName", "primaryGroupToken",
                                        "description", "msDS-AzLDAPQuery", "gidNumber", "memberUid",
                                        "vxGroupNote"}));

    // The union: the user-or-computer list whole, then the group names it
    // lacks, each once.
    const std::vector<std::string> userOrComputer = namesOf(UserObjectHelper::userOrComputerAttrList());
    const std::vector<std::string> both = namesOf(GroupObjectHelper::userOrGroupAttrList());
    ASSERT_GE(both.size(), userOrComputer.size());
    EXPECT_EQ(std::vector<std::string>(both.begin(), both.begin() + static_cast<long>(userOrComputer.size())),
              userOrComputer);
    for (const char* name : {"groupType", "primaryGroupToken", "msDS-AzLDAPQuery", "gidNumber"})
        EXPECT_EQ(std::count(both.begin(), both.end(), name), 1) << name;
    // The account name is in the group list too, so joining the lists without a check for
    // duplicates could bring it in twice.
    EXPECT_EQ(std::count(both.begin(), both.end(), "sAMAccountName"), 1);

    // A reset retires both lists; the next use reads the settings again.
    const char* const* before = GroupObjectHelper::attrList();
    GroupObjectHelper::resetAttrLists();
    // The schema now offers no names while the custom key is still set. A list that was really
    // rebuilt therefore lacks gidNumber but still ends in vxGroupNote.
    schema->groupNames.clear();
    const std::vector<std::string> again = namesOf(GroupObjectHelper::attrList());
    EXPECT_EQ(again.back(), "vxGroupNote");
    EXPECT_EQ(std::count(again.begin(), again.end(), "gidNumber"), 0);
    // The pointer taken before the reset still reads the old content. Retired lists stay valid, so
    // a caller that holds one across a reset is not left with a dangling pointer.
    EXPECT_EQ(namesOf(before), names);
    // Drops the list built from this test's schema and key, so that a later test does not get it.
    GroupObjectHelper::resetAttrLists();
}

TEST(GroupHelperNames, HostNameOfAComputerAccount)
{
    RecordCapture capture("base.objecthelper.group");
    // The account name has blanks around it and a trailing '$', and all of these are stripped. The
    // domain is put together from the DC parts in upper case: DC=ad,DC=test gives AD.TEST.
    ADObject computer = userWith({{"_dn", "CN=HOST01,CN=Computers,DC=ad,DC=test"}, {"sAMAccountName", " HOST01$ "}},
                                 "Computer");
    EXPECT_EQ(getSAMAcctWithDomain(computer, "fallback.test"), "HOST01.AD.TEST");
    // Without DC parts no domain can be derived, so the fallback is appended just as it was
    // passed, without the upper case of a derived domain.
    ADObject noDomain = userWith({{"_dn", "CN=HOST02"}, {"sAMAccountName", "HOST02"}}, "Computer");
    EXPECT_EQ(getSAMAcctWithDomain(noDomain, "fallback.test"), "HOST02.fallback.test");
    // Both calls have run by now, so a count of one also shows that the first computer raised no
    // complaint.
    EXPECT_EQ(RecordCapture::count("Failed to determine domain from DN (error:"), 1U);
    EXPECT_EQ(RecordCapture::count("use domain 'fallback.test' instead."), 1U);
}

// Runs prepare() on a fetched object and a cached copy of the same group. Results are read from
// the fetched object, which prepare() changes in place, and from the captured records, which show
// decisions such as clearing indexes that leave no attribute behind.
class GroupHelperPrepare : public ::testing::Test {
protected:
    static ADObject group(const char* groupType, const char* usn)
    {
        ADObject object = userWith({{"_dn", GROUP_DN},
                                    {"cn", "Staff"},
                                    {"sAMAccountName", "Staff"},
                                    {"canonicalName", "vexo.test/Groups/Staff"},
                                    {"uSNChanged", usn}},
                                   "Group");
        // A null type leaves the attribute out altogether, which is a different case from an empty
        // value.
        if (groupType != nullptr)
            object["groupType"] = groupType;
        return object;
    }
    // A cached copy with every member attribute the fetch may keep.
    static ADObject cachedCopy(const char* groupType, const char* usn)
    {
        ADObject cached = group(groupType, usn);
        // Each value carries its own name, such as "cached_MembersDN", so a check on the fetched
        // object can tell that the value came from the cached copy and from the right attribute.
        for (const char* name : {"_MembersDN", "_MembersOvrd", "_ExpandedADMembers", "_MembershipAcquired", "member",
                                 "_Members", "_UnixMembershipAcquired", "_SubGroups", "_Computers"})
            cached[name] = std::string("cached") + name;
        // A fetched object starts without this flag, so finding it set after prepare() means that
        // it was carried over.
        cached.setIndexed(true);
        return cached;
    }
    void prepare(ADObject& fresh, ADObject& cached, CacheOps ops)
    {
        GroupObjectHelper::instance().prepare(fresh, cached, ops);
    }
    // The opening record of clearIndexes for the group (not its per-key ones).
    static std::size_t cleared()
    {
        const std::string text = std::string("clearIndexes ") + GROUP_DN;
        std::size_t count = 0;
        // Only records that end in the DN count, because the per-key ones have more text after it.
        // The size test comes first since the subtraction is unsigned: a shorter record would wrap
        // around and make compare() throw.
        for (const std::string& record : RecordCapture::matching(text))
            count += record.size() >= text.size() && record.compare(record.size() - text.size(), text.size(), text) == 0;
        return count;
    }

    // Declared before the capture, so the agent setup is built first and torn down last.
    AgentScope scope;
    RecordCapture capture{"base.objecthelper.group", Logger::TRACE};
};

// The two types differ only in the sign bit of a 32-bit value: -2147483648 + 2 = -2147483646. That
// bit is what makes a group a security group.
constexpr const char* SECURITY = "-2147483646";
constexpr const char* DISTRIBUTION = "2";

TEST_F(GroupHelperPrepare, DistributionGroupOnlyLosesTheCachedKeys)
{
    struct Row {
        bool withCached;
        CacheOps ops;
        std::size_t clears;
    };
    // Clearing needs a cached copy and the write bit 0x2. The first row has both; the second has
    // only the read bit 0x1, and the third has nothing cached whose keys could be cleared.
    for (const Row& row : {Row{true, 0x3, 1}, Row{true, 0x1, 0}, Row{false, 0x3, 0}}) {
        // Discards the records of the row before, which would otherwise be counted again.
        RecordCapture::take();
        ADObject fresh = group(DISTRIBUTION, "12");
        ADObject cached = row.withCached ? cachedCopy(DISTRIBUTION, "11") : noObject();
        prepare(fresh, cached, row.ops);
        EXPECT_EQ(cleared(), row.clears) << row.ops;
        EXPECT_FALSE(fresh.attributeExists("_NtlmName", false));
        EXPECT_FALSE(fresh.attributeExists("_MembersDN", false));
        // The opening record of the full preparation is absent: the group is turned away before
        // that point, so it gets no NTLM name and no member attributes either.
        EXPECT_EQ(RecordCapture::count("prepare " + std::string(GROUP_DN)), 0U);
    }
    // No groupType at all is no security group either; a copy read back from
    // a cache keeps the keys.
    DBStore store;
    // The store, the cache and then the object pointing to the cache are declared in this order,
    // so each is destroyed before the one it refers to.
    VexoCache cache(&store);
    ADObject fromCache = group(nullptr, "12");
    fromCache.get()->m_cache = &cache;
    ADObject cached = cachedCopy(nullptr, "11");
    RecordCapture::take();
    prepare(fromCache, cached, 0x3);
    EXPECT_EQ(cleared(), 0U);
    EXPECT_FALSE(fromCache.attributeExists("_NtlmName", false));
}

TEST_F(GroupHelperPrepare, NegativeAndMadeUpGroupsAreLeftAlone)
{
    // Either marker alone is enough. The group is a security group with a usable cached copy and
    // both cache bits, so the marker is the only reason that nothing is added.
    for (const char* marker : {"_negativeResponse", "_FakeObject"}) {
        ADObject fresh = group(SECURITY, "12");
        fresh[marker] = "TRUE";
        ADObject cached = cachedCopy(SECURITY, "11");
        prepare(fresh, cached, 0x3);
        EXPECT_FALSE(fresh.attributeExists("_NtlmName", false)) << marker;
        EXPECT_FALSE(fresh.attributeExists("_Members", false)) << marker;
    }
}

TEST_F(GroupHelperPrepare, UnchangedUsnKeepsSubGroupsAndTheIndexedFlag)
{
    // Both change numbers are 11, so prepare() treats the cached sub-groups and indexes as current
    // and takes them over, flag included.
    ADObject fresh = group(SECURITY, "11");
    ADObject cached = cachedCopy(SECURITY, "11");
    prepare(fresh, cached, 0x3);
    EXPECT_EQ(RecordCapture::count("prepare CN=Staff,CN=Groups,DC=vexo,DC=test, cacheOps 3, new usn 11, old usn 11"), 1U);
    EXPECT_EQ(valueOf(fresh, "_SubGroups"), "cached_SubGroups");
    EXPECT_FALSE(fresh.attributeExists("_Computers", false));  // the cached copy has sub-groups
    EXPECT_TRUE(fresh.isIndexed());
    EXPECT_EQ(cleared(), 0U);
    EXPECT_EQ(RecordCapture::count("using existing indexes for group Staff"), 1U);
    // The parts are the NTLM name that belongs to the domain VEXO.TEST, the default separator and
    // the account name.
    EXPECT_EQ(valueOf(fresh, "_NtlmName"), "VEXOLAB+Staff");
    for (const char* name : {"_MembersDN", "_MembersOvrd", "_ExpandedADMembers", "_MembershipAcquired", "member",
                             "_Members", "_UnixMembershipAcquired"})
        EXPECT_EQ(valueOf(fresh, name), std::string("cached") + name);

    // Without sub-groups the computers are kept; an empty list is a list.
    ADObject noSubGroups = cachedCopy(SECURITY, "11");
    noSubGroups.removeAttribute("_SubGroups");
    ADObject second = group(SECURITY, "11");
    prepare(second, noSubGroups, 0x3);
    EXPECT_EQ(valueOf(second, "_Computers"), "cached_Computers");
    ADObject emptySubGroups = cachedCopy(SECURITY, "11");
    // The attribute is present but has no values. Presence is what decides, so the empty list is
    // copied and the computers are left out.
    emptySubGroups["_SubGroups"] = ADValues{};
    ADObject third = group(SECURITY, "11");
    prepare(third, emptySubGroups, 0x3);
    EXPECT_TRUE(third.attributeExists("_SubGroups", false));
    EXPECT_FALSE(third.attributeExists("_Computers", false));
}

TEST_F(GroupHelperPrepare, ChangedUsnWithTheSameKeys)
{
    // The change number went from 11 to 12 while the names stayed the same. Sub-groups, computers
    // and the indexed flag are not carried over, yet the old keys still fit and nothing is
    // cleared; the member lists are kept.
    ADObject fresh = group(SECURITY, "12");
    ADObject cached = cachedCopy(SECURITY, "11");
    prepare(fresh, cached, 0x3);
    EXPECT_FALSE(fresh.attributeExists("_SubGroups", false));
    EXPECT_FALSE(fresh.attributeExists("_Computers", false));
    EXPECT_FALSE(fresh.isIndexed());
    EXPECT_EQ(cleared(), 0U);
    EXPECT_EQ(valueOf(fresh, "_ExpandedADMembers"), "cached_ExpandedADMembers");
    EXPECT_EQ(RecordCapture::count("indexing for CN=Staff,CN=Groups,DC=vexo,DC=test changed? NO"), 1U);
}

TEST_F(GroupHelperPrepare, RenamedGroupLosesItsKeys)
{
    ADObject cached = cachedCopy(SECURITY, "11");
    ADObject withoutWrite = group(SECURITY, "12");
    withoutWrite["sAMAccountName"] = "Staff2";
    // The keys differ, but with the read bit alone the indexes may not be touched.
    prepare(withoutWrite, cached, 0x1);
    EXPECT_EQ(cleared(), 0U);

    ADObject fresh = group(SECURITY, "12");
    fresh["sAMAccountName"] = "Staff2";
    // Set by hand so that the check below shows prepare() taking the flag away, rather than just
    // never setting it.
    fresh.setIndexed(true);
    prepare(fresh, cached, 0x2);
    EXPECT_EQ(cleared(), 1U);
    EXPECT_FALSE(fresh.isIndexed());
    EXPECT_EQ(RecordCapture::count("re-writing indexes for group Staff"), 1U);
    EXPECT_EQ(RecordCapture::count("indexing for CN=Staff,CN=Groups,DC=vexo,DC=test changed? YES"), 1U);

    // A Unix name that moved counts whatever the change numbers say.
    RecordCapture::take();
    // Both sides have change number 11 and only the fetched one has a Unix name. That alone is a
    // key change and clears the old keys once.
    ADObject unixRenamed = group(SECURITY, "11");
    unixRenamed["_UnixName"] = "staff";
    ADObject plain = cachedCopy(SECURITY, "11");
    prepare(unixRenamed, plain, 0x3);
    EXPECT_EQ(cleared(), 1U);
}

TEST_F(GroupHelperPrepare, ChangedOverrideStateDropsTheUnixList)
{
    ADObject cached = cachedCopy(SECURITY, "11");
    // Only the cached copy is marked as overridden, and the change numbers are equal, so the
    // override state is the sole difference. The Unix member list and its time depend on that
    // state and are dropped; the directory's lists do not and are kept.
    cached["_MembershipOver"] = "TRUE";
    ADObject fresh = group(SECURITY, "11");
    prepare(fresh, cached, 0x3);
    EXPECT_FALSE(fresh.attributeExists("_Members", false));
    EXPECT_FALSE(fresh.attributeExists("_MembershipOver", false));
    EXPECT_FALSE(fresh.attributeExists("_UnixMembershipAcquired", false));
    EXPECT_EQ(valueOf(fresh, "_MembersDN"), "cached_MembersDN");
    EXPECT_EQ(valueOf(fresh, "_ExpandedADMembers"), "cached_ExpandedADMembers");
}

TEST_F(GroupHelperPrepare, ZoneExtensionSeesTheGroupFilter)
{
    auto schema = std::make_shared<ScriptedSchema>();
    schema->rfc2307();
    LevelOne level(schema);
    ADObject fresh = group(SECURITY, "12");
    fresh["gidNumber"] = "10001";
    ADObject cached = noObject();
    prepare(fresh, cached, 0x3);
    // The schema saw the filter on the object during its call, and the next check finds it gone:
    // it is a temporary argument and must not stay on the group.
    EXPECT_EQ(schema->extensionsFilters, std::vector<std::string>{"4"});
    EXPECT_FALSE(fresh.attributeExists("_ExtensionsFilter", false));
    EXPECT_EQ(valueOf(fresh, "_Gid"), "10001");
    // Both cn and sAMAccountName are "Staff" here, so this check does not tell which of them
    // supplied the name.
    EXPECT_EQ(valueOf(fresh, "_UnixName"), "Staff");
}

TEST_F(GroupHelperPrepare, NtlmNameExits)
{
    GroupObjectHelper& groups = GroupObjectHelper::instance();
    ADObject kept = group(SECURITY, "1");
    // Differs on purpose from the name that would be generated, VEXOLAB+Staff, so an overwrite
    // would show.
    kept["_NtlmName"] = "OLD+Staff";
    groups.genNtlmName(kept);
    EXPECT_EQ(valueOf(kept, "_NtlmName"), "OLD+Staff");

    ADObject noAccount = userWith({{"_dn", GROUP_DN}}, "Group");
    groups.genNtlmName(noAccount);
    EXPECT_EQ(RecordCapture::count("Missing group attribute(s): SAM= DN=CN=Staff,CN=Groups,DC=vexo,DC=test"), 1U);

    // The domain can be derived from the DN as OTHER.TEST, but no NTLM name is known for it, so
    // the group goes without one.
    ADObject unknown = userWith({{"_dn", "CN=G,DC=other,DC=test"}, {"sAMAccountName", "G"}}, "Group");
    groups.genNtlmName(unknown);
    EXPECT_EQ(RecordCapture::count("Group's NTLM domain name unknown: DN=CN=G,DC=other,DC=test Domain=OTHER.TEST"),
              1U);

    // The block list holds NTLM names, while the record reports the DNS name of the same domain.
    scope.agent.blockedNtlm = {"VEXOLAB"};
    ADObject blocked = group(SECURITY, "1");
    groups.genNtlmName(blocked);
    EXPECT_EQ(RecordCapture::count("Group's NTLM domain name (VEXO.TEST) is blocked"), 1U);
    for (ADObject* object : {&noAccount, &unknown, &blocked})
        EXPECT_FALSE(object->attributeExists("_NtlmName", false));

    // The block must be lifted first, or the last group would get no name at all.
    scope.agent.blockedNtlm.clear();
    // The literal is two characters, a backslash and a plus. The first one is used to build names,
    // so the result has a backslash where the default gives a plus.
    ScopedKey separators("agentrix.ntlm.separators", "\\+");
    ADObject named = group(SECURITY, "1");
    groups.genNtlmName(named);
    EXPECT_EQ(valueOf(named, "_NtlmName"), "VEXOLAB\\Staff");
}

}  // namespace
}  // namespace vexo::test
