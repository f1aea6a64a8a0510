// Password credentials from the lab's domain controller through the KDC
// proxy (tests/lab/kdcproxy.py --details, over TCP), which logs every
// AS-REQ with its pre-authentication types and addresses: the requests a
// good and a wrong password make, a wrong salt corrected once, RC4 first,
// the built-in administrator, the addresses, and the NT status of a policy
// refusal. Test users are made with samba-tool and deleted at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "krb5/aduser.h"
#include "krb5/kerb_wrap.h"
#include "krb5/krb5conf.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "tests/krb5/peer/dc_accounts.h"
#include "tests/krb5/peer_mitkdc/kdc_proxy.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"

namespace vexo::test {
namespace {

// METHOD-DATA holding PA-PW-SALT with the status 0xC0000071.
const char kPolicyStatus[] = "300f300da103020103a2060404710000c0";
constexpr uint32_t kPasswordExpiredStatus = 0xC0000071;

const Lab& dcLab()
{
    static const Lab lab = Lab::fromEnvironment();
    return lab;
}

// A user of the domain with a known password; deleted at the end.
class DcUser {
public:
    explicit DcUser(const AdminCache& admin)
        : m_admin(admin), name("vxc" + randomText(8, "abcdefghijklmnopqrstuvwxyz0123456789")),
          password(randomText(20, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789") + "-7kQ")
    {
        std::string out;
        EXPECT_EQ(samba("user add " + name + " '" + password + "'", &out), 0) << out;
    }
    ~DcUser()
    {
        std::string out;
        EXPECT_EQ(samba("user delete " + name, &out), 0) << out;
    }
    DcUser(const DcUser&) = delete;
    DcUser& operator=(const DcUser&) = delete;

    int samba(const std::string& args, std::string* out) const
    {
        return shell("KRB5CCNAME=" + m_admin.name + " samba-tool " + args +
                         " -H ldap://dc1.vexolab.test --use-kerberos=required",
                     out);
    }

private:
    const AdminCache& m_admin;

public:
    const std::string name;
    const std::string password;
};

// The AS-REQ lines of the proxy's log.
std::vector<std::string> asRequests(const KdcProxy& proxy)
{
    std::vector<std::string> lines;
    std::istringstream in(proxy.requests());
    for (std::string line; std::getline(in, line);) {
        if (line.find(" as ") != std::string::npos)
            lines.push_back(line);
    }
    return lines;
}

// Those with an encrypted timestamp (pre-authentication type 2).
size_t preauthenticated(const std::vector<std::string>& lines)
{
    size_t count = 0;
    for (const std::string& line : lines) {
        const auto pa = line.find(" pa=");
        const std::string list = "," + line.substr(pa + 4, line.find(' ', pa + 1) - pa - 4) + ",";
        if (list.find(",2,") != std::string::npos)
            ++count;
    }
    return count;
}

struct Outcome {
    int code = -1;
    std::string salt;
    size_t diagLines = 0;  // records of diagText on "diag.base.aduser"
    int32_t expiry = 0;  // the password expiry handed back, when asked for
};

// getCredentials for name through the proxy, in a child; the TGT is stored
// in cachePath when it is not empty.
Outcome request(const KdcProxy& proxy, const std::string& scratch, const std::string& name,
                const std::string& password, const std::string& salt, const std::function<void()>& configure,
                const std::string& cachePath = "", const std::string& diagText = "", bool askExpiry = false)
{
    const std::string result = scratch + "/outcome";
    runInChild([&] {
        const std::string conf = scratch + "/krb5.conf";
        std::ofstream(conf) << "[libdefaults]\n default_realm = VEXOLAB.TEST\n dns_lookup_kdc = false\n"
                               " dns_lookup_realm = false\n rdns = false\n udp_preference_limit = 1\n"
                               " allow_weak_crypto = true\n"
                               "[realms]\n VEXOLAB.TEST = {\n  kdc = 127.0.0.1:"
                            << proxy.port << "\n }\n";
        ::setenv("KRB5_CONFIG", conf.c_str(), 1);
        Props().put("kset.files.disabled", "true");
        Props().put("kset.prew2k.host", "client");
        configure();
        KerberosContext kerberos;
        krb5_context context = kerberos.get();
        krb5_principal client = nullptr;
        ASSERT_EQ(krb5_parse_name(context, (name + "@VEXOLAB.TEST").c_str(), &client), 0);
        krb5_creds creds{};
        std::string found = salt;
        RecordCapture capture("diag.base.aduser", Logger::DIAG);
        int32_t expiry = 12345;
        const int code = getCredentials(context, client, password, &creds, found, nullptr,
                                        askExpiry ? &expiry : nullptr, "VEXOLAB.TEST", 3600, nullptr);
        if (code == 0 && !cachePath.empty()) {
            krb5_ccache cache = nullptr;
            ASSERT_EQ(krb5_cc_resolve(context, ("FILE:" + cachePath).c_str(), &cache), 0);
            ASSERT_EQ(krb5_cc_initialize(context, cache, client), 0);
            ASSERT_EQ(krb5_cc_store_cred(context, cache, &creds), 0);
            krb5_cc_close(context, cache);
        }
        krb5_free_cred_contents(context, &creds);
        krb5_free_principal(context, client);
        const size_t lines = diagText.empty() ? 0 : RecordCapture::count(diagText);
        std::ofstream(result) << code << "\n" << lines << "\n" << expiry << "\n" << found << "\n";
    });
    Outcome outcome;
    std::ifstream in(result);
    in >> outcome.code >> outcome.diagLines >> outcome.expiry;
    in.ignore();
    std::getline(in, outcome.salt);
    return outcome;
}

// The domain's maximum password age set for the guard's life, the value
// found before put back at the end.
class MaxPasswordAge {
public:
    MaxPasswordAge(const AdminCache& admin, int days) : m_admin(admin)
    {
        std::string out;
        EXPECT_EQ(samba("domain passwordsettings show", &out), 0) << out;
        const std::string label = "Maximum password age (days): ";
        const auto at = out.find(label);
        if (at != std::string::npos)
            m_previous = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
        EXPECT_FALSE(m_previous.empty()) << out;
        EXPECT_EQ(samba("domain passwordsettings set --max-pwd-age=" + std::to_string(days), &out), 0) << out;
    }
    ~MaxPasswordAge()
    {
        if (m_previous.empty())
            return;
        std::string out;
        EXPECT_EQ(samba("domain passwordsettings set --max-pwd-age=" + m_previous, &out), 0) << out;
    }
    MaxPasswordAge(const MaxPasswordAge&) = delete;
    MaxPasswordAge& operator=(const MaxPasswordAge&) = delete;

private:
    int samba(const std::string& args, std::string* out) const
    {
        return shell("KRB5CCNAME=" + m_admin.name + " samba-tool " + args +
                         " -H ldap://dc1.vexolab.test --use-kerberos=required",
                     out);
    }

    const AdminCache& m_admin;
    std::string m_previous;
};

class CredentialsDcPeer : public ::testing::Test {
protected:
    AdminCache admin{dcLab()};
    ScratchDir scratch{"creds-dc"};
    const std::string realSaltOf(const DcUser& user) const { return "VEXOLAB.TEST" + user.name; }
};

TEST_F(CredentialsDcPeer, GoodAndWrongPassword)
{
    DcUser user(admin);
    {
        KdcProxy proxy(dcLab().dcIp(), {"as", 0, 0, ""}, true);
        const std::string cache = scratch.path() + "/tgt.ccache";
        const Outcome good = request(proxy, scratch.path(), user.name, user.password, "", [] {}, cache);
        EXPECT_EQ(good.code, 0);
        EXPECT_EQ(good.salt, realSaltOf(user));
        std::string listing;
        EXPECT_EQ(shell("klist -c FILE:" + cache, &listing), 0) << listing;
        EXPECT_NE(listing.find("krbtgt/VEXOLAB.TEST@VEXOLAB.TEST"), std::string::npos) << listing;
    }
    KdcProxy proxy(dcLab().dcIp(), {"as", 0, 0, ""}, true);
    const Outcome wrong = request(proxy, scratch.path(), user.name, "not-" + user.password, "", [] {});
    EXPECT_EQ(wrong.code, static_cast<int>(KRB5KDC_ERR_PREAUTH_FAILED));
    const std::vector<std::string> lines = asRequests(proxy);
    // The salt-only exchange, then one pre-authenticated request.
    EXPECT_EQ(preauthenticated(lines), 1u) << proxy.requests();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(preauthenticated({lines.front()}), 0u) << proxy.requests();
}

TEST_F(CredentialsDcPeer, WrongSaltIsCorrectedOnce)
{
    DcUser user(admin);
    for (const bool rightPassword : {true, false}) {
        SCOPED_TRACE(rightPassword ? "right password" : "wrong password");
        KdcProxy proxy(dcLab().dcIp(), {"as", 0, 0, ""}, true);
        const Outcome outcome = request(proxy, scratch.path(), user.name,
                                        rightPassword ? user.password : "not-" + user.password,
                                        "VEXOLAB.TESTnobody", [] {});
        EXPECT_EQ(outcome.code, rightPassword ? 0 : static_cast<int>(KRB5KDC_ERR_PREAUTH_FAILED));
        EXPECT_EQ(outcome.salt, realSaltOf(user));
        EXPECT_EQ(preauthenticated(asRequests(proxy)), 2u) << proxy.requests();
    }
}

TEST_F(CredentialsDcPeer, Rc4FirstAsksNoSalt)
{
    DcUser user(admin);
    KdcProxy proxy(dcLab().dcIp(), {"as", 0, 0, ""}, true);
    const Outcome outcome = request(proxy, scratch.path(), user.name, user.password, "", [] {
        Props().put("agentrix.krb5.tkt.encryption.types", "arcfour-hmac,aes256-cts-hmac-sha1-96");
    });
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.salt, "");
    // Only the pre-authenticated request: no salt-only exchange.
    const std::vector<std::string> lines = asRequests(proxy);
    EXPECT_EQ(preauthenticated(lines), 1u) << proxy.requests();
    EXPECT_EQ(lines.size(), 1u) << proxy.requests();
}

TEST_F(CredentialsDcPeer, AdministratorTriesEveryTypeWithoutSaltCheck)
{
    KdcProxy proxy(dcLab().dcIp(), {"as", 0, 0, ""}, true);
    const std::string log = scratch.path() + "/types";
    const Outcome outcome = request(proxy, scratch.path(), "ADMINistrator", "not-the-password", "", [&] {
        int32_t types[17] = {};
        std::ofstream(log) << getKrb5EncList(types, 17, "VEXOLAB.TEST");
    });
    EXPECT_EQ(outcome.code, static_cast<int>(KRB5KDC_ERR_PREAUTH_FAILED));
    size_t configured = 0;
    std::ifstream(log) >> configured;
    ASSERT_GT(configured, 1u);
    EXPECT_EQ(preauthenticated(asRequests(proxy)), configured) << proxy.requests();
}

TEST_F(CredentialsDcPeer, AddressesOnlyWhenAsked)
{
    DcUser user(admin);
    for (const bool use : {false, true}) {
        SCOPED_TRACE(use ? "addresses on" : "addresses off");
        KdcProxy proxy(dcLab().dcIp(), {"as", 0, 0, ""}, true);
        const Outcome outcome = request(proxy, scratch.path(), user.name, user.password, "", [&] {
            Props().put("agentrix.krb5.use.addresses", use ? "true" : "false");
            Props().put("agentrix.krb5.send.netbios.name", "true");
            Props().put("agentrix.krb5.extra_addresses", "10.1.2.3");
        });
        EXPECT_EQ(outcome.code, 0);
        for (const std::string& line : asRequests(proxy)) {
            const std::string addresses = line.substr(line.find(" addresses=") + 11);
            if (!use) {
                EXPECT_EQ(addresses, "") << line;
                continue;
            }
            // The salt-only exchange is no log-in request: it carries none.
            if (preauthenticated({line}) == 0)
                continue;
            // NetBIOS (20) "client" padded to 16, the host's own IPv4 (2).
            EXPECT_NE(addresses.find("20:636c69656e7420202020202020202020"), std::string::npos) << line;
            EXPECT_NE(addresses.find("2:"), std::string::npos) << line;
        }
    }
}

TEST_F(CredentialsDcPeer, PolicyRefusalLogsItsNtStatus)
{
    DcUser user(admin);
    KdcProxy proxy(dcLab().dcIp(), {"as", 1, 12, kPolicyStatus}, true);
    const std::string line = "KRB-ERROR NT status: (" + std::to_string(static_cast<int>(kPasswordExpiredStatus)) +
                             ")" + errorCodeText(kPasswordExpiredStatus);
    const Outcome outcome =
        request(proxy, scratch.path(), user.name, user.password, realSaltOf(user), [] {}, "", line);
    EXPECT_EQ(outcome.code, static_cast<int>(KRB5KDC_ERR_POLICY));
    EXPECT_EQ(outcome.diagLines, 1u) << line;
}

// A domain whose passwords last three days: a new user's password expiry
// comes back in seconds and is logged in whole hours.
TEST_F(CredentialsDcPeer, PasswordExpiryFromTheDomainPolicy)
{
    int32_t expiry = 0;
    {
        MaxPasswordAge age(admin, 3);
        DcUser user(admin);
        KdcProxy proxy(dcLab().dcIp(), {"as", 0, 0, ""}, true);
        const std::string principal = user.name + "@VEXOLAB.TEST";
        // The hour may turn between two log-ins (72 to 71, never back), so
        // 71, 72 and 71 again meet it whichever it is.
        bool logged = false;
        for (const char* hours : {"71", "72", "71"}) {
            const Outcome outcome =
                request(proxy, scratch.path(), user.name, user.password, "", [] {}, "",
                        "password will expire in " + std::string(hours) + " hours for user " + principal, true);
            EXPECT_EQ(outcome.code, 0);
            expiry = outcome.expiry;
            if (expiry < 0)
                break;
            EXPECT_GT(expiry, 3 * 86400 - 300);
            // The DC rounds the password's set time to whole seconds and
            // the host's clock is read truncated: up to a second over.
            EXPECT_LE(expiry, 3 * 86400 + 1);
            if (outcome.diagLines == 1u) {
                logged = true;
                break;
            }
        }
        if (expiry >= 0) {
            EXPECT_TRUE(logged) << "no expiry line for " << principal;
        }
    }
    if (expiry < 0)
        GTEST_SKIP() << "the domain controller's KDC sends no password expiry in its reply";
}

}  // namespace
}  // namespace vexo::test
