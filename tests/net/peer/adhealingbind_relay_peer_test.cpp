// A write whose answer is lost after the server acted on it: the lab's
// reply server relays dc1's LDAP and, when armed, drops the next sealed
// record from dc1. The self-healing binding reaches dc1 through it (a
// controller record whose address is the relay's), times out, tries again
// on a new connection and meets the refusal that its own first attempt
// caused; the read-back decides whether the call succeeded.
#include "binding/adhealingbind.h"

#include "discovery/netstate.h"
#include "krb5/kerb_wrap.h"
#include "runtime/ulkexcept.h"
#include "tests/net/peer/peer_lab.h"
#include "tests/net/peer/sasl_peer_support.h"
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "runtime/setting.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>

namespace {

using vexo::test::Lab;
using vexo::test::shell;

constexpr const char* kRelayId = "healrelay";

using vexo::test::Cleanup;

int adminLdap(const Lab& lab, const std::string& tool, const std::string& args, std::string* out,
              const std::string& input = "")
{
    return shell((input.empty() ? "" : "printf '%s' '" + input + "' | ") + tool
                     + " -Q -Y GSSAPI -N -H ldap://" + lab.dcName() + " " + args,
                 out);
}

// The description values of dn as dc1 itself answers ("" when none, "-"
// when there is no such entry).
std::string descriptionOf(const Lab& lab, const std::string& dn)
{
    std::string out;
    if (adminLdap(lab, "ldapsearch", "-LLL -o ldif-wrap=no -s base -b '" + dn + "' '(objectClass=*)' description",
                  &out)
        == 32)
        return "-";
    std::string values;
    for (std::size_t at = out.find("description: "); at != std::string::npos;
         at = out.find("description: ", at + 1))
        values += out.substr(at + 13, out.find('\n', at) - at - 13) + ";";
    return values;
}

class HealingRelayPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device device;
        m_ou = "OU=vxheal" + std::to_string(::getpid()) + "x" + std::to_string(device() % 100000) + ",DC=vexolab,DC=test";
        m_arm = m_dir.path() + "/arm";
        m_cache = "FILE:" + m_dir.path() + "/admin.ccache";
        m_scenario = m_dir.path() + "/forward.json";
        std::ofstream(m_scenario) << "{\"transport\": \"tcp\", \"port\": 389, \"mode\": \"forward\", \"target\": \""
                                  << m_lab.dcIp() << ":389\", \"arm_file\": \"" << m_arm << "\"}\n";
        m_relay = std::make_unique<Lab::Service>(m_lab, "reply",
                                                 std::vector<std::string>{"--id", kRelayId, m_scenario});
    }
    void TearDown() override
    {
        m_relay.reset();
        std::remove(m_arm.c_str());
    }

    // Runs body in a child with the lab client's Kerberos configuration,
    // the administrator's TGT in m_cache (KRB5CCNAME), short LDAP time-outs and
    // dc1's record pointing at the relay; the test's OU removed afterwards.
    void run(const std::function<void()>& body)
    {
        vexo::test::runInChild([&] {
            ::setenv("KRB5_CONFIG", (m_lab.dir() + "/client/krb5.conf").c_str(), 1);
            ::setenv("KRB5CCNAME", m_cache.c_str(), 1);
            vexo::chgDataDir(m_dir.path() + "/");
            std::string out;
            ASSERT_EQ(shell("kinit administrator@" + m_lab.realm() + " < " + m_lab.adminPasswordFile(), &out), 0)
                << out;
            const Cleanup removeOu([&] {
                std::string ignored;
                adminLdap(m_lab, "ldapdelete", "'" + m_ou + "'", &ignored);
            });
            vexo::test::freshNetworkState();
            // Short enough to wait out a dropped answer quickly, long enough
            // for a loaded controller to answer the attempts that count.
            vexo::Props().put("agentrix.ldap.timeout", "3");
            vexo::Props().put("agentrix.ldap.timeout.search", "4");
            auto record = std::make_shared<vexo::DCInfo>();
            record->name = m_lab.dcName();
            record->address = m_lab.replyIps().at(0);
            record->up = true;
            record->domain = m_lab.domain();
            record->flags = vexo::DCInfo::FLAG_LDAP | vexo::DCInfo::FLAG_WRITABLE | vexo::DCInfo::FLAG_KDC;
            {
                vexo::Lock guard(vexo::NetworkState::stateLock);
                vexo::UpdateDCInfo(record);
            }
            body();
        });
    }

    void arm() { std::ofstream(m_arm).flush(); }
    bool armed() const { return ::access(m_arm.c_str(), F_OK) == 0; }
    // The client connections the relay saw.
    std::set<std::string> relayedConnections() const
    {
        std::set<std::string> sources;
        for (const auto& request : m_lab.requests(kRelayId))
            sources.insert(request.source);
        return sources;
    }

    vexo::ADObject ou(const std::string& description) const
    {
        vexo::ADObject entry(m_ou);
        entry["objectClass"].add("organizationalUnit");
        entry["description"].add(description);
        return entry;
    }

    const Lab m_lab = Lab::fromEnvironment();
    vexo::test::ScratchDir m_dir{"adheal-relay"};
    std::string m_ou;
    std::string m_arm;
    std::string m_cache;
    std::string m_scenario;
    std::unique_ptr<Lab::Service> m_relay;
};

TEST_F(HealingRelayPeer, LostAnswersOfAppliedWritesAreReadBack)
{
    run([&] {
        vexo::KerberosContext context;
        ADHealingBinding binding(m_lab.domain(), m_cache, &context, false, m_lab.dcName(), "");
        // Connected and bound through the relay before anything is armed.
        const char* const attrs[] = {"dnsHostName", nullptr};
        ASSERT_TRUE(binding.fetch("", attrs, "(objectClass=*)", false));
        const std::size_t before = relayedConnections().size();
        ASSERT_GE(before, 1u);

        arm();
        EXPECT_NO_THROW(binding.add(ou("mine")));
        EXPECT_FALSE(armed()) << "the answer to the add was dropped";
        EXPECT_EQ(descriptionOf(m_lab, m_ou), "mine;");
        EXPECT_GT(relayedConnections().size(), before) << "the second attempt used a new connection";

        arm();
        EXPECT_NO_THROW(binding.remove(vexo::ADObject(m_ou), false));
        EXPECT_FALSE(armed()) << "the answer to the remove was dropped";
        EXPECT_EQ(descriptionOf(m_lab, m_ou), "-");
    });
}

TEST_F(HealingRelayPeer, AddOverAnEntryWithOtherValuesStillFails)
{
    run([&] {
        std::string out;
        ASSERT_EQ(adminLdap(m_lab, "ldapmodify", "", &out,
                            "dn: " + m_ou + "\nchangetype: add\nobjectClass: organizationalUnit\ndescription: theirs\n"),
                  0)
            << out;
        vexo::KerberosContext context;
        ADHealingBinding binding(m_lab.domain(), m_cache, &context, false, m_lab.dcName(), "");
        const char* const attrs[] = {"dnsHostName", nullptr};
        ASSERT_TRUE(binding.fetch("", attrs, "(objectClass=*)", false));

        arm();
        int code = 0;
        try {
            binding.add(ou("mine"));
        } catch (const LDAPException& e) {
            code = e.rc();
        }
        EXPECT_FALSE(armed()) << "the refusal of the first attempt was dropped";
        EXPECT_EQ(code, 68);
        EXPECT_EQ(descriptionOf(m_lab, m_ou), "theirs;");
    });
}

}  // namespace
