// Membership tests on eight threads while another thread expands a group:
// only the expanding thread takes the group as its working group.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "adobject/entry_value.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/nss_utils.h"
#include "tests/objecthelper/support/on_threads.h"
#include "tests/objecthelper/unit/override_world.h"

namespace vexo::test {
namespace {

// The lookup schema answering from several threads at once.
class SharedLookupSchema : public LookupSchema {
public:
    ADObject findByUnixName(const std::string& name, const std::string& kind, CacheOps& ops) override
    {
        // The lock is held for the whole base call, so the nine threads take turns in the lookup
        // and whatever it touches.
        std::lock_guard<std::mutex> hold(m_mutex);
        return LookupSchema::findByUnixName(name, kind, ops);
    }

private:
    std::mutex m_mutex;
};

TEST(PamRulesThreads, OnlyTheExpandingThreadSeesItsWorkingGroup)
{
    // The world and the level both use the locking schema, and both are set up before the threads
    // start.
    OverrideWorld world;
    auto schema = std::make_shared<SharedLookupSchema>();
    LevelOne level(schema);
    world.schema = schema;
    // The group lists only "somebody", while each thread asks about "ann". A yes can therefore
    // come only from the group being the asking thread's working group, not from its members.
    ADObject walked = world.group("walked", "7000", {"somebody"});
    const std::string dn = entryValue(walked, "_dn");
    std::atomic<bool> expanding{false};
    std::atomic<int> members{0};
    std::atomic<int> outsiders{0};
    onThreads(9, [&](int i) {
        ADObject user = OverrideWorld::user("ann");
        if (i == 0) {
            // The push must come before the flag is set, since the others wait for the flag and
            // have to ask while the group is on this thread's stack.
            GroupObjectHelper::pushExpansionStack(dn);
            expanding = true;
            if (IsUserInGroup({"walked"}, user, GROUP_NAMES_EITHER, false))
                ++members;
            // Keeps the group on the stack until all nine answers are counted, 1 + 8. Popping
            // earlier would let the others ask when no thread is expanding. If this thread's own
            // answer were no, the sum would stop at 8; the deadline then ends the wait and the
            // counts below fail.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (outsiders.load() + members.load() < 9 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            GroupObjectHelper::popExpansionStack();
            return;
        }
        // The wait is bounded here too, so a first thread that never sets the flag cannot hang the
        // test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!expanding.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (IsUserInGroup({"walked"}, user, GROUP_NAMES_EITHER, false))
            ++members;
        else
            ++outsiders;
    });
    EXPECT_EQ(members.load(), 1);
    // An expansion stack shared between threads would turn these eight into members.
    EXPECT_EQ(outsiders.load(), 8);
}

}  // namespace
}  // namespace vexo::test
