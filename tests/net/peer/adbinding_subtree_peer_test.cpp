// removeSubtree against the lab's DC. Below a computer object it deletes
// with the machine account's credentials (the lab's kerberos fixture:
// client$ and its keytab), kept in a cache of the call's own: the caller's
// FILE cache keeps the administrator's ticket. A child it may not see ends
// the call after one pass; a base without children is disabled once.
#include "binding/adbinding.h"

#include "krb5/kerb_wrap.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/ulkexcept.h"
#include "tests/net/peer/adbinding_peer_support.h"
#include "tests/net/peer/sasl_peer_support.h"
#include "tests/support/child.h"
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"

#include <gtest/gtest.h>

#include <krb5.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using vexo::test::Lab;
using vexo::test::ScratchDir;
using vexo::test::hexOf;
using vexo::test::shell;

std::string domainDNOf(const std::string& domain)
{
    std::string dn;
    for (std::size_t at = 0; at <= domain.size();) {
        const std::size_t dot = std::min(domain.find('.', at), domain.size());
        dn += (dn.empty() ? "DC=" : ",DC=") + domain.substr(at, dot - at);
        at = dot + 1;
    }
    return dn;
}

// A name no earlier run left behind.
std::string uniqueName(const std::string& prefix)
{
    std::random_device device;
    return prefix + std::to_string(::getpid()) + "x" + std::to_string(device() % 100000);
}

using vexo::test::Cleanup;

// The administrator's tools against dc1, from the caller's FILE cache.
class AdminTools {
public:
    AdminTools(const Lab& lab, std::string cache) : m_lab(lab), m_cache(std::move(cache)) {}

    int ldap(const std::string& tool, const std::string& args, std::string* out, const std::string& cache = "",
             const std::string& input = "") const
    {
        return shell((input.empty() ? "" : "printf '%s' '" + input + "' | ") + "KRB5CCNAME="
                         + (cache.empty() ? m_cache : cache) + " " + tool + " -Q -Y GSSAPI -N -H ldap://"
                         + m_lab.dcName() + " " + args,
                     out);
    }
    int modify(const std::string& ldif, std::string* out, const std::string& cache = "") const
    {
        return ldap("ldapmodify", "", out, cache, ldif);
    }
    // The values of one attribute of dn ("" when it cannot be read).
    std::string attribute(const std::string& dn, const std::string& name) const
    {
        std::string out;
        ldap("ldapsearch", "-LLL -o ldif-wrap=no -s base -b '" + dn + "' '(objectClass=*)' " + name, &out);
        std::string values;
        for (std::size_t at = out.find(name + ": "); at != std::string::npos; at = out.find(name + ": ", at + 1)) {
            const std::size_t end = out.find('\n', at);
            values += out.substr(at + name.size() + 2, end - at - name.size() - 2) + ";";
        }
        return values;
    }
    int sambaTool(const std::string& args, std::string* out) const
    {
        return shell("KRB5CCNAME=" + m_cache + " samba-tool " + args + " -H ldap://" + m_lab.dcName()
                         + " --use-kerberos=required -s " + m_lab.dir() + "/client/smb.conf",
                     out);
    }

private:
    const Lab& m_lab;
    std::string m_cache;
};

// The caller's cache after the call: the same principal and TGT, with at
// most the administrator's own service tickets added (the binding's search
// fetches one); nothing of client$.
void expectSameAdministrator(const std::string& before, const std::string& after, const std::string& realm)
{
    EXPECT_EQ(after.rfind(before, 0), 0u) << "before:\n" << before << "after:\n" << after;
    EXPECT_NE(after.find("Default principal: administrator@" + realm), std::string::npos) << after;
    EXPECT_EQ(after.find("client$"), std::string::npos) << after;
    EXPECT_EQ(after.find("krbtgt", before.size()), std::string::npos) << after;
}

// In a child: KRB5_CONFIG the lab client's, the administrator's TGT in
// cache (KRB5CCNAME), the product's data directory dir.
void adminSession(const Lab& lab, const ScratchDir& dir, const std::string& cache)
{
    ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
    ::setenv("KRB5CCNAME", cache.c_str(), 1);
    const auto kinit =
        vexo::test::runTool({"sh", "-c", "kinit administrator@" + lab.realm() + " < " + lab.adminPasswordFile()});
    ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
    vexo::chgDataDir(dir.path() + "/");
}

