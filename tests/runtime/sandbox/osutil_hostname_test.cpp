// Host names in a private UTS namespace, resolved through "files" only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "runtime/osutil.h"
#include "tests/support/sandbox.h"
#include "tests/runtime/record_capture.h"

using namespace vexo;
using vexo::test::RecordCapture;
using vexo::test::Sandbox;

namespace {

// With no "dns" entry for hosts, a lookup cannot leave the sandbox, so the results rest on the
// seeded hosts file alone.
const char NSSWITCH[] = "passwd: files\ngroup: files\nhosts: files\n";
const char HOSTS[] = "127.0.0.1 localhost\n127.0.1.1 host1.example.com Host1\n";

// Returns the sandbox before it runs, so that a test can still seed more files or change the user.
Sandbox hostSandbox(const std::string& name)
{
    Sandbox sb;
    sb.hostname(name).seed("/etc/nsswitch.conf", NSSWITCH).seed("/etc/hosts", HOSTS);
    return sb;
}

}  // namespace

TEST(HostNames, LocalNames)
{
    hostSandbox("Host1.Example.COM").run([] {
        EXPECT_EQ(shortHostName(), "host1");
    });
    hostSandbox("Host1").run([] {
        EXPECT_EQ(shortHostName(), "host1");
        EXPECT_EQ(fullHostName(), "host1.example.com");
        EXPECT_EQ(fullHostName(), "host1.example.com");
    });
    // No hosts entry matches this name, so the expected result is the host's own name in lower
    // case.
    hostSandbox("Unknown7.Example.ORG").run([] {
        EXPECT_EQ(fullHostName(), "unknown7.example.org");
    });
}

TEST(HostNames, JoinedNames)
{
    // The stored name loses its newline and capitals, and the short form ends at the first dot:
    // srv7.corp.example.com gives srv7.
    hostSandbox("h").seed("/var/tolvenor/kset.host", "SRV7.Corp.Example.com\n").run([] {
        EXPECT_EQ(joinedHostName(), "srv7.corp.example.com");
        EXPECT_EQ(shortJoinedHostName(), "srv7");
        // A root caller derives and stores the pre-Windows-2000 name.
        EXPECT_EQ(prew2kHostName(), "srv7");
        EXPECT_EQ(machineAccountName(), "srv7$");
        EXPECT_EQ(::access("/var/tolvenor/kset.prew2k.host", F_OK), 0);
    });
    // Without a dot there is no short name. The empty result carries through, which leaves only
    // "$" as the account name.
    hostSandbox("h").seed("/var/tolvenor/kset.host", "srv7\n").run([] {
        RecordCapture capture("base.osutil");
        EXPECT_EQ(shortJoinedHostName(), "");
        EXPECT_EQ(RecordCapture::count("No dots found in the joinname srv7."), 1u);
        EXPECT_EQ(prew2kHostName(), "");
        EXPECT_EQ(machineAccountName(), "$");
    });
    // A stored name wins over the derived "srv7" and keeps its capitals. Only the account name is
    // put in lower case.
    hostSandbox("h")
        .seed("/var/tolvenor/kset.host", "SRV7.Corp.Example.com\n")
        .seed("/var/tolvenor/kset.prew2k.host", "SRV7-LEGACY\n")
        .run([] {
            EXPECT_EQ(prew2kHostName(), "SRV7-LEGACY");
            EXPECT_EQ(machineAccountName(), "srv7-legacy$");
        });
}

TEST(HostNames, OrdinaryUserStoresNothing)
{
    hostSandbox("h").seed("/var/tolvenor/kset.host", "SRV7.Corp.Example.com\n").runAsNobody().run([] {
        EXPECT_EQ(prew2kHostName(), "srv7");
        EXPECT_EQ(machineAccountName(), "srv7$");
        // The derived name is still returned, but no copy may appear in the system directory or in
        // /tmp.
        EXPECT_NE(::access("/var/tolvenor/kset.prew2k.host", F_OK), 0);
        EXPECT_NE(::access("/tmp/kset.prew2k.host", F_OK), 0);
    });
}
