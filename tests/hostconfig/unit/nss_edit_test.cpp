// The name-service switch: the line step in its modes, the reactions, the
// editor over one-line files with extra databases, schema and reaction
// keys, and the way back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "hostconfig/conf_util.h"
#include "hostconfig/file_modifier.h"
#include "hostconfig/nss_edit.h"
#include "runtime/properties.h"
#include "tests/hostconfig/hostconfig_files.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"

namespace {

using vexo::test::entriesOf;
using vexo::test::readWhole;
using vexo::test::RecordCapture;
using vexo::test::writeWhole;

const char kCommented[] = "#KIV commented out by tolvenor\n#KIV ";

struct LineStepRow {
    const char* line;
    const char* label;
    int mode;
    std::string expected;
    int result;
};

TEST(NssLineStep, ModesWithoutConfiguration)
{
    const LineStepRow rows[] = {
        {"passwd:     files", "passwd:", 0, "passwd: tolvenor      files", 2},
        {"passwd:files", "passwd:", 0, "passwd: tolvenor files", 2},
        {"passwd:tolvenor files", "passwd:", 0, "passwd:tolvenor files", 1},
        {"passwd: files:tolvenor", "passwd:", 0, "passwd: files:tolvenor", 1},
        {"passwd: files\ttolvenor", "passwd:", 0, "passwd: files\ttolvenor", 1},
        {"passwd: tolvenorx files", "passwd:", 0, "passwd: tolvenor  tolvenorx files", 2},
        {"passwd: xtolvenor tolvenor", "passwd:", 0, "passwd: xtolvenor tolvenor", 1},
        {"  : passwd: files", "passwd:", 0, "  : passwd: tolvenor  files", 2},
        {"netgroup: nis", "netgroup:", 0, "netgroup: tolvenor [NOTFOUND=return]  nis", 2},
        {"group: files", "passwd:", 0, "group: files", 0},
        {"passwdx: files", "passwd:", 0, "passwdx: files", 0},
        {"", "passwd:", 0, "", 0},
        {" \t::", "passwd:", 0, " \t::", 0},
        {"passwd: files skaldrin", "passwd:", 1, "passwd: files skaldrin", 1},
        {"passwd: files", "passwd:", 1, "passwd: files", 2},
        {"passwd: skaldrinx", "passwd:", 1, "passwd: skaldrinx", 2},
        {"passwd: files", "passwd:", 2, std::string(kCommented) + "passwd: files", 2},
        {"group: files", "passwd:", 2, "group: files", 0},
        {"passwd: files", "passwd:", 3, "passwd: files", 2},
    };
    vexo::test::runInChild([&] {
        for (const LineStepRow& row : rows) {
            std::string line = row.line;
            EXPECT_EQ(vexo::ProcessNSSLine(line, row.label, row.mode), row.result) << "'" << row.line << "'";
            EXPECT_EQ(line, row.expected) << "'" << row.line << "' mode " << row.mode;
        }
    });
}

TEST(NssLineStep, CommentingOutIsLogged)
{
    vexo::test::runInChild([] {
        RecordCapture capture("util.configfiles");
        std::string line = "hosts: files";
        vexo::ProcessNSSLine(line, "hosts:", vexo::COMMENT_OUT);
        EXPECT_EQ(RecordCapture::count("commenting out hosts: line in /etc/nsswitch.conf"), 1u);
    });
}

struct ReactionRow {
    const char* label;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string expected;
    bool warned;
};

TEST(NssReaction, DefaultsKeysAndValidity)
{
    const ReactionRow rows[] = {
        {"netgroup:", {}, "[NOTFOUND=return] ", false},
        {"hosts:", {}, "", false},
        {"hosts:", {{"agentrix.autoedit.nss.hosts.reaction", "[NOTFOUND=return]"}}, "[NOTFOUND=return] ", false},
        // Keys are compared without regard to case.
        {"hosts:", {{"AGENTRIX.AUTOEDIT.NSS.HOSTS.REACTION", "[UNAVAIL=return]"}}, "[UNAVAIL=return] ", false},
        {"hosts:", {{"agentrix.autoedit.nss.hosts.reaction", "NOTFOUND=return]"}}, "", true},
        {"hosts:", {{"agentrix.autoedit.nss.hosts.reaction", "[NOTFOUND=return]trailing"}}, "[NOTFOUND=return] ", false},
        {"hosts:", {{"agentrix.autoedit.nss.hosts.reaction", "[[NOTFOUND=return]"}}, "", true},
        {"hosts:", {{"agentrix.autoedit.nss.hosts.reaction", "[NOTFOUND=return"}}, "", true},
        {"hosts:", {{"agentrix.autoedit.nss.hosts.reaction", "]x["}}, "", true},
        {"hosts:", {{"agentrix.autoedit.nss.hosts.reaction", "pre [a=b] post"}}, "pre [a=b] ", false},
        // The default configured as such is taken as it is.
        {"netgroup:", {{"agentrix.autoedit.nss.netgroup.reaction", "[NOTFOUND=return] "}}, "[NOTFOUND=return] ", false},
        {"netgroup:", {{"agentrix.autoedit.nss.netgroup.reaction", "[SUCCESS=continue]"}}, "[SUCCESS=continue] ", false},
        // passwd, group and shadow never get one.
        {"passwd:", {{"agentrix.autoedit.nss.passwd.reaction", "[NOTFOUND=return]"}}, "", false},
        {"group:", {{"agentrix.autoedit.nss.group.reaction", "[NOTFOUND=return]"}}, "", false},
        {"shadow:", {{"agentrix.autoedit.nss.shadow.reaction", "[NOTFOUND=return]"}}, "", false},
        // Without its colon the label is the name.
        {"rpc", {{"agentrix.autoedit.nss.rpc.reaction", "[x=y]"}}, "[x=y] ", false},
    };
    for (const ReactionRow& row : rows) {
        vexo::test::runInChild([&] {
            for (const auto& [key, value] : row.keys)
                vexo::Props().put(key, value);
            RecordCapture capture("util.configfiles");
            std::string reaction;
            vexo::GetNSSReaction(row.label, reaction);
            EXPECT_EQ(reaction, row.expected) << row.label;
            EXPECT_EQ(RecordCapture::count("Ignore invalid NSS reaction"), row.warned ? 1u : 0u) << row.label;
            if (row.warned) {
                const std::string name = std::string(row.label).substr(0, std::string(row.label).rfind(':'));
                EXPECT_EQ(RecordCapture::count("Ignore invalid NSS reaction '" + row.keys[0].second +
                                               "' specified for '" + name +
                                               "'! Please append valid NSS reaction manually after ' tolvenor '."),
                          1u);
            }
        });
    }
}

struct EditRow {
    std::string input;
    std::string xmaps;
    std::string schema;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string expected;
    int status;
};

const std::string kGroupAdded = "group: tolvenor files\n";
const std::string kBothAdded = "passwd: tolvenor files\ngroup: tolvenor files\n";

const EditRow kEditRows[] = {
    {"passwd:     files\n", "", "", {}, "passwd: tolvenor      files\n" + kGroupAdded, 1},
    {"passwd:files\n", "", "", {}, "passwd: tolvenor files\n" + kGroupAdded, 1},
    // " tolvenor " goes right after the label and the old blank stays, as
    // for 'passwd:     files' (the line written as '  hosts: tolvenor files
    // dns' elsewhere lost that blank).
    {"  hosts: files dns\n", "hosts", "", {}, "  hosts: tolvenor  files dns\n" + kBothAdded, 1},
    {"  hosts: files dns\n", "", "", {}, "  hosts: files dns\n" + kBothAdded, 1},
    {"netgroup: nis\n", "netgroup", "ZONE", {}, "netgroup: tolvenor [NOTFOUND=return]  nis\n" + kBothAdded, 1},
    {"passwd: tolvenor files\ngroup: tolvenor files\n", "", "", {}, "passwd: tolvenor files\ngroup: tolvenor files\n",
     2},
    {"passwd:tolvenor files\ngroup: files:tolvenor\n", "", "", {}, "passwd:tolvenor files\ngroup: files:tolvenor\n", 2},
    {"passwd: tolvenorx files\n", "", "", {}, "passwd: tolvenor  tolvenorx files\n" + kGroupAdded, 1},
    {"# nothing here\n", "", "", {}, "# nothing here\n" + kBothAdded, 1},
    {"", "", "", {}, kBothAdded, 1},
    // Only the first passwd line; every initgroups line.
    {"passwd: files\npasswd: compat\ngroup: files\ninitgroups: files\ninitgroups: db\n", "", "", {},
     "passwd: tolvenor  files\npasswd: compat\ngroup: tolvenor  files\ninitgroups: tolvenor  files\n"
     "initgroups: tolvenor  db\n",
     1},
    // A commented passwd line is no passwd line.
    {"#passwd: files\ngroup: files\n", "", "", {}, "#passwd: files\ngroup: tolvenor  files\npasswd: tolvenor files\n", 1},
    // Without zone NIS maps netgroup stays alone; hosts does not.
    {"netgroup: nis\nhosts: files\n", "netgroup hosts", "NULL_AUTO", {},
     "netgroup: nis\nhosts: tolvenor  files\n" + kBothAdded, 1},
    {"netgroup: nis\nhosts: files\n", "netgroup,hosts", "NULL", {},
     "netgroup: nis\nhosts: tolvenor  files\n" + kBothAdded, 1},
    {"protocols: db files\nrpc: db files\nethers: db files\naliases: files\nservices: db files\nnetworks: files\n",
     "protocols rpc ethers aliases services networks", "ZONE", {},
     "protocols: tolvenor  db files\nrpc: tolvenor  db files\nethers: tolvenor  db files\naliases: tolvenor  files\n"
     "services: tolvenor  db files\nnetworks: tolvenor  files\n" + kBothAdded,
     1},
    // Names of the list are compared exactly.
    {"hosts: files\n", "Hosts", "", {}, "hosts: files\n" + kBothAdded, 1},
    {"hosts: files\n", "hosts", "", {{"agentrix.autoedit.nss.hosts.reaction", "NOTFOUND=return]"}},
     "hosts: tolvenor  files\n" + kBothAdded, 1},
    {"hosts: files\n", "hosts", "", {{"agentrix.autoedit.nss.hosts.reaction", "[NOTFOUND=return]trailing"}},
     "hosts: tolvenor [NOTFOUND=return]  files\n" + kBothAdded, 1},
    {"passwd: files\ngroup: files\n", "", "", {{"agentrix.autoedit.nss.passwd.reaction", "[NOTFOUND=return]"}},
     "passwd: tolvenor  files\ngroup: tolvenor  files\n", 1},
    // A last line without a line feed gains one.
    {"passwd: files\ngroup: files", "", "", {}, "passwd: tolvenor  files\ngroup: tolvenor  files\n", 1},
};

TEST(NssEdit, LinesOfTheSwitch)
{
    for (const EditRow& row : kEditRows) {
        vexo::test::runInChild([&] {
            vexo::test::ScratchDir dir;
            const std::string file = dir.path() + "/nsswitch.conf";
            writeWhole(file, row.input);
            vexo::Props().put("agentrix.autoedit.nss.xmaps", row.xmaps);
            vexo::Props().put("kset.schema", row.schema);
            for (const auto& [key, value] : row.keys)
                vexo::Props().put(key, value);
            vexo::FileModifier modifier(file.c_str(), nullptr, false);
            EXPECT_EQ(modifier.apply(vexo::DoNSSConfig), row.status) << row.input;
            EXPECT_EQ(readWhole(file), row.expected) << row.input;
            const std::vector<std::string> left =
                row.status == 1 ? std::vector<std::string>{"nsswitch.conf", "nsswitch.conf.pre_kiv"}
                                : std::vector<std::string>{"nsswitch.conf"};
            EXPECT_EQ(entriesOf(dir.path()), left) << row.input;
            // Edited once, the file changes no more.
            const std::string edited = readWhole(file);
            EXPECT_EQ(modifier.apply(vexo::DoNSSConfig), vexo::EDIT_UNCHANGED) << row.input;
            EXPECT_EQ(readWhole(file), edited);
        });
    }
}

TEST(NssEdit, MissingFileIsNotEdited)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/nsswitch.conf";
        RecordCapture capture("util.configfiles");
        vexo::FileModifier empty(file.c_str(), nullptr, false);
        EXPECT_EQ(empty.apply(vexo::DoNSSConfig), 0);
        // Called directly, the editor reports the missing file.
        EXPECT_EQ(vexo::DoNSSConfig(empty), vexo::EDIT_FAILED);
        EXPECT_EQ(RecordCapture::count("File  does not exist. Please check."), 1u);
        EXPECT_TRUE(entriesOf(dir.path()).empty());
    });
}

