// The notification command: a recording command at
// "/etc/tolvenor/notify.sh" receives exactly the argument lists of each
// budget; the audit events 600 and 601; a link to the command; a command
// that cannot be trusted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "localacct/handler.h"
#include "objecthelper/zonehier.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "tests/localacct/sandbox/localacct_sandbox.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readWhole;
using Names = vexo::LocalAccountHandler::NameSet;
using Argv = std::vector<std::string>;

const char kCommand[] = "/etc/tolvenor/notify.sh";
// Each start leaves one file with its arguments, each ended by a NUL.
const char kRecorder[] =
    "#!/bin/sh\n"
    "f=$(mktemp /tmp/notify.d/call.XXXXXX)\n"
    "printf '%s\\0' \"$0\" \"$@\" > \"$f\"\n"
    "mv \"$f\" \"$f.done\"\n";
const char kZoneDN[] = "CN=z1,DC=t";
const Argv kFixed = {kCommand, "-c", "\"vxhost$\"", "-z", "\"CN=z1,DC=t\""};
// The fixed arguments' length and that of one option.
constexpr unsigned long kFixedLength = 48;

vexo::test::Sandbox notifySandbox(mode_t mode = 0755)
{
    vexo::test::Sandbox sandbox = vexo::test::accountSandbox();
    sandbox.seed(kCommand, kRecorder, mode).seedDir("/tmp/notify.d", 0777).seedLink("/etc/tolvenor/notify-link",
                                                                                     "notify.sh");
    return sandbox;
}

// The joined host and zone: the host's name in the settings, a scripted
// schema at level 1 with its zone object.
void joinZone()
{
    vexo::saveSetting("host", "vxhost.vexo.test");
    auto schema = std::make_shared<vexo::test::ScriptedSchema>();
    vexo::ADObject zone;
    zone["_dn"] = std::string(kZoneDN);
    schema->zoneObject = zone;
    vexo::ZoneHierarchy& zones = vexo::ZoneHierarchy::instance();
    vexo::Lock lock(zones.hierarchyMutex);
    zones.levels = {vexo::ZoneLevel{}, vexo::ZoneLevel{vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr)), schema}};
}

