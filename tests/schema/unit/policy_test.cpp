// Root squashing and the ignore lists, with the configuration as the
// process's property store holds it.
#include <gtest/gtest.h>

#include <string>

#include "adobject/entry_value.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

// A null argument leaves its attribute off the object, which is not the same as an attribute that
// is there without a value. Only the DN falls back, to CN=x, when there is no name.
ADObject account(const char* category, const char* name, const char* uid, const char* gid)
{
    ADObject object(std::string("CN=") + (name != nullptr ? name : "x") + ",DC=vexo,DC=test");
    object["_objectCategory"] = category;
    if (name != nullptr)
        object["_UnixName"] = name;
    if (uid != nullptr)
        object["_Uid"] = uid;
    if (gid != nullptr)
        object["_Gid"] = gid;
    return object;
}

std::string identity(ADObject& object)
{
    // Passing true makes attributeExists ask for a value as well, so a missing attribute and a
    // present but empty one both print as a dash. A group with gid 10 and no uid reads "wheel -
    // 10".
    const auto value = [&](const char* name) {
        return object.attributeExists(name, true) ? entryValue(object, name) : std::string("-");
    };
    return value("_UnixName") + " " + value("_Uid") + " " + value("_Gid");
}

// The rows with the keys absent come first: a key once set stays present
// in the process.
TEST(SquashRoot, UsersGroupsAndComputers)
{
    // The capture has to stand before the first squash, since the counts below cover what is
    // recorded while it lives.
    RecordCapture capture("base.schema");
    struct Row {
        ADObject object;
        const char* after;
    };
    {
        // One trigger is enough: alice goes for her uid, bob for his gid, the first row for its
        // name alone. Groups also go for the name wheel, and a squashed group gains no _Uid. The
        // nameless computer with only gid 0 and the Container stay as they were.
        const Row rows[] = {
            {account("Person", "root", "1001", "1001"), "nobody -2 -2"},
            {account("Person", "alice", "0", "100"), "nobody -2 -2"},
            {account("Person", "bob", "1002", "0"), "nobody -2 -2"},
            {account("Person", "carol", "1003", "1003"), "carol 1003 1003"},
            {account("Group", "wheel", nullptr, "10"), "nobody - -2"},
            {account("Group", "root", nullptr, "10"), "nobody - -2"},
            {account("Group", "staff", nullptr, "0"), "nobody - -2"},
            {account("Group", "staff", nullptr, "50"), "staff - 50"},
            {account("Computer", "vx-comp1", "0", "0"), "nobody -2 -2"},
            {account("Computer", nullptr, nullptr, "0"), "- - 0"},
            {account("Container", "root", "0", "0"), "root 0 0"},
        };
        // Each row is taken by value because the table is const while squashRoot rewrites the
        // object it is given.
        for (Row row : rows) {
            ExtSchema::squashRoot(row.object);
            EXPECT_EQ(identity(row.object), row.after) << entryValue(row.object, "_dn");
        }
    }
    EXPECT_EQ(RecordCapture::count("Squashed AD user \"alice\" because it name was root or its uid or gid were 0"),
              1U);
    EXPECT_EQ(RecordCapture::count("Squashed AD user \"root\""), 1U);
    EXPECT_EQ(RecordCapture::count("Squashed AD user \"vx-comp1\""), 1U);
    // The four are root, alice, bob and vx-comp1, so a computer is logged with the user wording
    // and the three squashed groups are not.
    EXPECT_EQ(RecordCapture::count("Squashed AD user"), 4U);

    // A uid without a value is no uid 0.
    ADObject valueless = account("Person", "dave", nullptr, "100");
    // Naming the attribute through operator[] creates it with no value, the state this case needs.
    valueless["_Uid"];
    ExtSchema::squashRoot(valueless);
    EXPECT_EQ(identity(valueless), "dave - 100");

    // The nobody identity as configured; an empty name leaves no value.
    {
        ScopedKey uid("nss.nobody.uid", "65534");
        // The trailing x is dropped when the gid is read, so 65533 is expected below.
        ScopedKey gid("nss.nobody.gid", "65533x");
        ScopedKey name("nss.nobody.user", "nfsnobody");
        ADObject root = account("Person", "root", "0", "0");
        ExtSchema::squashRoot(root);
        EXPECT_EQ(identity(root), "nfsnobody 65534 65533");
        ADObject wheel = account("Group", "wheel", nullptr, "10");
        ExtSchema::squashRoot(wheel);
        EXPECT_EQ(identity(wheel), "nfsnobody - 65533");
    }
    {
        ScopedKey name("nss.nobody.user", "");
        ADObject root = account("Person", "root", "0", "0");
        ExtSchema::squashRoot(root);
        // The ids are back at -2 once their scoped keys have ended, while the emptied name does
        // not fall back to nobody.
        EXPECT_EQ(identity(root), "- -2 -2");
        // With false the check accepts an attribute without a value: the squash empties _UnixName
        // and does not remove it.
        EXPECT_TRUE(root.attributeExists("_UnixName", false));
    }

    // Switched off by the three words, any case; anything else leaves it on.
    for (const char* off : {"FALSE", "no", "0"}) {
        ScopedKey key("nss.squash.root", off);
        ADObject root = account("Person", "root", "0", "0");
        ExtSchema::squashRoot(root);
        EXPECT_EQ(identity(root), "root 0 0") << off;
    }
    for (const char* on : {"maybe", "TRUE", "yes", ""}) {
        ScopedKey key("nss.squash.root", on);
        ADObject root = account("Person", "root", "0", "0");
        ExtSchema::squashRoot(root);
        EXPECT_EQ(identity(root), "- -2 -2") << on;  // the nobody name is still empty here
    }
}

