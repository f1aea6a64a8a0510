// Machine credentials from the lab's keytabs (scripts/lab fixture kerberos):
// client$ of the Samba domain, and rc4only$ of the MIT realm, whose KDC log
// shows which encryption type each AS-REQ asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "krb5/adhelpers.h"
#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/ulkexcept.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

namespace {

using vexo::KerberosContext;
using vexo::test::Lab;
using vexo::test::RecordCapture;
using vexo::test::runInChild;
using vexo::test::ScratchDir;

// Settings in the scratch directory, the lab client's krb5.conf, the keytab.
void prepare(const Lab& lab, const ScratchDir& dir, const std::string& keytab)
{
    ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
    vexo::chgDataDir(dir.path() + "/");
    vexo::Props().put("agentrix.krb5.keytab", keytab);
}

std::string preferred() { return vexo::loadSettingOrDefault("preferred.enctype", "(unset)"); }

struct Principal {
    krb5_context context;
    krb5_principal principal = nullptr;
    Principal(krb5_context ctx, const std::string& name) : context(ctx)
    {
        EXPECT_EQ(krb5_parse_name(ctx, name.c_str(), &principal), 0) << name;
    }
    ~Principal() { krb5_free_principal(context, principal); }
};

// The MIT KDC's log lines from `offset` on that name the principal.
std::vector<std::string> kdcLines(const Lab& lab, std::streamoff offset, const std::string& principal)
{
    std::ifstream in(lab.dir() + "/logs/mitkdc.log");
    in.seekg(offset);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        if (line.find("AS_REQ") != std::string::npos && line.find(principal) != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::streamoff kdcLogSize(const Lab& lab)
{
    struct stat st {};
    return ::stat((lab.dir() + "/logs/mitkdc.log").c_str(), &st) == 0 ? st.st_size : 0;
}

size_t countWith(const std::vector<std::string>& lines, const std::string& a, const std::string& b)
{
    size_t n = 0;
    for (const auto& l : lines)
        n += l.find(a) != std::string::npos && l.find(b) != std::string::npos ? 1 : 0;
    return n;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const auto& l : lines)
        out += l + "\n";
    return out;
}

TEST(MachineCredsPeer, DomainAccountTgtRefreshAndPreferredType)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    ScratchDir dir("machine-creds");
    runInChild([&] {
        prepare(lab, dir, kerberos.clientKeytab());
        KerberosContext context;
        Principal client(context.get(), kerberos.clientPrincipal());
        krb5_creds creds{};
        const time_t refresh = vexo::getMachineCreds(context.get(), client.principal, &creds, 86400, nullptr);
        krb5_timestamp now = 0;
        ASSERT_EQ(krb5_timeofday(context.get(), &now), 0);
        EXPECT_TRUE(vexo::isTGT(creds));
        const long long middle = now / 2 + static_cast<long long>(creds.times.endtime) / 2;
        EXPECT_LE(std::llabs(static_cast<long long>(refresh) - middle), 1) << refresh << " vs " << middle;
        EXPECT_GT(creds.times.endtime, now);
        krb5_free_cred_contents(context.get(), &creds);
        EXPECT_EQ(preferred(), "aes256-cts-hmac-sha1-96");

        // Into a cache in place; stock klist lists the TGT.
        const std::string cache = "FILE:" + dir.path() + "/machine.ccache";
        vexo::KerberosCCache holder(context.get());
        (void)vexo::storeMachineCreds(context.get(), cache, client.principal, holder, 86400);
        EXPECT_NE(holder.cache, nullptr);
        const auto listed = vexo::test::runTool({"klist", "-c", cache});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        EXPECT_NE(listed.output.find("Default principal: " + kerberos.clientPrincipal()), std::string::npos)
            << listed.output;
        EXPECT_NE(listed.output.find("krbtgt/" + lab.realm() + "@" + lab.realm()), std::string::npos)
            << listed.output;

        // The library's callback form: a TGT in the caller's credentials.
        krb5_creds fresh{};
        EXPECT_EQ(gic_with_keytab_callback(context.get(), &fresh, client.principal, nullptr, nullptr, nullptr, nullptr),
                  0);
        EXPECT_TRUE(vexo::isTGT(fresh));
        krb5_free_cred_contents(context.get(), &fresh);
    });
}

TEST(MachineCredsPeer, ArcfourOnlyAccountFallsBackAndIsAskedWithItsTypeNext)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    Lab::Service kdc(lab, "mitkdc");
    ScratchDir dir("machine-creds");
    const std::string name = kerberos.rc4onlyPrincipal();
    runInChild([&] {
        prepare(lab, dir, kerberos.rc4onlyKeytab());
        KerberosContext context;
        Principal client(context.get(), name);

        std::streamoff offset = kdcLogSize(lab);
        krb5_creds creds{};
        (void)vexo::getMachineCreds(context.get(), client.principal, &creds, 86400, nullptr);
        EXPECT_TRUE(vexo::isTGT(creds));
        krb5_free_cred_contents(context.get(), &creds);
        EXPECT_EQ(preferred(), "arcfour-hmac");
        auto lines = kdcLines(lab, offset, name);
        // Refused with KDC_ERR_ETYPE_NOSUPP, as the KDC logs it.
        const std::string refused = "KDC has no support for encryption type";
        EXPECT_EQ(lines.size(), 3u) << joined(lines);
        EXPECT_EQ(countWith(lines, "AS_REQ (1 etypes {aes256-cts-hmac-sha1-96(18)})", refused), 1u) << joined(lines);
        EXPECT_EQ(countWith(lines, "AS_REQ (1 etypes {aes128-cts-hmac-sha1-96(17)})", refused), 1u) << joined(lines);
        EXPECT_EQ(countWith(lines, "arcfour-hmac(23)}", "ISSUE"), 1u) << joined(lines);

        // The next call asks with the remembered type alone.
        offset = kdcLogSize(lab);
        krb5_creds again{};
        (void)vexo::getMachineCreds(context.get(), client.principal, &again, 86400, nullptr);
        krb5_free_cred_contents(context.get(), &again);
        lines = kdcLines(lab, offset, name);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(countWith(lines, "AS_REQ (1 etypes {", "arcfour-hmac(23)})"), lines.size()) << joined(lines);
        EXPECT_EQ(countWith(lines, "ISSUE", ""), 1u) << joined(lines);
    });
}

