// The shell that the audit-level rules choose, through the 32-bit
// deliverable, with the daemon running and with the daemon stopped.
#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/nss/fixture.h"

using namespace nsstest;

namespace {

struct ShellRow {
    const char* name;
    std::string conf;
    std::string tableShell;  // alice's shell in the daemon's table
    bool daemon;
    std::vector<std::pair<std::string, std::string>> seeds;
    std::vector<std::string> removed;
    std::string status;
    std::string error;
    std::string shell;  // expected, when SUCCESS
};

void PrintTo(const ShellRow& row, std::ostream* os)
{
    *os << row.name;
}

class ShellRules : public ::testing::TestWithParam<ShellRow> {};

TEST_P(ShellRules, Table)
{
    const ShellRow& row = GetParam();
    if (!have32() || !lrpc2test::PloverdStandIn::available())
        FAIL() << "missing from this build: the 32-bit module and the stand-in daemon";
    NssSandbox f;
    f.conf(row.conf);
    f.users().front().shell = row.tableShell;
    const User& alice = f.alice();
    f.passwd("alice:x:" + std::to_string(alice.uid) + ":" + std::to_string(alice.gid) + ":Alice Local:/home/alice:" +
             "/bin/bash\n");
    for (const auto& s : row.seeds)
        f.seed(s.first, s.second);
    f.run([&] {
        for (const auto& path : row.removed)
            unlink(path.c_str());
        std::unique_ptr<lrpc2test::PloverdStandIn> daemon;
        if (row.daemon) {
            daemon = startDaemon(f);
            ASSERT_TRUE(daemon->ready());
        }
        Output o = client32({"--direct", "getpwnam", "alice"});
        EXPECT_EQ(field(o.text, "status"), row.status) << o.text;
        EXPECT_EQ(field(o.text, "errno"), row.error) << o.text;
        if (row.status == "SUCCESS") {
            EXPECT_EQ(field(o.text, "pw_shell"), row.shell) << o.text;
        }
    });
}

const std::string kNoAudit = "nss.alt.zone.auditlevel: no_audit\n";
const std::string kIfPossible = "nss.alt.zone.auditlevel: audit_if_possible\n";
const std::string kRequired = "nss.user.override.userlist: alice:audit_required\n";
const std::string kNologin = "/usr/sbin/tolvenor-nologin";

INSTANTIATE_TEST_SUITE_P(
    Rows, ShellRules,
    ::testing::Values(
        ShellRow{"NoAudit", kNoAudit, "/bin/bash", true, {}, {}, "SUCCESS", "0", "/bin/bash"},
        ShellRow{"AuditIfPossible", kIfPossible, "/bin/bash", true, {}, {}, "SUCCESS", "0", "/bin/qimex/bash"},
        ShellRow{"NologinKeptIfPossible", kIfPossible, "/sbin/nologin", true, {}, {}, "SUCCESS", "0", "/sbin/nologin"},
        ShellRow{"NologinKeptNoAudit", kNoAudit, "/sbin/nologin", true, {}, {}, "SUCCESS", "0", "/sbin/nologin"},
        ShellRow{"NologinKeptRequired", kRequired, "/sbin/nologin", true, {}, {}, "SUCCESS", "0", "/sbin/nologin"},
        ShellRow{"NologinKeptSysrights", "", "/sbin/nologin", true, {}, {}, "SUCCESS", "0", "/sbin/nologin"},
        ShellRow{"NoWrapper", kIfPossible, "/bin/bash", true, {}, {"/usr/bin/qimex/bash"}, "SUCCESS", "0",
                 "/bin/skaldrin"},
        ShellRow{"NullShell", kIfPossible, "\\N", true, {}, {}, "SUCCESS", "0", "/bin/qimex/sh"},
        ShellRow{"NullShellNoWrapper", kIfPossible, "\\N", true, {}, {"/usr/bin/qimex/sh"}, "SUCCESS", "0",
                 "/bin/skaldrin"},
        ShellRow{"MissingRealShell", kIfPossible, "/bin/nosuch", true, {}, {}, "SUCCESS", "0", "/bin/nosuch"},
        // the daemon stopped: alice comes from /etc/passwd
        ShellRow{"AbsentIfPossible", kIfPossible, "/bin/bash", false, {}, {}, "UNAVAIL", "EIO", ""},
        ShellRow{"AbsentNoAudit", kNoAudit, "/bin/bash", false, {}, {}, "SUCCESS", "0", "/bin/bash"},
        ShellRow{"AbsentRequired", kRequired, "/bin/bash", false, {}, {}, "SUCCESS", "0", kNologin},
        ShellRow{"AbsentRequiredEmergency",
                 kRequired,
                 "/bin/bash",
                 false,
                 {{"/etc/tolvenor/tolvenor.conf", "nss.shell.emergency.enabled: true\nnss.shell.nologin: /x\n"}},
                 {},
                 "SUCCESS",
                 "0",
                 "/usr/bin/kiv_emergency_sh"},
        ShellRow{"AbsentRequiredNoAgentConfig", kRequired, "/bin/bash", false, {}, {"/etc/tolvenor/tolvenor.conf"},
                 "SUCCESS", "0", "/bin/false"},
        ShellRow{"AbsentRequiredApuName",
                 kRequired,
                 "/bin/bash",
                 false,
                 {{"/etc/tolvenor/share/apu.lst", "bob::::::\nalice::::::\n"}},
                 {},
                 "SUCCESS",
                 "0",
                 "/bin/qimex/bash"},
        ShellRow{"AbsentRequiredApuAll",
                 kRequired,
                 "/bin/bash",
                 false,
                 {{"/etc/tolvenor/share/apu.lst", "+::::::\n"}},
                 {},
                 "SUCCESS",
                 "0",
                 "/bin/qimex/bash"},
        ShellRow{"AbsentRequiredApuShortLine",
                 kRequired,
                 "/bin/bash",
                 false,
                 {{"/etc/tolvenor/share/apu.lst", "alice:x:1\n"}},
                 {},
                 "SUCCESS",
                 "0",
                 kNologin},
        ShellRow{"AbsentSysrightsAgentSaysNoAudit", "", "/bin/bash", false, {}, {}, "SUCCESS", "0", "/bin/bash"},
        ShellRow{"AbsentSysrightsAgentFails",
                 "",
                 "/bin/bash",
                 false,
                 {{"/usr/share/tolvenor/standin/dirapi.tsv", "!audit-level\talice\t7\n"}},
                 {},
                 "SUCCESS",
                 "0",
                 kNologin},
        ShellRow{"AbsentSysrightsNoLibraryJoined", "", "/bin/bash", false, {}, {"/usr/share/tolvenor/lib32/libdirapi.so"},
                 "SUCCESS", "0", kNologin},
        ShellRow{"AbsentSysrightsNoLibraryUnjoined", "", "/bin/bash", false, {},
                 {"/usr/share/tolvenor/lib32/libdirapi.so", "/var/tolvenor/kset.domain"}, "UNAVAIL", "EIO", ""},
        ShellRow{"AbsentSysrightsNoLibraryJoining",
                 "",
                 "/bin/bash",
                 false,
                 {{"/var/tolvenor/KIV_DOMLINK_IN_PROGRESS", ""}},
                 {"/usr/share/tolvenor/lib32/libdirapi.so"},
                 "UNAVAIL",
                 "EIO",
                 ""}),
    [](const ::testing::TestParamInfo<ShellRow>& info) { return std::string(info.param.name); });

}  // namespace