// Fills the three ignore lists before each test and empties them afterwards, because the property
// store is shared by the whole process and would carry the names into later tests.
class IgnoreLists : public ::testing::Test {
protected:
    IgnoreLists()
    {
        // The lists count only while the agent runs as the service, so each test starts from that
        // state.
        agent.daemon = true;
        // The blank after the comma is deliberate: bob must still match, so it may not become part
        // of the name.
        Props().put("nss.user.ignore", "alice, bob");
        Props().put("nss.group.ignore", "staff");
        Props().put("pam.ignore.users", "carol");
    }
    ~IgnoreLists() override
    {
        for (const char* key : {"nss.user.ignore", "nss.group.ignore", "pam.ignore.users"})
            Props().put(key, "");
    }
    bool ignored(const char* name, int kind)
    {
        // Kind 0 is looked up in both user lists and kind 1 in the group list. Kind 2 matches none
        // of them, even for a listed name.
        return schema.ignoreUnixName(name, static_cast<DSObjectType>(kind));
    }

    TestHelperAgent agent{nullptr};
    KIVSchema schema{6, "Dynamic_Schema_2_0", "", 1};
};

TEST_F(IgnoreLists, ByKindOnlyInTheAgentService)
{
    RecordCapture capture("base.schema");
    struct Row {
        const char* name;
        int kind;
        bool ignored;
    };
    // carol stands only in the PAM list and is still ignored as a user, but not as a group. Alice
    // with a capital does not match alice, and an empty name is never on a list.
    const Row rows[] = {
        {"alice", 0, true},  {"bob", 0, true},    {"carol", 0, true}, {"carol", 1, false},
        {"staff", 1, true},  {"staff", 0, false}, {"Alice", 0, false}, {"alice", 2, false},
        {"dave", 0, false},  {"", 0, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ignored(row.name, row.kind), row.ignored) << row.name << " " << row.kind;
    // alice is asked for twice, with kinds 0 and 2, and only the first makes a record.
    EXPECT_EQ(RecordCapture::count("ExtSchema: NSS ignoring user 'alice'"), 1U);
    EXPECT_EQ(RecordCapture::count("ExtSchema: PAM ignoring user 'carol'"), 1U);
    EXPECT_EQ(RecordCapture::count("ExtSchema: NSS ignoring group 'staff'"), 1U);

    // The flag is read at each call, so the same schema object stops ignoring at once.
    agent.daemon = false;
    EXPECT_FALSE(ignored("alice", 0));
    EXPECT_FALSE(ignored("staff", 1));
}

TEST_F(IgnoreLists, NothingWithoutAnAgent)
{
    setHelperAgent(nullptr);
    EXPECT_FALSE(ignored("alice", 0));
    EXPECT_FALSE(ignored("staff", 1));
    // Putting the agent back shows that its absence alone turned the lists off, with the keys
    // untouched.
    setHelperAgent(&agent);
    EXPECT_TRUE(ignored("alice", 0));
}

TEST_F(IgnoreLists, ChangedValuesApplyAtTheNextCall)
{
    EXPECT_TRUE(ignored("alice", 0));
    // The schema was built before this change, so the answers below show that it keeps no copy of
    // the list. The new value replaces the old one whole, which is why alice is no longer ignored.
    Props().put("nss.user.ignore", "erin");
    EXPECT_FALSE(ignored("alice", 0));
    EXPECT_TRUE(ignored("erin", 0));
}

}  // namespace
}  // namespace vexo::test
