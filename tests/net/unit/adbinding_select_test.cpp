// Controller selection of the AD binding: the preferred server, the network
// state's list, the Kerberos error table, the statistics of every
// controller tried, the writable controller and the domain test. The
// connection to one controller is scripted; the list comes from
// configuration and planted records (no traffic).
#include "binding/adbinding.h"

#include "tests/net/scripted_adbinding.h"
#include "tests/runtime/record_capture.h"
#include "tests/support/child.h"
#include "discovery/network_agent.h"

#include <gtest/gtest.h>

#include <krb5.h>

#include <functional>
#include <string>
#include <vector>

namespace vexo {
namespace {

using test::Attempt;
using test::Outcome;
using test::RecordCapture;
using test::ScriptedADBinding;

constexpr const char* kListConf = "dns.dc.example.test: dc2.example.test\n";

// What a connect ended with: "ok <server>", or the exception's type, code
// and text.
std::string outcomeOf(const std::function<void()>& call, ADBinding& binding)
{
    try {
        call();
        return "ok " + binding.getServer();
    } catch (const KerberosException& e) {
        return "Kerberos " + std::to_string(e.rc()) + " " + e.what();
    } catch (const BaseException& e) {
        return "Base " + std::to_string(e.rc()) + " " + e.what();
    } catch (const LDAPException& e) {
        return "LDAP " + std::to_string(e.rc()) + " " + e.what();
    } catch (const VEXOException& e) {
        return std::string(e.typeName()) + " " + std::to_string(e.rc()) + " " + e.what();
    } catch (const std::exception& e) {
        return std::string("foreign ") + e.what();
    }
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : " ") + item;
    return text;
}

long failures(const std::string& name)
{
    return NetworkState::getDCStat(name)->failures.load();
}

long successes(const std::string& name)
{
    return NetworkState::getDCStat(name)->successes.load();
}

std::string scripted(int code, const char* host)
{
    return "scripted failure " + std::to_string(code) + " at " + host;
}

// The preferred server fails as the row says; the one listed controller
// (dc2) then answers as the row says.
TEST(ADBindingSelect, PreferredServerErrorTable)
{
    struct Row {
        Attempt preferred;
        Attempt listed;
        std::string result;
        const char* attempts;
    };
    const std::string dc1 = "dc1.example.test";
    std::vector<Row> rows = {
        {{Outcome::Kerberos, KRB5KDC_ERR_PREAUTH_FAILED}, {}, "Base 1030 bad password", "dc1.example.test:389"},
        {{Outcome::Kerberos, KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN}, {}, "Base 1001 unknown user", "dc1.example.test:389"},
        {{Outcome::Kerberos, KRB5_KDC_UNREACH}, {Outcome::Ldap, LDAP_SERVER_DOWN}, "LDAP -11 reconnect failed",
         "dc1.example.test:389 dc2.example.test:389"},
        {{Outcome::Kerberos, KRB5_KDC_UNREACH}, {}, "ok dc2.example.test", "dc1.example.test:389 dc2.example.test:389"},
        {{Outcome::Kerberos, KRB5KDC_ERR_ETYPE_NOSUPP},
         {Outcome::Ldap, LDAP_TIMEOUT},
         "Kerberos " + std::to_string(KRB5KDC_ERR_ETYPE_NOSUPP) + " " +
             scripted(KRB5KDC_ERR_ETYPE_NOSUPP, "dc1.example.test"),
         "dc1.example.test:389 dc2.example.test:389"},
        {{Outcome::Kerberos, KRB5KRB_AP_ERR_BAD_INTEGRITY}, {}, "ok dc2.example.test",
         "dc1.example.test:389 dc2.example.test:389"},
        {{Outcome::Ldap, LDAP_STRONG_AUTH_REQUIRED}, {}, "LDAP 8 " + scripted(8, "dc1.example.test"),
         "dc1.example.test:389"},
        {{Outcome::Ldap, LDAP_SERVER_DOWN}, {Outcome::Ldap, LDAP_SERVER_DOWN}, "LDAP -11 reconnect failed",
         "dc1.example.test:389 dc2.example.test:389"},
        {{Outcome::Ldap, LDAP_SERVER_DOWN}, {Outcome::Ldap, LDAP_STRONG_AUTH_REQUIRED},
         "LDAP 8 " + scripted(8, "dc2.example.test"), "dc1.example.test:389 dc2.example.test:389"},
        {{Outcome::Ldap, LDAP_SERVER_DOWN}, {Outcome::Kerberos, KRB5_KDC_UNREACH}, "LDAP -11 reconnect failed",
         "dc1.example.test:389 dc2.example.test:389"},
        {{Outcome::Foreign, 0}, {}, "foreign " + scripted(0, "dc1.example.test"), "dc1.example.test:389"},
    };
    for (const krb5_error_code fatal :
         {KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN, KRB5KDC_ERR_CLIENT_REVOKED, KRB5KDC_ERR_TGT_REVOKED,
          KRB5KDC_ERR_CLIENT_NOTYET, KRB5KRB_AP_ERR_TKT_EXPIRED, KRB5KRB_AP_ERR_SKEW, KRB5_FCC_NOFILE}) {
        rows.push_back({{Outcome::Kerberos, static_cast<int>(fatal)},
                        {},
                        "Kerberos " + std::to_string(fatal) + " " + scripted(fatal, "dc1.example.test"),
                        "dc1.example.test:389"});
    }
    for (const Row& row : rows) {
        test::runInChild([&] {
            test::seedNetworkState(kListConf);
            test::plantController("dc2.example.test", "127.0.0.12");
            ScriptedADBinding binding("example.test", "");
            binding.plan("dc1.example.test", {row.preferred});
            binding.plan("dc2.example.test", {row.listed});
            EXPECT_EQ(outcomeOf([&] { binding.connect("DC1.Example.TEST", "", false); }, binding), row.result);
            EXPECT_EQ(joined(binding.attempts), row.attempts) << row.result;
            const bool family = row.preferred.outcome != Outcome::Foreign;
            EXPECT_EQ(failures(dc1), family ? 1 : 0) << "the preferred server under its lower-case name";
            EXPECT_EQ(failures("DC1.Example.TEST") + successes("DC1.Example.TEST"), 0);
            const bool listTried = binding.attempts.size() == 2;
            EXPECT_EQ(successes("dc2.example.test") + failures("dc2.example.test"), listTried ? 1 : 0);
            if (row.result.rfind("ok ", 0) != 0) {
                EXPECT_EQ(binding.handle(), nullptr) << "a failed connect leaves no handle";
            }
        });
    }
}

// connectToList over [dc2, dc3]: where it stops, what it raises, and the
// statistics of each controller.
TEST(ADBindingSelect, ListErrorTable)
{
    struct Row {
        Attempt first;
        Attempt second;
        std::string result;
        long tried;
    };
    const std::vector<Row> rows = {
        {{Outcome::Ldap, LDAP_SERVER_DOWN}, {}, "ok dc3.example.test", 2},
        {{Outcome::Kerberos, KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN},
         {Outcome::Kerberos, KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN},
         "Base 1001 unknown user",
         2},
        {{Outcome::Kerberos, KRB5KRB_AP_ERR_BAD_INTEGRITY}, {Outcome::Ldap, LDAP_SERVER_DOWN}, "Base 1001 unknown user",
         2},
        {{Outcome::Kerberos, KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN}, {}, "ok dc3.example.test", 2},
        {{Outcome::Kerberos, KRB5KDC_ERR_PREAUTH_FAILED}, {}, "Base 1030 bad password", 1},
        {{Outcome::Kerberos, KRB5KRB_AP_ERR_SKEW},
         {},
         "Kerberos " + std::to_string(KRB5KRB_AP_ERR_SKEW) + " " + scripted(KRB5KRB_AP_ERR_SKEW, "dc2.example.test"),
         1},
        {{Outcome::Ldap, LDAP_SERVER_DOWN}, {Outcome::Ldap, LDAP_TIMEOUT},
         "LDAP -5 " + scripted(LDAP_TIMEOUT, "dc3.example.test"), 2},
        {{Outcome::Ldap, LDAP_STRONG_AUTH_REQUIRED}, {}, "ok dc3.example.test", 2},
    };
    for (const Row& row : rows) {
        test::runInChild([&] {
            ScriptedADBinding binding("example.test", "");
            binding.plan("dc2.example.test", {row.first});
            binding.plan("dc3.example.test", {row.second});
            SrvEntryList list;
            for (const char* host : {"dc2.example.test", "dc3.example.test"}) {
                SrvEntry e;
                e.host = host;
                e.port = 389;
                list.push_back(e);
            }
            RecordCapture capture("base.bind.ad");
            EXPECT_EQ(outcomeOf([&] { binding.connectToList(list, 389, ADBinding::SERVICE_LDAP); }, binding),
                      row.result);
            EXPECT_EQ(static_cast<long>(binding.attempts.size()), row.tried) << row.result;
            const bool connected = row.result.rfind("ok ", 0) == 0;
            EXPECT_EQ(failures("dc2.example.test"), 1);
            EXPECT_EQ(successes("dc2.example.test"), 0);
            EXPECT_EQ(failures("dc3.example.test"), row.tried == 2 && !connected ? 1 : 0);
            EXPECT_EQ(successes("dc3.example.test"), connected ? 1 : 0);
            const bool fatal = row.tried == 1;
            const std::string failedLine = "connectToList: Failed to connect to dc2.example.test:389: scripted failure";
            EXPECT_EQ(RecordCapture::count(failedLine),
                      fatal ? 0u : 1u)
                << row.result;
        });
    }
}

TEST(ADBindingSelect, PreferredServerOnly)
{
    test::runInChild([] {
        test::seedNetworkState(kListConf);
        test::plantController("dc2.example.test", "127.0.0.12");
        ScriptedADBinding binding("example.test", "");
        binding.plan("dc1.example.test", {{Outcome::Ldap, LDAP_SERVER_DOWN}});
        RecordCapture diag("diag.base.bind.ad");
        EXPECT_EQ(outcomeOf([&] { binding.connect("DC1.Example.TEST", "", true); }, binding),
                  "LDAP -1 " + scripted(LDAP_SERVER_DOWN, "dc1.example.test"));
        EXPECT_EQ(joined(binding.attempts), "dc1.example.test:389");
        EXPECT_EQ(failures("dc1.example.test"), 1);
        EXPECT_TRUE(NetworkState::getDomainMap().empty()) << "no controller list was asked for";
        EXPECT_EQ(RecordCapture::count("Attempting connection to domain 'EXAMPLE.TEST', server "
                                       "'dc1.example.test',site ''"),
                  1u);
        EXPECT_EQ(RecordCapture::count("connectToServiceInDomain: Failed to connect to dc1.example.test:389: " +
                                       scripted(LDAP_SERVER_DOWN, "dc1.example.test") + "; tryPreferredServerOnly:1."),
                  1u);
        EXPECT_EQ(binding.handle(), nullptr);
    });
}

// An empty server keeps the previous controller as the preferred one (and
// ignores tryPreferredServerOnly); when it fails, the list takes over.
TEST(ADBindingSelect, ReconnectTriesThePreviousControllerFirst)
{
    test::runInChild([] {
        test::seedNetworkState(kListConf);
        test::plantController("dc2.example.test", "127.0.0.12");
        ScriptedADBinding binding("example.test", "dc1.example.test");
        binding.plan("dc1.example.test", {{Outcome::Connect}, {Outcome::Ldap, LDAP_SERVER_DOWN}});
        RecordCapture debug("base.bind.ad");
        RecordCapture diag("diag.base.bind.ad");
        binding.connect("", "Site-B", false);
        EXPECT_EQ(binding.getServer(), "dc1.example.test");
        EXPECT_TRUE(binding.isConnected());
        binding.connect("", "", true);
        EXPECT_EQ(binding.getServer(), "dc2.example.test");
        EXPECT_EQ(binding.getSite(), "Site-B");
        EXPECT_EQ(joined(binding.attempts), "dc1.example.test:389 dc1.example.test:389 dc2.example.test:389");
        EXPECT_EQ(successes("dc1.example.test"), 1);
        EXPECT_EQ(failures("dc1.example.test"), 1);
        EXPECT_EQ(successes("dc2.example.test"), 1);
        EXPECT_EQ(RecordCapture::count("Attempting connection to domain 'EXAMPLE.TEST', server "
                                       "'dc1.example.test',site 'Site-B'"),
                  2u);
        EXPECT_EQ(RecordCapture::count("Attempting to connect to a DC in site 'Site-B'"), 1u);
        EXPECT_EQ(RecordCapture::count("Connected to DC in preferred site."), 1u);
        EXPECT_EQ(RecordCapture::count("Connected to domain:EXAMPLE.TEST server:dc2.example.test in "), 1u);
    });
}

TEST(ADBindingSelect, GlobalCatalogBinding)
{
    test::runInChild([] {
        test::seedNetworkState("dns.gc.example.test: dc2.example.test\n");
        test::plantController("dc2.example.test", "127.0.0.12");
        ScriptedADBinding binding("example.test", "dc1.example.test", true);
        binding.plan("dc1.example.test", {{Outcome::Ldap, LDAP_SERVER_DOWN}});
        RecordCapture diag("diag.base.bind.ad");
        binding.connect("", "", false);
        EXPECT_EQ(binding.getServer(), "dc2.example.test");
        EXPECT_EQ(joined(binding.attempts), "dc1.example.test:3268 dc2.example.test:3268");
        EXPECT_EQ(RecordCapture::count("Attempting connection to GC in forest 'EXAMPLE.TEST', server "
                                       "'dc1.example.test', site ''"),
                  1u);
        EXPECT_EQ(RecordCapture::count("Connected to GC in preferred site."), 1u);
    });
}

TEST(ADBindingSelect, NoServiceProviders)
{
    for (const bool gc : {false, true}) {
        test::runInChild([gc] {
            // A domain outside the included ones: the network state answers
            // no controller without asking DNS.
            test::seedNetworkState("agentrix.included.domains: example.test\n");
            ScriptedADBinding binding("nosuch.test", "", gc);
            RecordCapture diag("diag.base.bind.ad");
            const std::string word = gc ? "" : "LDAP";
            EXPECT_EQ(outcomeOf([&] { binding.connect("", "", false); }, binding),
                      "LDAP -11 Cannot resolve " + word + " service providers for 'NOSUCH.TEST'. Check DNS.");
            EXPECT_TRUE(binding.attempts.empty());
            EXPECT_EQ(RecordCapture::count("Skipping connection to server since not specified."), 1u);
            EXPECT_EQ(RecordCapture::count(gc ? "Attempting connection to GC in forest 'NOSUCH.TEST', server '', "
                                                "site ''"
                                              : "Attempting connection to domain 'NOSUCH.TEST', server '',site ''"),
                      1u);
        });
    }
}

TEST(ADBindingSelect, PreferredKerberosFailureAndNoList)
{
    struct Row {
        int code;
        std::string result;
    };
    const std::vector<Row> rows = {
        {KRB5_KDC_UNREACH, "LDAP -11 reconnect failed"},
        {KRB5KDC_ERR_ETYPE_NOSUPP, "Kerberos " + std::to_string(KRB5KDC_ERR_ETYPE_NOSUPP) + " " +
                                       scripted(KRB5KDC_ERR_ETYPE_NOSUPP, "dc1.example.test")},
    };
    for (const Row& row : rows) {
        test::runInChild([&] {
            test::seedNetworkState("agentrix.included.domains: other.test\n");
            ScriptedADBinding binding("example.test", "dc1.example.test");
            binding.plan("dc1.example.test", {{Outcome::Kerberos, row.code}});
            RecordCapture diag("diag.base.bind.ad");
            EXPECT_EQ(outcomeOf([&] { binding.connect("", "", false); }, binding), row.result);
            EXPECT_EQ(RecordCapture::count("Skipping connection to site controller because we didn't find any others"),
                      1u);
        });
    }
}

class TestAgent : public NetworkAgent {
public:
    bool isMitRealm(const std::string&) override { return false; }
    bool isOutboundOnlyTrust(const std::string&, bool def) override { return def; }
    bool getDomainTrusts(const std::string&, const std::string&, const std::string&, const char* const*,
                         ADObjectList&) override
    {
        return false;
    }
    bool isShuttingDown() const override { return false; }
};

// A configuration or FIPS failure at the preferred server ends a process
// without an agent; an agent's process goes on to the list.
TEST(ADBindingSelect, ConfigurationFailureAndTheAgent)
{
    for (const Outcome failure : {Outcome::ConfFile, Outcome::Fips}) {
        for (const bool agent : {false, true}) {
            test::runInChild([failure, agent] {
                test::seedNetworkState(kListConf);
                test::plantController("dc2.example.test", "127.0.0.12");
                TestAgent testAgent;
                if (agent)
                    setNetworkAgent(&testAgent);
                ScriptedADBinding binding("example.test", "dc1.example.test");
                binding.plan("dc1.example.test", {{failure, 2}});
                const std::string result = outcomeOf([&] { binding.connect("", "", false); }, binding);
                const std::string type =
                    failure == Outcome::ConfFile ? "ConfFileException" : "FipsNonCompliantException";
                EXPECT_EQ(result, agent ? "ok dc2.example.test" : type + " 2 " + scripted(2, "dc1.example.test"));
                setNetworkAgent(nullptr);
            });
        }
    }
}

TEST(ADBindingSelect, IsFatalKerberosErrorTable)
{
    const LDAPException ldap(__FILE__, __LINE__, "same code, other family", KRB5KRB_AP_ERR_SKEW);
    const std::runtime_error foreign("foreign");
    EXPECT_FALSE(ADBinding::isFatalKerberosError(nullptr));
    EXPECT_FALSE(ADBinding::isFatalKerberosError(&ldap));
    EXPECT_FALSE(ADBinding::isFatalKerberosError(&foreign));
    struct Row {
        krb5_error_code code;
        bool fatal;
    };
    const Row rows[] = {
        {KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN, true}, {KRB5KDC_ERR_CLIENT_REVOKED, true},
        {KRB5KDC_ERR_TGT_REVOKED, true},         {KRB5KDC_ERR_CLIENT_NOTYET, true},
        {KRB5KRB_AP_ERR_TKT_EXPIRED, true},      {KRB5KRB_AP_ERR_SKEW, true},
        {KRB5_FCC_NOFILE, true},                 {KRB5KDC_ERR_PREAUTH_FAILED, false},
        {KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN, false}, {KRB5KRB_AP_ERR_BAD_INTEGRITY, false},
        {KRB5_KDC_UNREACH, false},               {0, false},
    };
    for (const Row& row : rows) {
        const KerberosException e(row.code, "table", __FILE__, __LINE__);
        EXPECT_EQ(ADBinding::isFatalKerberosError(&e), row.fatal) << row.code;
    }
}

TEST(ADBindingSelect, ServerInDomain)
{
    test::runInChild([] {
        test::seedNetworkState("");
        test::plantController("dc2.example.test", "127.0.0.12");
        test::plantController("dc9.other.test", "127.0.0.19", 0x1FD, "other.test");
        ScriptedADBinding binding("example.test", "");
        RecordCapture debug("base.bind.ad");
        EXPECT_TRUE(binding.ServerInDomain("DC2.Example.test", "EXAMPLE.test"));
        EXPECT_FALSE(binding.ServerInDomain("dc9.other.test", "example.test"));
        EXPECT_FALSE(binding.ServerInDomain("", "example.test"));
        EXPECT_EQ(RecordCapture::count("ServerInDomain: Server dc9.other.test does not host AD domain example.test"),
                  1u);
        EXPECT_EQ(RecordCapture::count("ServerInDomain: Server  does not host AD domain example.test"), 1u);
        EXPECT_EQ(RecordCapture::count("does not host AD domain EXAMPLE.test"), 0u);
    });
}

// A binding on a read-only controller moves to the writable one of the
// list, which becomes the thread's KDC for the domain.
TEST(ADBindingSelect, ConnectToWritable)
{
    struct Row {
        uint32_t dc2Flags;
        bool bound;  // what the writability test says once connected
        std::string result;
    };
    const std::vector<Row> rows = {
        {0x1FD, true, "ok dc2.example.test"},
        {0x1FD, false, "NotFoundException 0 Did not connect to a writable domain controller!"},
        {0x0FD, true, "NotFoundException 0 No writable domain controllers found."},
    };
    for (const Row& row : rows) {
        test::runInChild([&] {
            test::seedNetworkState("dns.dc.example.test: dc1.example.test dc2.example.test\n");
            test::plantController("dc1.example.test", "127.0.0.11", 0x0FD);
            test::plantController("dc2.example.test", "127.0.0.12", row.dc2Flags);
            ScriptedADBinding binding("example.test", "dc1.example.test");
            binding.writable = row.bound;
            RecordCapture debug("base.bind.ad");
            EXPECT_EQ(outcomeOf([&] { binding.connectToWritable(); }, binding), row.result);
            EXPECT_EQ(RecordCapture::count("Preferred server dc1.example.test is not writable"), 1u);
            EXPECT_EQ(RecordCapture::count("Checking if there is a writable domain controller."), 1u);
            const bool found = row.dc2Flags & DCInfo::FLAG_WRITABLE;
            EXPECT_EQ(NetworkState::getForcedKdc("EXAMPLE.TEST"), found ? "dc2.example.test" : "");
            EXPECT_EQ(joined(binding.attempts), found ? "dc2.example.test:389" : "");
            if (found && !row.bound) {
                EXPECT_EQ(
                    RecordCapture::count("DoubleCheck: The new preferred server dc2.example.test is not writable."), 1u);
            }
        });
    }
}

}  // namespace
}  // namespace vexo