struct RoundTripRow {
    std::string original;
    const char* label;
    const char* reaction;  // configured for the database, or null
    std::string edited;
};

TEST(NssRestore, EveryAddedLineComesBack)
{
    const RoundTripRow rows[] = {
        {"passwd:     files", "passwd:", nullptr, "passwd: tolvenor      files"},
        {"passwd: files", "passwd:", nullptr, "passwd: tolvenor  files"},
        {"passwd:         files systemd", "passwd:", nullptr, "passwd: tolvenor          files systemd"},
        {"passwd: files # local", "passwd:", nullptr, "passwd: tolvenor  files # local"},
        {"  hosts: files dns", "hosts:", nullptr, "  hosts: tolvenor  files dns"},
        {"hosts:\tfiles dns", "hosts:", nullptr, "hosts: tolvenor \tfiles dns"},
        {"netgroup: nis", "netgroup:", nullptr, "netgroup: tolvenor [NOTFOUND=return]  nis"},
        {"netgroup:\tnis", "netgroup:", nullptr, "netgroup: tolvenor [NOTFOUND=return] \tnis"},
        {"netgroup:       nis", "netgroup:", nullptr, "netgroup: tolvenor [NOTFOUND=return]        nis"},
        {"passwd: tolvenorx files", "passwd:", nullptr, "passwd: tolvenor  tolvenorx files"},
        {"hosts: files", "hosts:", "[NOTFOUND=return]", "hosts: tolvenor [NOTFOUND=return]  files"},
        {"hosts: files", "hosts:", "[NOTFOUND=return]trailing", "hosts: tolvenor [NOTFOUND=return]  files"},
        {"hosts: files", "hosts:", "NOTFOUND=return]", "hosts: tolvenor  files"},
        {"initgroups: db", "initgroups:", nullptr, "initgroups: tolvenor  db"},
        {"rpc: db files", "rpc:", "[UNAVAIL=return]", "rpc: tolvenor [UNAVAIL=return]  db files"},
    };
    for (const RoundTripRow& row : rows) {
        vexo::test::runInChild([&] {
            if (row.reaction != nullptr) {
                const std::string name = std::string(row.label).substr(0, std::string(row.label).size() - 1);
                vexo::Props().put("agentrix.autoedit.nss." + name + ".reaction", row.reaction);
            }
            std::string line = row.original;
            ASSERT_EQ(vexo::ProcessNSSLine(line, row.label, vexo::ADD_SOURCE), 2) << row.original;
            EXPECT_EQ(line, row.edited);
            bool changed = false;
            vexo::RestoreNSSLine(line, changed);
            EXPECT_TRUE(changed) << row.edited;
            EXPECT_EQ(line, row.original) << row.edited;
        });
    }
}

