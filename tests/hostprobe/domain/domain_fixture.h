// Shared set-up of the domain check tests: the network tests' fresh run
// settings, the domain operand's empty controller table as the frame makes
// it, and an empty DC performance table.
#pragma once

#include <memory>
#include <string>

#include "hostprobe/check_options.h"
#include "hostprobe/dc_records.h"
#include "tests/hostprobe/net/net_fixture.h"

namespace vexo::test {

class DomainCheckTest : public NetCheckTest {
protected:
    void SetUp() override {
        NetCheckTest::SetUp();
        dcPerformanceTable.clear();
        options().domainControllers[options().domain] = std::make_unique<DcTable>();
    }
    void TearDown() override {
        dcPerformanceTable.clear();
        NetCheckTest::TearDown();
    }

    DcTable& table() { return dcTableOf(options().domain); }

    // A record of the domain's table with its host name set.
    DcRecord& addDc(const std::string& name) {
        DcRecord& dc = table()[name];
        dc.hostName = name;
        return dc;
    }
};

}  // namespace vexo::test
