// The agent's user log-in, S4U, saved keys and password change against the
// lab's dc1. The agent is the command-line tool's on client$'s own TGT
// (kinit from the Kerberos fixture's keytab), the fixture's keytab is the
// host keytab and "host" is client: what the daemon has. Users are made
// for each test with samba-tool and a known password and deleted at its
// end.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <ctime>
#include <atomic>
#include <fstream>
#include <thread>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "agent/adagent.h"
#include "credapi/syshealth.h"
#include "krb5/pac.h"
#include "discovery/netstate.h"
#include "msrpc/rpcwrap.h"
#include "msrpc/smbsession.h"
#include "net/dnscache.h"
#include "net/dnswrap.h"
#include "krb5/spnego.h"
#include "objecthelper/pac_update.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/thread_count.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/lab_cli_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/netenv.h"
#include "tests/support/tshark.h"

namespace vexo::test {
namespace {

int shell(const std::string& command, std::string* output = nullptr)
{
    const ToolResult result = runTool({"sh", "-c", command});
    if (output != nullptr)
        *output = result.output;
    return result.exitCode;
}

std::string randomDigits()
{
    std::random_device device;
    return std::to_string(device() % 1000000);
}

class UserAuthPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        kinitLabAdministrator(lab, admin);
        // The daemon's machine principal is the lower-case account name:
        // its forwardable TGT in the machine cache names it so.
        const std::string principal = "client$@" + lab.realm();
        ASSERT_TRUE(copyMachineKeys(principal));
        std::string out;
        ASSERT_EQ(shell("KRB5CCNAME=" + machine + " kinit -f -k -t " + machineKeytab + " '" + principal + "' 2>&1", &out),
                  0)
            << out;
    }
    // The fixture's keys of client$ under principal, into machineKeytab.
    bool copyMachineKeys(const std::string& principal) const
    {
        krb5_context context = nullptr;
        if (krb5_init_context(&context) != 0)
            return false;
        krb5_keytab from = nullptr;
        krb5_keytab to = nullptr;
        krb5_principal name = nullptr;
        krb5_kt_cursor cursor = nullptr;
        bool copied = false;
        if (krb5_kt_resolve(context, ("FILE:" + kerberos.clientKeytab()).c_str(), &from) == 0 &&
            krb5_kt_resolve(context, ("WRFILE:" + machineKeytab).c_str(), &to) == 0 &&
            krb5_parse_name(context, principal.c_str(), &name) == 0 &&
            krb5_kt_start_seq_get(context, from, &cursor) == 0) {
            krb5_keytab_entry entry{};
            while (krb5_kt_next_entry(context, from, &entry, &cursor) == 0) {
                krb5_principal original = entry.principal;
                entry.principal = name;
                copied = krb5_kt_add_entry(context, to, &entry) == 0 || copied;
                entry.principal = original;
                krb5_free_keytab_entry_contents(context, &entry);
            }
            krb5_kt_end_seq_get(context, from, &cursor);
        }
        if (name != nullptr)
            krb5_free_principal(context, name);
        if (to != nullptr)
            krb5_kt_close(context, to);
        if (from != nullptr)
            krb5_kt_close(context, from);
        krb5_free_context(context);
        return copied;
    }
    void TearDown() override
    {
        for (const std::string& name : users)
            samba("user delete " + name);
    }
    int samba(const std::string& args, std::string* out = nullptr) const
    {
        return shell("KRB5CCNAME=" + admin + " samba-tool " + args + " -H ldap://" + lab.dcName() +
                         " --use-kerberos=required -s " + lab.dir() + "/client/smb.conf 2>&1",
                     out);
    }
    // A new user with password; deleted at the end of the test.
    std::string newUser(const std::string& password, const std::string& options = "")
    {
        const std::string name = "vxua" + randomDigits();
        std::string out;
        EXPECT_EQ(samba("user create " + name + " '" + password + "' " + options, &out), 0) << out;
        users.push_back(name);
        return name;
    }
    std::string userDn(const std::string& name) const
    {
        std::string dn = "CN=" + name + ",CN=Users,DC=" + lab.domain();
        for (std::size_t at = dn.find('.'); at != std::string::npos; at = dn.find('.', at))
            dn.replace(at, 1, ",DC=");
        return dn;
    }
    // The user's tokenGroups of the domain's SIDs, read from dc1's database
    // with python3-samba.
    std::set<std::string> tokenGroups(const std::string& dn, const std::string& domainPrefix) const
    {
        const ToolResult run = runTool({"/usr/bin/python3", "-c", R"PY(
import sys
import ldb
from samba.samdb import SamDB
from samba.auth import system_session
from samba.param import LoadParm
from samba.dcerpc import security
from samba.ndr import ndr_unpack
dc, dn = sys.argv[1:3]
lp = LoadParm()
lp.load(dc + "/etc/smb.conf")
db = SamDB(url=dc + "/private/sam.ldb", session_info=system_session(), lp=lp)
res = db.search(base=dn, scope=ldb.SCOPE_BASE, attrs=["tokenGroups"])
for value in res[0]["tokenGroups"]:
    print(ndr_unpack(security.dom_sid, value))
)PY", lab.dir() + "/dc", dn},
                                        "", false);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::set<std::string> sids;
        std::istringstream lines(run.output);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind(domainPrefix, 0) == 0)
                sids.insert(line);
        return sids;
    }
    // kinit of name with password into cache; the exit status.
    int kinit(const std::string& name, const std::string& password, const std::string& cache) const
    {
        std::string out;
        return shell("printf '%s\\n' '" + password + "' | KRB5CCNAME=" + cache + " kinit " + name + "@" +
                         lab.realm() + " >/dev/null 2>&1",
                     &out);
    }
    // The agent of this child on client$'s TGT, the fixture's keytab as the
    // host keytab.
    void withAgent(const std::function<void(ADAgent&)>& body, const std::string& keytab = "")
    {
        runInChild([&] {
            shortDirectoryWaits();
            chgDataDir(dir.path() + "/");
            Props().put("kset.prew2k.host", "client");
            Props().put("kset.host", "client." + lab.domain());
            Props().put("agentrix.krb5.keytab", keytab.empty() ? kerberos.clientKeytab() : keytab);
            Props().put("agentrix.use.pac", "true");
            // The library's default keytab reads S4U2Self tickets.
            ::setenv("KRB5_KTNAME", ("FILE:" + kerberos.clientKeytab()).c_str(), 1);
            std::unique_ptr<ADAgent> agent = labCliAgent(lab, machine);
            ASSERT_NE(agent, nullptr);
            ASSERT_TRUE(agent->started.load());
            body(*agent);
            agent.reset();
        });
    }
    // A user object as the directory gives it, through the agent.
    static ADObject lookup(ADAgent& agent, const std::string& name)
    {
        CacheOps ops = 0x2;
        return agent.findObject(name, "user", false, ops);
    }

    const Lab lab = Lab::fromEnvironment();
    const Lab kerberos = lab.kerberosFixture();
    ScratchDir dir{"agent-userauth"};
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    const std::string machine = "FILE:" + dir.path() + "/machine.ccache";
    const std::string machineKeytab = dir.path() + "/machine.keytab";
    std::vector<std::string> users;
};

