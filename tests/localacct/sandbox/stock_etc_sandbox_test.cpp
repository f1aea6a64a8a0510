// Reloads over the machine's own Debian /etc (copy-on-write in the
// sandbox), judged by Debian's tools: strict mode keeps the system
// accounts and groups, zone accounts never take another account's
// identity, and a zone user removed by a rewrite leaves the groups an
// administrator added it to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "localacct/account_lines.h"
#include "localacct/handler.h"
#include "localacct/login_defs.h"
#include "runtime/properties.h"
#include "tests/localacct/sandbox/localacct_sandbox.h"
#include "tests/support/sandbox.h"

namespace {

using vexo::test::readWhole;
using vexo::test::runProgram;
using vexo::test::Sandbox;
using vexo::test::splitLines;

// The /etc of this Debian machine, with the account files as they are.
Sandbox stockEtc()
{
    Sandbox sandbox;
    sandbox.hostname("vxhost");
    return sandbox;
}

std::vector<std::string> fieldsOf(const std::string& line) { return vexo::localacct::splitFields(line, ':'); }

// name -> id of the records of an account file (the id field given).
std::map<std::string, std::string> idsByName(const std::string& path, size_t idField)
{
    std::map<std::string, std::string> ids;
    for (const std::string& line : splitLines(readWhole(path))) {
        const std::vector<std::string> f = fieldsOf(line);
        if (f.size() > idField)
            ids[f[0]] = f[idField];
    }
    return ids;
}

// The names of the records that hold id (as a number).
std::vector<std::string> holdersOf(const std::string& path, size_t idField, unsigned long id)
{
    std::vector<std::string> names;
    for (const auto& [name, text] : idsByName(path, idField)) {
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos && std::stoul(text) == id)
            names.push_back(name);
    }
    return names;
}

std::string getent(const std::string& db, const std::string& key)
{
    return runProgram({"/usr/bin/getent", "-s", "files", db, key}).out;
}

// Management on with the zone records given; a store whose time moves on
// with every reload, so every reload rewrites.
struct ZoneReloads {
    explicit ZoneReloads(const std::string& zone, bool strict = false)
    {
        vexo::Props().put("agentrix.local.account.manage", "true");
        if (strict)
            vexo::Props().put("agentrix.local.account.manage.strict", "true");
        vexo::test::zoneScript().users.clear();
        vexo::test::zoneScript().groups.clear();
        vexo::test::loadZoneRecords(vexo::test::zoneScript(), zone);
        vexo::installLocalAccountStore(&store);
    }
    ~ZoneReloads() { vexo::installLocalAccountStore(nullptr); }
    void reload()
    {
        ++store.cacheTime;
        vexo::LocalAccountHandler::instance().reload(false);
    }
    vexo::test::ScriptedStore store;
};

TEST(StockEtc, StrictModeKeepsTheSystemAccountsAndGroups)
{
    stockEtc().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        const vexo::localacct::SystemIdLimits limits = vexo::localacct::readSystemIdLimits("/etc/login.defs");
        const std::vector<std::string> passwdBefore = splitLines(readWhole("/etc/passwd"));
        const std::vector<std::string> groupBefore = splitLines(readWhole("/etc/group"));
        struct stat shadowBefore {};
        ASSERT_EQ(::stat("/etc/shadow", &shadowBefore), 0);
        const vexo::test::ProgramRun pwckBefore = runProgram({"/usr/sbin/pwck", "-r", "-q"});
        ZoneReloads zone("user\t1\tzed\t20000\t20000\tZed\t/home/zed\t/bin/sh\ngroup\t1\tzg\t20000\tzed\n", true);
        zone.reload();

        const std::string passwd = readWhole("/etc/passwd");
        const std::string group = readWhole("/etc/group");
        EXPECT_NE(passwd.find("\nzed:x:20000:20000:Zed:/home/zed:/bin/sh\n"), std::string::npos);
        size_t kept = 0;
        for (const std::string& line : passwdBefore) {
            const std::vector<std::string> f = fieldsOf(line);
            const bool system = vexo::localacct::isSystemId(f[2], limits.uidMin);
            EXPECT_EQ(passwd.find(line + "\n") != std::string::npos, system) << line;
            kept += system ? 1 : 0;
        }
        EXPECT_GT(kept, 10u);
        for (const std::string& line : groupBefore) {
            const std::vector<std::string> f = fieldsOf(line);
            EXPECT_EQ(group.find(line + "\n") != std::string::npos, vexo::localacct::isSystemId(f[2], limits.gidMin))
                << line;
        }
        // Debian's own accounts are still there for the tools and glibc.
        for (const char* user : {"root", "daemon", "messagebus", "sshd", "nobody"})
            EXPECT_FALSE(getent("passwd", user).empty()) << user;
        for (const char* name : {"root", "shadow", "sudo", "adm", "nogroup"})
            EXPECT_FALSE(getent("group", name).empty()) << name;
        // "/etc/shadow" keeps a named group owner, and pwck finds the files
        // as consistent as before.
        EXPECT_FALSE(getent("group", std::to_string(shadowBefore.st_gid)).empty());
        EXPECT_EQ(runProgram({"/usr/sbin/pwck", "-r", "-q"}).status, pwckBefore.status);
        EXPECT_FALSE(env.logMatching("Keeping system account sshd").empty());
    });
}

