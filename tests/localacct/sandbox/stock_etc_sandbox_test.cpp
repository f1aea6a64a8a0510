// Reloads over the machine's own Debian /etc (copy-on-write in the
// sandbox), judged by Debian's tools: strict mode keeps the system
// accounts and groups, zone accounts never take another account's
// identity nor a system account's name nor an id beyond the type, and a
// user removed by a rewrite (the zone's, or one strict mode deletes) leaves
// the groups an administrator added it to, also when the group rewrite
// failed once and the process started anew.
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

// The names in a group's member list (group) or its administrator and
// member lists (gshadow) that are `name`.
bool listsName(const std::string& path, const std::string& name)
{
    for (const std::string& line : splitLines(readWhole(path))) {
        const std::vector<std::string> f = fieldsOf(line);
        for (size_t i = path == "/etc/gshadow" ? 2 : 3; i < f.size(); ++i) {
            if (("," + f[i] + ",").find("," + name + ",") != std::string::npos)
                return true;
        }
    }
    return false;
}

// A later account of that name starts without the old one's groups.
void expectFreshAccountWithoutGroups(const std::string& name)
{
    ASSERT_EQ(runProgram({"/usr/sbin/useradd", "-N", name}).status, 0);
    std::string groups = runProgram({"/usr/bin/id", "-Gn", name}).out;
    ASSERT_FALSE(groups.empty());
    groups = " " + groups.substr(0, groups.size() - 1) + " ";
    for (const char* group : {"sudo", "adm"})
        EXPECT_EQ(groups.find(std::string(" ") + group + " "), std::string::npos) << groups;
}

TEST(StockEtc, ZoneAccountsNeverTakeASystemAccountsNameNorAnIdBeyondTheType)
{
    stockEtc().run([] {
        vexo::test::AuditTestEnv env({{"log.base.lah", "DEBUG"}});
        const std::map<std::string, std::string> users = idsByName("/etc/passwd", 2);
        const std::map<std::string, std::string> groups = idsByName("/etc/group", 2);
        const std::string passwd = readWhole("/etc/passwd");
        const std::string group = readWhole("/etc/group");
        const vexo::test::ProgramRun pwckBefore = runProgram({"/usr/sbin/pwck", "-r", "-q"});
        ZoneReloads zone("user\t1\tsshd\t2007\t2007\tZ\t/home/sshd\t/bin/bash\n"
                         "user\t1\tnobody\t2008\t2008\tZ\t/home/nobody\t/bin/bash\n"
                         "user\t3\tdaemon\t2009\t2009\tZ\t/home/daemon\t/bin/bash\n"
                         "user\t1\tznoid\t4294967295\t20000\tZ\t/home/z\t/bin/sh\n"
                         "user\t1\tzwide\t4294967296\t20000\tZ\t/home/z\t/bin/sh\n"
                         "user\t1\tzwider\t9999999999\t20000\tZ\t/home/z\t/bin/sh\n"
                         "user\t1\tzgidwide\t20001\t4294967296\tZ\t/home/z\t/bin/sh\n"
                         "user\t1\tzlast\t4294967294\t20000\tZ\t/home/zlast\t/bin/sh\n"
                         "group\t1\tsudo\t2100\tzlast\n"
                         "group\t1\tshadow\t2101\tzlast\n"
                         "group\t3\tadm\t2102\n"
                         "group\t1\tnogroup\t2103\n"
                         "group\t1\tzgnoid\t4294967295\tzlast\n"
                         "group\t1\tzg\t20000\tzlast\n");
        zone.reload();

        // The system's own accounts and groups are as they were.
        for (const char* name : {"sshd", "nobody", "daemon"})
            EXPECT_NE(passwd.find(getent("passwd", name)), std::string::npos) << name;
        for (const char* name : {"sudo", "shadow", "adm", "nogroup"})
            EXPECT_NE(group.find(getent("group", name)), std::string::npos) << name;
        EXPECT_EQ(runProgram({"/usr/bin/id", "-u", "sshd"}).out, users.at("sshd") + "\n");
        EXPECT_EQ(runProgram({"/usr/bin/id", "-Gn", "zlast"}).out, "zg\n");
        // Ids beyond the type are refused; the last one is written.
        for (const char* name : {"znoid", "zwide", "zwider", "zgidwide"})
            EXPECT_EQ(getent("passwd", name), "") << name;
        EXPECT_EQ(getent("group", "zgnoid"), "");
        EXPECT_EQ(getent("passwd", "zlast"), "zlast:x:4294967294:20000:Z:/home/zlast:/bin/sh\n");
        EXPECT_EQ(runProgram({"/usr/sbin/pwck", "-r", "-q"}).status, pwckBefore.status);
        const std::pair<const char*, std::string> warnings[] = {
            {"user sshd", "it would change the system user sshd (uid " + users.at("sshd") + ")"},
            {"user nobody", "it would change the system user nobody (uid 65534)"},
            {"user daemon", "it would change the system user daemon (uid " + users.at("daemon") + ")"},
            {"group sudo", "it would change the system group sudo (gid " + groups.at("sudo") + ")"},
            {"group shadow", "it would change the system group shadow (gid " + groups.at("shadow") + ")"},
            {"group adm", "it would change the system group adm (gid " + groups.at("adm") + ")"},
            {"group nogroup", "it would change the system group nogroup (gid 65534)"},
            {"user znoid", "field _Uid cannot be written"},
            {"user zwide", "field _Uid cannot be written"},
            {"user zwider", "field _Uid cannot be written"},
            {"user zgidwide", "field _Gid cannot be written"},
            {"group zgnoid", "field _Gid cannot be written"},
        };
        for (const auto& [who, why] : warnings) {
            const std::string text = std::string("Ignoring managed local ") + who + ": " + why;
            EXPECT_GE(env.logMatching(text).size(), 1u) << text;
        }
    });
}