// The code a log-in ends with; 0 when it returns the user.
int logInCode(ADAgent& agent, ADObject& user, const std::string& name, const std::string& password,
              std::string* message = nullptr)
{
    krb5_creds creds{};
    int code = 0;
    try {
        agent.getPlainTextUser(name, password, user, &creds);
    } catch (const VEXOException& error) {
        code = error.rc();
        if (message != nullptr)
            *message = error.what();
    }
    krb5_free_cred_contents(agent.krbContext.get(), &creds);
    return code;
}

TEST_F(UserAuthPeer, LogInTable)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "a";
    const std::string good = newUser(password);
    const std::string disabled = newUser(password);
    const std::string locked = newUser(password);
    const std::string mustChange = newUser(password, "--must-change-at-next-login");
    const std::string expired = newUser(password);
    std::string out;
    ASSERT_EQ(samba("user disable " + disabled, &out), 0) << out;
    ASSERT_EQ(samba("user setexpiry " + expired + " --days=0", &out), 0) << out;
    ASSERT_EQ(samba("domain passwordsettings show", &out), 0) << out;
    const std::string label = "Account lockout threshold (attempts): ";
    const std::size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string threshold = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
    ASSERT_EQ(samba("domain passwordsettings set --account-lockout-threshold=3", &out), 0) << out;
    const Cleanup restoreThreshold(
        [this, threshold] { samba("domain passwordsettings set --account-lockout-threshold=" + threshold); });

    withAgent([&](ADAgent& agent) {
        RecordCapture capture("base.adagent.user");
        ADObject user = lookup(agent, good);
        ASSERT_FALSE(isEmptyObject(user));
        EXPECT_EQ(logInCode(agent, user, good, password), 0);
        EXPECT_EQ(RecordCapture::count("Credentials passed spoofing test."), 1u);
        EXPECT_EQ(entryValue(user, "_userSalt"), lab.realm() + good);
        ASSERT_TRUE(user.attributeExists("_groupSidList", true));
        // The PAC's domain groups are the directory's token groups.
        const std::string userSid = user.getSID().toString();
        const std::string domainPrefix = userSid.substr(0, userSid.rfind('-') + 1);
        std::set<std::string> fromPac;
        for (const std::string& sid : user["_groupSidList"].m_values)
            if (sid.rfind(domainPrefix, 0) == 0)
                fromPac.insert(sid);
        EXPECT_EQ(fromPac, tokenGroups(userDn(good), domainPrefix));
        EXPECT_EQ(fromPac.count(domainPrefix + "513"), 1u) << "Domain Users";

        ADObject again = lookup(agent, good);
        EXPECT_EQ(logInCode(agent, again, good, password + "x"), 1030) << "wrong password";

        ADObject nobody(userDn("vxnobody"));
        nobody["sAMAccountName"] = "vxnobody";
        EXPECT_EQ(logInCode(agent, nobody, "vxnobody", password), 1001) << "unknown";

        ADObject off = lookup(agent, disabled);
        EXPECT_EQ(logInCode(agent, off, disabled, password), 1027) << "disabled";

        ADObject lockedUser = lookup(agent, locked);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(logInCode(agent, lockedUser, locked, password + "x"), 1030);
        EXPECT_EQ(logInCode(agent, lockedUser, locked, password), 1028) << "locked out";

        ADObject change = lookup(agent, mustChange);
        EXPECT_EQ(logInCode(agent, change, mustChange, password), 1012) << "must change";
        // The password counts as expired now.
        const int64_t nowFileTime = (static_cast<int64_t>(::time(nullptr)) + 11644473600LL) * 10000000LL;
        const int64_t expiry = std::stoll(entryValue(change, "_maxPwdAge"));
        EXPECT_LE(expiry, nowFileTime + 10 * 10000000LL);
        EXPECT_GE(expiry, nowFileTime - 600 * 10000000LL);

        ADObject gone = lookup(agent, expired);
        EXPECT_EQ(logInCode(agent, gone, expired, password), 1011) << "account expired";
    });
}

