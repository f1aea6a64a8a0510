// The login-shell decision through the zone's access rule, the PAM lists
// and a scripted authorization store.
#include <string>
#include <vector>

#include "objecthelper/user_shell.h"
#include "tests/objecthelper/support/main_queue.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {
namespace {

class UserShell : public ::testing::Test {
protected:
    void SetUp() override { scriptedStore().reset(); }
    void TearDown() override { scriptedStore().reset(); }

    // A user the zone lets in (enabled shell) unless the test changes it.
    static ADObject zoneUser(const char* shell = "/bin/bash")
    {
        ADObject user = userWith({{"_dn", "CN=alice,CN=Users,DC=vexo,DC=test"}, {"_UnixName", "alice"},
                                  {"_Uid", "10001"}, {"_Gid", "10000"}, {"_ShellEnabled", "TRUE"},
                                  {"_PartialUserInfo", "TRUE"}});
        if (shell != nullptr)
            user["_LoginShell"] = shell;
        return user;
    }
    std::size_t scheduled() { return events.queue->tasks().size(); }

    MainQueueScope events;
    CacheOps ops = 0x07;
};

TEST_F(UserShell, ZoneAndPamOutcomes)
{
    ADObject nameless = userWith({{"_PartialUserInfo", "TRUE"}, {"_LoginShell", "/bin/sh"}});
    setShell(nameless, false, ops);
    EXPECT_FALSE(nameless.attributeExists("_PartialUserInfo", false));
    EXPECT_EQ(valueOf(nameless, "_LoginShell"), "/bin/sh");

    ADObject disabled = zoneUser();
    disabled.removeAttribute("_ShellEnabled");
    setShell(disabled, false, ops);
    EXPECT_EQ(valueOf(disabled, "_LoginShell"), "/bin/false");
    EXPECT_EQ(valueOf(disabled, "_ZoneVisible"), "1");
    EXPECT_EQ(valueOf(disabled, "_SysRights"), "0");
    EXPECT_FALSE(disabled.attributeExists("_PartialUserInfo", false));

    // A stored answer that is still current: not visible.
    ADObject invisible = zoneUser();
    invisible["_ZoneVisible"] = 2;
    invisible["_SysRights"] = 0;
    invisible["_SysRightsAcquired"] = static_cast<int64_t>(netNow() + 100);
    setShell(invisible, false, ops);
    EXPECT_FALSE(invisible.attributeExists("_UnixName", false));
    EXPECT_FALSE(invisible.attributeExists("_Uid", false));
    EXPECT_FALSE(invisible.attributeExists("_Gid", false));
    EXPECT_EQ(valueOf(invisible, "_LoginShell"), "/bin/bash");
    setShell(invisible, false, ops);
    EXPECT_EQ(valueOf(invisible, "_LoginShell"), "/bin/bash");

    scriptedStore().allowed = false;
    ADObject denied = zoneUser();
    setShell(denied, false, ops);
    EXPECT_EQ(valueOf(denied, "_LoginShell"), "/bin/false");
    EXPECT_EQ(valueOf(denied, "_ShellEnabled"), "FALSE");
    EXPECT_EQ(valueOf(denied, "_SysRights"), "0");
    EXPECT_EQ(valueOf(denied, "_ZoneVisible"), "1");
    EXPECT_EQ(scriptedStore().allowChecks, std::vector<std::string>{"alice"});
    {
        ScopedKey keep("pam.deny.change.shell", "false", "true");
        ADObject kept = zoneUser();
        setShell(kept, false, ops);
        EXPECT_EQ(valueOf(kept, "_LoginShell"), "/bin/bash");
        EXPECT_EQ(scriptedStore().allowChecks.size(), 1u);
    }
    scriptedStore().allowed = true;

    ADObject shellless = zoneUser(nullptr);
    setShell(shellless, false, ops);
    EXPECT_EQ(valueOf(shellless, "_LoginShell"), "/bin/false");
    {
        ScopedKey nologin("nss.shell.nologin", "/sbin/nologin", "/bin/false");
        ADObject other = zoneUser(nullptr);
        setShell(other, false, ops);
        EXPECT_EQ(valueOf(other, "_LoginShell"), "/sbin/nologin");
    }
    EXPECT_EQ(scheduled(), 0u);
}

TEST_F(UserShell, RestrictedShellForcedAndGivenBack)
{
    scriptedStore().enabled = true;
    scriptedStore().forced = true;
    ADObject quiet = zoneUser();
    setShell(quiet, false, ops);
    EXPECT_EQ(valueOf(quiet, "_LoginShell"), RESTRICTED_SHELL);
    EXPECT_EQ(valueOf(quiet, "_UserRealShell"), "/bin/bash");
    EXPECT_EQ(scheduled(), 0u);

    ADObject notified = zoneUser();
    setShell(notified, true, ops);
    EXPECT_EQ(valueOf(notified, "_LoginShell"), RESTRICTED_SHELL);
    ASSERT_EQ(scheduled(), 1u);
    EXPECT_EQ(events.queue->tasks()[0].first, "TimeEventReConfigSystemServices");
    events.queue->tasks();

    // Already restricted: the saved shell stays, nothing is scheduled again.
    delRunQueue("bg-MAIN", nullptr);
    events.queue = new InspectableQueue("bg-MAIN", 0);
    {
        Lock lock(gQueues.mutex());
        gQueues["bg-MAIN"] = events.queue;
    }
    ADObject restricted = zoneUser(RESTRICTED_SHELL);
    restricted["_UserRealShell"] = "/bin/zsh";
    setShell(restricted, true, ops);
    EXPECT_EQ(valueOf(restricted, "_UserRealShell"), "/bin/zsh");
    EXPECT_EQ(scheduled(), 0u);

    // No longer forced: the real shell comes back, scheduled even without
    // notify.
    scriptedStore().forced = false;
    setShell(restricted, false, ops);
    EXPECT_EQ(valueOf(restricted, "_LoginShell"), "/bin/zsh");
    EXPECT_EQ(valueOf(restricted, "_UserRealShell"), "/bin/zsh");
    EXPECT_EQ(scheduled(), 1u);

    ADObject unsaved = zoneUser(RESTRICTED_SHELL);
    setShell(unsaved, false, ops);
    EXPECT_EQ(valueOf(unsaved, "_LoginShell"), RESTRICTED_SHELL);
}

TEST_F(UserShell, StoreCutOffOnlyBringsTheExpiryForward)
{
    scriptedStore().enabled = true;
    struct Row {
        const char* name;
        int64_t cutoff;
        const char* expiry;  // null: absent
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"no cut-off", 0, "2000", "2000"},
        {"later", 3000, "2000", "2000"},
        {"earlier", 1000, "2000", "1000"},
        {"expiry 0", 1000, "0", "1000"},
        {"expiry absent", 1000, nullptr, "1000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        scriptedStore().cutoff = row.cutoff;
        ADObject user = zoneUser();
        if (row.expiry != nullptr)
            user["_ObjectExpireTime"] = row.expiry;
        setShell(user, false, ops);
        EXPECT_EQ(valueOf(user, "_ObjectExpireTime"), row.expected);
        EXPECT_EQ(valueOf(user, "_LoginShell"), "/bin/bash");
    }
}

TEST_F(UserShell, NestedCallChangesNothing)
{
    RecordCapture capture("base.objecthelper.user");
    ADObject inner = zoneUser();
    scriptedStore().insideAllowCheck = [&](ADObject&) { setShell(inner, true, ops); };
    ADObject outer = zoneUser();
    setShell(outer, false, ops);
    EXPECT_EQ(RecordCapture::count("setShell is in progress. Skipping further call to setShell"), 1u);
    EXPECT_TRUE(inner.attributeExists("_PartialUserInfo", true));
    EXPECT_FALSE(inner.attributeExists("_ZoneVisible", false));
    EXPECT_FALSE(outer.attributeExists("_PartialUserInfo", false));
    EXPECT_FALSE(isSetShellInProgress());
}

TEST_F(UserShell, FailingStoreKeepsTheUserConfined)
{
    RecordCapture capture("base.objecthelper.user");
    scriptedStore().enabled = true;
    scriptedStore().sandboxedThrows = true;
    ADObject user = zoneUser();
    setShell(user, true, ops);
    EXPECT_EQ(RecordCapture::count("Exception from Ostravin for user alice: store unreadable"), 1u);
    EXPECT_EQ(valueOf(user, "_LoginShell"), RESTRICTED_SHELL);
    EXPECT_EQ(valueOf(user, "_UserRealShell"), "/bin/bash");
    EXPECT_TRUE(user.attributeExists("_PartialUserInfo", true));

    // The store answers again: not forced, the real shell comes back.
    scriptedStore().sandboxedThrows = false;
    scriptedStore().forced = false;
    setShell(user, false, ops);
    EXPECT_EQ(valueOf(user, "_LoginShell"), "/bin/bash");
    EXPECT_FALSE(user.attributeExists("_PartialUserInfo", false));

    scriptedStore().cutoffThrows = true;
    ADObject cut = zoneUser();
    setShell(cut, false, ops);
    EXPECT_EQ(valueOf(cut, "_LoginShell"), "/bin/bash");
    EXPECT_TRUE(cut.attributeExists("_PartialUserInfo", true));
}

TEST_F(UserShell, ScheduledOnceFiveSecondsLater)
{
    const time_t before = time(nullptr);
    UserObjectHelper::scheduleReConfigSystemServices();
    UserObjectHelper::scheduleReConfigSystemServices();
    const time_t after = time(nullptr);
    const auto tasks = events.queue->tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].first, "TimeEventReConfigSystemServices");
    EXPECT_GE(tasks[0].second, before + 5);
    EXPECT_LE(tasks[0].second, after + 5);
}

}  // namespace
}  // namespace vexo::test