// The keys of source's entries under principal: the product names the
// machine account in lower case ("client$"), the fixture's keytab in upper
// case, and a keytab lookup compares names exactly.
void copyKeytabAs(const std::string& source, const std::string& target, const std::string& principal)
{
    vexo::KerberosContext context;
    krb5_context ctx = context.get();
    krb5_keytab in = nullptr;
    krb5_keytab out = nullptr;
    krb5_principal name = nullptr;
    ASSERT_EQ(krb5_kt_resolve(ctx, ("FILE:" + source).c_str(), &in), 0);
    ASSERT_EQ(krb5_kt_resolve(ctx, ("WRFILE:" + target).c_str(), &out), 0);
    ASSERT_EQ(krb5_parse_name(ctx, principal.c_str(), &name), 0);
    krb5_kt_cursor cursor = nullptr;
    ASSERT_EQ(krb5_kt_start_seq_get(ctx, in, &cursor), 0);
    krb5_keytab_entry entry{};
    int copied = 0;
    while (krb5_kt_next_entry(ctx, in, &entry, &cursor) == 0) {
        krb5_principal original = entry.principal;
        entry.principal = name;
        EXPECT_EQ(krb5_kt_add_entry(ctx, out, &entry), 0);
        entry.principal = original;
        krb5_free_keytab_entry_contents(ctx, &entry);
        ++copied;
    }
    krb5_kt_end_seq_get(ctx, in, &cursor);
    EXPECT_GT(copied, 0);
    krb5_free_principal(ctx, name);
    krb5_kt_close(ctx, in);
    krb5_kt_close(ctx, out);
}

TEST(ADBindingSubtreePeer, MachineCredentialsStayOutOfTheCallersCache)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    ScratchDir dir("adbinding-subtree");
    vexo::test::runInChild([&] {
        const std::string cache = "FILE:" + dir.path() + "/admin.ccache";
        ASSERT_NO_FATAL_FAILURE(adminSession(lab, dir, cache));
        const auto before = vexo::test::runTool({"klist", "-c", cache});
        ASSERT_EQ(before.exitCode, 0) << before.output;

        const std::string keytab = dir.path() + "/machine.keytab";
        copyKeytabAs(kerberos.clientKeytab(), keytab, "client$@" + lab.realm());
        vexo::Props().put("agentrix.krb5.keytab", keytab);
        vexo::Props().put("kset.domain", lab.domain());
        vexo::Props().put("kset.prew2k.host", "client");

        ADBinding binding(lab.domain().c_str(), cache.c_str(), false, lab.dcName().c_str(), "");
        // No such object: whatever the deletions meet, the credentials
        // were taken before the first search.
        vexo::ADObject computer("CN=adbinding-nosuch,CN=Computers," + domainDNOf(lab.domain()));
        computer["objectClass"].add("top");
        computer["objectClass"].add("computer");
        bool machineTaken = true;
        try {
            binding.removeSubtree(computer, false);
        } catch (const KerberosException& e) {
            machineTaken = false;
            ADD_FAILURE() << "machine credentials: " << e.what();
        } catch (const VEXOException& e) {
            // The search of the missing entry (or the connection) fails.
            EXPECT_NE(std::string(e.what()), "") << e.rc();
        }
        ASSERT_TRUE(machineTaken);
        EXPECT_NE(vexo::loadSettingOrDefault("preferred.enctype", "(unset)"), "(unset)")
            << "the machine account's credentials were obtained";

        const auto after = vexo::test::runTool({"klist", "-c", cache});
        expectSameAdministrator(before.output, after.output, lab.realm());

    });
}

