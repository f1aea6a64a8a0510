// Users' Kerberos names and the password callback without a KDC: escaping,
// the realm of a typed name with and without the process's agent, the
// callback data's copy and release (alone and through a context copy).
#include "krb5/aduser.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "agent/adagent.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/shredder.h"
#include "tests/krb5/unit/krb5_test_env.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace {

using vexo::Shredder;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

TEST(EscapePrincipalName, Table)
{
    struct Row {
        const char* component;
        const char* escaped;
    };
    const Row rows[] = {
        {"", ""},
        {"labuser", "labuser"},
        {"Mixed.Case-1$", "Mixed.Case-1$"},
        {"a/b", "a\\/b"},
        {"a@b", "a\\@b"},
        {"a\\b", "a\\\\b"},
        {"a/b@corp.test", "a\\/b\\@corp.test"},
        {"\\/@", "\\\\\\/\\@"},
        {"//", "\\/\\/"},
        {"x\\@y", "x\\\\\\@y"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(vexo::escapePrincipalName(row.component), row.escaped) << row.component;
}

struct RealmRow {
    const char* name;
    const char* defaultRealm;
    const char* realm;
};

// Settings in a scratch directory: "domain" is what the row table says.
void checkRealms(const std::vector<RealmRow>& rows, const char* domainSetting)
{
    vexo::test::ScratchDir dir;
    vexo::chgDataDir(dir.path() + "/");
    if (domainSetting != nullptr)
        vexo::saveSetting("domain", domainSetting);
    for (const RealmRow& row : rows)
        EXPECT_EQ(vexo::getRealmFromName(row.name, row.defaultRealm), row.realm)
            << row.name << " | " << (row.defaultRealm != nullptr ? row.defaultRealm : "(none)");
}

TEST(GetRealmFromName, WithoutAgentTheTextAfterTheLastAt)
{
    runInChild([] {
        ASSERT_EQ(ADAgent::instance(), nullptr);
        checkRealms(
            {
                {"labuser@corp.test", nullptr, "corp.test"},
                {"labuser@Corp.Test", "DEF.TEST", "Corp.Test"},
                {"a@b@corp.test", nullptr, "corp.test"},
                {"a/b@corp.test", nullptr, "corp.test"},
                {"labuser", "DEF.TEST", "DEF.TEST"},
                {"labuser@", "DEF.TEST", "DEF.TEST"},
                {"labuser", "", "VEXOLAB.TEST"},
                {"labuser", nullptr, "VEXOLAB.TEST"},
                {"labuser@odd/realm", nullptr, "odd\\/realm"},
                {"labuser", "odd/realm", "odd\\/realm"},
            },
            "vexolab.test");
    });
}

TEST(GetRealmFromName, NoDomainSettingLeavesItEmpty)
{
    runInChild([] { checkRealms({{"labuser", nullptr, ""}, {"labuser@corp.test", nullptr, "corp.test"}}, nullptr); });
}

TEST(GetRealmFromName, WithAgentOnlyAKnownSuffix)
{
    runInChild([] {
        ADAgent* agent = ADAgent::instance(true);
        ASSERT_NE(agent, nullptr);
        agent->domain = "EXAMPLE.COM";
        agent->started = true;
        vexo::ADObject entry;
        entry["cn"] = "EXAMPLE.COM";
        entry.setSID("S-1-5-21-1-2-3");
        entry["trustDirection"] = "3";
        agent->domainInfo->push_back(entry);
        agent->altUpnSuffixes = {{"example.com", {"alt.org"}}};
        checkRealms(
            {
                {"jdoe@example.com", nullptr, "example.com"},
                {"jdoe@alt.org", nullptr, "alt.org"},
                {"a@b@example.com", nullptr, "example.com"},
                // Without an agent these would take "nowhere.org".
                {"jdoe@nowhere.org", "DEF.TEST", "DEF.TEST"},
                {"jdoe@nowhere.org", nullptr, "VEXOLAB.TEST"},
                {"jdoe", nullptr, "VEXOLAB.TEST"},
            },
            "vexolab.test");
    });
}

TEST(GicShredderData, CopyAndFree)
{
    Shredder password("s3cret/pass");
    void* copy = nullptr;
    ASSERT_EQ(gic_shredder_callback_data_copy_function(&password, &copy), 0);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, static_cast<void*>(&password));
    EXPECT_EQ(static_cast<Shredder*>(copy)->str(), "s3cret/pass");
    // The copy is its own: wiping the source leaves it.
    password.wipe();
    EXPECT_EQ(static_cast<Shredder*>(copy)->str(), "s3cret/pass");
    gic_shredder_callback_data_free_function(copy);
    gic_shredder_callback_data_free_function(nullptr);

    Shredder empty("");
    void* emptyCopy = nullptr;
    ASSERT_EQ(gic_shredder_callback_data_copy_function(&empty, &emptyCopy), 0);
    EXPECT_TRUE(static_cast<Shredder*>(emptyCopy)->empty());
    gic_shredder_callback_data_free_function(emptyCopy);
}

TEST(GicShredderData, NullArgumentsGiveEinvalAndAllocateNothing)
{
    Shredder password("pw");
    void* untouched = &password;
    EXPECT_EQ(gic_shredder_callback_data_copy_function(nullptr, &untouched), EINVAL);
    EXPECT_EQ(untouched, static_cast<void*>(&password));
    EXPECT_EQ(gic_shredder_callback_data_copy_function(&password, nullptr), EINVAL);
    EXPECT_EQ(gic_shredder_callback_data_copy_function(nullptr, nullptr), EINVAL);
}

// The library copies the data with the copy function when it copies the
// context and releases each context's own data with the free function (the
// sanitizer build sees a leak or a double release).
TEST(GicShredderData, ContextCopyHoldsItsOwnAndBothAreReleased)
{
    // A child of its own: the first context of a process logs what other
    // tests look for.
    runInChild([] {
        krb5_context context = nullptr;
        ASSERT_EQ(vx_krb5_init_context_profile(nullptr, VX_KRB5_INIT_CONTEXT_EMPTY_PROFILE, &context), 0);
        auto password = std::make_unique<Shredder>("pw");
        ASSERT_EQ(krb5_set_gic_callback(context, gic_with_password_callback, password.get(),
                                        gic_shredder_callback_data_copy_function,
                                        gic_shredder_callback_data_free_function),
                  0);
        password.release();  // the context owns it now
        krb5_context copy = nullptr;
        ASSERT_EQ(vx_krb5_copy_context(context, &copy), 0);
        krb5_free_context(context);
        // Replacing the callback releases the copy's data.
        ASSERT_EQ(krb5_set_gic_callback(copy, nullptr, nullptr, nullptr, nullptr), 0);
        krb5_free_context(copy);
    });
}

}  // namespace
