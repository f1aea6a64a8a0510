// The state report lists controllers and their statistics in the byte order
// of their names, however the maps keep them.
#include "tests/support/child.h"
#include "net/netclock.h"
#include "discovery/netstate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace vexo {
namespace {

// The names a report section lists: its lines that start with one space.
std::vector<std::string> sectionNames(const std::string& report, const std::string& from, const std::string& to)
{
    const size_t begin = report.find(from);
    const size_t end = report.find(to, begin);
    std::istringstream in(report.substr(begin, end - begin));
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);)
        if (line.size() > 1 && line[0] == ' ')
            names.push_back(line.substr(1, line.find(' ', 1) - 1));
    return names;
}

TEST(NetstateReportOrder, ControllersAndStatisticsInNameOrder)
{
    test::runInChild([] {
        std::vector<std::string> names;
        for (int i = 0; i < 300; ++i)
            names.push_back((i % 5 == 0 ? "DC" : "dc") + std::to_string((i * 7919) % 1000) + ".example.test");
        names.push_back("a.example.test");
        names.push_back("z");
        for (const std::string& name : names) {
            auto record = std::make_shared<DCInfo>();
            record->name = name;
            record->pinged = netNow();
            NetworkState::dcMap[name] = record;
            NetworkState::dcStats[name] = std::make_shared<DCStat>();
        }
        std::sort(names.begin(), names.end());
        const std::string report = NetworkState::dumpState();
        EXPECT_EQ(sectionNames(report, "Domain Controllers\n", "=====DC Statistics"), names);
        EXPECT_EQ(sectionNames(report, "=====DC Statistics", "\n\n\n"), names);
    });
}

}  // namespace
}  // namespace vexo
