// A user's local groups and the always-permit-login list asked while the
// maps are reloaded over and over: every answer is one reload's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "localacct/apu_list.h"
#include "localacct/handler.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/thread_count.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::Sandbox;
using vexo::test::writeWhole;

constexpr char kQueryPasswd[] = "root:x:0:0:root:/root:/bin/bash\nbob:x:1001:1001::/home/bob:/bin/sh\n";
constexpr char kQueryGroupA[] = "root:x:0:\nbob:x:1001:\nga:x:500:bob\n";
constexpr char kQueryGroupB[] = "root:x:0:\nbob:x:1001:\ngb:x:500:bob\n";

// The group file replaced whole, as the rewriters do.
void replaceGroupFile(const char* text)
{
    writeWhole("/etc/group.next", text);
    std::rename("/etc/group.next", "/etc/group");
}

TEST(ZoneQueriesThreads, AnswersDuringReloads)
{
    Sandbox sandbox;
    sandbox.overlay("/usr/share")
        .seed("/etc/passwd", kQueryPasswd)
        .seed("/etc/group", kQueryGroupA)
        .seedDir("/etc/tolvenor/share")
        .seed(vexo::kAuditingMarkerPath, "1.0\n");
    sandbox.run([] {
        ::unlink("/etc/shadow");
        vexo::setThreadCount(true);
        vexo::ZoneHierarchy::instance().hierarchical = true;
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        std::atomic<bool> done{false};
        std::atomic<int> mixed{0}, answers{0}, failedUpdates{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i) {
            readers.emplace_back([&] {
                while (!done.load()) {
                    std::set<std::string> groups;
                    const bool known = handler.getLocalUserGroups("bob", "1001", groups);
                    const bool one = groups == std::set<std::string>{"bob", "ga"} ||
                                     groups == std::set<std::string>{"bob", "gb"};
                    if (!known || !one)
                        ++mixed;
                    ++answers;
                }
            });
        }
        std::thread updater([&] {
            vexo::LocalRoleAssignments assignments;
            assignments.groups = {"ga", "gb"};
            // At least one update, however soon the reloads end.
            do {
                try {
                    if (!vexo::UpdateAlwaysPermitLoginUsersFile(&assignments))
                        ++failedUpdates;
                } catch (const std::exception& error) {
                    ADD_FAILURE() << error.what();
                    ++failedUpdates;
                }
            } while (!done.load());
        });
        for (int i = 0; i < 50; ++i) {
            replaceGroupFile(i % 2 == 0 ? kQueryGroupB : kQueryGroupA);
            handler.reload(false);
        }
        done = true;
        for (std::thread& reader : readers)
            reader.join();
        updater.join();
        EXPECT_GT(answers.load(), 0);
        EXPECT_EQ(mixed.load(), 0);
        EXPECT_EQ(failedUpdates.load(), 0);
        EXPECT_EQ(vexo::test::readWhole(vexo::kApuListPath), "bob::::::\n");
    });
}

}  // namespace
