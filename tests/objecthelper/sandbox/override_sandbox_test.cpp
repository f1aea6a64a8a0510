// The passwd override file at its default path: applied when it is root's
// own file, without effect (and the reason logged) when it is another
// user's, world-writable, a symbolic link or a FIFO.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "objecthelper/overrides.h"
#include "tests/objecthelper/unit/override_world.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

const char kPasswdOverrides[] = "/etc/tolvenor/passwd.ovr";
const char kEntry[] = "+svc1:svcnew:x:2001::::\n";

// Applies the default passwd list to svc1; true when it was renamed.
bool renamesSvc1()
{
    OverrideWorld world;
    ScopedKey list("nss.passwd.override", "file:/etc/tolvenor/passwd.ovr");
    ADObject user = OverrideWorld::user("svc1");
    EXPECT_TRUE(ApplyUserOverrides(user));
    return entryValue(user, "_UnixName") == "svcnew" && entryValue(user, "_Uid") == "2001";
}

TEST(OverrideSandbox, RootsOwnFileIsApplied)
{
    Sandbox().seed(kPasswdOverrides, kEntry).run([] {
        EXPECT_TRUE(renamesSvc1());
        // Without a daemon agent nothing is in force.
        ADObject user = OverrideWorld::user("svc1");
        EXPECT_TRUE(ApplyUserOverrides(user));
        EXPECT_EQ(entryValue(user, "_UnixName"), "svc1");
    });
}

TEST(OverrideSandbox, RefusedFilesHaveNoEffect)
{
    struct Row {
        const char* what;
        uid_t owner;
        mode_t mode;
        bool link;
        bool fifo;
        const char* reason;
    };
    const std::vector<Row> rows = {
        {"another user's", 1000, 0644, false, false, "is not owned by root"},
        {"world-writable", 0, 0666, false, false, "is world writable"},
        {"a symbolic link", 0, 0644, true, false, "is symlink"},
        {"a FIFO", 0, 0644, false, true, "is not a regular file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox sandbox;
        if (row.link)
            sandbox.seed("/etc/tolvenor/real.ovr", kEntry).seedLink(kPasswdOverrides, "real.ovr");
        else if (!row.fifo)
            sandbox.seed(kPasswdOverrides, kEntry, row.mode, row.owner);
        else
            sandbox.seedDir("/etc/tolvenor");
        sandbox.run([&] {
            if (row.fifo) {
                ASSERT_EQ(::mkfifo(kPasswdOverrides, 0644), 0);
            }
            RecordCapture capture("util.properties");
            EXPECT_FALSE(renamesSvc1());
            EXPECT_GE(RecordCapture::count(std::string("Config file [") + kPasswdOverrides + "] " + row.reason), 1u);
        });
    }
}

}  // namespace
}  // namespace vexo::test
