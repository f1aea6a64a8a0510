// removeSubtree below a computer object deletes with the machine account's
// credentials (the lab's kerberos fixture: client$ and its keytab). They
// live in a cache of the call's own: the caller's FILE cache keeps the
// administrator's ticket.
#include "binding/adbinding.h"

#include "krb5/kerb_wrap.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "tests/support/child.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <krb5.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vexo::test::Lab;
using vexo::test::ScratchDir;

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
        ::setenv("KRB5_CONFIG", (lab.dir() + "/client/krb5.conf").c_str(), 1);
        ::setenv("KRB5CCNAME", cache.c_str(), 1);
        const auto kinit = vexo::test::runTool(
            {"sh", "-c", "kinit administrator@" + lab.realm() + " < " + lab.adminPasswordFile()});
        ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
        const auto before = vexo::test::runTool({"klist", "-c", cache});
        ASSERT_EQ(before.exitCode, 0) << before.output;

        vexo::chgDataDir(dir.path() + "/");
        const std::string keytab = dir.path() + "/machine.keytab";
        copyKeytabAs(kerberos.clientKeytab(), keytab, "client$@" + lab.realm());
        vexo::Props().put("agentrix.krb5.keytab", keytab);
        vexo::Props().put("kset.domain", lab.domain());
        vexo::Props().put("kset.prew2k.host", "client");

        ADBinding binding(lab.domain().c_str(), cache.c_str(), false, lab.dcName().c_str(), "");
        // No such object: whatever the deletions meet, the credentials
        // were taken before the first search.
        std::string domainDN;
        for (std::size_t at = 0; at <= lab.domain().size();) {
            const std::size_t dot = std::min(lab.domain().find('.', at), lab.domain().size());
            domainDN += (domainDN.empty() ? "DC=" : ",DC=") + lab.domain().substr(at, dot - at);
            at = dot + 1;
        }
        vexo::ADObject computer("CN=adbinding-nosuch,CN=Computers," + domainDN);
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

        // The caller's own bind may add its service ticket; the identity and
        // the TGT stay, and nothing of the machine account goes in.
        const auto after = vexo::test::runTool({"klist", "-c", cache});
        std::istringstream lines(before.output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(after.output.find(line + "\n"), std::string::npos) << "kept: " << line << "\n" << after.output;
        EXPECT_EQ(after.output.find("client$"), std::string::npos) << after.output;
        EXPECT_NE(after.output.find("Default principal: administrator@" + lab.realm()), std::string::npos)
            << after.output;

    });
}

}  // namespace
