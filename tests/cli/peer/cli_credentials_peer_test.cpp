// The credential helpers against the lab's domain controller: initial
// credentials from a password (given or typed at a prompt) into a cache,
// the prompting callback, and the server check's real pings.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_ulkutils.h"
#include "agent/machine_ccache.h"
#include "krb5/aduser.h"
#include "krb5/find_kdc.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "krb5/memory_ccache.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/cli/cli_test_support.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/support/lab.h"
#include "tests/support/tshark.h"

namespace vexo {
namespace {

using test::Lab;

class CliCredentialsPeer : public ::testing::Test {
protected:
    static const Lab& lab()
    {
        static const Lab l = Lab::fromEnvironment();
        return l;
    }
    static std::string adminPassword() { return Lab::readSecret(lab().adminPasswordFile()).str(); }
    static std::string admin() { return "Administrator@" + toUpper(lab().domain()); }

    // body in a sandbox whose DNS is the lab's controller and whose
    // krb5.conf names no KDC: the locator finds them through a fresh
    // network state.
    static void inLab(const std::function<void()>& body)
    {
        const test::LabFacts facts = test::labFacts();
        test::labSandbox(facts)
            .locateModule()
            .seed("/etc/krb5.conf", "[libdefaults]\n dns_lookup_kdc = false\n dns_lookup_realm = false\n")
            .seed("/var/tolvenor/kset.domain", facts.domain)
            .run([&] {
            test::freshNetworkState();
            body();
        });
    }
};

TEST_F(CliCredentialsPeer, PasswordGivesATgtInTheOwnersMemoryCache)
{
    inLab([&] {
        int owner = 0;
        std::string password = adminPassword();
        const std::string cache =
            getUserCredentials("Administrator@" + lab().domain(), &password, &owner, krb5_dc_locator_callback, false);
        EXPECT_EQ(cache, MemoryCCache::makeName(&owner));
        EXPECT_EQ(toUpper(GetUPN(cache)), toUpper(admin()));
        EXPECT_TRUE(hasValidTgt(cache));
        EXPECT_EQ(password, adminPassword()) << "the password used is handed back";
    });
}

TEST_F(CliCredentialsPeer, WithoutOwnerANewCacheOfTheRealUser)
{
    inLab([&] {
        std::string password = adminPassword();
        std::string principal;
        const std::string cache = resolveCredentials(CREDENTIALS_PASSWORD, admin(), &password, &principal, nullptr,
                                                     krb5_dc_locator_callback, false);
        ASSERT_EQ(cache.rfind("FILE:", 0), 0u) << cache;
        struct stat st {};
        ASSERT_EQ(::stat(cache.substr(5).c_str(), &st), 0) << cache;
        EXPECT_EQ(st.st_uid, ::getuid());
        EXPECT_EQ(st.st_mode & 077, 0u);
        EXPECT_EQ(toUpper(principal), toUpper(admin()));
        EXPECT_TRUE(hasValidTgt(cache));
    });
}

TEST_F(CliCredentialsPeer, AWrongPasswordIsRefusedWithTheKdcsCode)
{
    inLab([&] {
        int owner = 0;
        std::string password = "not-the-password";
        try {
            getUserCredentials(admin(), &password, &owner, krb5_dc_locator_callback, false);
            ADD_FAILURE() << "no exception";
        } catch (const KerberosException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("get user credentials:", 0), 0u) << e.what();
            EXPECT_EQ(e.rc(), KRB5KDC_ERR_PREAUTH_FAILED);
        }
        EXPECT_FALSE(hasValidTgt(MemoryCCache::makeName(&owner)));
    });
}

TEST_F(CliCredentialsPeer, ATypedPasswordAnswersThePrompt)
{
    inLab([&] {
        const test::PtyRun run = test::runOnPty(
            [&] {
                int owner = 0;
                std::string password;
                const std::string cache = getUserCredentials("Administrator@" + lab().domain(), &password, &owner,
                                                             krb5_dc_locator_callback, true);
                return GetUPN(cache) + (password == adminPassword() ? " handed back" : " lost");
            },
            adminPassword());
        EXPECT_EQ(run.prompts, 1);
        EXPECT_NE(run.shown.find("Administrator@" + toUpper(lab().domain()) + "'s password: "), std::string::npos)
            << run.shown;
        EXPECT_EQ(toUpper(run.report), toUpper(admin() + " handed back"));
    });
}

TEST_F(CliCredentialsPeer, ThePromptCallbackFillsTheCredentials)
{
    struct Row {
        std::string typed;
        krb5_error_code code;
    };
    const Row rows[] = {{adminPassword(), 0}, {"wrong", KRB5KDC_ERR_PREAUTH_FAILED}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        inLab([&] {
            const test::PtyRun run = test::runOnPty(
                [&] {
                    KerberosContext context;
                    krb5_set_dc_locator_callback(context.get(), krb5_dc_locator_callback);
                    krb5_principal client = nullptr;
                    if (krb5_parse_name(context.get(), admin().c_str(), &client) != 0)
                        return std::string("parse failed");
                    krb5_creds creds{};
                    const krb5_error_code code = cli_gic_with_password_prompt_callback(
                        context.get(), &creds, client, nullptr, nullptr, nullptr, nullptr);
                    const std::string tgt = code == 0 && isTGT(creds) ? " tgt" : "";
                    krb5_free_cred_contents(context.get(), &creds);
                    krb5_free_principal(context.get(), client);
                    return std::to_string(code) + tgt;
                },
                row.typed);
            EXPECT_EQ(run.prompts, 1) << run.shown;
            EXPECT_EQ(run.report, std::to_string(row.code) + (row.code == 0 ? " tgt" : ""));
        });
    }
}

TEST_F(CliCredentialsPeer, ServersArePingedAndJudged)
{
    const test::LabFacts facts = test::labFacts();
    struct Row {
        std::string server;
        std::string domain;
        bool usable;
        std::string lines;
    };
    const Row rows[] = {
        {facts.dcName, facts.domain, true, ""},
        {facts.dcName, "other.test", false,
         "Server '" + facts.dcName + "' does not host AD domain 'other.test\nPlease select a server that does\n"},
        // dns2's address, with the service not started: nothing answers.
        {lab().dns2Ip(), facts.domain, false, "Server '" + lab().dns2Ip() + "' is not reachable\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.server + " " + row.domain);
        inLab([&] {
            testing::internal::CaptureStderr();
            EXPECT_EQ(ValidateServer(nullptr, row.server, true, true, false, row.domain), row.usable);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), row.lines);
        });
    }
}

