// The users an always-permit-login assignment reaches, and a user's local
// groups, over maps read from account files (file accounts only: every
// group enabled).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "localacct/handler.h"
#include "tests/localacct/unit/handler_files.h"
#include "tests/runtime/record_capture.h"

namespace vexo::test {
namespace {

struct LoadedHandler {
    LoadedHandler()
    {
        AccountFiles::write(files.paths.passwd,
                            "root:x:0:0:root:/root:/bin/bash\n"
                            "alice:x:1000:1000:Alice:/home/alice:/bin/bash\n"
                            "bob:x:1001:1001:Bob:/home/bob:/bin/sh\n"
                            "carol:x:1002:1002::/home/carol:/bin/sh\n");
        AccountFiles::write(files.paths.shadow, "");
        AccountFiles::write(files.paths.group,
                            "root:x:0:\nalice:x:1000:\nbob:x:1001:\ncarol:x:1002:\nstaff:x:50:alice,bob\n"
                            "ops:x:60:bob\n");
        handler.reload(false);
    }
    AccountFiles files;
    LocalAccountHandler handler{files.paths};
};

TEST(LocalAccountApuUsers, Table)
{
    LoadedHandler loaded;
    struct Row {
        const char* what;
        LocalRoleAssignments assignments;
        std::set<std::string> names;
        const char* reason;
    };
    const Row rows[] = {
        {"name and group both: one line", {{"staff"}, {"alice"}, {}, false}, {"alice", "bob"}, "user alice is APU"},
        {"by uid", {{}, {}, {"1002"}, false}, {"carol"}, "uid 1002 (uname carol) is APU"},
        {"by primary group", {{"bob"}, {}, {}, false}, {"bob"}, "local user bob is APU thru primary group bob assignment"},
        {"by membership", {{"ops"}, {}, {}, false}, {"bob"}, "local user bob is APU thru group ops assignment"},
        {"all locals", {{}, {}, {}, true}, {"+"}, "All local users are assigned AlwaysPermitlogin role."},
        {"no APU", {{"nobody"}, {"zed"}, {"4242"}, false}, {}, nullptr},
    };
    for (const Row& row : rows) {
        RecordCapture capture("base.lah");
        std::set<std::string> names;
        loaded.handler.getAlwaysPermitLoginUsers(row.assignments, names);
        EXPECT_EQ(names, row.names) << row.what;
        if (row.reason != nullptr) {
            EXPECT_EQ(capture.count(row.reason), 1U) << row.what;
        }
    }
}

TEST(LocalAccountUserGroups, FileAccounts)
{
    LoadedHandler loaded;
    std::set<std::string> groups{"kept"};
    EXPECT_TRUE(loaded.handler.getLocalUserGroups("bob", "1001", groups));
    EXPECT_EQ(groups, (std::set<std::string>{"bob", "kept", "ops", "staff"})) << "added to what the set held";

    groups.clear();
    EXPECT_TRUE(loaded.handler.getLocalUserGroups("alice", "01000", groups));
    EXPECT_EQ(groups, (std::set<std::string>{"staff"})) << "gid text compared as text";

    groups.clear();
    EXPECT_FALSE(loaded.handler.getLocalUserGroups("zed", "1000", groups));
    EXPECT_TRUE(groups.empty());
}

}  // namespace
}  // namespace vexo::test