TEST(NssRestore, LineRules)
{
    const struct {
        const char* line;
        const char* expected;
        bool changed;
    } rows[] = {
        // The added blank before "files" stays: the editor's blank after
        // the label is the one put back.
        // What 'passwd:files' edits to: it comes back with a blank after
        // the label.
        {"passwd: tolvenor files", "passwd: files", true},
        {"passwd:tolvenor files", "passwd: files", true},
        {"passwd: files tolvenor", "passwd: files ", true},
        {"passwd: files # tolvenor", "passwd: files # tolvenor", false},
        {"passwd: files #tolvenor", "passwd: files #tolvenor", false},
        {"passwd: tolvenor files #x", "passwd: files #x", true},
        {"passwd: tolvenor files#x", "passwd: files #x", true},
        // Only the first occurrence goes.
        {"passwd: tolvenor tolvenor files", "passwd: tolvenor files", true},
        // An unclosed or misordered reaction stays.
        {"hosts: tolvenor [[a] files", "hosts: [[a] files", true},
        {"hosts: tolvenor [a files", "hosts: [a files", true},
        {"hosts: x] tolvenor [a files", "hosts: x] [a files", true},
        {"netgroup: tolvenor [NOTFOUND=return]", "netgroup: ", true},
        // Text configured before a reaction's "[" is not recognised.
        {"hosts: tolvenor pre [a=b] files", "hosts: pre [a=b] files", true},
    };
    vexo::test::runInChild([&] {
        for (const auto& row : rows) {
            std::string line = row.line;
            bool changed = false;
            vexo::RestoreNSSLine(line, changed);
            EXPECT_EQ(line, row.expected) << row.line;
            EXPECT_EQ(changed, row.changed) << row.line;
        }
    });
}

