// The host's site from the controllers' LDAP ping answers: fake controllers
// in a private network, found through /etc/hosts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hostprobe/domain_dns.h"
#include "tests/hostprobe/domain/domain_fixture.h"
#include "tests/hostprobe/net/net_test_util.h"
#include "tests/net/fake_controller.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

class SiteSandbox : public DomainCheckTest {
protected:
    // Call this only inside runWithHostsFile, since it writes /etc/hosts. Each call starts one
    // more fake and adds its name to the controller table. The returned reference stays valid when
    // more are added, because the vector holds pointers and growing it does not move the fakes.
    FakeController& controller(const std::string& name, const std::string& dcSite, const std::string& clientSite) {
        FakeControllerSetup setup;
        setup.name = name;
        setup.domain = "example.test";
        setup.dcSite = dcSite;
        setup.clientSite = clientSite;
        m_controllers.push_back(std::make_unique<FakeController>(setup));
        // The lines accumulate, so each write contains every controller started so far as well as
        // localhost.
        m_hosts += m_controllers.back()->hostsLine();
        putFile("/etc/hosts", m_hosts);
        addDc(name);
        return *m_controllers.back();
    }

    // A private network whose names come from /etc/hosts; a silent
    // controller costs three seconds, not fifteen.
    static void runWithHostsFile(const std::function<void()>& body) {
        runInPrivateNetwork([&] {
            // With "files" as the only source, names are never looked up through DNS, so an
            // unknown name fails without a query.
            putFile("/etc/nsswitch.conf", "hosts: files\n");
            useConfiguration("agentrix.udp.timeout: 3\n");
            body();
        });
    }

    std::vector<std::unique_ptr<FakeController>> m_controllers;
    std::string m_hosts = "127.0.0.1 localhost\n";
};

TEST_F(SiteSandbox, FirstUnprobedControllerThatKnowsTheSiteSetsIt) {
    runWithHostsFile([&] {
        FakeController& probed = controller("dc1.example.test", "Hub", "Elsewhere");
        FakeController& siteless = controller("dc2.example.test", "Hub", "");
        FakeController& knowing = controller("dc3.example.test", "Hub", "Branch");
        FakeController& later = controller("dc4.example.test", "Branch", "Branch");
        // A status set beforehand marks dc1 as already probed. Its client site "Elsewhere" would
        // show up in siteName if it were asked all the same.
        table().at("dc1.example.test").status = DC_STATUS_FAILED;

        findOurSite();
        EXPECT_EQ(options().siteName, "Branch");
        // An answer without a client site is still recorded, but it does not end the walk.
        EXPECT_EQ(table().at("dc2.example.test").dcSite, "Hub");
        EXPECT_EQ(table().at("dc2.example.test").clientSite, "");
        EXPECT_EQ(table().at("dc3.example.test").dcSite, "Hub");
        EXPECT_EQ(table().at("dc3.example.test").clientSite, "Branch");
        // dc4 would also answer "Branch", so siteName cannot tell whether it was asked; its empty
        // dcSite can.
        EXPECT_EQ(table().at("dc4.example.test").dcSite, "");
        // Only the controllers not yet probed are asked, up to the first
        // that knows the site.
        EXPECT_EQ(probed.pingCount(), 0u);
        EXPECT_EQ(siteless.pingCount(), 1u);
        EXPECT_EQ(knowing.pingCount(), 1u);
        EXPECT_EQ(later.pingCount(), 0u);
    });
}

TEST_F(SiteSandbox, NoSiteKnownLeavesTheSiteAsItWas) {
    runWithHostsFile([&] {
        controller("dc1.example.test", "Hub", "");
        options().siteName = "Earlier";
        findOurSite();
        EXPECT_EQ(options().siteName, "Earlier");
        // This shows that the ping was answered, so "Earlier" survived because the answer named no
        // client site, not because the controller was out of reach.
        EXPECT_EQ(table().at("dc1.example.test").dcSite, "Hub");
    });
}

}  // namespace
}  // namespace vexo::test