// A host keytab whose keys are not the host's: the TGT is not proved
// genuine, "PwdVerify" says so, and nothing the password would have
// proved is kept.
TEST_F(UserAuthPeer, WrongHostKeyKeepsNothing)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "b";
    const std::string name = newUser(password);
    const std::string keytab = dir.path() + "/wrong.keytab";
    {
        krb5_context context = nullptr;
        ASSERT_EQ(krb5_init_context(&context), 0);
        krb5_keytab handle = nullptr;
        ASSERT_EQ(krb5_kt_resolve(context, ("WRFILE:" + keytab).c_str(), &handle), 0);
        krb5_principal principal = nullptr;
        ASSERT_EQ(krb5_parse_name(context, ("host/client." + lab.domain() + "@" + lab.realm()).c_str(), &principal),
                  0);
        for (krb5_enctype type : {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96}) {
            krb5_keytab_entry entry{};
            entry.principal = principal;
            entry.vno = 2;
            ASSERT_EQ(krb5_c_make_random_key(context, type, &entry.key), 0);
            ASSERT_EQ(krb5_kt_add_entry(context, handle, &entry), 0);
            krb5_free_keyblock_contents(context, &entry.key);
        }
        krb5_free_principal(context, principal);
        krb5_kt_close(context, handle);
        krb5_free_context(context);
    }
    withAgent(
        [&](ADAgent& agent) {
            Props().put("krb5.cache.infinite.renewal", "true");
            ADObject user = lookup(agent, name);
            ASSERT_FALSE(isEmptyObject(user));
            user.removeAttribute("_userSalt");
            const std::string pwdLastSet = entryValue(user, "_maxPwdAgeDisplay");
            std::string message;
            EXPECT_NE(logInCode(agent, user, name, password, &message), 0);
            EXPECT_NE(message.find("rd_req:"), std::string::npos) << message;
            EXPECT_FALSE(IsSubSystemHealthy("PwdVerify"));
            EXPECT_FALSE(user.attributeExists("_userSalt", false));
            EXPECT_EQ(entryValue(user, "_maxPwdAgeDisplay"), pwdLastSet);
            EXPECT_TRUE(agent.userAuthInfo.empty());
        },
        keytab);
}