TEST(NssRestore, FileRoundTripAndUntouchedFiles)
{
    vexo::test::runInChild([] {
        vexo::test::ScratchDir dir;
        const std::string file = dir.path() + "/nsswitch.conf";
        // Debian's own file.
        const std::string debian =
            "# /etc/nsswitch.conf\n#\n\npasswd:         files systemd\ngroup:          files systemd\n"
            "shadow:         files systemd\ngshadow:        files systemd\n\nhosts:          files dns\n"
            "networks:       files\n\nprotocols:      db files\nservices:       db files\nethers:         db files\n"
            "rpc:            db files\n\nnetgroup:       nis\n";
        writeWhole(file, debian);
        vexo::Props().put("agentrix.autoedit.nss.xmaps", "hosts netgroup protocols services ethers rpc networks");
        vexo::FileModifier modifier(file.c_str(), nullptr, false);
        ASSERT_EQ(modifier.apply(vexo::DoNSSConfig), vexo::EDIT_CHANGED);
        EXPECT_NE(readWhole(file), debian);
        vexo::FileModifier restorer(file.c_str(), nullptr, false);
        EXPECT_EQ(restorer.restoreConfig(vexo::restoreNSSFile), 0);
        EXPECT_EQ(readWhole(file), debian);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"nsswitch.conf"});

        // Only the markers of a commented-out line: nothing changes.
        const std::string markers = std::string(kCommented) + "hosts: files\npasswd: files\n";
        writeWhole(file, markers);
        EXPECT_EQ(vexo::restoreNSSFile(file), 0);
        EXPECT_EQ(readWhole(file), markers);
        EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"nsswitch.conf"});

        // With a source to remove, the markers go as well.
        writeWhole(file, std::string(kCommented) + "hosts: files\npasswd: tolvenor files\n#KIVnot\n");
        EXPECT_EQ(vexo::restoreNSSFile(file), 0);
        EXPECT_EQ(readWhole(file), "hosts: files\npasswd: files\n#KIVnot\n");

        EXPECT_EQ(vexo::restoreNSSFile(dir.path() + "/missing"), -1);
        // A directory cannot be read as the switch: kept, and reported.
        ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0755), 0);
        EXPECT_EQ(vexo::restoreNSSFile(dir.path() + "/sub"), -2);
        EXPECT_TRUE(vexo::test::temporaryEntriesOf(dir.path()).empty());
    });
}

TEST(NssAuditSource, ConfigLine)
{
    vexo::test::runInChild([] {
        EXPECT_TRUE(vexo::IsZQConfiguredInConfigLine("passwd: files skaldrin"));
        EXPECT_TRUE(vexo::IsZQConfiguredInConfigLine("passwd:skaldrin"));
        EXPECT_FALSE(vexo::IsZQConfiguredInConfigLine("passwd: files"));
        EXPECT_FALSE(vexo::IsZQConfiguredInConfigLine("#passwd: skaldrin"));
        EXPECT_FALSE(vexo::IsZQConfiguredInConfigLine("group: skaldrin"));
        EXPECT_FALSE(vexo::IsZQConfiguredInConfigLine("passwd: skaldrin2"));
    });
}

}  // namespace
