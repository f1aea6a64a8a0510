// The rewriters end to end through a reload, over the cases of
// tests/fixtures/localacct/<case>/: the account files given, the zone
// records of the zone loader double, the configuration keys; the files,
// results, audit events and output sets expected. After every rewrite
// Debian's pwck and grpck accept the files, modes and owners are kept and
// ".pre_kiv" holds the old bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "localacct/account_lines.h"
#include "localacct/handler.h"
#include "runtime/properties.h"
#include "tests/localacct/sandbox/localacct_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::splitLines;
using vexo::test::writeWhole;

const char* const kFiles[] = {"passwd", "shadow", "group"};

std::string fixture(const std::string& caseName, const std::string& name)
{
    const std::string path = std::string(LOCALACCT_GOLDENS) + "/" + caseName + "/" + name;
    return std::filesystem::exists(path) ? readWhole(path) : std::string();
}

bool hasFixture(const std::string& caseName, const std::string& name)
{
    return std::filesystem::exists(std::string(LOCALACCT_GOLDENS) + "/" + caseName + "/" + name);
}

std::map<std::string, std::string> pairs(const std::string& text, char separator)
{
    std::map<std::string, std::string> out;
    for (const std::string& line : splitLines(text)) {
        const size_t at = line.find(separator);
        if (!line.empty() && line[0] != '#')
            out[line.substr(0, at)] = at == std::string::npos ? "" : line.substr(at + 1);
    }
    return out;
}

std::vector<std::string> cases()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(LOCALACCT_GOLDENS))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The output sets, from the lines that list them when the notification
// command cannot be trusted.
std::map<std::string, std::string> outputSets(const vexo::test::AuditTestEnv& env)
{
    std::map<std::string, std::string> sets;
    const std::pair<const char*, const char*> names[] = {
        {"added", "newAddedList: "}, {"disabled", "lockedList: "}, {"reenabled", "unlockedList: "},
        {"removed", "newRemovedList: "}};
    for (const auto& [set, prefix] : names) {
        sets[set] = "";
        for (const std::string& line : env.logLines()) {
            const size_t at = line.find(prefix);
            if (at != std::string::npos && (at == 0 || line[at - 1] == ' '))
                sets[set] = line.substr(at + std::string(prefix).size());
        }
    }
    return sets;
}

// A line as getent prints its entry: a group's member list without empty
// items.
std::string asGetentShows(const std::string& db, const std::string& line)
{
    const size_t last = line.rfind(':');
    if (db != "group" || last == std::string::npos)
        return line;
    return line.substr(0, last + 1) + vexo::localacct::joinNames(vexo::localacct::splitMembers(line.substr(last + 1)), ',');
}

int pwckStatus(const std::string& passwd, const std::string& shadow)
{
    const vexo::test::ProgramRun pwck = runProgram({"/usr/sbin/pwck", "-r", "-q", passwd, shadow});
    if (pwck.status != 0)
        std::cerr << passwd << ": " << pwck.out << pwck.err;
    return pwck.status;
}

// grpck with a gshadow made from the group file (nothing maintains one).
int grpckStatus(const std::string& group)
{
    writeWhole("/tmp/gshadow.check", vexo::test::gshadowFor(readWhole(group)));
    const vexo::test::ProgramRun grpck = runProgram({"/usr/sbin/grpck", "-r", group, "/tmp/gshadow.check"});
    if (grpck.status != 0)
        std::cerr << group << ": " << grpck.out << grpck.err;
    return grpck.status;
}