// Only the connect is recorded here: the credentials are the DC's.
TEST_F(CliCredentialsPeer, APasswordSourceFillsTheCacheBeforeTheConnect)
{
    inLab([&] {
        test::installRecordingMaker();
        int owner = 0;
        std::string cacheName;
        const std::shared_ptr<ADBinding> binding =
            getBindingPtr(CREDENTIALS_PASSWORD, lab().domain(), admin(), adminPassword(), cacheName, lab().dcName(),
                          false, false, &owner);
        EXPECT_EQ(cacheName, MemoryCCache::makeName(&owner));
        EXPECT_TRUE(hasValidTgt(cacheName));
        ASSERT_EQ(test::connectCalls().size(), 1u);
        EXPECT_EQ(test::connectCalls()[0].gic, gic_with_password_callback);
        EXPECT_EQ(test::connectCalls()[0].gicPassword, adminPassword());
        EXPECT_EQ(test::connectCalls()[0].server, lab().dcName());
        EXPECT_EQ(getBindingPrincipal(binding), admin());
        EXPECT_EQ(binding->gicCallback, nullptr);
        EXPECT_EQ(binding->gicCallbackData, nullptr);
    });
}

// The administrator's TGT from the lab's KDC into a FILE cache (in the
// sandbox's own /tmp); with refused, the ticket's last cipher byte is
// flipped first, so the KDC cannot decrypt it and turns the cache down.
std::string adminCacheFile(const std::string& password, const std::string& principal, bool refused)
{
    std::string typed = password;
    std::string client;
    const std::string issued = resolveCredentials(CREDENTIALS_PASSWORD, principal, &typed, &client, nullptr,
                                                  krb5_dc_locator_callback, false);
    if (!refused)
        return issued;
    const std::string name = "FILE:/tmp/refused-cc";
    KerberosContext context;
    krb5_ccache from = nullptr;
    krb5_ccache to = nullptr;
    krb5_cc_cursor cursor = nullptr;
    krb5_creds creds{};
    bool stored = false;
    if (krb5_cc_resolve(context.get(), issued.c_str(), &from) == 0 &&
        krb5_cc_start_seq_get(context.get(), from, &cursor) == 0) {
        while (!stored && krb5_cc_next_cred(context.get(), from, &cursor, &creds) == 0) {
            if (isTGT(creds) && creds.ticket.length > 0) {
                creds.ticket.data[creds.ticket.length - 1] ^= 0x5a;
                stored = krb5_cc_resolve(context.get(), name.c_str(), &to) == 0 &&
                         krb5_cc_initialize(context.get(), to, creds.client) == 0 &&
                         krb5_cc_store_cred(context.get(), to, &creds) == 0;
            }
            krb5_free_cred_contents(context.get(), &creds);
        }
        krb5_cc_end_seq_get(context.get(), from, &cursor);
    }
    if (to != nullptr)
        krb5_cc_close(context.get(), to);
    if (from != nullptr)
        krb5_cc_close(context.get(), from);
    if (!stored)
        throw std::runtime_error("no TGT to alter in " + issued);
    return name;
}

