// The user helper against the lab's dc1: vx-alice, vx-bob, vx-carol (with
// the password settings object vx-pso), vx-dave and labuser are read over an
// ADBinding made from the administrator's cache with the user attribute
// list, prepared with the lab's SFU zone vx-sfuzone at level 1 and indexed in a
// private /var. The values are checked against what ldbsearch reads from
// the DC's own database, the index files against db5.3_dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "binding/adbinding.h"
#include "cache/adcachebind.h"
#include "cache/nocachemode.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/user_password.h"
#include "runtime/string_util.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/objecthelper/support/index_files.h"
#include "tests/objecthelper/support/lab_client.h"
#include "tests/objecthelper/support/sfu_zone_level.h"
#include "tests/objecthelper/user_unit/user_fixture.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

const char* const kHash = "$6$vexotest$TestHashOnly";

// The values ldbsearch reads for one account (first value per attribute).
std::map<std::string, std::string> storedAccount(const Lab& lab, const std::string& sam)
{
    const ToolResult result =
        runTool({"ldbsearch", "-H", lab.dir() + "/dc/private/sam.ldb", "-b", domainToDN(lab.domain()),
                 "(sAMAccountName=" + sam + ")", "objectGUID", "pwdLastSet", "msDS-UserPasswordExpiryTimeComputed",
                 "cn"},
                "", false);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("# 1 entries\n"), std::string::npos) << sam << "\n" << result.output;
    return firstValues(result.output);
}

class UserHelperAdminCache {
public:
    explicit UserHelperAdminCache(const Lab& lab)
        : m_dir("userhelper-admin"), m_name("FILE:" + m_dir.path() + "/admin.ccache")
    {
        m_result = runTool({"sh", "-c",
                            "KRB5CCNAME=" + m_name + " kinit administrator@" + lab.realm() + " < " +
                                lab.adminPasswordFile()});
    }
    const std::string& name() const { return m_name; }
    bool ok() const { return m_result.exitCode == 0; }
    const std::string& output() const { return m_result.output; }

private:
    ScratchDir m_dir;
    std::string m_name;
    ToolResult m_result;
};

std::string userDN(const Lab& lab, const std::string& cn, bool inVexo)
{
    return "CN=" + cn + (inVexo ? ",OU=vexo," : ",CN=Users,") + domainToDN(lab.domain());
}