// Without verification the password alone logs in; the salt and the saved
// key follow, and the saved key gives a TGT without the password.
TEST_F(UserAuthPeer, UnverifiedLogInKeepsSaltAndKey)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "c";
    const std::string name = newUser(password);
    withAgent([&](ADAgent& agent) {
        Props().put("agentrix.validate.kdc", "false");
        Props().put("krb5.cache.infinite.renewal", "true");
        RecordCapture capture("base.adagent.user");
        ADObject user = lookup(agent, name);
        user.removeAttribute("_userSalt");
        {
            TsharkCapture kerberos("port 88 and host " + lab.dcIp(), "lab0");
            EXPECT_EQ(logInCode(agent, user, name, password), 0);
            kerberos.stop();
            EXPECT_FALSE(kerberos.fields({"frame.number"}, "kerberos.msg_type == 10").empty()) << "the AS-REQ";
            EXPECT_TRUE(kerberos.fields({"frame.number"}, "kerberos.msg_type == 12").empty()) << "a TGS-REQ";
        }
        EXPECT_EQ(RecordCapture::count("Credentials passed spoofing test."), 0u);
        EXPECT_EQ(entryValue(user, "_userSalt"), lab.realm() + name);
        EXPECT_FALSE(agent.userAuthInfo.empty());
        krb5_creds creds{};
        EXPECT_EQ(agent.getKrb5CredsWithUserAuthInfo(agent.krbContext.get(), name + "@" + lab.realm(), &creds), 0);
        EXPECT_NE(creds.client, nullptr);
        krb5_free_cred_contents(agent.krbContext.get(), &creds);

        // The primary binding gone: 1019 at once, the user unchanged.
        agent.disconnectBindings();
        user.removeAttribute("_userSalt");
        std::string message;
        TsharkCapture kerberos("port 88 and host " + lab.dcIp(), "lab0");
        EXPECT_EQ(logInCode(agent, user, name, password, &message), 1019);
        kerberos.stop();
        EXPECT_TRUE(kerberos.fields({"frame.number"}, "kerberos").empty()) << "no KDC asked";
        EXPECT_EQ(message.rfind("KDC unavailable: ", 0), 0u) << message;
        EXPECT_FALSE(user.attributeExists("_userSalt", false));
    });
}

