// The category registry, the attribute lists and their ids, and the
// coverage of cached objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "cache/nocachemode.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/categories.h"
#include "objecthelper/computeroh.h"
#include "objecthelper/containeroh.h"
#include "objecthelper/extobjecthelper.h"
#include "objecthelper/extschema.h"
#include "schema/kivschema.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "objecthelper/nismap_helpers.h"
#include "objecthelper/sam_hooks.h"
#include "objecthelper/user_object_helper.h"
#include "tests/runtime/record_capture.h"
#include "wire/sid.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

// Copies the names so that they can be compared by text and outlive their list; a null list gives
// an empty vector.
std::vector<std::string> registryNames(const char* const* list)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i)
        out.emplace_back(list[i]);
    return out;
}

class CategoryRegistry : public ::testing::Test {
protected:
    // The helpers' index files are not opened outside a sandbox.
    void SetUp() override { NoCacheMode::set(); }
    // Later tests build the base list afresh.
    void TearDown() override { resetAttrLists(); }
};

TEST_F(CategoryRegistry, TableRowsAndLookups)
{
    // The row lookup minds case: "Person" is row 0 and "person" is not found, while
    // canonicalCategory below accepts the lower-case form.
    EXPECT_EQ(categoryIndex("Person"), 0);
    EXPECT_EQ(categoryIndex("person"), -1);
    EXPECT_EQ(categoryIndex("automountMap"), 28);
    // helperAt answers an ObjectHelper, so the expected address is converted to that type before
    // the two are compared.
    EXPECT_EQ(&helperAt(0), static_cast<ObjectHelper*>(&UserObjectHelper::instance()));
    EXPECT_EQ(&helperAt(2), static_cast<ObjectHelper*>(&ComputerObjectHelper::instance()));
    EXPECT_EQ(&helperAt(3), static_cast<ObjectHelper*>(&MarkerObjectHelper::instance()));
    EXPECT_EQ(&helperAt(4), static_cast<ObjectHelper*>(&ExtensionObjectHelper::instance()));
    // This row has no helper class of its own and is served by the plain ObjectHelper instance.
    EXPECT_EQ(&helperAt(6), &ObjectHelper::instance());
    EXPECT_EQ(&helperAt(20), static_cast<ObjectHelper*>(&ExecAttrObjectHelper::instance()));
    EXPECT_EQ(&helperAt(28), static_cast<ObjectHelper*>(&AutoMapObjectHelper::instance()));
    // An unknown category has no helper at all, whereas attrListForCategory falls back to the base
    // list for the same word.
    EXPECT_EQ(helperForCategory("nothing"), nullptr);
    // The computer row's helper carries the user helper's category.
    EXPECT_EQ(ComputerObjectHelper::instance().category(), "Person");

    struct Case {
        const char* text;
        const char* canonical;
    };
    // Several spellings lead to one name: "LocalGroup" and "NisNetgroup" both become "Group", a
    // filter such as "(objectClass=ipService)" gives the class inside it, and unknown text gives
    // an empty string.
    const Case cases[] = {{"person", "Person"},
                          {"LocalGroup", "Group"},
                          {"NisNetgroup", "Group"},
                          {"SolarisUserAttr", "user"},
                          {"automountMap", "automount"},
                          {"(objectClass=ipService)", "ipService"},
                          {"xyz", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(canonicalCategory(c.text), c.canonical) << c.text;

    // These numbers are not the table's rows: 2 is "shadow" here while row 2 above is the computer
    // helper, and 28 is unknown here while it is the row of "automountMap". Gaps, negative numbers
    // and numbers past the end all answer "<unknown>".
    EXPECT_STREQ(categoryName(0), "Person");
    EXPECT_STREQ(categoryName(2), "shadow");
    EXPECT_STREQ(categoryName(3), "<unknown>");
    EXPECT_STREQ(categoryName(18), "SolarisExecAttr");
    EXPECT_STREQ(categoryName(27), "any");
    EXPECT_STREQ(categoryName(28), "<unknown>");
    EXPECT_STREQ(categoryName(99), "<unknown>");
    EXPECT_STREQ(categoryName(-1), "<unknown>");
}

TEST_F(CategoryRegistry, ListsForCategories)
{
    // The arrays themselves are compared, not their names, because the ids of the well-known lists
    // depend on getting the very same array back. These three categories have no list of their own
    // and share the base list.
    EXPECT_EQ(attrListForCategory("LocalUser"), baseAttrList());
    EXPECT_EQ(attrListForCategory("_marker"), baseAttrList());
    EXPECT_EQ(attrListForCategory("nothing"), baseAttrList());
    EXPECT_EQ(attrListForCategory("Person"), UserObjectHelper::attrList());
    // "Person" and "user" are different requests: the first gets the user list, the second the
    // list that serves users and computers together.
    EXPECT_EQ(attrListForCategory("user"), UserObjectHelper::userOrComputerAttrList());
    EXPECT_EQ(attrListForCategory("Computer"), ComputerObjectHelper::attrList());
    EXPECT_EQ(attrListForCategory("Container"), ContainerObjectHelper::attrList());
    EXPECT_EQ(attrListForCategory("automountMap"), ContainerObjectHelper::attrList());
    EXPECT_EQ(attrListForCategory("ipHost"), HostObjectHelper::attrList());
    EXPECT_EQ(attrListForCategory("msDS-AzRole"), sam::getRoleAttrs());
    // The helper's own lookup must agree with the free function, for a known category and for the
    // fallback.
    EXPECT_EQ(ADObjectHelper::instance().getAttrList("user"), UserObjectHelper::userOrComputerAttrList());
    EXPECT_EQ(ADObjectHelper::instance().getAttrList("nothing"), baseAttrList());
}

TEST_F(CategoryRegistry, WellKnownListIds)
{
    using ListFn = const char* const* (*)();
    // Holds the function and not its array, so that the list is fetched at the moment its id is
    // asked for.
    struct Case {
        ListFn list;
        uint32_t id;
    };
    // Two functions may answer one id because they hand out the same array: the computer list is
    // also the user-or-computer list (2), and the automount map's list is the container's (6). Ids
    // 5 and 24 have no list in this table.
    const Case cases[] = {
        {&UserObjectHelper::attrList, 0},       {&GroupObjectHelper::attrList, 1},
        {&ComputerObjectHelper::attrList, 2},   {&UserObjectHelper::userOrComputerAttrList, 2},
        {&getZoneObjectAttrs, 3},               {&GroupObjectHelper::userOrGroupAttrList, 4},
        {&ContainerObjectHelper::attrList, 6},  {&AutoMapObjectHelper::attrList, 6},
        {&NetgroupObjectHelper::attrList, 7},   {&ProtocolObjectHelper::attrList, 8},
        {&RpcObjectHelper::attrList, 9},        {&HostObjectHelper::attrList, 10},
        {&EtherObjectHelper::attrList, 11},     {&NetObjectHelper::attrList, 12},
        {&AliasObjectHelper::attrList, 13},     {&ServiceObjectHelper::attrList, 14},
        {&AuUserObjectHelper::attrList, 15},    {&ProfAttrObjectHelper::attrList, 16},
        {&ExecAttrObjectHelper::attrList, 17},  {&AuthAttrObjectHelper::attrList, 18},
        {&UserAttrObjectHelper::attrList, 19},  {&BootparamsObjectHelper::attrList, 20},
        {&NetmaskObjectHelper::attrList, 21},   {&PrinterObjectHelper::attrList, 22},
        {&ProjectObjectHelper::attrList, 23},   {&AutomountObjectHelper::attrList, 25},
        {&allAttrList, 26},                     {&baseAttrList, 27},
        {&getR2ExtensionObjectAttrs, 28},       {&getExtensionObjectAttrs, 29},
        {&minimalAttrList, 30},                 {&sam::getStoreAttrs, 31},
        {&sam::getApplicationAttrs, 32},        {&sam::getOperationAttrs, 33},
        {&sam::getScopeAttrs, 34},              {&sam::getRoleAttrs, 35},
        {&sam::getTaskAttrs, 36},
    };
    for (const Case& c : cases)
        EXPECT_EQ(attrListId(c.list()), c.id) << "id " << c.id;

    // A null list and an empty one get the same id, which is above the well-known range of 0 to
    // 36.
    EXPECT_EQ(attrListId(nullptr), 38U);
    const char* const empty[] = {nullptr};
    EXPECT_EQ(attrListId(empty), 38U);
    const char* const cn[] = {"cn", nullptr};
    const char* const upperCn[] = {"CN", nullptr};
    const char* const dollar[] = {"$", nullptr};
    const char* const two[] = {"cn", "uSNChanged", nullptr};
    // The hash multiplies by 31 and adds the next character: "cn" is 99 * 31 + 110 = 3179.
    EXPECT_EQ(attrListId(cn), 3179U);
    // Letter case does not count. With the capitals' own codes the result would be 67 * 31 + 78 =
    // 2155.
    EXPECT_EQ(attrListId(upperCn), 3179U);
    // "$" has code 36, which would collide with the well-known id 36; the answer is 36 + 37 = 73,
    // clear of that range.
    EXPECT_EQ(attrListId(dollar), 73U);
    EXPECT_EQ(attrListId(two), 253446031U);
    // A copy of a well-known list is hashed, never given a small id.
    std::vector<const char*> copy(allAttrList(), allAttrList() + registryNames(allAttrList()).size() + 1);
    // The copy takes the closing null along, hence the + 1 above. Its names are the same as the
    // union's, so only the address of the array can tell the two apart.
    EXPECT_GE(attrListId(copy.data()), 37U);
}

TEST_F(CategoryRegistry, UnionHoldsEachEntryOnce)
{
    const char* const* all = allAttrList();
    // Between resets the union is built once and the same array is handed out again.
    EXPECT_EQ(all, allAttrList());
    std::vector<const char*> entries;
    for (std::size_t i = 0; all[i] != nullptr; ++i) {
        // The entries are pointers, so std::count compares addresses here and not text. Two equal
        // names stored in different places would pass, which is why the standard names are checked
        // again as strings below.
        EXPECT_EQ(std::count(entries.begin(), entries.end(), all[i]), 0) << all[i];
        entries.push_back(all[i]);
    }
    // Every row's names are in it.
    for (int row = 0; row < HELPER_TABLE_SIZE; ++row) {
        const char* const* list = attrListForCategory(categoryAt(row));
        // The search goes by address too, so it also shows that the union points to the same
        // stored names as the rows' lists.
        for (std::size_t i = 0; list[i] != nullptr; ++i)
            EXPECT_NE(std::find(entries.begin(), entries.end(), list[i]), entries.end()) << list[i];
    }
    // The standard names of the base list are listed once.
    const std::vector<std::string> names = registryNames(all);
    // This time the text is counted: these names stand in many lists and must still appear a
    // single time.
    for (const char* standard : {"objectCategory", "cn", "uSNChanged", "sAMAccountName"})
        EXPECT_EQ(std::count(names.begin(), names.end(), standard), 1) << standard;
}

TEST_F(CategoryRegistry, UnionPlusAList)
{
    const std::size_t n = registryNames(allAttrList()).size();
    std::vector<std::string> extra;
    std::vector<const char*> list;
    // All the strings are stored before a pointer to any of them is taken. Growing the vector
    // moves them, and a short name such as "x0" may be kept inside the string object, so an
    // earlier c_str() would be left dangling.
    for (int i = 0; i < 60; ++i)
        extra.push_back("x" + std::to_string(i));
    for (const std::string& name : extra)
        list.push_back(name.c_str());
    // The function finds the end of the list by this null, as with every attribute list here.
    list.push_back(nullptr);
    const char** plus = allAttrListPlus(list.data());
    // The result is indexed below, so a null must end the test here.
    ASSERT_NE(plus, nullptr);
    // The result is the whole union first, then the added names in the order given.
    std::vector<std::string> expected = registryNames(allAttrList());
    expected.insert(expected.end(), extra.begin(), extra.end());
    EXPECT_EQ(registryNames(plus), expected);
    // With n names in the union and 60 added, the last name is at n + 59 and the closing null at n
    // + 60.
    EXPECT_EQ(plus[n + 60], nullptr);
    // The array belongs to the caller and goes back through std::free, not delete.
    std::free(static_cast<void*>(plus));
    const char* const empty[] = {nullptr};
    // With nothing to add the answer is null and not a copy of the union, so a caller has to be
    // ready to use the plain union instead.
    EXPECT_EQ(allAttrListPlus(nullptr), nullptr);
    EXPECT_EQ(allAttrListPlus(empty), nullptr);
}

TEST_F(CategoryRegistry, ResetRebuildsSchemaDependentLists)
{
    // The pointers are taken before the reset so that the old arrays can be compared with the new
    // ones and read again afterwards.
    const char* const* oldBase = baseAttrList();
    const char* const* oldUnion = allAttrList();
    const char* const* oldContainer = ContainerObjectHelper::attrList();
    const char* const* oldHost = HostObjectHelper::attrList();
    const char* const* oldUserOrComputer = UserObjectHelper::userOrComputerAttrList();
    const std::vector<std::string> oldUnionNames = registryNames(oldUnion);
    {
        // The custom name lasts for this block only.
        ScopedKey custom("agentrix.custom.attributes", "vxExtraName");
        // The lists are already built, so the new key shows in them only after a reset.
        resetAttrLists();
        const std::vector<std::string> base = registryNames(baseAttrList());
        EXPECT_NE(std::find(base.begin(), base.end(), "vxExtraName"), base.end());
        const std::vector<std::string> all = registryNames(allAttrList());
        EXPECT_NE(std::find(all.begin(), all.end(), "vxExtraName"), all.end());
        // The container list does not take custom names and survives the reset as the same array;
        // its names are checked further down.
        EXPECT_EQ(ContainerObjectHelper::attrList(), oldContainer);
        // The map lists hold the zone schema's names, so the reset retires
        // them too; the rebuilt one has the new name.
        EXPECT_NE(HostObjectHelper::attrList(), oldHost);
        const std::vector<std::string> host = registryNames(HostObjectHelper::attrList());
        EXPECT_NE(std::find(host.begin(), host.end(), "vxExtraName"), host.end());
        const std::vector<std::string> container = registryNames(ContainerObjectHelper::attrList());
        EXPECT_EQ(std::find(container.begin(), container.end(), "vxExtraName"), container.end());
        // The arrays handed out before stay as they were, and hash now.
        EXPECT_EQ(registryNames(oldUnion), oldUnionNames);
        // A retired list loses its well-known id although its content is unchanged, because the id
        // belongs to the current array.
        EXPECT_GE(attrListId(oldUnion), 37U);
        EXPECT_GE(attrListId(oldBase), 37U);
        // The new array has a different address but takes over id 2, so the id stays stable from
        // one reset to the next.
        EXPECT_NE(UserObjectHelper::userOrComputerAttrList(), oldUserOrComputer);
        EXPECT_EQ(attrListId(UserObjectHelper::userOrComputerAttrList()), 2U);
    }
    // The key is gone once the block ends. Resetting now drops the lists that still hold
    // "vxExtraName".
    resetAttrLists();
}

TEST_F(CategoryRegistry, ValidateAttributes)
{
    // A marker value that shows whether the call wrote to the pointer.
    const char* missing = "untouched";
    // A null list asks for nothing, so it passes, and missing is left as it was.
    EXPECT_TRUE(ADObjectHelper::validateAttributes("Container", nullptr, &missing));
    EXPECT_STREQ(missing, "untouched");
    // "CN" passes although the lists spell it "cn": the names are matched without regard to case.
    const char* const good[] = {"_UnixName", "CN", nullptr};
    EXPECT_TRUE(ADObjectHelper::validateAttributes("Container", good, &missing));
    // A list that was checked and found good sets missing to null, unlike the null list above.
    EXPECT_EQ(missing, nullptr);
    RecordCapture capture("base.objecthelper.ad");
    const char* const bad[] = {"cn", "vxNoSuchName", "other", nullptr};
    EXPECT_FALSE(ADObjectHelper::validateAttributes("Container", bad, &missing));
    // The name reported is "vxNoSuchName" and not "other", which follows it.
    EXPECT_STREQ(missing, "vxNoSuchName");
    EXPECT_EQ(RecordCapture::count("vxNoSuchName is not a cached attribute for Container objects"), 1U);
}

// Makes an object as the cache would hold it, with the ids of the lists it was fetched with. When
// hashes is empty, _AttrHash is never touched, so the object has no such attribute at all.
ADObject cachedWith(const char* category, std::vector<std::string> hashes)
{
    ADObject object("CN=x,DC=vexo,DC=test");
    object["_objectCategory"] = category;
    for (const std::string& hash : hashes)
        object["_AttrHash"].add(hash);
    return object;
}

TEST_F(CategoryRegistry, CachedAttributesMatch)
{
    ADObjectHelper& helper = ADObjectHelper::instance();
    const char* const* user = UserObjectHelper::attrList();
    const char* const* group = GroupObjectHelper::attrList();
    const char* const* computer = ComputerObjectHelper::attrList();
    // An ad hoc list without a well-known id; it hashes to 3179, the value in the first case
    // below.
    const char* const cn[] = {"cn", nullptr};
    struct Case {
        const char* what;
        const char* category;
        std::vector<std::string> hashes;
        const char* const* request;
        bool covered;
    };
    // An equal id covers. Id 26, the union, also covers a category's own list, but neither the
    // base list nor a hashed one, even though the union contains "cn". Ids 5 and 2 depend on the
    // category: 5 covers the user list and the union for a Person and does nothing for a Group,
    // while 2 covers the union for a Computer but not the user list for a Person.
    const Case cases[] = {
        {"same id", "Group", {"3179"}, cn, true},
        {"26 covers the group list", "Group", {"26"}, group, true},
        {"26 not the base list", "Group", {"26"}, baseAttrList(), false},
        {"26 not a hashed list", "Group", {"26"}, cn, false},
        {"Person 5 covers the user list", "Person", {"5"}, user, true},
        {"Person 5 covers the union", "Person", {"5"}, allAttrList(), true},
        {"Group 5 not the group list", "Group", {"5"}, group, false},
        {"Person 2 not the user list", "Person", {"2"}, user, false},
        {"Computer 2 covers the computer list", "Computer", {"2"}, computer, true},
        {"Computer 2 covers the union", "Computer", {"2"}, allAttrList(), true},
        {"no _AttrHash, user list", "Person", {}, user, false},
        {"no _AttrHash, hashed list", "Person", {}, cn, false},
    };
    for (const Case& c : cases) {
        ADObject object = cachedWith(c.category, c.hashes);
        EXPECT_EQ(helper.cachedAttributesMatch(object, c.request), c.covered) << c.what;
    }
    ADObject negative = cachedWith("Person", {});
    // A negative response has no attributes to miss, so it covers any request. The same object
    // without the mark is refused in the last case above.
    negative["_negativeResponse"] = true;
    EXPECT_TRUE(helper.cachedAttributesMatch(negative, cn));

    RecordCapture capture("base.objecthelper.ad");
    // Neither 7 nor 8 covers a request of a Person, and having two ids shows how the message lists
    // them.
    ADObject object = cachedWith("Person", {"7", "8"});
    object["_dn"] = "CN=x,DC=vexo,DC=test";
    EXPECT_FALSE(helper.cachedAttributesMatch(object, cn));
    // The ids held are written as they are stored, the requested one in hexadecimal: c6b is 3179,
    // the hash of "cn".
    EXPECT_EQ(RecordCapture::count("cached object CN=x,DC=vexo,DC=test attribute list (7,8) didn't contain "
                                   "requested list c6b"),
              1U);
    EXPECT_FALSE(helper.cachedAttributesMatch(object, user));
    // The user list has the well-known id 0. The refusal is the same, but this record is written
    // only for the hashed request.
    EXPECT_EQ(RecordCapture::count("didn't contain requested list 0"), 0U);
}

TEST_F(CategoryRegistry, KnownListIdsOnObjects)
{
    // Ids may be stored in decimal or in hexadecimal: 0x1a is 26, the union. One known id among
    // the values is enough, whatever the others are.
    ADObject object = cachedWith("Person", {"3179", "0x1a"});
    EXPECT_TRUE(hasKnownAttrListId(object));
    // 3179 lies above the well-known range, so it is a hash and does not count as known.
    ADObject hashed = cachedWith("Person", {"3179"});
    EXPECT_FALSE(hasKnownAttrListId(hashed));
    ADObject none = cachedWith("Person", {});
    EXPECT_FALSE(hasKnownAttrListId(none));
}

TEST_F(CategoryRegistry, ComputerLists)
{
    // Set before the lists are first asked for in this test, since they keep the names they were
    // built with until the next reset.
    ScopedKey computerCustom("agentrix.custom.attributes.computer", "vxComputerOnly");
    const std::vector<std::string> computerOnly = registryNames(ComputerObjectHelper::computerAttrList());
    const std::vector<std::string> standard = registryNames(baseAttrList());
    // Makes sure that the positions read below exist: the standard names and sixteen more.
    ASSERT_GE(computerOnly.size(), standard.size() + 16);
    EXPECT_EQ(std::vector<std::string>(computerOnly.begin(), computerOnly.begin() + standard.size()), standard);
    EXPECT_EQ(computerOnly[standard.size()], "name");
    // The computer's own names start right behind the standard ones, so offset 15 is the sixteenth
    // of them.
    EXPECT_EQ(computerOnly[standard.size() + 15], "postalAddress");
    const std::vector<std::string> both = registryNames(UserObjectHelper::userOrComputerAttrList());
    const std::vector<std::string> user = registryNames(UserObjectHelper::attrList());
    // The shared list starts with the complete user list in its own order; computer names come
    // after it.
    EXPECT_EQ(std::vector<std::string>(both.begin(), both.begin() + user.size()), user);
    // Names that both kinds of object have, the standard ones for instance, must not be repeated
    // when the computer names are added. Strings are counted here, so equal text in two places
    // would be found.
    for (const std::string& name : computerOnly)
        EXPECT_EQ(std::count(both.begin(), both.end(), name), 1) << name;
    EXPECT_EQ(ComputerObjectHelper::attrList(), UserObjectHelper::userOrComputerAttrList());
}

TEST_F(CategoryRegistry, ComputerFilter)
{
    const std::string sid1 = "S-1-5-21-1-2-3-1001";
    const std::string sid2 = "S-1-5-21-1-2-3-1002";
    // The expected terms are built with the same SID class, in the escaped form that a binary
    // value needs in an LDAP filter.
    const std::string e1 = "(objectSID=" + SID(sid1).toEscapedString() + ")";
    const std::string e2 = "(objectSID=" + SID(sid2).toEscapedString() + ")";
    // A single SID stands directly in the outer condition, without an "or" group around it.
    EXPECT_EQ(ComputerObjectHelper::computerFilter({sid1}), "(&(objectCategory=Computer)" + e1 + ")");
    // Several SIDs go into one "or" group in the order given, and a repeated SID is repeated in
    // the filter.
    EXPECT_EQ(ComputerObjectHelper::computerFilter({sid1, sid2, sid1}),
              "(&(objectCategory=Computer)(|" + e1 + e2 + e1 + "))");
    // With no SIDs only the category is left, so this filter matches every computer; a caller that
    // means "none" must not search with it.
    EXPECT_EQ(ComputerObjectHelper::computerFilter({}), "(&(objectCategory=Computer))");
    RecordCapture capture("base.objecthelper.computer");
    // The DN is left out and recorded, and the search goes on with the remaining SID. The "or"
    // group stays although it holds one term, because two entries were passed in.
    EXPECT_EQ(ComputerObjectHelper::computerFilter({"CN=pc,DC=vexo,DC=test", sid2}),
              "(&(objectCategory=Computer)(|" + e2 + "))");
    EXPECT_EQ(RecordCapture::count("Unexpected DN passed to getComputerObjects() : CN=pc,DC=vexo,DC=test"), 1U);
}

}  // namespace
}  // namespace vexo::test
