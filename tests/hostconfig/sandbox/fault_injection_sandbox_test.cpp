// The edit driver under strace with a system call failing: after every
// run the PAM service name still gives the old or the new complete
// content, never nothing; a failed flush to disk replaces nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hostconfig/pam_edit.h"
#include "tests/hostconfig/sandbox/hostconfig_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::entriesOf;
using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::writeWhole;

const char kFaultService[] = "/etc/pam.d/tvfault";
const char kFaultTarget[] = "/etc/pam.d/tvfault-target";
const char kFaultContent[] =
    "auth       sufficient   pam_rootok.so\nauth       required     pam_unix.so\naccount    required     "
    "pam_unix.so\n";

// The call families strace traces and fails (tracing and injection name the
// same set: strace fails only calls it traces).
const char* const kFamilies[] = {"symlink,symlinkat", "rename,renameat,renameat2", "unlink,unlinkat", "link,linkat"};

// LeakSanitizer cannot work in a traced program.
const std::vector<std::string> kDriverEnvironment = {"ASAN_OPTIONS=detect_leaks=0"};

// The service as it is before each run: a link to its target, or a plain
// file; nothing else of it in /etc/pam.d.
void resetService(bool linked)
{
    for (const std::string& name : entriesOf("/etc/pam.d")) {
        if (name.rfind("tvfault", 0) == 0)
            ::unlink(("/etc/pam.d/" + name).c_str());
    }
    if (linked) {
        writeWhole(kFaultTarget, kFaultContent);
        ASSERT_EQ(::symlink("tvfault-target", kFaultService), 0);
    } else {
        writeWhole(kFaultService, kFaultContent);
    }
}

vexo::test::ProgramRun underStrace(const std::string& calls, int nth, const std::vector<std::string>& driverArgs)
{
    std::vector<std::string> args = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
                                     "inject=" + calls + ":error=EIO:when=" + std::to_string(nth),
                                     HOSTCONFIG_EDIT_DRIVER};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    return runProgram(args, "", kDriverEnvironment);
}

vexo::test::ProgramRun driver(const std::vector<std::string>& driverArgs)
{
    std::vector<std::string> args = {HOSTCONFIG_EDIT_DRIVER};
    args.insert(args.end(), driverArgs.begin(), driverArgs.end());
    return runProgram(args);
}

// The service read through its name: the old or the new complete content.
void expectWhole(const std::string& context, const std::string& before, const std::string& after)
{
    ASSERT_EQ(::access(kFaultService, R_OK), 0) << context << ": the service name is missing or dangling";
    const vexo::test::ProgramRun cat = runProgram({"/bin/cat", kFaultService});
    EXPECT_EQ(cat.status, 0) << context;
    EXPECT_TRUE(cat.out == before || cat.out == after) << context << ":\n" << cat.out;
}

struct Layout {
    bool linked;
    const char* type;
    const char* makeSymlink;
};

const Layout kLayouts[] = {{true, "0", "0"}, {false, "1", "1"}};

TEST(FaultInjection, ServiceNameNeverMissingWhileEditing)
{
    Sandbox().run([] {
        for (const Layout& layout : kLayouts) {
            const std::vector<std::string> process = {"process", kFaultService, layout.type, layout.makeSymlink};
            resetService(layout.linked);
            ASSERT_EQ(driver(process).status, 0);
            const std::string edited = readWhole(kFaultService);
            ASSERT_NE(edited, kFaultContent);
            for (const char* calls : kFamilies) {
                for (int nth : {1, 2, 3}) {
                    const std::string context = std::string(calls) + " call " + std::to_string(nth) +
                                                (layout.linked ? " (link)" : " (plain file)");
                    resetService(layout.linked);
                    const vexo::test::ProgramRun run = underStrace(calls, nth, process);
                    EXPECT_NE(run.status, 127) << context << run.err;
                    expectWhole(context, kFaultContent, edited);
                    // A later run without failures still ends edited.
                    ASSERT_EQ(driver(process).status, 0) << context;
                    expectWhole(context + ", then again", edited, edited);
                }
            }
        }
    });
}

TEST(FaultInjection, ServiceNameNeverMissingWhileRestoring)
{
    Sandbox().run([] {
        for (const Layout& layout : kLayouts) {
            const std::vector<std::string> process = {"process", kFaultService, layout.type, layout.makeSymlink};
            const std::vector<std::string> restore = {"restore", kFaultService};
            for (const char* calls : kFamilies) {
                for (int nth : {1, 2, 3}) {
                    const std::string context = std::string(calls) + " call " + std::to_string(nth) +
                                                (layout.linked ? " (link)" : " (plain file)");
                    resetService(layout.linked);
                    ASSERT_EQ(driver(process).status, 0) << context;
                    const std::string edited = readWhole(kFaultService);
                    const vexo::test::ProgramRun run = underStrace(calls, nth, restore);
                    EXPECT_NE(run.status, 127) << context << run.err;
                    expectWhole(context, edited, kFaultContent);
                    // A failed restore keeps what it needs to be run again.
                    if (readWhole(kFaultService) != kFaultContent) {
                        EXPECT_EQ(driver(restore).status, 0) << context;
                        expectWhole(context + ", then again", kFaultContent, kFaultContent);
                    }
                }
            }
        }
    });
}

TEST(FaultInjection, FailedFsyncReplacesNothing)
{
    Sandbox().run([] {
        resetService(false);
        for (int nth : {1, 2}) {
            const vexo::test::ProgramRun run = underStrace("fsync", nth, {"edit", kFaultService, "1"});
            EXPECT_EQ(run.out, "0\n") << "fsync " << nth << ": " << run.err;
            EXPECT_EQ(readWhole(kFaultService), kFaultContent);
            for (const std::string& name : entriesOf("/etc/pam.d"))
                EXPECT_EQ(name.rfind("tvfault.", 0), std::string::npos) << name;
        }
        // The restore's flush failing: the file and its saved copy stay.
        ASSERT_EQ(driver({"process", kFaultService, "1", "0"}).status, 0);
        const std::string edited = readWhole(kFaultService);
        const vexo::test::ProgramRun run = underStrace("fsync", 1, {"restore", kFaultService});
        EXPECT_EQ(run.out, "-2\n") << run.err;
        EXPECT_EQ(readWhole(kFaultService), edited);
        EXPECT_EQ(readWhole(std::string(kFaultService) + ".pre_kiv"), kFaultContent);
    });
}

}  // namespace