TEST(ADBindingSubtreePeer, ChildrenOfTheComputerGoThroughTheMachineAccount)
{
    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    ScratchDir dir("adbinding-subtree-scp");
    vexo::test::runInChild([&] {
        const std::string cache = "FILE:" + dir.path() + "/admin.ccache";
        ASSERT_NO_FATAL_FAILURE(adminSession(lab, dir, cache));
        const AdminTools admin(lab, cache);
        const auto before = vexo::test::runTool({"klist", "-c", cache});
        ASSERT_EQ(before.exitCode, 0) << before.output;

        std::string out;
        ASSERT_EQ(admin.ldap("ldapsearch", "-LLL -o ldif-wrap=no -b " + domainDNOf(lab.domain())
                                               + " '(sAMAccountName=client$)' dn",
                             &out),
                  0)
            << out;
        const std::size_t at = out.find("dn: ");
        ASSERT_NE(at, std::string::npos) << out;
        const std::string computerDN = out.substr(at + 4, out.find('\n', at) - at - 4);

        // client$ makes the children itself, from its keytab.
        const std::string machineCache = "FILE:" + dir.path() + "/machine.ccache";
        out.clear();
        ASSERT_EQ(shell("kinit -k -t " + kerberos.clientKeytab() + " -c " + machineCache + " '"
                            + kerberos.clientPrincipal() + "'",
                        &out),
                  0)
            << out;
        const std::string stem = uniqueName("vxscp");
        std::vector<std::string> children;
        for (const char* suffix : {"a", "b"})
            children.push_back("CN=" + stem + suffix + "," + computerDN);
        const Cleanup removeLeftovers([&] {
            for (const std::string& child : children) {
                std::string ignored;
                admin.ldap("ldapdelete", "'" + child + "'", &ignored);
            }
            std::string ignored;
            shell("kdestroy -c " + machineCache, &ignored);
        });
        for (const std::string& child : children) {
            out.clear();
            ASSERT_EQ(admin.modify("dn: " + child + "\nchangetype: add\nobjectClass: serviceConnectionPoint\n", &out,
                                   machineCache),
                      0)
                << out;
        }

        const std::string keytab = dir.path() + "/machine.keytab";
        copyKeytabAs(kerberos.clientKeytab(), keytab, "client$@" + lab.realm());
        vexo::Props().put("agentrix.krb5.keytab", keytab);
        vexo::Props().put("kset.domain", lab.domain());
        vexo::Props().put("kset.prew2k.host", "client");
        {
            ADBinding binding(lab.domain().c_str(), cache.c_str(), false, lab.dcName().c_str(), "");
            vexo::ADObject computer(computerDN);
            computer["objectClass"].add("top");
            computer["objectClass"].add("computer");
            binding.removeSubtree(computer, false);
        }

        EXPECT_NE(vexo::loadSettingOrDefault("preferred.enctype", "(unset)"), "(unset)")
            << "the machine account's credentials were obtained";
        for (const std::string& child : children)
            EXPECT_EQ(admin.attribute(child, "objectClass"), "") << child << " is gone";
        EXPECT_NE(admin.attribute(computerDN, "objectClass"), "") << "the base stays";
        const auto after = vexo::test::runTool({"klist", "-c", cache});
        expectSameAdministrator(before.output, after.output, lab.realm());
    });
}