// An AP-REQ of the user's ticket to host/client, raw and in SPNEGO; the
// AP-REP when mutual authentication is asked; a replay refused.
TEST_F(UserAuthPeer, KerberosUserFromAnApReq)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "d";
    const std::string name = newUser(password);
    const std::string cache = "FILE:" + dir.path() + "/user.ccache";
    ASSERT_EQ(kinit(name, password, cache), 0);
    // A fourth user's AP-REQ, the user deleted after the ticket was issued.
    const std::string goneName = newUser(password);
    const std::string goneCache = "FILE:" + dir.path() + "/gone.ccache";
    ASSERT_EQ(kinit(goneName, password, goneCache), 0);
    // Three AP-REQs: raw without mutual, raw with, SPNEGO with; then the
    // deleted user's.
    std::vector<std::string> requests;
    for (const std::string& userCache : {cache, goneCache}) {
        krb5_context context = nullptr;
        ASSERT_EQ(krb5_init_context(&context), 0);
        krb5_ccache ccache = nullptr;
        ASSERT_EQ(krb5_cc_resolve(context, userCache.c_str(), &ccache), 0);
        krb5_creds in{};
        ASSERT_EQ(krb5_cc_get_principal(context, ccache, &in.client), 0);
        ASSERT_EQ(krb5_parse_name(context, ("host/client." + lab.domain() + "@" + lab.realm()).c_str(), &in.server),
                  0);
        krb5_creds* out = nullptr;
        ASSERT_EQ(krb5_get_credentials(context, 0, ccache, &in, &out), 0);
        // The first user's: three for the table, eight for the threads.
        std::vector<krb5_flags> wanted{0};
        if (requests.empty())
            wanted = {0, AP_OPTS_MUTUAL_REQUIRED, AP_OPTS_MUTUAL_REQUIRED, 0, 0, 0, 0, 0, 0, 0, 0};
        for (krb5_flags options : wanted) {
            krb5_auth_context auth = nullptr;
            krb5_data apReq{};
            ASSERT_EQ(krb5_mk_req_extended(context, &auth, options, nullptr, out, &apReq), 0);
            requests.emplace_back(apReq.data, apReq.length);
            krb5_free_data_contents(context, &apReq);
            krb5_auth_con_free(context, auth);
        }
        krb5_free_creds(context, out);
        krb5_free_cred_contents(context, &in);
        krb5_cc_close(context, ccache);
        krb5_free_context(context);
    }
    const std::string goneRequest = requests.back();
    requests.pop_back();
    const std::vector<std::string> parallel(requests.begin() + 3, requests.end());
    requests.resize(3);
    std::string out;
    ASSERT_EQ(samba("user delete " + goneName, &out), 0) << out;
    std::vector<uint8_t> wrapped;
    spnegoWrapApReq(static_cast<int>(requests[2].size()), reinterpret_cast<const unsigned char*>(requests[2].data()),
                    wrapped, false);
    requests[2].assign(wrapped.begin(), wrapped.end());

    withAgent([&](ADAgent& agent) {
        for (std::size_t i = 0; i < requests.size(); ++i) {
            SCOPED_TRACE(i);
            krb5_data token{KV5M_DATA, static_cast<unsigned int>(requests[i].size()), requests[i].data()};
            krb5_data reply{};
            ADObject user = agent.getKerberosUser(token, "host", &reply);
            ASSERT_TRUE(user && !isEmptyObject(user));
            EXPECT_EQ(toLower(entryValue(user, "sAMAccountName")), name);
            EXPECT_EQ(reply.length != 0, i != 0) << "an AP-REP only for mutual authentication";
            krb5_free_data_contents(agent.krbContext.get(), &reply);
        }
        // Eight at once, each its own AP-REQ: only the replay step waits.
        setThreadCount(true);
        std::vector<std::string> copies = parallel;
        std::atomic<int> found{0};
        std::vector<std::thread> threads;
        for (std::string& request : copies) {
            threads.emplace_back([&agent, &request, &found, &name] {
                krb5_data token{KV5M_DATA, static_cast<unsigned int>(request.size()), request.data()};
                try {
                    ADObject user = agent.getKerberosUser(token, "host", nullptr);
                    if (user && toLower(entryValue(user, "sAMAccountName")) == name)
                        ++found;
                } catch (const VEXOException&) {
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_EQ(found.load(), 8);

        std::string deleted = goneRequest;
        krb5_data goneToken{KV5M_DATA, static_cast<unsigned int>(deleted.size()), deleted.data()};
        ADObject none = agent.getKerberosUser(goneToken, "host", nullptr);
        EXPECT_TRUE(!none || isEmptyObject(none) || none.attributeExists("_negativeResponse", false))
            << "a deleted user";
        krb5_data token{KV5M_DATA, static_cast<unsigned int>(requests[0].size()), requests[0].data()};
        try {
            agent.getKerberosUser(token, "host", nullptr);
            ADD_FAILURE() << "a replay accepted";
        } catch (const SystemException& error) {
            EXPECT_STREQ(error.what(), "error decoding kerberos request");
        }
    });
}

// A password change with the right old password: kinit with the new one
// works and the new key is kept; a short new password and a wrong old
// one fail; an administrator's reset leaves no kept key.
TEST_F(UserAuthPeer, PasswordChangeAndReset)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "e";
    const std::string name = newUser(password);
    // A change right after the account was made: no minimum age for the
    // test, the domain's own setting back at its end.
    std::string out;
    ASSERT_EQ(samba("domain passwordsettings show", &out), 0) << out;
    const std::string label = "Minimum password age (days): ";
    const std::size_t at = out.find(label);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string minimumAge = out.substr(at + label.size(), out.find('\n', at) - at - label.size());
    ASSERT_EQ(samba("domain passwordsettings set --min-pwd-age=0", &out), 0) << out;
    const Cleanup restoreAge([this, minimumAge] { samba("domain passwordsettings set --min-pwd-age=" + minimumAge); });
    const std::string changed = password + "N";
    withAgent([&](ADAgent& agent) {
        Props().put("krb5.cache.infinite.renewal", "true");
        krb5_creds creds{};
        try {
            agent.changeUserPassword(name, "x1", password, &creds);
            ADD_FAILURE() << "a short password accepted";
        } catch (const BaseException& error) {
            EXPECT_EQ(error.rc(), 1013) << error.what();
        }
        EXPECT_EQ(kinit(name, password, "FILE:" + dir.path() + "/kept.ccache"), 0) << "the old password still works";
        try {
            agent.changeUserPassword(name, changed, password + "wrong", &creds);
            ADD_FAILURE() << "a wrong old password accepted";
        } catch (const KerberosException&) {
        }
        ADObject user = agent.changeUserPassword(name, changed, password, &creds);
        EXPECT_FALSE(isEmptyObject(user));
        EXPECT_NE(creds.client, nullptr);
        krb5_keyblock key{};
        agent.getUserAuthInfo(name + "@" + lab.realm(), creds.keyblock.enctype, key);
        EXPECT_NE(key.contents, nullptr) << "the new key kept";
        krb5_free_keyblock_contents(agent.krbContext.get(), &key);
        krb5_free_cred_contents(agent.krbContext.get(), &creds);

        // The administrator resets it: no kept key of any type stays.
        krb5_ccache adminCache = nullptr;
        ASSERT_EQ(krb5_cc_resolve(agent.krbContext.get(), admin.c_str(), &adminCache), 0);
        agent.saveUserAuthInfo(name + "@" + lab.realm(), ENCTYPE_ARCFOUR_HMAC, changed, "", true);
        agent.setUserPassword(name, changed + "R", adminCache);
        krb5_cc_close(agent.krbContext.get(), adminCache);
        for (krb5_enctype type : {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96}) {
            krb5_keyblock none{};
            agent.getUserAuthInfo(name + "@" + lab.realm(), type, none);
            EXPECT_EQ(none.contents, nullptr) << type;
        }

        try {
            agent.setUserPassword(name, changed + "S", "administrator", "not-the-password");
            ADD_FAILURE() << "a wrong administrator password accepted";
        } catch (const BaseException& error) {
            EXPECT_EQ(error.rc(), 1001);
            EXPECT_STREQ(error.what(), "Administrator name or password is incorrect");
        }
    });
    EXPECT_NE(kinit(name, password, "FILE:" + dir.path() + "/old.ccache"), 0) << "the old password";
    EXPECT_EQ(kinit(name, changed + "R", "FILE:" + dir.path() + "/new.ccache"), 0) << "the reset password";
}

// S4U2Self for a user gives a ticket whose PAC names the user; with
// protocol transition to cifs/dc1 allowed, S4U2Proxy works there and is
// refused for ldap/dc1.
TEST_F(UserAuthPeer, S4UTickets)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "f";
    const std::string name = newUser(password);
    std::string out;
    ASSERT_EQ(samba("delegation for-any-protocol client$ on", &out), 0) << out;
    const std::string cifs = "cifs/" + lab.dcName();
    ASSERT_EQ(samba("delegation add-service client$ " + cifs, &out), 0) << out;
    const Cleanup undo([&] {
        samba("delegation del-service client$ " + cifs);
        samba("delegation for-any-protocol client$ off");
    });
    // A TGT taken after the change.
    ASSERT_EQ(shell("KRB5CCNAME=" + machine + " kinit -f -k -t " + machineKeytab + " 'client$@" + lab.realm() +
                        "' 2>&1",
                    &out),
              0)
        << out;
    withAgent([&](ADAgent& agent) {
        ADObject user = lookup(agent, name);
        ASSERT_FALSE(isEmptyObject(user));
        const std::string sid = user.getSID().toString();
        const std::string before = runTool({"klist", "-c", machine}).output;
        // A user the KDC does not know: its refusal, the cache unchanged.
        ADObject nobody(userDn("vxnobody"));
        nobody["sAMAccountName"] = "vxnobody";
        try {
            TicketHolder none;
            agent.getS4U2Self(nobody, none);
            ADD_FAILURE() << "a ticket for nobody";
        } catch (const KerberosException& error) {
            EXPECT_NE(error.rc(), 0);
            EXPECT_EQ(std::string(error.what()).rfind("while getting s4u self credentials: ", 0), 0u) << error.what();
        }
        EXPECT_EQ(runTool({"klist", "-c", machine}).output, before);
        TicketHolder ticket;
        agent.getS4U2Self(user, ticket);
        EXPECT_EQ(runTool({"klist", "-c", machine}).output, before) << "the ticket is not stored";
        ASSERT_NE(ticket.get(), nullptr);
        ASSERT_NE(ticket.get()->enc_part2, nullptr);
        char* client = nullptr;
        ASSERT_EQ(krb5_unparse_name(agent.krbContext.get(), ticket.get()->enc_part2->client, &client), 0);
        EXPECT_EQ(toLower(client), toLower(name + "@" + lab.realm()));
        krb5_free_unparsed_name(agent.krbContext.get(), client);
        // The PAC's logon SID is the user's.
        krb5_authdata** data = ticket.get()->enc_part2->authorization_data;
        ASSERT_NE(data, nullptr);
        ASSERT_EQ(data[0]->ad_type, KRB5_AUTHDATA_IF_RELEVANT);
        PacInfo info;
        parsePacAuthData(*data[0], info);
        EXPECT_EQ(info.LogonDomainSid.toString() + "-" + std::to_string(info.UserID), sid);
        // The PAC updates the user's groups.
        PacUpdateOptions options;
        options.SkipValidation = true;
        options.updateGroups = true;
        CacheOps ops = 0;
        user.removeAttribute("_groupSidList");
        agent.parsePACInfo(user, ticket, options, ops);
        EXPECT_TRUE(user.attributeExists("_groupSidList", true));

        krb5_creds proxy{};
        agent.getS4U2Proxy(user, cifs + "@" + lab.realm(), &proxy);
        EXPECT_NE(proxy.ticket.length, 0u);
        krb5_free_cred_contents(agent.krbContext.get(), &proxy);
        try {
            krb5_creds refused{};
            agent.getS4U2Proxy(user, "ldap/" + lab.dcName() + "@" + lab.realm(), &refused);
            ADD_FAILURE() << "delegation to ldap allowed";
        } catch (const KerberosException& error) {
            EXPECT_NE(error.rc(), 0);
            EXPECT_EQ(std::string(error.what()).rfind("while getting s4u proxy credentials: ", 0), 0u)
                << error.what();
        }
    });
}

// The prevalidation ticket of a user with an SPN checks a password with no
// KDC: the right one returns, a wrong one is 1030, none is 1033.
TEST_F(UserAuthPeer, PrevalidationTicketChecksThePassword)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "g";
    const std::string name = newUser(password);
    std::string out;
    ASSERT_EQ(samba("spn add preval/" + name + " " + name, &out), 0) << out;
    withAgent([&](ADAgent& agent) {
        Props().put("agentrix.prevalidate.service", "preval");
        ADObject user = lookup(agent, name);
        ASSERT_FALSE(isEmptyObject(user));
        try {
            agent.validateUserServiceTicket(name, password, user);
            ADD_FAILURE() << "no ticket, no check";
        } catch (const BaseException& error) {
            EXPECT_EQ(error.rc(), 1033);
        }
        user["_userServiceTicket"] = agent.getUserServiceTicket(user);
        user.removeAttribute("_userSalt");
        agent.validateUserServiceTicket(name, password, user);
        try {
            agent.validateUserServiceTicket(name, password + "x", user);
            ADD_FAILURE() << "a wrong password";
        } catch (const BaseException& error) {
            EXPECT_EQ(error.rc(), 1030);
            EXPECT_STREQ(error.what(), "Password does not match cached password");
        }
    });
}

