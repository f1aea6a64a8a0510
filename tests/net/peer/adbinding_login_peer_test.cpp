// Log-in by password against the lab's controller with the account's name
// typed in any letter case: the KDC salts the key with the account's own
// spelling, so the request must carry the salt the KDC names. Through
// getCredentialsByName and the AD binding's user-and-password constructor;
// the KDC's answers counted in the library's trace.
#include "binding/adbinding.h"

#include "krb5/aduser.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "runtime/shredder.h"
#include "runtime/ulkexcept.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vexo::test::Lab;
using vexo::test::RecordCapture;

// The name forms an administrator may type for one account. withDomain
// adds the forms with the realm in lower case, which the callers that
// locate the domain's KDCs themselves accept (stock kinit with the lab's
// krb5.conf finds no KDC for such a realm, and neither does a bare
// context).
std::vector<std::string> nameForms(const std::string& own, const Lab& lab, bool withDomain)
{
    std::string lower = own;
    std::string upper = own;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> forms;
    for (const std::string& user : {own, lower, upper}) {
        forms.push_back(user);
        forms.push_back(user + "@" + lab.realm());
        if (withDomain)
            forms.push_back(user + "@" + lab.domain());
    }
    return forms;
}

struct Account {
    std::string own;  // the spelling the directory holds
    std::string passwordFile;
};

std::vector<Account> accounts(const Lab& lab)
{
    return {{"Administrator", lab.adminPasswordFile()}, {"labuser", lab.userPasswordFile()}};
}

// A sandbox that sees the lab client's Kerberos and name configuration.
vexo::test::Sandbox loginSandbox()
{
    vexo::test::Sandbox sb;
    sb.seedNetworkFiles();
    return sb;
}

struct Creds {
    krb5_context context;
    krb5_creds creds{};
    ~Creds() { krb5_free_cred_contents(context, &creds); }
};

// Every form of both accounts logs in; the request carries the KDC's salt
// from the start, so the KDC refuses none of them.
TEST(LoginPeer, EveryLetterCaseLogsInThroughGetCredentialsByName)
{
    const Lab lab = Lab::fromEnvironment();
    for (const Account& account : accounts(lab)) {
        const vexo::Shredder password = Lab::readSecret(account.passwordFile);
        for (const std::string& name : nameForms(account.own, lab, false)) {
            SCOPED_TRACE(name);
            vexo::test::runInChild([&] {
                RecordCapture trace("krb5.trace");
                vexo::KerberosContext kerberos;
                Creds tgt{kerberos.get()};
                std::string salt;
                const int code = vexo::getCredentialsByName(kerberos.get(), name, password.str(), &tgt.creds, salt,
                                                            nullptr, nullptr, lab.realm().c_str(), 600, nullptr);
                ASSERT_EQ(code, 0) << vexo::krb5ErrorText(code, "get creds");
                EXPECT_TRUE(vexo::isTGT(tgt.creds));
                EXPECT_EQ(salt, lab.realm() + account.own);
                EXPECT_EQ(RecordCapture::count("Received error from KDC: -1765328360/"), 0u);
            });
        }
    }
}

// Without the forced salt lookup (and no agent to calculate it) the first
// request is salted with the name as typed: a name in another case meets
// one refusal, then the KDC's salt, one retry, and success. The account's
// own spelling needs no retry.
TEST(LoginPeer, WrongSaltIsCorrectedWithOneRetry)
{
    const Lab lab = Lab::fromEnvironment();
    const vexo::Shredder password = Lab::readSecret(lab.userPasswordFile());
    struct Row {
        std::string name;
        size_t refusals;
    };
    const Row rows[] = {{"LabUser", 1}, {"LABUSER@" + lab.realm(), 1}, {"labuser", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        vexo::test::runInChild([&] {
            vexo::Props().put("agentrix.force.salt.lookup", "false");
            RecordCapture trace("krb5.trace");
            vexo::KerberosContext kerberos;
            Creds tgt{kerberos.get()};
            std::string salt;
            const int code = vexo::getCredentialsByName(kerberos.get(), row.name, password.str(), &tgt.creds, salt,
                                                        nullptr, nullptr, lab.realm().c_str(), 600, nullptr);
            ASSERT_EQ(code, 0) << vexo::krb5ErrorText(code, "get creds");
            EXPECT_EQ(RecordCapture::count("Received error from KDC: -1765328360/"), row.refusals);
            EXPECT_EQ(salt, row.refusals != 0 ? lab.realm() + "labuser" : std::string());
        });
    }
}

// A wrong password still fails with the KDC's code, for the account named
// in any case; labuser's salt is verified and ends it after one refusal.
TEST(LoginPeer, WrongPasswordStillFails)
{
    const Lab lab = Lab::fromEnvironment();
    for (const std::string& name : {std::string("LabUser"), "LABUSER@" + lab.realm()}) {
        SCOPED_TRACE(name);
        vexo::test::runInChild([&] {
            RecordCapture trace("krb5.trace");
            RecordCapture diag("diag.base.aduser");
            vexo::KerberosContext kerberos;
            Creds tgt{kerberos.get()};
            std::string salt;
            EXPECT_EQ(vexo::getCredentialsByName(kerberos.get(), name, "not the password", &tgt.creds, salt, nullptr,
                                                 nullptr, lab.realm().c_str(), 600, nullptr),
                      KRB5KDC_ERR_PREAUTH_FAILED);
            EXPECT_EQ(tgt.creds.client, nullptr);
            EXPECT_EQ(RecordCapture::count("Received error from KDC: -1765328360/"), 1u);
            EXPECT_EQ(RecordCapture::count("Error: get creds: Preauthentication failed for user "), 1u);
            EXPECT_EQ(RecordCapture::count("not the password"), 0u);
        });
    }
}

// The AD binding made with a user and a password binds for every form and
// keeps the account's TGT in its own cache.
TEST(LoginPeer, AdBindingWithUserAndPasswordBindsInEveryCase)
{
    const Lab lab = Lab::fromEnvironment();
    const vexo::Shredder password = Lab::readSecret(lab.adminPasswordFile());
    for (const std::string& name : nameForms("Administrator", lab, true)) {
        SCOPED_TRACE(name);
        // A sandbox: the bind's audit records go to its own /dev/log.
        loginSandbox().run([&] {
            ADBinding binding(lab.domain(), name, password.str(), "", false, "");
            binding.connect(lab.dcName(), "", true);
            EXPECT_TRUE(binding.isConnected());
            vexo::KerberosContext kerberos;
            vexo::KerberosCCache cache(kerberos.get());
            ASSERT_EQ(krb5_cc_resolve(kerberos.get(), binding.getCacheName().c_str(), &cache.cache), 0);
            krb5_principal client = nullptr;
            ASSERT_EQ(krb5_cc_get_principal(kerberos.get(), cache.cache, &client), 0);
            char* text = nullptr;
            ASSERT_EQ(krb5_unparse_name(kerberos.get(), client, &text), 0);
            std::string user = name.substr(0, name.find('@'));
            for (char& c : user)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            std::string got = text;
            for (char& c : got)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            EXPECT_EQ(got, user + "@" + lab.realm());
            krb5_free_unparsed_name(kerberos.get(), text);
            krb5_free_principal(kerberos.get(), client);
        });
    }
}

}  // namespace
