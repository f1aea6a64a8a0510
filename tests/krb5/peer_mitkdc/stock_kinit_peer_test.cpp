// Our locate module in a stock program: kinit carries no dispatcher, so
// the module declines and the stock lookup of krb5.conf runs.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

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

}  // namespace
