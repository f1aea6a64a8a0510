// Prevalidation material against the lab's dc1: labuser with the SPN
// "preval/labuser" (added through ldapmodify for the test, removed at its
// end) gets a service ticket and a salt; the ticket decrypts with a key made
// from labuser's password and that salt, not with a wrong password.
// Without the SPN the request is the NotFoundException of an unknown SPN.
// The whole update stores ticket, salt and change number on labuser's
// cached object in a cache file of its own (mode 0600); the salt is the one
// kinit uses for labuser's AES key.
#include <gtest/gtest.h>

#include <krb5/krb5.h>

#include <sys/stat.h>

#include <functional>
#include <regex>
#include <memory>
#include <string>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/marker_object_helper.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "tests/agent/support/lab_cli_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/lab_agent_setup.h"
#include "tests/support/sandbox.h"

namespace vexo::test {
namespace {

// Whether the ticket's encrypted part opens with the key made from password
// and salt.
bool opens(const std::string& encoded, const std::string& password, const std::string& salt)
{
    krb5_context context = nullptr;
    if (krb5_init_context(&context) != 0)
        return false;
    krb5_data data{KV5M_DATA, static_cast<unsigned int>(encoded.size()), const_cast<char*>(encoded.data())};
    krb5_ticket* ticket = nullptr;
    bool opened = false;
    if (krb5_decode_ticket(&data, &ticket) == 0) {
        krb5_data secret{KV5M_DATA, static_cast<unsigned int>(password.size()), const_cast<char*>(password.data())};
        krb5_data saltData{KV5M_DATA, static_cast<unsigned int>(salt.size()), const_cast<char*>(salt.data())};
        krb5_keyblock key{};
        if (krb5_c_string_to_key(context, ticket->enc_part.enctype, &secret, &saltData, &key) == 0) {
            krb5_data plain{};
            plain.length = ticket->enc_part.ciphertext.length;
            std::string buffer(plain.length, '\0');
            plain.data = buffer.data();
            opened = krb5_c_decrypt(context, &key, KRB5_KEYUSAGE_KDC_REP_TICKET, nullptr, &ticket->enc_part,
                                    &plain) == 0;
            krb5_free_keyblock_contents(context, &key);
        }
        krb5_free_ticket(context, ticket);
    }
    krb5_free_context(context);
    return opened;
}

class AgentPrevalPeer : public ::testing::Test {
public:
    void SetUp() override { kinitLabAdministrator(lab, admin); }
    int spn(const std::string& change)
    {
        const std::string ldif = "dn: CN=labuser,CN=Users,DC=" + replaceDots(lab.domain()) +
                                 "\nchangetype: modify\n" + change + ": servicePrincipalName\n"
                                 "servicePrincipalName: preval/labuser\n";
        return runTool({"sh", "-c", "printf '%s' '" + ldif + "' | KRB5CCNAME=" + admin +
                                        " ldapmodify -Q -Y GSSAPI -N -H ldap://" + lab.dcName()})
            .exitCode;
    }
    // The command-line agent of this child, on the administrator's cache,
    // its settings in the test's own directory.
    std::unique_ptr<ADAgent> startedAgent() { return startedAgent(admin, dir.path() + "/"); }
    std::unique_ptr<ADAgent> startedAgent(const std::string& cache, const std::string& dataDir)
    {
        shortDirectoryWaits();
        chgDataDir(dataDir);
        Props().put("kset.prew2k.host", "");
        return labCliAgent(lab, cache);
    }
    static std::string replaceDots(std::string text)
    {
        for (std::size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at))
            text.replace(at, 1, ",DC=");
        return text;
    }

    const Lab lab = Lab::fromEnvironment();
    ScratchDir dir{"agent-preval"};
    const std::string admin = "FILE:" + dir.path() + "/admin.ccache";
    // Inside a sandbox, whose /tmp is its own.
    const std::string sandboxAdmin = "FILE:/tmp/admin.ccache";
};

TEST_F(AgentPrevalPeer, TicketOpensWithThePasswordAndSalt)
{
    const std::string password = Lab::readSecret(lab.userPasswordFile()).c_str();
    const std::string userDn = "CN=labuser,CN=Users,DC=" + replaceDots(lab.domain());
    // Without the SPN: the unknown-SPN text.
    runInChild([&] {
        std::unique_ptr<ADAgent> agent = startedAgent();
        ASSERT_NE(agent, nullptr);
        ADObject user(userDn);
        user["sAMAccountName"] = "labuser";
        try {
            agent->getUserServiceTicket(user);
            ADD_FAILURE() << "a ticket without the SPN";
        } catch (const NotFoundException& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Unable to get a service ticket for prevalidated user 'labuser@" + toUpper(lab.domain()) +
                          "' using SPN 'preval/labuser@" + toUpper(lab.domain()) +
                          "'.  Check that the user has the required SPN registered.  Off-line prevalidation will "
                          "be disabled for this user");
        }
        agent.reset();
    });

    ASSERT_EQ(spn("add"), 0);
    const Cleanup removeSpn([this] { spn("delete"); });
    runInChild([&] {
        std::unique_ptr<ADAgent> agent = startedAgent();
        ASSERT_NE(agent, nullptr);
        ADObject user(userDn);
        user["sAMAccountName"] = "labuser";
        const std::string ticket = agent->getUserServiceTicket(user);
        const std::string salt = agent->getUserKDCSalt(user);
        ASSERT_FALSE(ticket.empty());
        EXPECT_EQ(salt, toUpper(lab.domain()) + "labuser") << "the AES salt of a user";
        EXPECT_TRUE(opens(ticket, password, salt));
        EXPECT_FALSE(opens(ticket, password + "x", salt)) << "a wrong password";
        agent.reset();
    });
}