TEST(StockEtc, ZoneAccountsNeverTakeAnotherAccountsIdentity)
{
    stockEtc().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        const std::string sshdUid = idsByName("/etc/passwd", 2).at("sshd");
        const std::string sudoGid = idsByName("/etc/group", 2).at("sudo");
        ZoneReloads zone("user\t1\tzroot\t00\t20000\tZ\t/root\t/bin/sh\n"
                         "user\t1\tzlong\t0000000000\t20000\tZ\t/root\t/bin/sh\n"
                         "user\t1\tzsshd\t" + sshdUid + "\t20000\tZ\t/run/sshd\t/bin/sh\n"
                         "user\t2\tzwheel\t20001\t000\tZ\t/home/zwheel\t/bin/sh\n"
                         "user\t1\tzok\t20002\t42\tZ\t/home/zok\t/bin/sh\n"
                         "group\t1\tzgroot\t00\n"
                         "group\t1\tzgsudo\t" + sudoGid + "\tzok\n"
                         "group\t1\tzgok\t20002\tzok\n");
        zone.reload();

        // Only the record that takes nobody's identity is written.
        EXPECT_EQ(getent("passwd", "zok"), "zok:x:20002:42:Z:/home/zok:/bin/sh\n");
        EXPECT_EQ(getent("group", "zgok"), "zgok:x:20002:zok\n");
        for (const char* refused : {"zroot", "zlong", "zsshd", "zwheel"})
            EXPECT_EQ(getent("passwd", refused), "") << refused;
        for (const char* refused : {"zgroot", "zgsudo"})
            EXPECT_EQ(getent("group", refused), "") << refused;
        // glibc reads the ids as numbers: one account of uid 0, sshd's uid
        // is sshd's alone, one group of gid 0 and of sudo's gid.
        EXPECT_EQ(holdersOf("/etc/passwd", 2, 0), (std::vector<std::string>{"root"}));
        EXPECT_EQ(holdersOf("/etc/passwd", 2, std::stoul(sshdUid)), (std::vector<std::string>{"sshd"}));
        EXPECT_EQ(holdersOf("/etc/passwd", 3, 0), (std::vector<std::string>{"root"}));
        EXPECT_EQ(holdersOf("/etc/group", 2, 0), (std::vector<std::string>{"root"}));
        EXPECT_EQ(holdersOf("/etc/group", 2, std::stoul(sudoGid)), (std::vector<std::string>{"sudo"}));
        const std::pair<const char*, std::string> warnings[] = {
            {"user zroot", "it would change a uid/gid 0 account"},
            {"user zlong", "it would change a uid/gid 0 account"},
            {"user zsshd", "uid " + sshdUid + " belongs to local user sshd"},
            {"user zwheel", "its primary gid 000 is 0"},
            {"group zgroot", "it would change a uid/gid 0 account"},
            {"group zgsudo", "gid " + sudoGid + " belongs to local group sudo"},
        };
        for (const auto& [who, why] : warnings) {
            const std::string text = std::string("Ignoring managed local ") + who + ": " + why;
            // (Users are sorted by both the passwd and the shadow rewrite.)
            EXPECT_GE(env.logMatching(text).size(), 1u) << text;
        }
        // A primary gid that is the shadow group's is left as the zone has
        // it: zok may read "/etc/shadow".
        EXPECT_EQ(runProgram({"/usr/bin/id", "-gn", "zok"}).out, "shadow\n");
        // useradd agrees: that uid is not free.
        const vexo::test::ProgramRun useradd = runProgram({"/usr/sbin/useradd", "-u", sshdUid, "x"});
        EXPECT_NE(useradd.err.find("UID " + sshdUid + " is not unique"), std::string::npos) << useradd.err;
    });
}