TEST(StockEtc, AUserStrictModeDeletesLeavesEveryGroupList)
{
    stockEtc().run([] {
        ASSERT_EQ(runProgram({"/usr/sbin/useradd", "-M", "-G", "sudo,adm", "tvlocal"}).status, 0);
        ASSERT_EQ(runProgram({"/usr/bin/gpasswd", "-A", "tvlocal", "adm"}).status, 0);
        ASSERT_TRUE(listsName("/etc/group", "tvlocal"));
        ASSERT_TRUE(listsName("/etc/gshadow", "tvlocal"));
        // User strict mode alone: its private group stays.
        ZoneReloads zone("user\t1\tzed\t20000\t20000\tZed\t/home/zed\t/bin/sh\n");
        vexo::Props().put("agentrix.local.account.manage.strict.passwd", "true");
        zone.reload();
        EXPECT_EQ(getent("passwd", "tvlocal"), "");
        EXPECT_FALSE(listsName("/etc/group", "tvlocal"));
        EXPECT_FALSE(listsName("/etc/gshadow", "tvlocal"));
        const vexo::test::ProgramRun grpck = runProgram({"/usr/sbin/grpck", "-r"});
        EXPECT_EQ(grpck.out.find("tvlocal"), std::string::npos) << grpck.out;
        expectFreshAccountWithoutGroups("tvlocal");
    });
}

TEST(StockEtc, ARemovalWhoseGroupRewriteFailedIsCompletedAfterARestart)
{
    stockEtc().run([] {
        ZoneReloads zone("user\t1\tzed\t20000\t20000\tZed\t/home/zed\t/bin/sh\n");
        zone.reload();
        ASSERT_EQ(runProgram({"/usr/sbin/usermod", "-a", "-G", "sudo,adm", "zed"}).status, 0);
        ASSERT_EQ(runProgram({"/usr/bin/gpasswd", "-A", "zed", "adm"}).status, 0);

        // The group file's saved copy cannot take its name: that rewrite
        // fails, the passwd and gshadow rewrites do not.
        ASSERT_EQ(::mkdir("/etc/group.pre_kiv", 0755), 0);
        ASSERT_EQ(::mkdir("/etc/group.pre_kiv/x", 0755), 0);
        vexo::test::zoneScript().users[0].state = vexo::LOCAL_STATE_REMOVED;
        zone.reload();
        ASSERT_EQ(getent("passwd", "zed"), "");
        ASSERT_TRUE(listsName("/etc/group", "zed"));
        EXPECT_FALSE(listsName("/etc/gshadow", "zed"));

        // A new process: its handler knows nothing of the removal but what
        // the last one left on disk.
        ASSERT_EQ(::rmdir("/etc/group.pre_kiv/x"), 0);
        ASSERT_EQ(::rmdir("/etc/group.pre_kiv"), 0);
        vexo::LocalAccountHandler restarted;
        restarted.reload(false);
        EXPECT_FALSE(listsName("/etc/group", "zed"));
        EXPECT_FALSE(listsName("/etc/gshadow", "zed"));
        EXPECT_EQ(runProgram({"/usr/sbin/grpck", "-r"}).out.find("zed"), std::string::npos);
        expectFreshAccountWithoutGroups("zed");
    });
}

}  // namespace
