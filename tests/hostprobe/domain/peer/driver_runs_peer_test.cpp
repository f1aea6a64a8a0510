// The built program's domain test set on the lab's client host, in the
// parts that come before the controllers' port scans: a domain DNS does not
// know ends after "ADDC"; the lab's domain starts with "DOMNAME" and "ADDC"
// passing; a named server replaces the DNS search and skips the global
// catalogs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/hostprobe/domain/domain_fixture.h"
#include "tests/hostprobe/domain/peer/domain_peer_lab.h"
#include "tests/hostprobe/support/lab_peer.h"

namespace vexo::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using DomainRun = LabPeer<DomainCheckTest>;

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(DomainRun, DomainUnknownToDnsEndsAfterAddc) {
    runWith(dcOnly(), HOSTS, "", [&] {
        ChildResult run = runHostprobe({"-t", "ad", "nowhere.vexolab.test"});
        EXPECT_EQ(run.status, 3) << run.err;
        EXPECT_EQ(run.out, golden("domain/unknown_domain.txt", lab()));
        EXPECT_EQ(run.err, "");
    });
}

TEST_F(DomainRun, LabDomainStartsWithTheDnsChecks) {
    runWith(dcOnly(), HOSTS, "", [&] {
        ChildResult run = runHostprobe({"-V", "-t", "ad", "vexolab.test"});
        std::size_t whatssh = run.out.find("WHATSSH  : ");
        std::size_t domname = run.out.find("DOMNAME  : Check that the domain name is reasonable"
                                           "                    : Pass\n"
                                           "ADDC     : Find domain controllers in DNS"
                                           "                              : Pass\n");
        ASSERT_NE(domname, std::string::npos) << run.out;
        EXPECT_LT(whatssh, domname);
        std::vector<std::string> log = linesOf(run.err);
        EXPECT_THAT(log, Contains("Domain Diagnostics:"));
        EXPECT_THAT(log, Contains("    DNS query for: _ldap._tcp.vexolab.test"));
        EXPECT_THAT(log, Contains("        dc1.vexolab.test:389"));
        EXPECT_THAT(run.err, Not(HasSubstr("Domain checks are not part of this build yet.")));
    });
}

TEST_F(DomainRun, NamedServerSkipsTheDnsSearchAndTheGlobalCatalogs) {
    runWith(dcOnly(), HOSTS, "", [&] {
        ChildResult run = runHostprobe({"-V", "-s", "dc1.vexolab.test", "-t", "ad", "vexolab.test"});
        EXPECT_THAT(run.out, Not(HasSubstr("Find domain controllers in DNS")));
        EXPECT_THAT(run.out, HasSubstr("ADGC     : " + std::string("Check Global Catalog servers").append(32, ' ') +
                                       ": Note\n         : Server is specified. GC check is skipped.\n"));
        EXPECT_THAT(linesOf(run.err), Contains("Using specified server dc1.vexolab.test"));
    });
}

}  // namespace
}  // namespace vexo::test