// "enforced": the PAC of a right password's log-in is checked at dc1 over
// the NETLOGON channel and the user is updated; "disabled": no channel.
TEST_F(UserAuthPeer, PacValidatedAtTheController)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "h";
    const std::string name = newUser(password);
    withAgent([&](ADAgent& agent) {
        Props().put("dns.servers", lab.dcIp());
        Props().put(SmbSession::TYPE_KEY, "2");
        Props().put("agentrix.krb5.ccache.file", machine.substr(5));
        FlushDnsCache();
        NetworkState::flush();
        resetDnsServers();
        RecordCapture capture("base.adagent.user");
        Props().put("krb5.pac.validation", "Enforced");
        ADObject user = lookup(agent, name);
        user.removeAttribute("_groupSidList");
        EXPECT_EQ(logInCode(agent, user, name, password), 0);
        EXPECT_TRUE(isCachedChannelEstablished());
        EXPECT_EQ(RecordCapture::count("PAC Validation Config:enforced; SkipValidation(ie ignore config):0"), 1u);
        EXPECT_EQ(RecordCapture::count("KDC failed to validate PAC checksum"), 0u);
        EXPECT_TRUE(user.attributeExists("_groupSidList", true));
        ReleaseNetLogonConnection(true);

        Props().put("krb5.pac.validation", "disabled");
        ADObject again = lookup(agent, name);
        EXPECT_EQ(logInCode(agent, again, name, password), 0);
        EXPECT_FALSE(isCachedChannelEstablished()) << "no NETLOGON request";
    });
}