// client$ with random keys in place of its own: the domain's KDC refuses
// each type's pre-authentication, so every listed type is asked once and
// the last refusal is raised. The library's trace shows the requests.
TEST(MachineCredsPeer, WrongKeyRaisesTheLastKdcErrorAfterEveryType)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    ScratchDir dir("machine-creds");
    const std::string name = kerberos.clientPrincipal();
    runInChild([&] {
        const std::string keytab = dir.path() + "/wrong.keytab";
        prepare(lab, dir, keytab);
        KerberosContext context;
        Principal client(context.get(), name);
        krb5_keytab handle = nullptr;
        ASSERT_EQ(krb5_kt_resolve(context.get(), ("WRFILE:" + keytab).c_str(), &handle), 0);
        for (krb5_enctype type :
             {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96, ENCTYPE_ARCFOUR_HMAC}) {
            krb5_keytab_entry entry{};
            entry.principal = client.principal;
            entry.vno = 2;
            ASSERT_EQ(krb5_c_make_random_key(context.get(), type, &entry.key), 0);
            EXPECT_EQ(krb5_kt_add_entry(context.get(), handle, &entry), 0);
            krb5_free_keyblock_contents(context.get(), &entry.key);
        }
        krb5_kt_close(context.get(), handle);

        RecordCapture capture("krb5.trace");
        krb5_creds creds{};
        try {
            (void)vexo::getMachineCreds(context.get(), client.principal, &creds, 86400, nullptr);
            ADD_FAILURE() << "credentials with a wrong key";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), KRB5KDC_ERR_PREAUTH_FAILED) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("KDC refused skey: ", 0), 0u) << e.what();
        }
        const auto records = RecordCapture::take();
        size_t requests = 0;
        std::string shown;
        for (const auto& r : records) {
            if (r.find("Getting initial credentials for " + name) != std::string::npos)
                ++requests;
            if (r.find("etypes") != std::string::npos || r.find("Getting initial") != std::string::npos)
                shown += r + "\n";
        }
        EXPECT_EQ(requests, 3u) << shown;
        EXPECT_EQ(preferred(), "(unset)");
    });
}

}  // namespace