// The argument lists of the starts, once `count` have been recorded (ten
// seconds at most), sorted: the commands run side by side.
std::vector<Argv> startsRecorded(size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> files;
    for (;;) {
        files.clear();
        for (const auto& entry : std::filesystem::directory_iterator("/tmp/notify.d")) {
            if (entry.path().extension() == ".done")
                files.push_back(entry.path().string());
        }
        if (files.size() >= count || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<Argv> starts;
    for (const std::string& file : files) {
        const std::string text = readWhole(file);
        Argv argv;
        size_t start = 0;
        for (size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', start)) {
            argv.push_back(text.substr(start, nul - start));
            start = nul + 1;
        }
        starts.push_back(argv);
    }
    std::sort(starts.begin(), starts.end());
    return starts;
}

Argv with(const Argv& pairs)
{
    Argv argv = kFixed;
    argv.insert(argv.end(), pairs.begin(), pairs.end());
    return argv;
}

std::string joined(const Argv& argv)
{
    std::string text;
    for (const std::string& arg : argv)
        text += (text.empty() ? "" : " ") + arg;
    return text;
}

struct Sets {
    Names added, disabled, reenabled, removed;
};

TEST(Notification, ArgumentListsByBudget)
{
    struct Row {
        const char* label;
        std::string budget;
        Sets sets;
        std::vector<Argv> starts;  // in the order they are made
        std::vector<std::string> failures;
    };
    const std::string oneNameEach = std::to_string(kFixedLength + 2 + 7);
    const std::vector<Row> rows = {
        {"only removals", "", {{}, {}, {}, {"bob", "carol"}}, {with({"-r", "bob,carol"})}, {}},
        {"two added, one removed", "", {{"amy", "ben"}, {}, {}, {"zed"}}, {with({"-n", "amy,ben", "-r", "zed"})}, {}},
        {"one name per value",
         oneNameEach,
         {{"amy", "ben", "cat"}, {}, {}, {}},
         {with({"-n", "amy"}), with({"-n", "ben"}), with({"-n", "cat"})},
         {}},
        {"budget equal to the fixed arguments",
         std::to_string(kFixedLength + 2),
         {{"amy"}, {}, {}, {}},
         {},
         {"The notification command line length setting is too small to run any command, please reset that setting "
          "in tolvenor.conf"}},
        {"0: the system's ARG_MAX", "0", {{"amy"}, {"lee"}, {"uma"}, {}}, {with({"-n", "amy", "-l", "lee", "-u", "uma"})}, {}},
        {"-5: the system's ARG_MAX", "-5", {{"amy"}, {}, {}, {}}, {with({"-n", "amy"})}, {}},
        {"text: the system's ARG_MAX", "abc", {{"amy"}, {}, {}, {}}, {with({"-n", "amy"})}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        notifySandbox().run([&] {
            vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
            joinZone();
            vexo::Properties& props = vexo::Props();
            props.put("agentrix.local.account.notification.cli", kCommand);
            if (!row.budget.empty())
                props.put("agentrix.local.account.notification.cli.arg.length.max", row.budget);
            vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
            handler.reload(false);  // the acting user
            handler.invokeNotificationCli(row.sets.added, row.sets.disabled, row.sets.reenabled, row.sets.removed);

            std::vector<Argv> expected = row.starts;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(startsRecorded(row.starts.size()), expected);
            std::vector<std::string> events;
            for (const Argv& argv : row.starts)
                events.push_back("600 " + joined(argv));
            for (const std::string& reason : row.failures)
                events.push_back("601 " + reason);
            const std::vector<vexo::test::LocalAccountEvent> raised = vexo::test::localAccountEvents(env);
            EXPECT_EQ(vexo::test::eventLines(raised), events);
            for (const vexo::test::LocalAccountEvent& event : raised) {
                EXPECT_EQ(event.user, "root");
                EXPECT_EQ(event.pid, std::to_string(::getpid()));
            }
            if (row.budget == "0" || row.budget == "-5" || row.budget == "abc") {
                EXPECT_EQ(env.logMatching("sysconf(_SC_ARG_MAX): ").size(), 1u);
            }
            if (row.sets.added.empty()) {
                EXPECT_EQ(env.logMatching("The value list of option -n is empty, skip launching notification cli "
                                          "for local accounts.")
                              .size(),
                          1u);
            }
        });
    }
}

TEST(Notification, ALinkRunsUnderItsRealPath)
{
    notifySandbox().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        joinZone();
        vexo::Props().put("agentrix.local.account.notification.cli", "/etc/tolvenor/notify-link");
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        handler.invokeNotificationCli({"amy"}, {}, {}, {});
        EXPECT_EQ(startsRecorded(1), std::vector<Argv>{with({"-n", "amy"})});
        EXPECT_EQ(vexo::test::eventLines(vexo::test::localAccountEvents(env)),
                  std::vector<std::string>{"600 " + joined(with({"-n", "amy"}))});
    });
}

TEST(Notification, AnUntrustedCommandIsNotStarted)
{
    notifySandbox(0775).run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        joinZone();
        vexo::Props().put("agentrix.local.account.notification.cli", kCommand);
        vexo::LocalAccountHandler& handler = vexo::LocalAccountHandler::instance();
        handler.reload(false);
        handler.invokeNotificationCli({"amy", "ben"}, {"lee"}, {}, {"zed"});
        const std::string reason = std::string("the notification cli ") + kCommand +
                                   " does not exist or not executable or cannot be trusted";
        EXPECT_EQ(env.logMatching("Will not run notification cli as " + reason +
                                  ". Please fix the problem, and manually rerun the notification cli with following "
                                  "users.")
                      .size(),
                  1u);
        for (const char* line : {"newAddedList: amy,ben", "lockedList: lee", "unlockedList: ", "newRemovedList: zed"})
            EXPECT_EQ(env.logMatching(line).size(), 1u) << line;
        EXPECT_EQ(vexo::test::eventLines(vexo::test::localAccountEvents(env)),
                  std::vector<std::string>{"601 " + reason});
        EXPECT_TRUE(startsRecorded(0).empty());
    });
}

TEST(Notification, NothingToTell)
{
    notifySandbox().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        vexo::LocalAccountHandler::instance().invokeNotificationCli({}, {}, {}, {});
        EXPECT_EQ(env.logMatching("There is no any change for local user, do nothing.").size(), 1u);
        vexo::LocalAccountHandler::instance().invokeNotificationCli({"amy"}, {}, {}, {});
        EXPECT_EQ(env.logMatching("The notification cli is not configured, do nothing.").size(), 1u);
        EXPECT_TRUE(vexo::test::localAccountEvents(env).empty());
    });
}

}  // namespace
