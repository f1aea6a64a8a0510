// The machine cache for directory binds without a KDC or a controller: a
// valid TGT is handed out as it stands; anything else sends the call to the
// machine keytab (here missing, so it raises before the cache is touched).
// Refilling the cache and binding on it need the lab's controller and the
// directory binding.
#include "agent/machine_ccache.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "krb5/kerb_wrap.h"
#include "runtime/properties.h"
#include "runtime/error_util.h"
#include "runtime/setting.h"
#include "tests/krb5/kcm/crafted_creds.h"
#include "tests/krb5/kcm/kcm_test_env.h"
#include "tests/support/child.h"
#include "tests/support/netenv.h"

namespace {

using vexo::Props;
using vexo::test::CacheConf;
using vexo::test::CraftedCreds;
using vexo::test::runInChild;
using vexo::test::ScratchDir;

const char VEXOLAB_CONF[] =
    "[libdefaults]\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
    "[realms]\n VEXOLAB.TEST = {\n  kdc = tcp/127.0.0.1:1\n }\n";

// What the cache holds: (server, end time) of each ticket, in order; empty
// when the cache cannot be read.
std::vector<std::pair<std::string, krb5_timestamp>> contents(krb5_context context, const std::string& name)
{
    std::vector<std::pair<std::string, krb5_timestamp>> found;
    krb5_ccache cache = nullptr;
    if (krb5_cc_resolve(context, name.c_str(), &cache) != 0)
        return found;
    krb5_cc_cursor cursor = nullptr;
    if (krb5_cc_start_seq_get(context, cache, &cursor) == 0) {
        krb5_creds creds{};
        while (krb5_cc_next_cred(context, cache, &cursor, &creds) == 0) {
            char* server = nullptr;
            if (krb5_unparse_name(context, creds.server, &server) == 0) {
                found.emplace_back(server, creds.times.endtime);
                krb5_free_unparsed_name(context, server);
            }
            krb5_free_cred_contents(context, &creds);
        }
        krb5_cc_end_seq_get(context, cache, &cursor);
    }
    krb5_cc_close(context, cache);
    return found;
}

struct Case {
    const char* what;
    std::vector<std::pair<std::string, time_t>> tickets;  // server ("" a TGT), end; none: no cache file
    bool handedOut;
};

TEST(MachineCCache, ValidTgtIsHandedOutElseTheKeytabIsAsked)
{
    const time_t now = ::time(nullptr);
    const std::vector<Case> cases = {
        {"valid TGT", {{"", now + 3600}}, true},
        {"valid TGT after a service ticket", {{"ldap/dc1.vexolab.test", now + 3600}, {"", now + 600}}, true},
        {"no cache file", {}, false},
        {"expired TGT", {{"", now - 60}}, false},
        {"service ticket only", {{"ldap/dc1.vexolab.test", now + 3600}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir("machine-ccache");
        runInChild([&] {
            CacheConf conf(VEXOLAB_CONF);
            vexo::chgDataDir(dir.path() + "/");
            vexo::saveSetting("domain", "vexolab.test");
            vexo::saveSetting("prew2k.host", "client");
            const std::string path = dir.path() + "/krb5.ccache";
            Props().put("agentrix.krb5.ccache.file", path);
            Props().put("agentrix.krb5.keytab", dir.path() + "/missing.keytab");
            vexo::KerberosContext kerberos;
            krb5_context context = kerberos.get();
            const std::string name = "FILE:" + path;
            if (!c.tickets.empty()) {
                krb5_ccache cache = nullptr;
                ASSERT_EQ(krb5_cc_resolve(context, name.c_str(), &cache), 0);
                CraftedCreds owner(context, "client$", "VEXOLAB.TEST", now + 3600);
                ASSERT_EQ(krb5_cc_initialize(context, cache, owner.creds.client), 0);
                for (const auto& [server, end] : c.tickets) {
                    CraftedCreds ticket(context, "client$", "VEXOLAB.TEST", end, server);
                    ASSERT_EQ(krb5_cc_store_cred(context, cache, &ticket.creds), 0);
                }
                krb5_cc_close(context, cache);
            }
            const auto before = contents(context, name);

            if (c.handedOut) {
                EXPECT_EQ(vexo::getMachineCCache(), name);
            } else {
                try {
                    const std::string got = vexo::getMachineCCache();
                    ADD_FAILURE() << "handed out " << got;
                } catch (const vexo::IOException& e) {
                    EXPECT_EQ(e.rc(), ENOENT);
                    EXPECT_NE(std::string(e.what()).find("Cannot open ktab WRFILE:" + dir.path() + "/missing.keytab"),
                              std::string::npos)
                        << e.what();
                }
            }
            EXPECT_EQ(contents(context, name), before);
        });
    }
}

}  // namespace
