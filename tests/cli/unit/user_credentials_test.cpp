// Initial credentials into a cache, the cache of each credential source and
// the prompting callback, where no KDC answers: a realm whose only KDC is a
// closed loopback port.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "cli/cli_ulkutils.h"
#include "krb5/kerb_wrap.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/cli/cli_test_support.h"
#include "tests/support/netenv.h"
#include "tests/support/child.h"

namespace vexo {
namespace {

using test::runOnPty;

// Every request of realm EXAMPLE.TEST is refused at once. The request's
// encryption types come from the realm's domain, which the network state
// looks up: its DNS server is a loopback address where nothing listens, and
// nothing it learns is saved, so no query leaves this host and no setting
// lands in the host's data directory.
void useUnreachableRealm(const std::string& dir)
{
    Props().put("dns.servers", test::randomLoopbackAddress());
    Props().put("kset.files.disabled", "yes");
    const std::string path = dir + "/krb5.conf";
    std::ofstream(path) << "[libdefaults]\n default_realm = EXAMPLE.TEST\n dns_lookup_kdc = false\n"
                           " dns_lookup_realm = false\n udp_preference_limit = 1\n"
                           "[realms]\n EXAMPLE.TEST = {\n  kdc = tcp/127.0.0.1:9\n }\n";
    ::setenv("KRB5_CONFIG", path.c_str(), 1);
}

struct UserRow {
    const char* name;
    std::string user;
    bool passwordPointer;
    std::string password;
    bool interactive;
    std::string outcome;      // the result or the exception and the password afterwards
    std::string shownPrompt;  // "" for none
};

TEST(GetUserCredentials, RefusedRequestsRaiseWithTheCodeAndKeepThePasswordUsed)
{
    const UserRow rows[] = {
        {"given password", "someone@example.test", true, "pw1", false,
         "KerberosException get user credentials: password=pw1", ""},
        {"prompted, the realm upper-cased, the answer handed back", "someone@example.test", true, "", true,
         "KerberosException get user credentials: password=typed-secret", "someone@EXAMPLE.TEST's password: "},
        {"prompted without a password pointer", "someone@example.test", false, "", true,
         "KerberosException get user credentials: password=(no pointer)", "someone@EXAMPLE.TEST's password: "},
        {"user without password, no prompting", "someone", true, "", false,
         "BadDataException No credentials found, need user and password password=", ""},
    };
    for (const UserRow& row : rows) {
        SCOPED_TRACE(row.name);
        test::ScratchDir dir("cli");
        const test::PtyRun run = runOnPty([&] {
            useUnreachableRealm(dir.path());
            ::setenv("KRB5CCNAME", ("FILE:" + dir.path() + "/none").c_str(), 1);
            std::string password = row.password;
            std::string report;
            int owner = 0;
            try {
                report = getUserCredentials(row.user, row.passwordPointer ? &password : nullptr, &owner, nullptr,
                                            row.interactive);
            } catch (const KerberosException& e) {
                const std::string text = e.what();
                report = "KerberosException " + text.substr(0, text.find(':') + 1) + (e.rc() != 0 ? "" : " rc=0");
            } catch (const BadDataException& e) {
                report = std::string("BadDataException ") + e.what();
            }
            return report + " password=" + (row.passwordPointer ? password : "(no pointer)");
        });
        EXPECT_EQ(run.report, row.outcome);
        EXPECT_EQ(run.prompts, row.shownPrompt.empty() ? 0 : 1) << run.shown;
        if (!row.shownPrompt.empty()) {
            EXPECT_NE(run.shown.find(row.shownPrompt), std::string::npos) << run.shown;
        }
    }
}

TEST(GetUserCredentials, NothingGivenTakesTheUsersCacheWithoutAKdc)
{
    test::runInChild([] {
        test::ScratchDir dir("cli");
        useUnreachableRealm(dir.path());
        const std::string mine = "FILE:" + dir.path() + "/mine";
        test::writeTgtCache(mine, "someone", "EXAMPLE.TEST");
        ::setenv("KRB5CCNAME", mine.c_str(), 1);
        std::string password;
        EXPECT_EQ(getUserCredentials("", &password, nullptr, nullptr, false), mine);
        EXPECT_EQ(password, "");
    });
}

TEST(ResolveCredentials, EachSourceNamesItsCache)
{
    struct Row {
        int source;
        bool userHasCache;
        std::string cache;  // "$MINE" for the user's cache
        std::string principal;
    };
    const Row rows[] = {
        {CREDENTIALS_USER_CCACHE, true, "$MINE", "someone@EXAMPLE.TEST"},
        {CREDENTIALS_USER_CCACHE, false, "", ""},
        {7, true, "", ""},
        {-1, true, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        test::runInChild([&] {
            test::ScratchDir dir("cli");
            const std::string mine = "FILE:" + dir.path() + "/mine";
            if (row.userHasCache)
                test::writeTgtCache(mine, "someone", "EXAMPLE.TEST");
            ::setenv("KRB5CCNAME", mine.c_str(), 1);
            std::string principal = "unset";
            const std::string cache = resolveCredentials(row.source, "", nullptr, &principal, nullptr, nullptr, false);
            EXPECT_EQ(cache, row.cache == "$MINE" ? mine : row.cache);
            EXPECT_EQ(principal, row.principal);
            EXPECT_EQ(resolveCredentials(row.source, "", nullptr, nullptr, nullptr, nullptr, false), cache);
        });
    }
}

TEST(PasswordPromptCallback, PromptsForTheClientAndReturnsTheKdcsCode)
{
    test::ScratchDir dir("cli");
    const test::PtyRun run = runOnPty([&] {
        useUnreachableRealm(dir.path());
        KerberosContext context;
        krb5_principal client = nullptr;
        if (krb5_parse_name(context.get(), "someone@EXAMPLE.TEST", &client) != 0)
            return std::string("parse failed");
        krb5_creds creds{};
        const krb5_error_code code =
            cli_gic_with_password_prompt_callback(context.get(), &creds, client, nullptr, nullptr, nullptr, nullptr);
        krb5_free_cred_contents(context.get(), &creds);
        krb5_free_principal(context.get(), client);
        return std::to_string(code);
    });
    EXPECT_EQ(run.prompts, 1);
    EXPECT_NE(run.shown.find("someone@EXAMPLE.TEST's password: "), std::string::npos) << run.shown;
    EXPECT_EQ(run.shown.find("typed-secret"), std::string::npos);
    EXPECT_EQ(run.report, std::to_string(KRB5_KDC_UNREACH));
}

}  // namespace
}  // namespace vexo
