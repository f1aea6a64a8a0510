// The user helper under threads: users indexed while the user lists are
// reset, walked and mapped, and shells decided on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objecthelper/user_object_helper.h"
#include "objecthelper/user_shell.h"
#include "tests/objecthelper/support/on_threads.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

TEST(UserHelperThreads, IndexWhileListsAreReset)
{
    tolvenor().run([] {
        UserObjectHelper& users = UserObjectHelper::instance();
        constexpr int kUsers = 40;
        std::atomic<int> walked{0};
        // Twelve threads with four roles: 0 to 7 index users, 8 resets the lists, 9 and 10 walk
        // them, and 11 maps a name.
        onThreads(12, [&](int i) {
            if (i < 8) {
                // Steps of eight share out the 40 users without overlap: thread 3 takes 3, 11, 19,
                // 27 and 35.
                for (int n = i; n < kUsers; n += 8) {
                    ADObject user("CN=u" + std::to_string(n) + ",CN=Users,DC=vexolab,DC=test");
                    GuidBytes bytes{};
                    // The first byte runs from 1 to 40, so the GUIDs differ and user 0 does not
                    // get one of all zeros, which the isNull check at the end relies on.
                    bytes.b[0] = static_cast<uint8_t>(n + 1);
                    user.setGuid(Guid(bytes));
                    user["sAMAccountName"] = "u" + std::to_string(n);
                    user["_UnixName"] = "u" + std::to_string(n);
                    user["_Uid"] = std::to_string(10000 + n);
                    users.index(user);
                }
            } else if (i == 8) {
                for (int n = 0; n < 50; ++n)
                    UserObjectHelper::resetAttrLists();
            } else if (i < 11) {
                for (int n = 0; n < 50; ++n) {
                    int count = 0;
                    // The walk fetches the list once and stays on that array while the resetting
                    // thread replaces it.
                    for (const char* const* name = UserObjectHelper::attrList(); *name != nullptr; ++name)
                        ++count;
                    // A walk over a list that is cut short adds nothing, which leaves the total
                    // below the 100 expected.
                    if (count >= 30)
                        ++walked;
                }
            } else {
                for (int n = 0; n < 200; ++n) {
                    const std::string spelled = UserObjectHelper::mapAttrName("SAMACCOUNTNAME");
                    // Both the spelling passed in and the list's own are accepted, because the
                    // lists may be reset while the name is looked up.
                    EXPECT_TRUE(spelled == "SAMACCOUNTNAME" || spelled == "sAMAccountName") << spelled;
                }
            }
        });
        // Two walking threads with 50 rounds each: every walk saw at least 30 names.
        EXPECT_EQ(walked.load(), 100);
        EXPECT_EQ(keysOf("/var/tolvenor/uid.idx").size(), static_cast<std::size_t>(kUsers));
        // The name index holds two keys for each user, 80 in all, against one each in the uid
        // index. An entry lost between the indexing threads would lower either count.
        EXPECT_EQ(keysOf("/var/tolvenor/uname.idx").size(), static_cast<std::size_t>(2 * kUsers));
        for (int n = 0; n < kUsers; ++n)
            EXPECT_FALSE(users.indexOf("u" + std::to_string(n)).isNull()) << n;
    });
}

TEST(UserHelperThreads, ShellsOnSeveralThreads)
{
    tolvenor().run([] {
        std::vector<std::string> shells(6);
        onThreads(6, [&](int i) {
            for (int n = 0; n < 20; ++n) {
                // A fresh object for each round, so that every call of setShell starts with the
                // partial mark in place.
                ADObject user;
                user["_UnixName"] = "u" + std::to_string(i);
                user["_ShellEnabled"] = "TRUE";
                user["_LoginShell"] = "/bin/sh" + std::to_string(i);
                user["_PartialUserInfo"] = "TRUE";
                CacheOps ops = 0x07;
                setShell(user, false, ops);
                // setShell has to take the mark off; the other attributes here are set again each
                // round.
                EXPECT_FALSE(user.attributeExists("_PartialUserInfo", false));
                shells[static_cast<std::size_t>(i)] = std::string(user["_LoginShell"]);
            }
        });
        // Each thread uses a shell of its own, "/bin/sh3" for thread 3, so a value carried over
        // from another thread would show.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(shells[static_cast<std::size_t>(i)], "/bin/sh" + std::to_string(i));
    });
}

}  // namespace
}  // namespace vexo::test