TEST(UserHelperPeer, PreparedAndIndexedUsersMatchTheDirectory)
{
    const Lab lab = Lab::fromEnvironment();
    std::map<std::string, std::map<std::string, std::string>> db;
    for (const char* sam : {"vx-alice", "vx-bob", "vx-carol", "vx-dave", "labuser"})
        db[sam] = storedAccount(lab, sam);

    clientSandbox().run([&] {
        freshNetworkState();
        NoCacheMode::reset();
        const UserHelperAdminCache admin(lab);
        ASSERT_TRUE(admin.ok()) << admin.output();
        ADBinding binding(lab.domain().c_str(), admin.name().c_str(), false, nullptr, "", nullptr);
        binding.connect(lab.dcName(), "", true);

        AgentScope scope;
        scope.agent.realm = toUpper(lab.domain());
        scope.agent.ntlmNames = {{toUpper(lab.domain()), "VEXOLAB"}};
        scope.agent.bindings = {{toUpper(lab.domain()), &scope.binding}};
        // The lab's SFU zone at level 1; the agent's caching binding reads
        // its zone object from the directory.
        auto zoneReads = std::make_unique<ADBinding>(lab.domain().c_str(), admin.name().c_str(), false, nullptr, "",
                                                     nullptr);
        zoneReads->connect(lab.dcName(), "", true);
        ADCacheBinding zoneBinding(&scope.agent, admin.name(), toUpper(lab.domain()), "", "", false);
        zoneBinding.setBinding(std::move(zoneReads));
        scope.agent.cacheBinding = &zoneBinding;
        std::shared_ptr<ExtSchema> schema = sfuZoneSchema(binding);
        LevelOne level(schema);
        UserObjectHelper::resetAttrLists();
        const char* const* attrs = UserObjectHelper::attrList();
        // The policy object reaches the helper through the agent's binding.
        const std::string pso = "CN=vx-pso,CN=Password Settings Container,CN=System," + domainToDN(lab.domain());
        scope.binding.objects[pso] = binding.fetch(pso, nullptr, "(objectClass=*)", false);
        ASSERT_TRUE(scope.binding.objects[pso]);

        UserObjectHelper& users = UserObjectHelper::instance();
        std::map<std::string, ADObject> prepared;
        RecordCapture capture("base.objecthelper.user");
        for (const auto& [sam, inVexo] : std::vector<std::pair<std::string, bool>>{
                 {"vx-alice", true}, {"vx-bob", true}, {"vx-carol", true}, {"vx-dave", true}, {"labuser", false}}) {
            ADObject user = binding.fetch(userDN(lab, sam, inVexo), attrs, "(objectClass=*)", false);
            ASSERT_TRUE(user) << sam;
            EXPECT_EQ(guidToString(user.getGuid().bytes()), db[sam]["objectGUID"]) << sam;
            ADObject none = noObject();
            users.prepare(user, none, 0x07);
            users.index(user);
            prepared[sam] = user;
        }

        ADObject& alice = prepared["vx-alice"];
        EXPECT_EQ(valueOf(alice, "_Uid"), "10001");
        EXPECT_EQ(valueOf(alice, "_Gid"), "10000");
        EXPECT_EQ(valueOf(alice, "_UnixName"), "alice");
        EXPECT_EQ(valueOf(alice, "_LoginShell"), "/bin/bash");
        EXPECT_TRUE(ZoneHierarchy::isLoginAllowed(alice));
        EXPECT_EQ(valueOf(alice, "_HomeDirectory"), "/home/alice");
        EXPECT_EQ(valueOf(alice, "_GECOS"), "Alice Example");
        EXPECT_EQ(valueOf(alice, "_NtlmName"), "VEXOLAB+vx-alice");
        const Guid aliceGuid = alice.getGuid();
        const std::map<std::string, std::string> uid = [] {
            std::map<std::string, std::string> out;
            for (const auto& record : bdbDump("/var/tolvenor/uid.idx").records)
                out[bytesOfHex(record.first)] = record.second;
            return out;
        }();
        const std::map<std::string, std::string> uname = [] {
            std::map<std::string, std::string> out;
            for (const auto& record : bdbDump("/var/tolvenor/uname.idx").records)
                out[bytesOfHex(record.first)] = record.second;
            return out;
        }();
        EXPECT_EQ(uid.at("10001"), aliceGuid.toHex());
        EXPECT_EQ(uname.at("alice"), aliceGuid.toHex());
        EXPECT_EQ(uname.at("~:SAM:VX-ALICE@" + toUpper(lab.domain())), aliceGuid.toHex());

        ADObject& bob = prepared["vx-bob"];
        EXPECT_EQ(valueOf(bob, "_HomeDirectory"), "/home/b_ob");
        EXPECT_EQ(RecordCapture::count("Replacing colons with underscores in _HomeDirectory:/home/b:ob"), 1u);
        EXPECT_EQ(valueOf(bob, "_GECOS"), db["vx-bob"]["cn"]);

        ADObject& carol = prepared["vx-carol"];
        EXPECT_EQ(valueOf(carol, "_PwageMax"), "-36288000000000");
        EXPECT_EQ(valueOf(carol, "_PwageMin"), "-864000000000");
        EXPECT_EQ(valueOf(carol, "_LockoutCount"), "5");
        EXPECT_EQ(valueOf(carol, "_lockoutDuration"), "-18000000000");
        EXPECT_EQ(valueOf(carol, "_maxPwdAge"), db["vx-carol"]["msDS-UserPasswordExpiryTimeComputed"]);
        EXPECT_EQ(valueOf(carol, "_minPwdAge"),
                  std::to_string(std::stoll(db["vx-carol"]["pwdLastSet"]) + 864000000000LL));

        ADObject& labuser = prepared["labuser"];
        EXPECT_EQ(valueOf(labuser, "_maxPwdAge"), db["labuser"]["msDS-UserPasswordExpiryTimeComputed"]);
        EXPECT_EQ(valueOf(labuser, "_maxPwdAgeDisplay"), db["labuser"]["msDS-UserPasswordExpiryTimeComputed"]);
        CacheOps ops = 0x07;
        setShadowAttributes(labuser, ops);
        EXPECT_EQ(valueOf(labuser, "_shadowMax"), "4294967295");

        ADObject& dave = prepared["vx-dave"];
        EXPECT_EQ(valueOf(dave, "_PwSync"), "altSecurityIdentities");
        std::string hash;
        getPasswordHash(dave, hash);
        EXPECT_EQ(hash, kHash);
    });
}

}  // namespace
}  // namespace vexo::test