void runCase(const std::string& name)
{
    SCOPED_TRACE("case " + name);
    Sandbox sandbox;
    sandbox.hostname("vxhost").seed("/etc/passwd", fixture(name, "passwd")).seed("/etc/group", fixture(name, "group"));
    const bool shadow = hasFixture(name, "shadow");
    if (shadow)
        sandbox.seed("/etc/shadow", fixture(name, "shadow"), 0640, 0, 42);
    sandbox.run([&] {
        if (!shadow) {
            ASSERT_TRUE(::unlink("/etc/shadow") == 0 || errno == ENOENT);
        }
        for (const char* lock : {"/etc/ptmp", "/etc/gtmp", "/etc/group.lock"})
            (void)::unlink(lock);
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        env.placeLibrary();
        vexo::Properties& props = vexo::Props();
        props.put("agentrix.local.account.manage", "true");
        // An untrusted command: the output sets are listed in the log.
        props.put("agentrix.local.account.notification.cli", "/etc/tolvenor/missing-command");
        for (const auto& [key, value] : pairs(fixture(name, "keys"), '='))
            props.put(key, value);
        vexo::test::loadZoneRecords(vexo::test::zoneScript(), fixture(name, "zone"));
        vexo::test::ScriptedStore store;
        vexo::installLocalAccountStore(&store);

        std::map<std::string, std::string> before, modes;
        for (const char* file : kFiles) {
            before[file] = readWhole(std::string("/etc/") + file);
            modes[file] = vexo::test::modeOwner(std::string("/etc/") + file);
        }
        writeWhole("/tmp/passwd.old", before["passwd"]);
        writeWhole("/tmp/shadow.old", before["shadow"]);
        writeWhole("/tmp/group.old", before["group"]);
        const int oldPwck = shadow ? pwckStatus("/tmp/passwd.old", "/tmp/shadow.old") : 0;
        const int oldGrpck = grpckStatus("/tmp/group.old");
        vexo::LocalAccountHandler::instance().reload(false);

        for (const char* file : kFiles) {
            const std::string path = std::string("/etc/") + file;
            if (!shadow && std::string(file) == "shadow")
                continue;
            const bool replaced = hasFixture(name, std::string("expected/") + file);
            const std::string expected = replaced ? fixture(name, std::string("expected/") + file) : before[file];
            EXPECT_EQ(readWhole(path), expected) << path;
            EXPECT_EQ(vexo::test::modeOwner(path), modes[file]) << path;
            if (replaced) {
                EXPECT_EQ(readWhole(path + ".pre_kiv"), before[file]) << path << ".pre_kiv";
                EXPECT_EQ(vexo::test::modeOwner(path + ".pre_kiv"), modes[file]) << path << ".pre_kiv";
            } else {
                EXPECT_FALSE(std::filesystem::exists(path + ".pre_kiv")) << path << ".pre_kiv";
            }
        }

        const std::map<std::string, std::string> results = vexo::test::rewriteResults(env);
        for (const auto& [file, result] : pairs(fixture(name, "results"), ' '))
            EXPECT_EQ(results.at(file), result) << file << " result";

        std::vector<std::string> events;
        for (const vexo::test::LocalAccountEvent& event : vexo::test::localAccountEvents(env)) {
            if (event.id == "600" || event.id == "601")
                continue;
            events.push_back(event.id + " " + event.text);
            EXPECT_EQ(event.user, "root");
            EXPECT_EQ(event.pid, std::to_string(::getpid()));
        }
        EXPECT_EQ(events, splitLines(fixture(name, "events")));

        const std::map<std::string, std::string> sets = outputSets(env);
        for (const auto& [set, names] : pairs(fixture(name, "sets"), ' '))
            EXPECT_EQ(sets.at(set), names) << set << " set";

        // Debian's tools accept what was written whenever they accepted
        // what was there (they refuse comment and empty lines themselves).
        if (shadow && oldPwck == 0) {
            EXPECT_EQ(pwckStatus("/etc/passwd", "/etc/shadow"), 0);
        }
        if (oldGrpck == 0) {
            EXPECT_EQ(grpckStatus("/etc/group"), 0);
        }
        for (const char* db : {"passwd", "group"}) {
            for (const std::string& line : splitLines(readWhole(std::string("/etc/") + db))) {
                if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-')
                    continue;
                const std::string key = line.substr(0, line.find(':'));
                const vexo::test::ProgramRun getent = runProgram({"/usr/bin/getent", "-s", "files", db, key});
                EXPECT_EQ(getent.out, asGetentShows(db, line) + "\n") << db << " " << key;
            }
        }
        vexo::installLocalAccountStore(nullptr);
    });
}

TEST(Goldens, EveryCase)
{
    const std::vector<std::string> names = cases();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names)
        runCase(name);
}

}  // namespace
