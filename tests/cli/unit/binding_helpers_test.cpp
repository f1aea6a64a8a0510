// Bindings for a credential source (through a binding that records its
// connects), the principal of a binding's cache, the security-descriptor
// flags and clearing a user's cache.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "cli/cli_ulkutils.h"
#include "agent/machine_ccache.h"
#include "krb5/aduser.h"
#include "krb5/krb5cache.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/netenv.h"
#include "tests/support/child.h"

namespace vexo {
namespace {

using test::connectCalls;
using test::madeBindings;

// Runs body in a child whose user cache (KRB5CCNAME) is mine, holding a
// TGT of someone@EXAMPLE.TEST when withCache is set.
void withUserCache(bool withCache, const std::function<void(const std::string& mine)>& body)
{
    test::runInChild([&] {
        test::ScratchDir dir("cli");
        const std::string mine = "FILE:" + dir.path() + "/mine";
        if (withCache)
            test::writeTgtCache(mine, "someone", "EXAMPLE.TEST");
        ::setenv("KRB5CCNAME", mine.c_str(), 1);
        body(mine);
    });
}

TEST(GetBindingPtr, WithoutACacheNothingIsMade)
{
    for (int source : {int(CREDENTIALS_USER_CCACHE), 5}) {
        SCOPED_TRACE(source);
        withUserCache(false, [&](const std::string&) {
            test::installRecordingMaker();
            std::string cacheName = "stale";
            try {
                getBindingPtr(source, "vexolab.test", "", "", cacheName, "", false, false, nullptr);
                ADD_FAILURE() << "no exception";
            } catch (const BaseException& e) {
                EXPECT_STREQ(e.what(), "No credential cache found");
                EXPECT_EQ(e.rc(), 1008);
            }
            EXPECT_EQ(cacheName, "");
            EXPECT_TRUE(madeBindings().empty());
        });
    }
}

TEST(GetBindingPtr, ConnectsOnceWithThePasswordCallbackOnlyDuringTheConnect)
{
    struct Row {
        const char* name;
        std::string domain;
        std::string password;
        std::string server;
        bool gc;
        std::string made;  // "$MINE" for the user's cache
        krb5_gic_fn gic;
        std::string gicPassword;
    };
    const Row rows[] = {
        {"cache only", "vexolab.test", "", "", false, "vexolab.test|$MINE|ldap|", nullptr, "(none)"},
        {"a password is handed to the first connect", "vexolab.test", "secret", "dc1.vexolab.test", true,
         "vexolab.test|$MINE|gc|dc1.vexolab.test", gic_with_password_callback, "secret"},
        {"no domain: the joined one", "", "", "", false, "joined.test|$MINE|ldap|", nullptr, "(none)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        withUserCache(true, [&](const std::string& mine) {
            Props().put("kset.domain", "joined.test");
            test::installRecordingMaker();
            std::string cacheName;
            std::shared_ptr<ADBinding> binding = getBindingPtr(CREDENTIALS_USER_CCACHE, row.domain, "someone",
                                                               row.password, cacheName, row.server, row.gc, false,
                                                               nullptr);
            ASSERT_TRUE(binding);
            EXPECT_EQ(cacheName, mine);
            std::string made = row.made;
            made.replace(made.find("$MINE"), 5, mine);
            ASSERT_EQ(madeBindings().size(), 1u);
            EXPECT_EQ(madeBindings()[0], made);
            ASSERT_EQ(connectCalls().size(), 1u);
            const test::ConnectCall& call = connectCalls()[0];
            EXPECT_EQ(call.server, row.server);
            EXPECT_EQ(call.site, "");
            EXPECT_FALSE(call.preferredOnly);
            EXPECT_EQ(call.gic, row.gic);
            EXPECT_EQ(call.gicPassword, row.gicPassword);
            EXPECT_EQ(call.copyAndFreeSet, row.gic != nullptr);
            EXPECT_EQ(binding->gicCallback, nullptr);
            EXPECT_EQ(binding->gicCallbackData, nullptr);
            EXPECT_EQ(binding->gicDataCopy, nullptr);
            EXPECT_EQ(binding->gicDataFree, nullptr);
        });
    }
}

TEST(GetBindingPtr, AFailedConnectPassesItsException)
{
    withUserCache(true, [](const std::string& mine) {
        test::installRecordingMaker(std::string("no controller"));
        std::string cacheName;
        try {
            getBindingPtr(CREDENTIALS_USER_CCACHE, "vexolab.test", "", "pw", cacheName, "", false, false, nullptr);
            ADD_FAILURE() << "no exception";
        } catch (const LDAPException& e) {
            EXPECT_STREQ(e.what(), "no controller");
            EXPECT_EQ(e.rc(), 81);
        }
        EXPECT_EQ(cacheName, mine);
        EXPECT_EQ(connectCalls().size(), 1u);
    });
}

TEST(GetBindingPrincipal, TheCachesClientOrNothing)
{
    withUserCache(true, [](const std::string& mine) {
        const auto withCache = std::make_shared<ADBinding>("vexolab.test", mine.c_str(), false, "", nullptr, nullptr);
        EXPECT_EQ(getBindingPrincipal(withCache), "someone@EXAMPLE.TEST");
        const std::string missing = mine + "-missing";
        const auto without = std::make_shared<ADBinding>("vexolab.test", missing.c_str(), false, "", nullptr, nullptr);
        EXPECT_EQ(getBindingPrincipal(without), "");
        const auto badType = std::make_shared<ADBinding>("vexolab.test", "NOSUCHTYPE:x", false, "", nullptr, nullptr);
        EXPECT_EQ(getBindingPrincipal(badType), "");
    });
}

TEST(SetSDFlags, ReconnectsOnlyWhenTheFlagsChange)
{
    test::runInChild([] {
        auto binding = std::make_shared<test::RecordingBinding>("vexolab.test", "MEMORY:unused", false, "",
                                                                std::nullopt);
        struct Step {
            bool ownerAndGroup;
            size_t connects;
            int32_t flags;
        };
        const Step steps[] = {{true, 1, 7}, {true, 1, 7}, {false, 2, 4}, {false, 2, 4}, {true, 3, 7}};
        for (const Step& step : steps) {
            setSDFlags(binding, step.ownerAndGroup);
            ASSERT_EQ(connectCalls().size(), step.connects);
            EXPECT_EQ(binding->sdFlagsValue(), step.flags);
            const test::ConnectCall& last = connectCalls().back();
            EXPECT_EQ(last.sdFlags, step.flags);
            EXPECT_EQ(last.server, "");
            EXPECT_EQ(last.site, "");
            EXPECT_FALSE(last.preferredOnly);
        }
    });
}

bool memoryCacheExists(const std::string& name)
{
    KerberosContext context;
    KerberosCCache cache(context.get());
    if (krb5_cc_resolve(context.get(), name.c_str(), &cache.cache) != 0)
        return false;
    cache.close = true;
    krb5_principal principal = nullptr;
    if (krb5_cc_get_principal(context.get(), cache.cache, &principal) != 0)
        return false;
    krb5_free_principal(context.get(), principal);
    return true;
}

TEST(ClearUserCCache, ClearsUnlessTheUserIsSpared)
{
    for (bool excluded : {false, true}) {
        SCOPED_TRACE(excluded);
        test::runInChild([&] {
            if (excluded)
                Props().put("krb5.cache.clean.exclusion", "someone");
            const std::string name = "MEMORY:cli-clear-test";
            test::writeTgtCache(name, "someone", "EXAMPLE.TEST");
            ASSERT_TRUE(memoryCacheExists(name));
            clearUserCCache("someone", name);
            EXPECT_EQ(memoryCacheExists(name), excluded);
            clearUserCCache("someone", "");
        });
    }
}

}  // namespace
}  // namespace vexo
