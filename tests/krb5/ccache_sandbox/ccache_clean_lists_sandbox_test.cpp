// The clean-up's two list tests: the exclusion list, and the
// infinite-renewal users (by UNIX name and by name forms of the user's own
// domain) and groups (sAMAccountName@domain, membership through the user
// lookups). Users are found by the real lookups in a cache of the test's
// own, so each body runs in a sandbox (the indexes live in /var/tolvenor).
#include <gtest/gtest.h>

#include <string>

#include "agent/adagent.h"
#include "krb5/infinite_renewal.h"
#include "krb5/krb5cache.h"
#include "runtime/properties.h"
#include "tests/objecthelper/support/cached_users.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::Props;
using vexo::test::RecordCapture;
using vexo::test::CachedUsers;
using vexo::test::Sandbox;

const char CHANNEL[] = "base.kerberos.krb5cache";

void addAlice(CachedUsers& users, const std::string& upn)
{
    users.add({{"_UnixName", "alice"},
                        {"_Uid", "1000"},
                        {"sAMAccountName", "asmith"},
                        {"userPrincipalName", upn},
                        {"_dn", "CN=Alice Smith,CN=Users,DC=vexolab,DC=test"}});
}

TEST(CCacheCleanLists, ExclusionListIgnoresCase)
{
    struct Case {
        const char* list;  // null: unset
        const char* user;
        bool excluded;
    } cases[] = {
        {nullptr, "alice", false},     {"", "alice", false},          {"Alice, bob", "alice", true},
        {"Alice, bob", "BOB", true},   {"Alice, bob", "carol", false}, {"alice2", "alice", false},
    };
    for (const auto& c : cases) {
        Sandbox().run([&] {
            if (c.list != nullptr)
                Props().put("krb5.cache.clean.exclusion", c.list);
            RecordCapture capture(CHANNEL);
            EXPECT_EQ(vexo::krb5cache::IsInExclusionList(c.user), c.excluded) << c.list << " / " << c.user;
            EXPECT_EQ(RecordCapture::count(std::string("User ") + c.user + " is in krb5 cache clean exclusion list"),
                      c.excluded ? 1u : 0u);
        });
    }
}

TEST(CCacheCleanLists, InfiniteRenewalUsersTable)
{
    struct Case {
        const char* what;
        const char* users;
        const char* upn;
        bool agent;
        bool listed;
    } cases[] = {
        {"UNIX name, other case", "bob, ALICE", "alice.smith@vexolab.test", true, true},
        {"UNIX name without an agent", "alice", "alice.smith@vexolab.test", false, true},
        {"bare sAMAccountName", "ASmith", "alice.smith@vexolab.test", true, true},
        {"sAMAccountName@own domain", "asmith@VEXOLAB.test", "alice.smith@vexolab.test", true, true},
        {"sAMAccountName@other domain", "asmith@other.test", "alice.smith@vexolab.test", true, false},
        {"UPN of the own domain", "Alice.Smith@vexolab.TEST", "alice.smith@vexolab.test", true, true},
        {"UPN of another suffix", "alice.smith@corp.example", "alice.smith@corp.example", true, false},
        {"domain forms need the agent", "asmith@vexolab.test", "alice.smith@vexolab.test", false, false},
        {"somebody else", "bob, asmith2@vexolab.test", "alice.smith@vexolab.test", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox().run([&] {
            Props().put("krb5.cache.infinite.renewal.batch.users", c.users);
            if (c.agent)
                ADAgent::instance(true);
            CachedUsers users;
            addAlice(users, c.upn);
            RecordCapture capture(CHANNEL);
            EXPECT_EQ(vexo::IsInInfiniteRenewalList("alice"), c.listed);
            EXPECT_EQ(RecordCapture::count("User alice is in krb5 cache infinite renewal batch users list"),
                      c.listed ? 1u : 0u);
        });
    }
}

TEST(CCacheCleanLists, InfiniteRenewalGroupsTable)
{
    struct Case {
        const char* what;
        const char* users;   // null: unset
        const char* groups;
        const char* user;
        bool listed;
        const char* line;  // a DEBUG line expected once; null: none
    } cases[] = {
        {"member of a listed group", nullptr, "staff@vexolab.test", "alice", true,
         "User alice is member of krb5 cache infinite renewal batch group staff@vexolab.test"},
        {"second group", "bob", "sales@vexolab.test staff@vexolab.test", "alice", true,
         "User alice is member of krb5 cache infinite renewal batch group staff@vexolab.test"},
        {"no member", nullptr, "sales@vexolab.test", "alice", false, nullptr},
        {"bare name is no group name", nullptr, "staff", "alice", false,
         "Failed to find the group (staff) sAMAccountName@domain format name, skip it"},
        {"unknown user with a users list: groups not read", "bob", "staff", "carol", false,
         "No such unix user 'carol'"},
        {"negative user with a users list", "bob", "staff@vexolab.test", "gone", false, "No such unix user 'gone'"},
        {"unknown user without a users list", nullptr, "staff@vexolab.test", "carol", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Sandbox().run([&] {
            if (c.users != nullptr)
                Props().put("krb5.cache.infinite.renewal.batch.users", c.users);
            Props().put("krb5.cache.infinite.renewal.batch.groups", c.groups);
            ADAgent::instance(true);
            CachedUsers users;
            addAlice(users, "alice.smith@vexolab.test");
            users.addNegativeName("gone");
            users.addMember("alice", "staff@vexolab.test");
            users.addMember("carol", "staff@vexolab.test");
            users.addMember("alice", "staff");
            users.addMember("carol", "staff");
            RecordCapture capture(CHANNEL);
            EXPECT_EQ(vexo::IsInInfiniteRenewalList(c.user), c.listed);
            if (c.line != nullptr) {
                EXPECT_EQ(RecordCapture::count(c.line), 1u) << c.line;
            }
            if (std::string(c.what).find("groups not read") != std::string::npos) {
                EXPECT_EQ(RecordCapture::count("Failed to find the group"), 0u);
            }
        });
    }
}

// Lookups whose cache knows no user: nobody is listed, whatever the lists say.
TEST(CCacheCleanLists, EmptyCacheListsNobody)
{
    Sandbox().run([] {
        Props().put("krb5.cache.infinite.renewal.batch.users", "alice");
        Props().put("krb5.cache.infinite.renewal.batch.groups", "staff@vexolab.test");
        ADAgent::instance(true);
        CachedUsers users;
        EXPECT_FALSE(vexo::IsInInfiniteRenewalList("alice"));
    });
}

}  // namespace