TEST(ADBindingSubtreePeer, ChildHiddenFromTheCallerEndsAfterOnePass)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("adbinding-subtree-deny");
    vexo::test::runInChild([&] {
        const std::string cache = "FILE:" + dir.path() + "/admin.ccache";
        ASSERT_NO_FATAL_FAILURE(adminSession(lab, dir, cache));
        const AdminTools admin(lab, cache);

        const std::string top = "OU=" + uniqueName("vxtop") + "," + domainDNOf(lab.domain());
        const std::string middle = "OU=middle," + top;
        const std::string leaf = "OU=leaf," + middle;
        const Cleanup removeTree([&] {
            // Deleting needs no read right: the hidden leaf goes by name.
            for (const std::string& dn : {leaf, middle, top}) {
                std::string ignored;
                admin.ldap("ldapdelete", "'" + dn + "'", &ignored);
            }
        });
        std::string out;
        for (const std::string& dn : {top, middle, leaf}) {
            out.clear();
            ASSERT_EQ(admin.modify("dn: " + dn + "\nchangetype: add\nobjectClass: organizationalUnit\n", &out), 0)
                << out;
        }
        std::string sid;
        {
            std::string shown;
            ASSERT_EQ(admin.sambaTool("user show administrator --attributes=objectSid", &shown), 0) << shown;
            const std::size_t at = shown.find("objectSid: ");
            ASSERT_NE(at, std::string::npos) << shown;
            sid = shown.substr(at + 11, shown.find('\n', at) - at - 11);
        }
        // The DC keeps a read-denied entry in search results (its name
        // alone) and lets its parent's delete-child right remove it; what
        // hides it is a denied listing of its parent.
        out.clear();
        ASSERT_EQ(admin.sambaTool("dsacl set --objectdn='" + middle + "' --sddl='(D;;LC;;;" + sid + ")'", &out), 0)
            << out;
        out.clear();
        ASSERT_EQ(admin.ldap("ldapsearch", "-LLL -o ldif-wrap=no -b '" + top + "' '(objectClass=*)' dn", &out), 0)
            << out;
        ASSERT_EQ(out.find("OU=leaf"), std::string::npos) << "the leaf is hidden from the caller: " << out;
        ASSERT_NE(out.find(middle), std::string::npos) << out;

        ADBinding binding(lab.domain().c_str(), cache.c_str(), false, lab.dcName().c_str(), "");
        vexo::ADObject base(top);
        base["objectClass"].add("organizationalUnit");
        int code = 0;
        try {
            binding.removeSubtree(base, false);
        } catch (const LDAPException& e) {
            code = e.rc();
        }
        EXPECT_EQ(code, 66);
        EXPECT_NE(admin.attribute(middle, "objectClass"), "") << "the middle OU stays";
        out.clear();
        EXPECT_EQ(admin.ldap("ldapdelete", "'" + leaf + "'", &out), 0) << "the leaf stays: " << out;
    });
}

TEST(ADBindingSubtreePeer, DisableBaseDisablesAChildlessUserOnce)
{
    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir("adbinding-subtree-disable");
    vexo::test::runInChild([&] {
        const std::string cache = "FILE:" + dir.path() + "/admin.ccache";
        ASSERT_NO_FATAL_FAILURE(adminSession(lab, dir, cache));
        const AdminTools admin(lab, cache);
        // Integrity only: the requests stay readable inside their wrap tokens.
        vexo::Props().put("agentrix.ldap.packet.encrypt", "SIGNONLY");

        const std::string name = uniqueName("vxdis");
        std::string out;
        ASSERT_EQ(admin.sambaTool("user add " + name + " --random-password", &out), 0) << out;
        const Cleanup removeUser([&] {
            std::string ignored;
            EXPECT_EQ(admin.sambaTool("user delete " + name, &ignored), 0) << ignored;
        });
        const std::string dn = "CN=" + name + ",CN=Users," + domainDNOf(lab.domain());
        ASSERT_EQ(admin.attribute(dn, "userAccountControl"), "512;");

        ADBinding binding(lab.domain().c_str(), cache.c_str(), false, lab.dcName().c_str(), "");
        vexo::ADObject user(dn);
        user["objectClass"].add("user");
        // The search names userAccountControl; the modify also carries the
        // new value.
        const auto requests = [&](vexo::test::TsharkCapture& capture) {
            std::pair<int, int> seen{0, 0};
            for (const auto& row : capture.fields({"tcp.payload"}, "tcp.dstport == 389 && tcp.len > 0")) {
                std::string payload = row.empty() ? "" : row[0];
                payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
                if (payload.find(hexOf("userAccountControl")) == std::string::npos)
                    continue;
                ++(payload.find(hexOf("514")) == std::string::npos ? seen.first : seen.second);
            }
            return seen;
        };
        {
            vexo::test::TsharkCapture capture("tcp port 389 and host " + lab.dcIp(), "lab0");
            binding.removeSubtree(user, true);
            EXPECT_EQ(requests(capture), std::make_pair(1, 1)) << "one search, one modify";
        }
        EXPECT_EQ(admin.attribute(dn, "userAccountControl"), "514;");
        {
            vexo::test::TsharkCapture capture("tcp port 389 and host " + lab.dcIp(), "lab0");
            binding.removeSubtree(user, true);
            EXPECT_EQ(requests(capture), std::make_pair(1, 0)) << "the search alone";
        }
        EXPECT_EQ(admin.attribute(dn, "userAccountControl"), "514;");
    });
}

}  // namespace