// The salt kinit reports for the AES key it uses when labuser logs in.
std::string kinitSalt(const Lab& lab, const std::string& dir)
{
    const ToolResult kinit = runTool(
        {"sh", "-c", "KRB5_TRACE=/dev/stdout KRB5CCNAME=FILE:" + dir + "/labuser.ccache kinit labuser@" +
                         lab.realm() + " < " + lab.userPasswordFile()});
    const std::regex salt("etype aes[0-9a-z-]*, salt \"([^\"]*)\"");
    std::smatch found;
    if (kinit.exitCode != 0 || !std::regex_search(kinit.output, found, salt))
        return "kinit: " + kinit.output;
    return found[1];
}

// The agent's dcCache on a file of its own, as the daemon keeps it (the
// command-line agent has none); the agent's own comes back at the end.
class FileCache {
public:
    FileCache(ADAgent& agent, const std::string& path) : m_agent(agent), m_previous(agent.dcCache)
    {
        Props().put("agentrix.cache.disable", "false");
        NoCacheMode::reset();
        m_cache.setObjectHelper(&ADObjectHelper::instance());
        m_cache.open(path, 1);
        agent.dcCache = &m_cache;
    }
    ~FileCache() { m_agent.dcCache = m_previous; }
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;
    VexoCache& cache() { return m_cache; }
    // The cached copy of the one user the last update prevalidated.
    ADObject prevalidatedUser()
    {
        const Guid markerGuid = MarkerObjectHelper::instance().getMarkerGuid("Last_preval_user_list", false);
        ADObject marker = m_cache.fetch(markerGuid);
        if (!marker || !marker.attributeExists("_lastPrevalUsers", true) || marker["_lastPrevalUsers"].size() != 1)
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        return m_cache.fetch(Guid(std::string(marker["_lastPrevalUsers"])));
    }

private:
    ADAgent& m_agent;
    VexoCache* m_previous;
    DBStore m_store;
    VexoCache m_cache{&m_store};
};

TEST_F(AgentPrevalPeer, UpdateStoresTicketAndSalt)
{
    const std::string password = Lab::readSecret(lab.userPasswordFile()).c_str();
    const std::string expectedSalt = kinitSalt(lab, dir.path());
    ASSERT_EQ(expectedSalt, lab.realm() + "labuser");
    // The markers index lives under /var/tolvenor: each update runs in a
    // sandbox with an empty one of its own, on a cache of its own.
    const std::string cacheFile = "/var/tolvenor/dc.cache";
    const auto inSandbox = [this](const std::function<void()>& body) {
        Sandbox sandbox;
        sandbox.seedNetworkFiles().seedDir("/var/tolvenor", 0755);
        sandbox.run([&] {
            kinitLabAdministrator(lab, sandboxAdmin);
            body();
        });
    };

    // Without the SPN: one WARN, nothing stored.
    inSandbox([&] {
        std::unique_ptr<ADAgent> agent = startedAgent(sandboxAdmin, "/var/tolvenor/");
        ASSERT_NE(agent, nullptr);
        {
            FileCache file(*agent, cacheFile);
            ASSERT_FALSE(file.cache().isDisabled());
            Props().put("agentrix.prevalidate.allow.users", "labuser");
            RecordCapture capture("base.adagent");
            agent->updateUserServiceTickets();
            EXPECT_EQ(
                RecordCapture::matching("Unable to cache prevalidation service ticket for user 'CN=labuser,").size(),
                1u);
            ADObject user = file.prevalidatedUser();
            EXPECT_FALSE(user && user.attributeExists("_userServiceTicket", false)) << "no ticket stored";
            EXPECT_FALSE(user && user.attributeExists("_userSalt", false));
        }
        agent.reset();
    });

    ASSERT_EQ(spn("add"), 0);
    const Cleanup removeSpn([this] { spn("delete"); });
    inSandbox([&] {
        std::unique_ptr<ADAgent> agent = startedAgent(sandboxAdmin, "/var/tolvenor/");
        ASSERT_NE(agent, nullptr);
        {
            FileCache file(*agent, cacheFile);
            ASSERT_FALSE(file.cache().isDisabled());
            Props().put("agentrix.prevalidate.allow.users", "labuser");
            RecordCapture capture("base.adagent");
            agent->updateUserServiceTickets();
            EXPECT_EQ(RecordCapture::matching("Unable to cache prevalidation service ticket").size(), 0u);
            EXPECT_EQ(RecordCapture::matching("Updated user service ticket for user '").size(), 1u);

            ADObject user = file.prevalidatedUser();
            ASSERT_TRUE(user);
            ASSERT_TRUE(user.attributeExists("_userServiceTicket", true));
            const std::string ticket = user["_userServiceTicket"];
            const std::string salt = user["_userSalt"];
            EXPECT_EQ(salt, expectedSalt) << "the salt kinit uses";
            EXPECT_EQ(std::string(user["_ticketUsn"]), std::string(user["uSNChanged"]));
            EXPECT_TRUE(opens(ticket, password, salt));
            EXPECT_FALSE(opens(ticket, password + "x", salt)) << "a wrong password";
            // Material for offline guessing: the owner's alone.
            struct stat info {};
            ASSERT_EQ(::stat(cacheFile.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            EXPECT_EQ(info.st_uid, 0u);
        }
        agent.reset();
    });
}

}  // namespace
}  // namespace vexo::test