TEST_F(CliCredentialsPeer, TheUsersCacheIsVerifiedWithTheDomain)
{
    struct Row {
        const char* name;
        bool refused;
        std::string report;  // result, user, password matches the admin's, cache kept
        int prompts;
        bool diagRecord;
    };
    const Row rows[] = {
        {"a cache the controller accepts", false, "true " + toUpper(admin()) + " none kept", 0, false},
        {"a cache the controller refuses", true, "false " + toUpper(admin()) + " typed cleared", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        inLab([&] {
            const test::PtyRun run = test::runOnPty(
                [&] {
                    const std::string cache = adminCacheFile(adminPassword(), admin(), row.refused);
                    ::setenv("KRB5CCNAME", cache.c_str(), 1);
                    std::vector<std::string>& records = test::captureRecords("cli.credentials");
                    std::string user;
                    std::string password;
                    std::string cacheName;
                    const bool cached = DetermineCredentials(user, password, cacheName, lab().domain(), true);
                    std::string report = std::string(cached ? "true " : "false ") + toUpper(user) +
                                         (password.empty()             ? " none"
                                          : password == adminPassword() ? " typed"
                                                                        : " other") +
                                         (cacheName == cache ? " kept" : cacheName.empty() ? " cleared" : " other");
                    const std::string diag = "The discovered credential cache for user: " + toUpper(admin()) +
                                             "does not work for domain: " + lab().domain() + ".reason: ";
                    for (const std::string& record : records) {
                        const std::size_t at = toUpper(record).find(toUpper(diag));
                        if (record.rfind("DIAG ", 0) == 0 && at != std::string::npos &&
                            record.find(" Using Administrator user instead") != std::string::npos)
                            report += "\ndiag record";
                    }
                    return report;
                },
                adminPassword());
            EXPECT_EQ(run.report, row.report + (row.diagRecord ? "\ndiag record" : "")) << run.shown;
            EXPECT_EQ(run.prompts, row.prompts) << run.shown;
            if (row.prompts > 0) {
                EXPECT_NE(run.shown.find(admin() + "'s password: "), std::string::npos) << run.shown;
            }
        });
    }
}

TEST_F(CliCredentialsPeer, APasswordSourceConnectsAndDropsTheCallback)
{
    inLab([&] {
        int owner = 0;
        std::string cacheName;
        const std::shared_ptr<ADBinding> binding = getBindingPtr(
            CREDENTIALS_PASSWORD, lab().domain(), admin(), adminPassword(), cacheName, "", false, false, &owner);
        EXPECT_EQ(cacheName, MemoryCCache::makeName(&owner));
        const struct sockaddr_in peer = binding->peerAddressCopy();
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        EXPECT_EQ(std::string(address), lab().dcIp());
        EXPECT_EQ(ntohs(peer.sin_port), ADBinding::kLdapPort);
        EXPECT_EQ(toUpper(getBindingPrincipal(binding)), toUpper(admin()));
        EXPECT_EQ(binding->gicCallback, nullptr);
        EXPECT_EQ(binding->gicCallbackData, nullptr);
        EXPECT_EQ(binding->gicDataCopy, nullptr);
        EXPECT_EQ(binding->gicDataFree, nullptr);
    });
}

TEST_F(CliCredentialsPeer, TheSameSdFlagsTwiceReconnectOnce)
{
    const std::string address = lab().dcIp();
    inLab([&] {
        int owner = 0;
        std::string cacheName;
        const std::shared_ptr<ADBinding> binding = getBindingPtr(
            CREDENTIALS_PASSWORD, lab().domain(), admin(), adminPassword(), cacheName, "", false, false, &owner);
        test::TsharkCapture capture("tcp dst port 389 and dst host " + address, "lab0");
        setSDFlags(binding, true);
        setSDFlags(binding, true);
        EXPECT_EQ(binding->sdFlagsValue(), ADBinding::SD_OWNER_GROUP_DACL);
        const auto syns = capture.fields({"tcp.dstport"}, "tcp.flags.syn == 1 && tcp.flags.ack == 0");
        EXPECT_EQ(syns.size(), 1u) << "one new connection for the first change only";
    });
}

TEST_F(CliCredentialsPeer, AnAddressIsRejectedWithoutAPacket)
{
    const std::string address = lab().dcIp();
    inLab([&] {
        test::TsharkCapture capture("host " + address, "lab0");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ValidateServer(nullptr, address, false, false, true, ""));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Server '" + address + "' appears to be an IP address\n"
                  "Server must be a fully qualified DNS name\nFor example, dc1.example.com\n");
        EXPECT_EQ(capture.fields({"frame.number"}).size(), 0u);
    });
}

}  // namespace
}  // namespace vexo
