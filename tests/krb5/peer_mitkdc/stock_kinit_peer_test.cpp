// Stock kinit beside our code: our locate module in a stock program (kinit
// carries no dispatcher, so the module declines and the stock lookup of
// krb5.conf runs), and the caches kinit writes read by our helpers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>

#include "krb5/kerb_wrap.h"
#include "krb5/krb5cache.h"
#include "tests/support/child.h"
#include "tests/support/kcm_standin.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::Lab;
using vexo::test::Sandbox;

TEST(StockKinitPeer, ModuleBoundChangesNothing)
{
    const Lab lab = Lab::fromEnvironment();
    Lab::Service kdc(lab, "mitkdc");
    const std::string password = Lab::readSecret(lab.mitUserPasswordFile()).str();
    const std::string conf = "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n"
                             "[realms]\n MITLAB.TEST = {\n  kdc = " +
                             lab.mitKdcIp() + "\n }\n";
    Sandbox().locateModule().seed("/etc/krb5.conf", conf).run([&] {
        const auto r = vexo::test::runTool(
            {"/usr/bin/env", "KRB5_CONFIG=/etc/krb5.conf", "KRB5CCNAME=FILE:/tmp/kinit.cc", "kinit",
             "labuser@MITLAB.TEST"},
            password + "\n");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::ifstream cache("/tmp/kinit.cc");
        EXPECT_TRUE(cache.good());
    });
}

// Caches that stock kinit wrote, read by the cache helpers: kinit stores
// configuration entries (fast_avail, pa_type) ahead of the TGT, whose
// server names hold "krbtgt" but which carry no key. The TGT's session key
// type must come back, the one `klist -e` shows.
TEST(StockKinitPeer, KinitCachesGiveTheTgtEncryptionType)
{
    const Lab lab = Lab::fromEnvironment();
    Lab::Service kdc(lab, "mitkdc");
    const std::string password = Lab::readSecret(lab.mitUserPasswordFile()).str();
    for (const std::string type : {"FILE", "KCM"}) {
        SCOPED_TRACE(type);
        vexo::test::runInChild([&] {
            vexo::test::ScratchDir dir("kinit-cache");
            std::unique_ptr<vexo::test::KcmStandin> kcm;
            std::string name = "FILE:" + dir.path() + "/cc";
            std::string socketLine;
            if (type == "KCM") {
                kcm = std::make_unique<vexo::test::KcmStandin>();
                name = "KCM:0:kinit";
                socketLine = " kcm_socket = " + kcm->socketPath() + "\n";
            }
            const std::string conf = dir.path() + "/krb5.conf";
            std::ofstream(conf) << "[libdefaults]\n default_realm = MITLAB.TEST\n dns_lookup_kdc = false\n"
                                << socketLine << "[realms]\n MITLAB.TEST = {\n  kdc = " << lab.mitKdcIp()
                                << "\n }\n";
            ::setenv("KRB5_CONFIG", conf.c_str(), 1);
            const auto kinit = vexo::test::runTool({"kinit", "-c", name, "labuser@MITLAB.TEST"}, password + "\n");
            ASSERT_EQ(kinit.exitCode, 0) << kinit.output;
            // The fault needs a configuration entry in front of the TGT.
            const auto configs = vexo::test::runTool({"klist", "-C", "-c", name});
            ASSERT_NE(configs.output.find("config: fast_avail(krbtgt/MITLAB.TEST@MITLAB.TEST)"), std::string::npos)
                << configs.output;
            const auto klist = vexo::test::runTool({"klist", "-e", "-c", name});
            const std::string etypeLabel = "Etype (skey, tkt): ";
            const size_t at = klist.output.find(etypeLabel);
            ASSERT_NE(at, std::string::npos) << klist.output;
            const size_t skeyAt = at + etypeLabel.size();
            const std::string skey = klist.output.substr(skeyAt, klist.output.find(',', skeyAt) - skeyAt);

            vexo::KerberosContext context;
            vexo::KerberosCCache cache(context.get());
            ASSERT_EQ(krb5_cc_resolve(context.get(), name.c_str(), &cache.cache), 0);
            const krb5_enctype type = vexo::getEncTypeFromCache(context.get(), cache.cache);
            char text[100] = {};
            ASSERT_EQ(krb5_enctype_to_name(type, FALSE, text, sizeof text), 0);
            EXPECT_EQ(std::string(text), skey);
        });
    }
}

}  // namespace
