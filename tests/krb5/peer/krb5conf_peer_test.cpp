// krb5.conf written from the lab's real discovery answers, then used alone
// by stock kinit; the lab domain's functional level read over
// connectionless LDAP once and then from the cache.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/adagent.h"
#include "krb5/krb5conf.h"
#include "krb5/krb5conf_edit.h"
#include "runtime/properties.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/file_probe.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"

namespace {

using vexo::test::Lab;
using vexo::test::LabFacts;
using vexo::test::labFacts;
using vexo::test::labSandbox;
using vexo::test::Sandbox;
using vexo::test::slurp;

// The joined machine: DNS at the lab's controller for us and, through the
// sandbox's own resolv.conf, for stock programs; no KDC lookups over DNS in
// the file we write; no locate module.
Sandbox joinedSandbox(const LabFacts& lab)
{
    Sandbox sb = labSandbox(lab, "krb5.use.dns.lookup.kdc: false\nkrb5.use.dns.lookup.realm: false\n");
    sb.seed("/etc/resolv.conf", "nameserver " + lab.dcIp + "\n")
        .seedDir("/var/tolvenor", 0755)
        .seed("/var/tolvenor/kset.domain", lab.domain)
        .seed("/etc/krb5.conf", "[libdefaults]\n");
    return sb;
}

TEST(Krb5ConfPeer, WrittenFileAloneLetsKinitGetATgt)
{
    const LabFacts lab = labFacts();
    const Lab facts = Lab::fromEnvironment();
    const std::string password = Lab::readSecret(facts.adminPasswordFile()).str();
    ASSERT_EQ(lab.domain, "vexolab.test");
    joinedSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        vexo::updateKrb5Conf("client.vexolab.test", "vexolab.test", "dc1.vexolab.test",
                             {{"vexolab.test", "Default-First-Site-Name"}}, nullptr, nullptr);
        const std::string written = slurp("/etc/krb5.conf");
        EXPECT_NE(written.find("\nVEXOLAB.TEST = {\n kdc = dc1.vexolab.test:88\n"), std::string::npos) << written;
        EXPECT_NE(written.find("\n dc1.vexolab.test = VEXOLAB.TEST\n"), std::string::npos) << written;
        EXPECT_NE(written.find("\n default_realm = VEXOLAB.TEST\n"), std::string::npos) << written;
        EXPECT_NE(written.find("\n dns_lookup_kdc = false\n"), std::string::npos) << written;

        const auto kinit = vexo::test::runTool({"/usr/bin/env", "KRB5_CONFIG=/etc/krb5.conf",
                                                "KRB5CCNAME=FILE:/tmp/admin.cc", "kinit", "administrator@VEXOLAB.TEST"},
                                               password + "\n");
        EXPECT_EQ(kinit.exitCode, 0) << kinit.output << "\n" << written;
        const auto klist = vexo::test::runTool(
            {"/usr/bin/env", "KRB5_CONFIG=/etc/krb5.conf", "KRB5CCNAME=FILE:/tmp/admin.cc", "klist"});
        EXPECT_EQ(klist.exitCode, 0) << klist.output;
        EXPECT_NE(klist.output.find("krbtgt/VEXOLAB.TEST@VEXOLAB.TEST"), std::string::npos) << klist.output;
    });
}

TEST(Krb5ConfPeer, DomainLevelFromTheRootDseOnceThenCached)
{
    const LabFacts lab = labFacts();
    joinedSandbox(lab).run([&] {
        vexo::test::freshNetworkState();
        const auto search = vexo::test::runTool({"ldapsearch", "-x", "-LLL", "-H", "ldap://" + lab.dcName, "-b", "",
                                                 "-s", "base", "domainFunctionality"});
        ASSERT_EQ(search.exitCode, 0) << search.output;
        const size_t at = search.output.find("domainFunctionality: ");
        ASSERT_NE(at, std::string::npos) << search.output;
        const int level = std::stoi(search.output.substr(at + 21));

        {
            vexo::test::RecordCapture records("base.adagent");
            EXPECT_EQ(ADAgent::DomainLevelIsPreW2K8(lab.domain), level < 3);
            // The answer came from the controller, not from an unknown level.
            EXPECT_EQ(vexo::test::RecordCapture::count("Domain=VEXOLAB.TEST  with functionality=" +
                                                       std::to_string(level)),
                      1u);
        }
        vexo::test::TsharkCapture capture("udp port 389 and host " + lab.dcIp, "lab0");
        EXPECT_EQ(ADAgent::DomainLevelIsPreW2K8(vexo::toUpper(lab.domain)), level < 3);
        EXPECT_TRUE(capture.fields({"udp.srcport"}, "udp.dstport == 389").empty())
            << "the second answer comes from the cache";

        // The enctype choice asks the same question through the hook the
        // agent installed; the lab's level keeps AES (the DES names of the
        // default list are unknown to the library and skipped).
        if (level >= 3) {
            int32_t enctypes[17] = {};
            const int n = vexo::getKrb5EncList(enctypes, 17, "VEXOLAB.TEST");
            EXPECT_EQ(std::vector<int32_t>(enctypes, enctypes + n), (std::vector<int32_t>{18, 17, 23}));
        }
    });
}

}  // namespace
