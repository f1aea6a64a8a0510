// The local-account helpers: name-based GUIDs (checked against Python's
// uuid module), the local-account object's DN, the required and
// inheritable attributes, the merge of zone levels and the extended
// attributes, the ".local" ages.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "net/netclock.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/localacctobjecthelper.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

// The display text of the version-5 UUID as Python's reference computes it.
std::string pythonUuid5(const std::string& namespaceText, const std::string& hexName)
{
    const std::string command = "/usr/bin/python3 -c 'import uuid,sys; print(uuid.uuid5(uuid.UUID(\"" + namespaceText +
                                "\"), bytes.fromhex(\"" + hexName + "\").decode(\"utf-8\")))'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return {};
    std::array<char, 128> line{};
    const std::string text = fgets(line.data(), static_cast<int>(line.size()), pipe.get()) != nullptr ? line.data() : "";
    return text.substr(0, text.find('\n'));
}

std::string toHexText(const std::string& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// The RFC text of a GUID whose bytes are in RFC order.
std::string rfcText(const Guid& guid)
{
    const std::string hex = guid.toHex();
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

TEST(LocalAccountHelperGuid, RootVectors)
{
    const Guid user = LocalUserObjectHelper::instance().generateGuid("root");
    EXPECT_EQ(user.toHex(), "6329d5b15835500ca92f3052a7569824");
    EXPECT_EQ(user.toString(), "b1d52963-3558-0c50-a92f-3052a7569824");
    EXPECT_EQ(rfcText(LocalGroupObjectHelper::instance().generateGuid("root")), "d0da9bc0-2775-5990-9887-fcb234b64034");
    EXPECT_NE(user, LocalGroupObjectHelper::instance().generateGuid("root")) << "a user and a group of one name";
}

TEST(LocalAccountHelperGuid, AgreesWithTheReference)
{
    const std::string names[] = {"", "Root", "\xc5\x81ukasz-\xe6\x97\xa5\xe6\x9c\xac", std::string(256, 'a')};
    struct Helper {
        LocalAccountObjectHelper& helper;
        const char* namespaceText;
    };
    const Helper helpers[] = {{LocalUserObjectHelper::instance(), "cc64c168-b907-5b04-8a5b-b8f7fdb7216c"},
                              {LocalGroupObjectHelper::instance(), "9ae722cc-2fb6-556f-8f04-c4731d5f7475"}};
    for (const Helper& row : helpers) {
        for (const std::string& name : names) {
            const std::string expected = pythonUuid5(row.namespaceText, toHexText(name));
            ASSERT_EQ(expected.size(), 36U) << "python3 answered for " << name;
            EXPECT_EQ(rfcText(row.helper.generateGuid(name)), expected) << row.helper.category() << ":" << name;
            EXPECT_EQ(row.helper.generateGuid(name), row.helper.generateGuid(name));
        }
    }
}

TEST(LocalAccountHelperGuid, TraceLine)
{
    RecordCapture capture("base.objecthelper.localacct", Logger::TRACE);
    LocalGroupObjectHelper::instance().generateGuid("root");
    EXPECT_EQ(capture.count("uuid c09bdad0-7527-9059-9887-fcb234b64034 for LocalGroup:root"), 1U);
}

TEST(LocalAccountHelperObject, DressedUpWithoutAgent)
{
    ADObject object;
    object["_UnixName"] = "root";
    LocalUserObjectHelper::instance().makeLocalAccountObject(object);
    EXPECT_EQ(object.getGuid().toHex(), "6329d5b15835500ca92f3052a7569824");
    EXPECT_EQ(entryValue(object, "_dn"), "CN=VORANTIS LOCAL ACCOUNT,CN=LocalUser,") << "no agent: empty domain";
    EXPECT_EQ(entryValue(object, "_objectCategory"), "LocalUser");
    EXPECT_EQ(entryValue(object, "_FakeObject"), "TRUE");
    EXPECT_EQ(entryValue(object, "_server"), "localhost");

    ADObject nameless;
    LocalGroupObjectHelper::instance().makeLocalAccountObject(nameless);
    EXPECT_EQ(nameless.getGuid(), LocalGroupObjectHelper::instance().generateGuid(""));
    EXPECT_EQ(entryValue(nameless, "_dn"), "CN=VORANTIS LOCAL ACCOUNT,CN=LocalGroup,");
}

ADObject fullUser()
{
    ADObject user;
    user["_UnixName"] = "vx-a";
    user["_Uid"] = "2000";
    user["_Gid"] = "2000";
    user["_HomeDirectory"] = "/home/vx-a";
    user["_LoginShell"] = "/bin/sh";
    user["_State"] = "1";
    return user;
}

TEST(LocalAccountHelperAttrs, RequiredAndMissing)
{
    LocalUserObjectHelper& users = LocalUserObjectHelper::instance();
    ADObject user = fullUser();
    EXPECT_TRUE(users.hasRequiredAttrs(user));
    EXPECT_EQ(users.listMissingAttrs(user), "");
    user.removeAttribute("_LoginShell");
    EXPECT_FALSE(users.hasRequiredAttrs(user));
    ADObject partial = fullUser();
    partial.removeAttribute("_Uid");
    partial.removeAttribute("_State");
    EXPECT_EQ(users.listMissingAttrs(partial), " _Uid _State");

    ADObject group;
    group["_UnixName"] = "vx-g";
    group["_Gid"] = "3000";
    group["_State"] = "1";
    EXPECT_TRUE(LocalGroupObjectHelper::instance().hasRequiredAttrs(group)) << "members are not required";
    EXPECT_TRUE(users.hasInheritableAttrs());
}

TEST(LocalAccountHelperAttrs, MergeKeepsTheNearerLevel)
{
    LocalUserObjectHelper& users = LocalUserObjectHelper::instance();
    ADObject nearer = fullUser();
    nearer.removeAttribute("_LoginShell");
    ADObject deeper = fullUser();
    deeper["_Uid"] = "2999";
    deeper["_GECOS"] = "From depth 3";
    deeper["_depth"] = 3;
    RecordCapture capture("base.objecthelper.localacct", Logger::TRACE);
    users.mergeInheritableAttrs(nearer, deeper);
    EXPECT_EQ(entryValue(nearer, "_Uid"), "2000");
    EXPECT_EQ(entryValue(nearer, "_GECOS"), "From depth 3");
    EXPECT_EQ(entryValue(nearer, "_LoginShell"), "/bin/sh");
    EXPECT_EQ(capture.count("Taking _GECOS (From depth 3) from depth 3"), 1U);
    EXPECT_EQ(capture.count("Taking _Uid"), 0U);

    ADObject bare = fullUser();
    ADObject empty;
    EXPECT_FALSE(users.mergeInheritableAttrs(bare, empty)) << "_GECOS missing on both";

    LocalGroupObjectHelper& groups = LocalGroupObjectHelper::instance();
    ADObject nearGroup;
    nearGroup["_UnixName"] = "vx-g";
    nearGroup["_Members"] = ADValues();
    ADObject deepGroup;
    deepGroup["_UnixName"] = "vx-g";
    deepGroup["_Gid"] = "3000";
    deepGroup["_Members"] = "vx-a";
    deepGroup["_State"] = "1";
    groups.mergeInheritableAttrs(nearGroup, deepGroup);
    EXPECT_TRUE(nearGroup.attributeExists("_Members", false));
    EXPECT_TRUE(nearGroup["_Members"].empty()) << "an empty member list of the nearer level stays";
    EXPECT_EQ(entryValue(nearGroup, "_Gid"), "3000");
}

TEST(LocalAccountHelperAttrs, ExtendedAttributesMerged)
{
    LocalUserObjectHelper& users = LocalUserObjectHelper::instance();
    ADObject nearer = fullUser();
    nearer["_Auth1"] = "SYSTEM";
    ADObject deeper = fullUser();
    deeper["_Auth1"] = "NONE";
    deeper["_Registry"] = "files";
    EXPECT_FALSE(users.mergeExtendedAttr(nearer, deeper)) << "most table attributes are missing on both";
    EXPECT_EQ(entryValue(nearer, "_Auth1"), "SYSTEM");
    EXPECT_EQ(entryValue(nearer, "_Registry"), "files");

    users.removeExtendedAttrs(nearer);
    EXPECT_FALSE(nearer.attributeExists("_Auth1", false));
    EXPECT_FALSE(nearer.attributeExists("_Registry", false));
    EXPECT_EQ(entryValue(nearer, "_Uid"), "2000");
    EXPECT_EQ(entryValue(nearer, "_Gid"), "2000");

    users.removeInheritableAttrs(nearer);
    EXPECT_FALSE(nearer.attributeExists("_Uid", false));
    EXPECT_FALSE(nearer.attributeExists("_UnixName", false));
}

TEST(LocalAccountHelperAges, LocalKeys)
{
    LocalUserObjectHelper& users = LocalUserObjectHelper::instance();
    EXPECT_EQ(users.getExpirationTime(), 3600);
    EXPECT_EQ(users.getRefreshTime(), 5);
    {
        ScopedKey general("agentrix.cache.expires", "7200");
        EXPECT_EQ(users.getExpirationTime(), 7200);
        ScopedKey local("agentrix.cache.expires.local", "60");
        EXPECT_EQ(LocalGroupObjectHelper::instance().getExpirationTime(), 60);
    }
    ScopedKey refresh("agentrix.cache.refresh.local", "9");
    EXPECT_EQ(users.getRefreshTime(), 9);
}

TEST(LocalAccountHelperObject, NoExtensionObjects)
{
    EXPECT_EQ(&LocalUserObjectHelper::instance(), &LocalUserObjectHelper::instance());
    EXPECT_EQ(localAcctExpiredCutoff(), 0);
    ADObject object = fullUser();
    LocalUserObjectHelper::instance().makeLocalAccountObject(object);
    object.setAcquired(static_cast<int64_t>(netNow()));
    EXPECT_FALSE(LocalUserObjectHelper::instance().expired(object, CacheOps(0))) << "no cut-off set";
    object.setAcquired(static_cast<int64_t>(netNow()) - 3601);
    EXPECT_TRUE(LocalUserObjectHelper::instance().expired(object, CacheOps(0))) << "the base age rule";
}

TEST(LocalAccountHelperMarkers, CacheOpsTable)
{
    struct Row {
        int64_t container, marker;
        bool force;
        CacheOps ops;
    };
    const Row rows[] = {{100, 100, false, 0x13}, {101, 100, false, 0xF}, {0, 100, false, 0xF},
                        {100, 0, false, 0xF},    {50, 100, true, 0xF},   {99, 100, false, 0x13}};
    for (const Row& row : rows) {
        RecordCapture capture("base.objecthelper.localacct");
        EXPECT_EQ(DecideCacheOps(row.container, row.marker, row.force), row.ops) << row.container << "/" << row.marker;
        const std::string line = "containerTime: " + std::to_string(row.container) + ", markerTime " +
                                 std::to_string(row.marker) + ", force " + (row.force ? "true" : "false") + ", ops " +
                                 (row.ops == 0x13 ? "13" : "f");
        EXPECT_EQ(capture.count(line), 1U) << line;
    }
}

TEST(LocalAccountHelperMarkers, ContainerParameters)
{
    struct Row {
        const char* description;
        int64_t time;
    };
    const Row rows[] = {{"lastupdatetime:42", 42},       {"owner:x,lastupdatetime:42", 42},
                        {"lastupdatetime:42,owner:x", 42}, {"noColon,lastupdatetime:42", 42},
                        {"owner:x", 0},                    {nullptr, 0}};
    for (const Row& row : rows) {
        ADObject container("CN=LocalUsers,CN=z,DC=a,DC=b");
        if (row.description != nullptr)
            container["description"] = row.description;
        int64_t time = -1;
        ParseContainerParam(container, time);
        EXPECT_EQ(time, row.time) << (row.description != nullptr ? row.description : "absent");
    }
    EXPECT_EQ(directoryTimeToUnix(116444736000000000LL), 0);
    EXPECT_EQ(directoryTimeToUnix(0), 0);
    EXPECT_EQ(directoryTimeToUnix(116444736000000000LL + 42 * 10000000LL), 42);
}

TEST(LocalAccountHelperMarkers, NoAgentNoMarker)
{
    EXPECT_TRUE(isEmptyObject(fetchSearchMarker(DS_LOCAL_USER)));
    const char* const* names = getLocalAccountContainerAttrs();
    EXPECT_EQ(names, getLocalAccountContainerAttrs());
    std::vector<std::string> list;
    for (const char* const* name = names; *name != nullptr; ++name)
        list.push_back(*name);
    EXPECT_EQ(list, (std::vector<std::string>{"objectCategory", "objectClass", "uSNChanged", "description"}));
}

}  // namespace
}  // namespace vexo::test