// The NTLM log-on's validation information updates the user's groups;
// none leaves the object as it is; an unknown name is 1008.
TEST_F(UserAuthPeer, NtlmUser)
{
    const std::string password = "Vx-Pa55-" + randomDigits() + "i";
    const std::string name = newUser(password);
    std::ifstream in(std::string(VEXO_PAC_FIXTURES) + "/ntlm.bin", std::ios::binary);
    const std::string validation((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(validation.empty());
    PacInfo expected;
    parseNtlmLogonInfo(validation, expected);
    withAgent([&](ADAgent& agent) {
        ADObject plain = agent.getNTLMUser(name, "", "");
        ASSERT_FALSE(isEmptyObject(plain));
        EXPECT_FALSE(plain.attributeExists("pwdLastSet", false) &&
                     entryValue(plain, "pwdLastSet") == std::to_string(expected.PasswordLastSet));

        ADObject user = agent.getNTLMUser(name, "", validation);
        ASSERT_FALSE(isEmptyObject(user));
        EXPECT_EQ(entryValue(user, "pwdLastSet"), std::to_string(expected.PasswordLastSet));
        std::set<std::string> sids;
        for (const SID& sid : expected.groupSids)
            sids.insert(sid.toString());
        const std::set<std::string> got(user["_groupSidList"].m_values.begin(), user["_groupSidList"].m_values.end());
        EXPECT_EQ(got, sids);

        try {
            agent.getNTLMUser("vxnobody" + randomDigits(), "", "");
            ADD_FAILURE() << "an unknown user found";
        } catch (const BaseException& error) {
            EXPECT_EQ(error.rc(), 1008);
            EXPECT_EQ(std::string(error.what()).rfind("Unable to get AD object for NTLM user=vxnobody", 0), 0u)
                << error.what();
        }
    });
}

}  // namespace
}  // namespace vexo::test