TEST(StockEtc, ARemovedZoneUserLeavesTheGroupsAnAdministratorAddedItTo)
{
    stockEtc().run([] {
        ZoneReloads zone("user\t1\tzed\t20000\t20000\tZed\t/home/zed\t/bin/sh\n"
                         "group\t1\tzg\t20000\tzed\n");
        zone.reload();
        ASSERT_EQ(getent("passwd", "zed"), "zed:x:20000:20000:Zed:/home/zed:/bin/sh\n");
        // The administrator's own groups, by Debian's tools.
        ASSERT_EQ(runProgram({"/usr/sbin/usermod", "-a", "-G", "sudo,adm", "zed"}).status, 0);
        ASSERT_EQ(runProgram({"/usr/bin/gpasswd", "-a", "zed", "users"}).status, 0);
        const std::string adm = getent("group", "adm");
        ASSERT_NE(adm.find("zed"), std::string::npos);
        ASSERT_NE(readWhole("/etc/gshadow").find("zed"), std::string::npos);

        vexo::test::zoneScript().users[0].state = vexo::LOCAL_STATE_REMOVED;
        zone.reload();
        EXPECT_EQ(getent("passwd", "zed"), "");
        for (const char* name : {"sudo", "adm", "users"}) {
            const std::vector<std::string> f = fieldsOf(getent("group", name));
            ASSERT_EQ(f.size(), 4u) << name;
            EXPECT_EQ(("," + f[3]).find(",zed"), std::string::npos) << name << ": " << f[3];
        }
        // The same in "/etc/gshadow", where newgrp would find it.
        for (const std::string& line : splitLines(readWhole("/etc/gshadow"))) {
            const std::vector<std::string> f = fieldsOf(line);
            ASSERT_EQ(f.size(), 4u) << line;
            EXPECT_EQ(("," + f[2] + "," + f[3] + ",").find(",zed,"), std::string::npos) << line;
        }
        EXPECT_EQ(vexo::test::modeOwner("/etc/gshadow"), vexo::test::modeOwner("/etc/gshadow.pre_kiv"));
        // Only the member went: the rest of adm's line is as it was.
        std::vector<std::string> admFields = fieldsOf(adm.substr(0, adm.size() - 1));
        std::string members = "," + admFields[3] + ",";
        members.erase(members.find(",zed,"), 4);
        EXPECT_EQ(getent("group", "adm"), admFields[0] + ":" + admFields[1] + ":" + admFields[2] + ":" +
                                              members.substr(1, members.size() > 1 ? members.size() - 2 : 0) + "\n");
        // The zone's own group keeps the members the zone gives it.
        EXPECT_EQ(getent("group", "zg"), "zg:x:20000:zed\n");

        // A later account of that name starts without those groups.
        ASSERT_EQ(runProgram({"/usr/sbin/useradd", "zed"}).status, 0);
        std::string groups = runProgram({"/usr/bin/id", "-Gn", "zed"}).out;
        ASSERT_FALSE(groups.empty());
        groups = " " + groups.substr(0, groups.size() - 1) + " ";
        for (const char* name : {"sudo", "adm", "users"})
            EXPECT_EQ(groups.find(std::string(" ") + name + " "), std::string::npos) << groups;
    });
}

}  // namespace
