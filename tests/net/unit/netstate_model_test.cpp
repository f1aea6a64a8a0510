// The network state's shared records, helpers and its text report.
#include "adobject/adobject.h"
#include "tests/support/child.h"
#include "net/netclock.h"
#include "discovery/netstate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace vexo {
namespace {

// Pins down the plain building blocks of the network state: the preferred-controller pairs, the
// small name and list helpers, the per-thread context and the text report. The helper tests work
// on local values, while the report test fills the static NetworkState maps inside runInChild and
// compares the whole text. A change to the report's wording, spacing or tabs therefore has to be
// made in the expected text too.
TEST(NetstateModel, PairListUpdate)
{
    struct Step {
        int type;
        const char* dc;
        bool writable;
        bool force;
        const char* first;
        const char* second;
    };
    // The steps share one list, so each expected pair depends on the rows before it. For example,
    // "ro2" is forced but read-only: it replaces first, and second is still the "rw3" left by the
    // step above.
    const Step steps[] = {
        {SERVICE_LDAP, "ro1", false, false, "ro1", ""},   // read-only never fills `second`
        {SERVICE_LDAP, "rw1", true, false, "ro1", "rw1"}, // `first` kept, `second` filled
        {SERVICE_LDAP, "rw2", true, false, "ro1", "rw1"}, // nothing empty, no force
        {SERVICE_LDAP, "rw3", true, true, "rw3", "rw3"},  // force overwrites both
        {SERVICE_LDAP, "ro2", false, true, "ro2", "rw3"}, // force, read-only: `second` kept
        {7, "x", true, true, "", ""},                     // no such type: nothing
    };
    DCPairList list;
    for (const auto& s : steps) {
        list.update(s.type, s.dc, s.writable, s.force);
        // Type 7 cannot be used as an index, so the GC pair is looked at instead. No step writes
        // to it, so it shows empty unless the invalid type spilled over.
        const auto& pair = list[s.type >= 0 && s.type < SERVICE_TYPE_COUNT ? s.type : SERVICE_GC];
        EXPECT_EQ(pair.first, s.first) << s.dc;
        EXPECT_EQ(pair.second, s.second) << s.dc;
    }
}

TEST(NetstateModel, JoinList)
{
    EXPECT_EQ(joinList({}), "");
    EXPECT_EQ(joinList({"a"}), "a");
    EXPECT_EQ(joinList({"a", "b", "c"}), "a, b, c");
    // An empty item still gets its separator; it is not skipped.
    EXPECT_EQ(joinList({"", "b"}), ", b");
}

TEST(NetstateModel, DomainNameOfObjects)
{
    ADObject trust;
    trust["cn"].add("child.example.com");
    // A trust takes its name from cn in upper case, while a domain object takes it from the DC
    // parts of its _dn in lower case. Code that compares the two has to allow for that.
    EXPECT_EQ(domainNameOf(trust), "CHILD.EXAMPLE.COM");
    ADObject domain;
    domain["_objectCategory"].add("Domain-DNS");
    domain["_dn"].add("DC=Example,DC=com");
    EXPECT_EQ(domainNameOf(domain), "example.com");
    ADObject nameless;
    EXPECT_EQ(domainNameOf(nameless), "");
}

TEST(NetstateModel, TrustSearchAttributes)
{
    std::vector<std::string> names;
    // The array carries no length and ends with a null pointer, so that terminator must stay last
    // when attributes are added.
    for (const char* const* a = TRUST_SEARCH_ATTRIBUTES; *a != nullptr; ++a)
        names.emplace_back(*a);
    EXPECT_EQ(names, (std::vector<std::string>{"objectCategory", "cn", "securityIdentifier", "trustAttributes",
                                               "trustDirection", "trustType", "flatName"}));
    EXPECT_STREQ(TRUST_SEARCH_FILTER, "(objectCategory=trustedDomain)");
}

TEST(NetstateModel, ThreadsHaveTheirOwnContext)
{
    ThreadContext& mine = NetworkState::threadContext();
    EXPECT_EQ(&mine, &NetworkState::threadContext());
    mine.forcedKdcs["EXAMPLE.COM"] = "kdc1";
    ThreadContext* other = nullptr;
    // Starts at a value that cannot be the right answer, so the 0 checked below must have been
    // written by the thread.
    std::size_t otherKdcs = 99;
    std::thread([&] {
        other = &NetworkState::threadContext();
        // The size is read inside the thread, while its context is certain to exist. After the
        // join only the address is compared.
        otherKdcs = other->forcedKdcs.size();
    }).join();
    EXPECT_NE(other, &mine);
    EXPECT_EQ(otherKdcs, 0u);
}

DCInfoPtr makeController(const char* name, bool up, uint32_t flags, uint32_t blocked, time_t pinged)
{
    auto dc = std::make_shared<DCInfo>();
    dc->up = up;
    dc->name = name;
    dc->address = "10.0.0.1";
    // A quarter is exact in binary, so the report prints 0.250000 with no rounding to worry about.
    dc->pingTime = 0.25;
    dc->pinged = pinged;
    dc->flags = flags;
    dc->blockedServices = blocked;
    dc->forest = "example.com";
    dc->nbHost = "DC1";
    dc->site = "Default-First-Site-Name";
    return dc;
}

TEST(NetstateModel, ReportOfTheWholeState)
{
    test::runInChild([] {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // With nothing stored, the section headings are still printed.
        EXPECT_EQ(NetworkState::dumpState(),
                  "===============Network State===================\nSite Map\nDomain Map\nDomain Controllers\n\n"
                  "===============DC Statistics===================\n");
        const time_t now = netNow();
        NetworkState::siteMap["example.com"] = SiteEntry{"Main", "Lab"};
        auto domain = std::make_shared<DomainInfo>();
        domain->name = "example.com";
        domain->forest = "example.com";
        // The report counts full minutes: 125 seconds give 2, and nearly a minute may pass before
        // the text would turn to 3.
        domain->swept = now - 125;
        NetworkState::domainMap["example.com"] = domain;
        auto dead = std::make_shared<DomainInfo>();
        dead->name = "gone.test";
        dead->dead = true;
        dead->swept = now;
        // 0x1EC is 0x100, 0x80, 0x40, 0x20, 0x08 and 0x04, so all six flag letters print in upper
        // case as WCTKLG; 0x20 alone gives wctKlg. The blocked value 0x0C has bits 2 and 3 set,
        // which are KDC and KPasswd.
        dead->kdc = makeController("dc1.example.com", true, 0x1EC, 0x0C, now);
        // One record serves as kdc, as gc and as the dcMap entry. The domain's forest line still
        // stays empty, because it comes from the domain record and not from the controller's.
        dead->gc = dead->kdc;
        NetworkState::domainMap["gone.test"] = dead;
        NetworkState::dcMap["dc1.example.com"] = dead->kdc;
        // For a controller that is down the report stops after the state line, so its ping time,
        // site and flags must not appear in the text.
        NetworkState::dcMap["dc2.example.com"] = makeController("dc2.example.com", false, 0x20, 0, now - 60);
        NetworkState::dcMap["kdc.realm"] = makeController("kdc.realm", true, 0x20, 0, now);
        auto stat = std::make_shared<DCStat>();
        stat->successes = 3;
        stat->failures = 1;
        // 86400 seconds is exactly one day after the epoch, printed as Jan 2 1970 at midnight
        // because the time zone was set to UTC. The success time is left unset and prints as
        // blank.
        stat->lastFailure = 86400;
        NetworkState::dcStats["dc1.example.com"] = stat;
        EXPECT_EQ(NetworkState::dumpState(),
                  "===============Network State===================\n"
                  "Site Map\n"
                  " example.com=>PreferredSite:Main, SubnetSite:Lab\n"
                  "Domain Map\n"
                  " example.com\n\tdc:\t?\n\tgc:\t?\n\tforest:\texample.com\n\tstate:\talive\n"
                  "\tswept:\t2 mins ago\n\n"
                  " gone.test\n\tdc:\tdc1.example.com\n\tgc:\tdc1.example.com\n\tforest:\t\n\tstate:\tdead\n"
                  "\tswept:\t0 mins ago\n\n"
                  "Domain Controllers\n"
                  " dc1.example.com (10.0.0.1)\n\tpinged:\t0 mins ago\n\tstate:\tup\n\tping:\t0.250000 secs\n"
                  "\tforest:\texample.com\n\tnbhost:\tDC1\n\tsite:\tDefault-First-Site-Name\n\tflags:\tWCTKLG\n"
                  "\tBlocked Services:\t KDC KPasswd\n\n"
                  " dc2.example.com (10.0.0.1)\n\tpinged:\t1 mins ago\n\tstate:\tdown\n"
                  " kdc.realm (10.0.0.1)\n\tpinged:\t0 mins ago\n\tstate:\tup\n\tping:\t0.250000 secs\n"
                  "\tforest:\texample.com\n\tnbhost:\tDC1\n\tsite:\tDefault-First-Site-Name\n\tflags:\twctKlg\n"
                  "\tBlocked Services:\t None\n\n"
                  "\n===============DC Statistics===================\n"
                  " dc1.example.com\n\tLast Success:\t\n\tLast Failure:\tFri Jan  2 00:00:00 1970\n"
                  "\tSuccesses:\t3\n\tFailures:\t1\n");
    });
}

}  // namespace
}  // namespace vexo
