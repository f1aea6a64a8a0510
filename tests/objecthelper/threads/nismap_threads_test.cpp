// The NIS-map helpers under threads: one singleton per map and one
// attribute list per map, however many first calls race.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objecthelper/hostobjecthelper.h"
#include "objecthelper/serviceobjecthelper.h"
#include "tests/objecthelper/support/on_threads.h"

namespace vexo::test {
namespace {

TEST(NisMapHelperThreads, FirstCallsBuildOnce)
{
    NisMapObjectHelper::resetAttrLists();
    std::vector<const void*> helpers(8);
    std::vector<const char* const*> hostLists(8);
    std::vector<const char* const*> serviceLists(8);
    onThreads(8, [&](int i) {
        helpers[i] = nisMapHelperFor(i % 2 == 0 ? "ipHost" : "ipService");
        hostLists[i] = HostObjectHelper::attrList();
        serviceLists[i] = ServiceObjectHelper::attrList();
    });
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(helpers[i], helpers[i % 2]);
        EXPECT_EQ(hostLists[i], hostLists[0]);
        EXPECT_EQ(serviceLists[i], serviceLists[0]);
    }
    EXPECT_EQ(&HostObjectHelper::instance(), helpers[0]);
}

}  // namespace
}  // namespace vexo::test
