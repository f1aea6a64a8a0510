// The group helper's first use on eight threads at once: one instance, one
// attribute list of each kind, each complete when seen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objecthelper/group_object_helper.h"
#include "tests/objecthelper/support/on_threads.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// Copies the names into owned strings, stopping at the closing null. A null list gives an empty
// vector, so a thread that got no list shows up in the size check or the comparison below and not
// as a crash.
std::vector<std::string> namesOf(const char* const* list)
{
    std::vector<std::string> names;
    for (; list != nullptr && *list != nullptr; ++list)
        names.emplace_back(*list);
    return names;
}

TEST(GroupHelperThreads, FirstInstanceAndListsAreBuiltOnce)
{
    Sandbox().seedDir("/var/tolvenor", 0755).run([] {
        struct Seen {
            const void* helper = nullptr;
            const char* const* list = nullptr;
            const char* const* userOrGroup = nullptr;
            std::vector<std::string> names;
        };
        // The slots exist before the threads start and thread i writes only slot i, so no lock is
        // needed. They are read after onThreads has joined its threads.
        std::vector<Seen> seen(8);
        onThreads(8, [&](int i) {
            Seen& mine = seen[static_cast<std::size_t>(i)];
            // Half the threads ask for the lists first.
            if (i % 2 == 0)
                mine.list = GroupObjectHelper::attrList();
            // Threads 0, 2, 4 and 6 come here with the list already fetched, the odd ones fetch it
            // just after, so either call may be the first to reach the helper.
            mine.helper = &GroupObjectHelper::instance();
            if (i % 2 != 0)
                mine.list = GroupObjectHelper::attrList();
            mine.userOrGroup = GroupObjectHelper::userOrGroupAttrList();
            // The names are copied while the other threads may still be in their first calls. A
            // list handed out half filled would differ here even if the pointers agree.
            mine.names = namesOf(mine.list);
        });
        for (const Seen& s : seen) {
            EXPECT_EQ(s.helper, seen[0].helper);
            EXPECT_EQ(s.list, seen[0].list);
            EXPECT_EQ(s.userOrGroup, seen[0].userOrGroup);
            EXPECT_EQ(s.names, seen[0].names);
        }
        const std::vector<std::string>& names = seen[0].names;
        // The step back by six below needs at least that many names, so a shorter list must end
        // the test here.
        ASSERT_GE(names.size(), 6U);
        const std::vector<std::string> tail(names.end() - 6, names.end());
        // Only the end of the list and its order are fixed; the names ahead of these six are left
        // open.
        EXPECT_EQ(tail, (std::vector<std::string>{"sAMAccountName", "groupType", "canonicalName", "primaryGroupToken",
                                                  "description", "msDS-AzLDAPQuery"}));
    });
}

}  // namespace
}  // namespace vexo::test
