// The domain checks' records: tables in byte order, new records, and the DC
// performance table keeping equally fast controllers in insertion order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostprobe/dc_records.h"
#include "tests/hostprobe/domain/domain_fixture.h"

namespace vexo::test {
namespace {

using DomainRecords = DomainCheckTest;

TEST_F(DomainRecords, TablesWalkInByteOrder) {
    for (const char* name : {"dc9.example.test", "dc10.example.test", "DC2.example.test", "a.example.test"}) {
        addDc(name);
    }
    std::vector<std::string> order;
    for (const auto& [name, dc] : table()) {
        order.push_back(dc.hostName);
    }
    // Upper case sorts before lower case, "1" before "9": bytes, not words.
    EXPECT_THAT(order, ::testing::ElementsAre("DC2.example.test", "a.example.test", "dc10.example.test",
                                              "dc9.example.test"));
}

TEST_F(DomainRecords, ANewRecordIsNotProbedAndEmpty) {
    const DcRecord& dc = table()["dc1.example.test"];
    EXPECT_EQ(dc.status, DC_STATUS_NOT_PROBED);
    EXPECT_EQ(dc.ntpTime, 0);
    EXPECT_FALSE(dc.isGlobalCatalog);
    EXPECT_TRUE(dc.addresses.empty());
    EXPECT_TRUE(dc.portResults.empty());
    EXPECT_EQ(dc.hostName, "");
}

TEST_F(DomainRecords, TablesAreMadeOnFirstUseAndKept) {
    EXPECT_EQ(options().domainControllers.count("*"), 0u);
    dcTableOf("*")["gc.example.test"].hostName = "gc.example.test";
    ASSERT_EQ(options().domainControllers.count("*"), 1u);
    DcRecord* kept = &dcTableOf("*").at("gc.example.test");
    dcTableOf("other.test")["dc.other.test"];
    // Records stay where they are while other tables grow.
    EXPECT_EQ(&dcTableOf("*").at("gc.example.test"), kept);
    EXPECT_EQ(&table(), options().domainControllers.at(options().domain).get());
}

TEST_F(DomainRecords, EquallyFastControllersKeepTheirInsertionOrder) {
    DcRecord& b = addDc("b.example.test");
    DcRecord& a = addDc("a.example.test");
    DcRecord& c = addDc("c.example.test");
    DcRecord& d = addDc("d.example.test");
    dcPerformanceTable.insert({7, &b});
    dcPerformanceTable.insert({3, &c});
    dcPerformanceTable.insert({7, &a});
    dcPerformanceTable.insert({3, &d});
    std::vector<std::string> order;
    for (const auto& [ms, dc] : dcPerformanceTable) {
        order.push_back(std::to_string(ms) + " " + dc->hostName);
    }
    EXPECT_THAT(order, ::testing::ElementsAre("3 c.example.test", "3 d.example.test", "7 b.example.test",
                                              "7 a.example.test"));
}

}  // namespace
}  // namespace vexo::test
