// ADBinding's connection to one controller against the lab's Samba DC: the
// root DSE facts, the controls on the wire, the SASL GSSAPI bind from an
// administrator cache and from a password, and the failures of the bind
// with their audit records. Each body runs in a sandbox (the lab client's
// krb5.conf, hosts and resolv.conf as seeds; the log file in its /tmp).
#include "binding/adbinding.h"

#include "krb5/kerb_wrap.h"
#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "tests/net/peer/adbinding_peer_support.h"
#include "tests/net/peer/sasl_peer_support.h"
#include "tests/support/lab.h"
#include "tests/support/sandbox.h"
#include "tests/support/tshark.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using vexo::test::Lab;
using vexo::test::hexOf;
using vexo::test::shell;

// A file cache, because kinit and ldapsearch run as separate processes and must use the same
// tickets as the binding under test.
constexpr const char* kAdminCache = "FILE:/tmp/adbind-admin.ccache";
constexpr const char* kLogFile = "/tmp/adbind.log";

// The protected connection steps, for the tests.
class TestBinding : public ADBinding {
public:
    using ADBinding::ADBinding;

    void connectTo(const std::string& host)
    {
        // Only the host is filled in, so the test picks the controller itself. The mutex is held
        // for the whole connection and bind.
        vexo::SrvEntry entry;
        entry.host = host;
        vexo::Lock lock(mutex());
        connectAndAuthenticate(entry, kLdapPort, SERVICE_LDAP);
    }
    bool holdsPassword() const { return hasPassword(); }
};

// A sandbox that sees the lab client's Kerberos and name configuration,
// with the product configuration lines given.
vexo::test::Sandbox labSandbox(const std::string& config = "")
{
    // Seeds are laid down before run() starts the body. Without an argument the product
    // configuration is an empty file.
    vexo::test::Sandbox sb;
    sb.seedNetworkFiles();
    sb.seed("/etc/tolvenor/tolvenor.conf", config);
    return sb;
}

// In the body: the log (audit records included) goes to kLogFile.
void logToFile()
{
    // The properties have to be set before the two calls at the end, which take their settings
    // from them.
    vexo::Properties& props = vexo::Props();
    props.put("logger.destination", kLogFile);
    // The tests read the file while the logger is still in use, so records must not wait in a
    // buffer.
    props.put("logger.file.flush.frequency", "1");
    vexo::Logger::ReconfigureLevels(props);
    vexo::configureDestination(props, true);
}

// Lines of the log that contain the given text. Each call reads the file from its start, so counts
// add up over a whole body. A file that cannot be opened gives no lines.
std::vector<std::string> logLines(const std::string& holding)
{
    std::vector<std::string> out;
    std::ifstream in(kLogFile);
    for (std::string line; std::getline(in, line);)
        if (line.find(holding) != std::string::npos)
            out.push_back(line);
    return out;
}

// In the body: the administrator's TGT in kAdminCache.
void adminCache(const Lab& lab)
{
    std::string out;
    // The password comes in on standard input and so stays off the command line. A failed
    // assertion leaves only this helper; the calling body goes on.
    ASSERT_EQ(shell(std::string("KRB5CCNAME=") + kAdminCache + " kinit administrator@" + lab.realm() + " < "
                        + lab.adminPasswordFile(),
                    &out),
              0)
        << out;
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". The part must not be
// empty, or the search position would never advance.
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Reads four bytes, lowest first: 14 00 00 00 in hex gives 20. at() throws when the string ends
// before at + 4.
uint32_t le32(const std::string& bytes, std::size_t at)
{
    uint32_t value = 0;
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
    // bits.
    for (std::size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    return value;
}

// Follows one good connection from start to end: the facts learned from the controller, a search
// compared with ldapsearch, the controls seen on the wire and the single audit record.
TEST(ADBindingConnectPeer, AdministratorCacheReachesTheController)
{
    const Lab lab = Lab::fromEnvironment();
    // Integrity only, so the requests after the bind are readable on the
    // wire inside their wrap tokens.
    labSandbox("agentrix.ldap.packet.encrypt: SIGNONLY\n").run([&] {
        adminCache(lab);
        logToFile();
        // Started before the connection, so the capture covers the bind and every request after
        // it.
        vexo::test::TsharkCapture capture("tcp port 389 and host " + lab.dcIp(), "lab0");
        TestBinding binding("vexolab.test", kAdminCache, false, nullptr, "", nullptr);
        // Before a connection the level is not known, which reads as -1.
        EXPECT_EQ(binding.dcLevel(), -1);
        // Taken just before connecting; together with the clock read afterwards it brackets the
        // recorded connect time, and equal seconds are allowed at both ends.
        const time_t before = ::time(nullptr);
        binding.connectTo(lab.dcName());
        // Given in lower case above, the domain comes back in upper case, while the server name
        // stays lower case.
        EXPECT_EQ(binding.getDomain(), "VEXOLAB.TEST");
        EXPECT_EQ(binding.getServer(), "dc1.vexolab.test");
        EXPECT_EQ(binding.dcLevel(), 4);
        EXPECT_EQ(binding.domainLevel(), 4);
        EXPECT_EQ(binding.forestLevel(), 4);
        EXPECT_FALSE(binding.isW2K());
        EXPECT_FALSE(binding.isMixedMode());
        EXPECT_GE(binding.getConnectTime(), before);
        EXPECT_LE(binding.getConnectTime(), ::time(nullptr));
        EXPECT_EQ(binding.sdFlagsValue(), 4);
        const struct sockaddr_in peer = binding.peerAddressCopy();
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        EXPECT_EQ(std::string(address), lab.dcIp());
        // The port in the copied address is in network byte order.
        EXPECT_EQ(ntohs(peer.sin_port), 389);
        EXPECT_EQ(binding.defaultBase(), "DC=vexolab,DC=test");
        EXPECT_EQ(binding.getUserName(), "administrator@VEXOLAB.TEST");
        // Set again: the control is replaced, not added.
        binding.setSDFlags(4);

        // A search through the bound connection sees what ldapsearch sees.
        const char* const attrs[] = {"sAMAccountName", nullptr};
        // The qualified name calls the base class version directly, so the result comes from this
        // one connection and not from an override.
        vexo::ADObjectList found = binding.LDAPBinding::search("(sAMAccountName=labuser)", "", attrs, 2, 0, false,
                                                               false);
        ASSERT_EQ(found->size(), 1u);
        std::string out;
        // An independent client with the same ticket cache serves as the reference. Line wrapping
        // is turned off because a DN folded over two lines would not match the text searched for
        // below.
        ASSERT_EQ(shell(std::string("KRB5CCNAME=") + kAdminCache
                            + " ldapsearch -LLL -o ldif-wrap=no -Q -Y GSSAPI -N -H ldap://" + lab.dcName()
                            + " -b DC=vexolab,DC=test '(sAMAccountName=labuser)' dn",
                        &out),
                  0)
            << out;
        EXPECT_NE(out.find("dn: " + static_cast<std::string>(found->front()["_dn"])), std::string::npos) << out;
        // The 529 control critical with an empty value, the 801 control with
        // the flags 4, on the search; never two 801 controls on a request.
        const std::string extended = "301d0416" + hexOf("1.2.840.113556.1.4.529") + "0101ff0400";
        // The lengths must agree with the contents: the OID text has 22 characters (16 in hex), so
        // it takes 24 bytes with its header; the value takes 2 + 5, which makes 31, or 1f. A
        // control that is not critical leaves the flag out, as BER omits default values.
        const std::string sdFlags = "301f0416" + hexOf("1.2.840.113556.1.4.801") + "04053003020104";
        // Only segments from the client that carry data, with the payload as hex digits.
        const auto rows = capture.fields({"tcp.payload"}, "tcp.dstport == 389 && tcp.len > 0");
        bool searchSeen = false;
        for (const auto& row : rows) {
            std::string payload = row.empty() ? "" : row[0];
            // tshark may put colons between the bytes; without them the control's hex text can be
            // found as one piece.
            payload.erase(std::remove(payload.begin(), payload.end(), ':'), payload.end());
            EXPECT_LE(count(payload, sdFlags), 1u);
            // The bind is made as administrator, so a payload holding labuser is taken to be the
            // search, recognised by its filter.
            if (payload.find(hexOf("labuser")) == std::string::npos)
                continue;
            searchSeen = true;
            EXPECT_EQ(count(payload, extended), 1u) << payload;
            EXPECT_EQ(count(payload, sdFlags), 1u) << payload;
        }
        // Without this, a capture in which no request was readable would pass, since the control
        // checks above would never run.
        EXPECT_TRUE(searchSeen) << rows.size() << " client segments";

        const auto granted = logLines("AUDIT_TRAIL|Vorantis Suite|Trusted Path|1.0|2700|Trusted path granted|5|");
        ASSERT_EQ(granted.size(), 1u);
        // The space after the realm ends the user field, so a longer name that merely starts like
        // this one does not match.
        EXPECT_NE(granted[0].find("user=administrator@VEXOLAB.TEST "), std::string::npos) << granted[0];
        EXPECT_NE(granted[0].find("status=GRANTED server=ldap/dc1.vexolab.test@VEXOLAB.TEST"), std::string::npos)
            << granted[0];
    });
}

// Flags 7 bring owner and group; 4 only the DACL.
TEST(ADBindingConnectPeer, SecurityDescriptorFlagsChooseTheParts)
{
    const Lab lab = Lab::fromEnvironment();
    labSandbox().run([&] {
        adminCache(lab);
        TestBinding binding("vexolab.test", kAdminCache, false, nullptr, "", nullptr);
        binding.connectTo(lab.dcName());
        // The controller's ping reply says it is writable.
        EXPECT_TRUE(binding.isWritable());
        const char* const attrs[] = {"nTSecurityDescriptor", nullptr};
        // The larger set comes first, so the second round also shows that flags can be taken away
        // on a live connection.
        for (const int32_t flags : {7, 4}) {
            SCOPED_TRACE(flags);
            binding.setSDFlags(flags);
            EXPECT_EQ(binding.sdFlagsValue(), flags);
            // The domain's root entry is read each time, so only the flags differ between the two
            // rounds.
            vexo::ADObject root = binding.LDAPBinding::fetch(binding.defaultBase(), attrs, "(objectclass=*)", false);
            ASSERT_TRUE(root);
            const std::string sd = root["nTSecurityDescriptor"];
            // A self-relative descriptor starts with a 20-byte header holding four offsets, at 4,
            // 8, 12 and 16; an offset of zero means that the part is absent. The size check also
            // keeps le32() within the string.
            ASSERT_GE(sd.size(), 20u);
            EXPECT_EQ(le32(sd, 4) != 0, flags == 7) << "owner";
            EXPECT_EQ(le32(sd, 8) != 0, flags == 7) << "group";
            // Flags 7 are owner 1, group 2 and DACL 4. The SACL would need 8, so its offset is
            // zero in both rounds.
            EXPECT_EQ(le32(sd, 12), 0u) << "SACL";
            EXPECT_NE(le32(sd, 16), 0u) << "DACL";
        }
    });
}

// The domain check: a domain binding meets another domain; "$$$" adopts.
TEST(ADBindingConnectPeer, DomainOfTheControllerIsChecked)
{
    const Lab lab = Lab::fromEnvironment();
    labSandbox().run([&] {
        adminCache(lab);
        // The tickets are good and the controller is the right one for them; only the expected
        // domain differs, so the failure comes from the domain check.
        TestBinding other("other.test", kAdminCache, false, nullptr, "", nullptr);
        try {
            other.connectTo(lab.dcName());
            ADD_FAILURE() << "connected";
        } catch (const vexo::BadDataException& e) {
            EXPECT_STREQ(e.what(), "Connected to wrong domain. Expected OTHER.TEST, connected to VEXOLAB.TEST");
            EXPECT_EQ(e.rc(), 0);
        }
        // A refused connection leaves no handle behind that later calls could use.
        EXPECT_EQ(other.handle(), nullptr);

        // The same controller and cache as before; now the binding takes the domain name the
        // controller reports.
        TestBinding any("$$$", kAdminCache, false, nullptr, "", nullptr);
        any.connectTo(lab.dcName());
        EXPECT_EQ(any.getDomain(), "VEXOLAB.TEST");
    });
}

TEST(ADBindingConnectPeer, PasswordFillsTheBindingsOwnCache)
{
    const Lab lab = Lab::fromEnvironment();
    labSandbox().run([&] {
        logToFile();
        const vexo::Shredder password = Lab::readSecret(lab.userPasswordFile());
        TestBinding binding("vexolab.test", "labuser@vexolab.test", password.str(), "", false, "");
        // No cache name was given, so the binding made one of its own. rfind() with position 0
        // tests for the prefix alone.
        ASSERT_EQ(binding.getCacheName().rfind("MEMORY:", 0), 0u) << binding.getCacheName();
        EXPECT_TRUE(binding.holdsPassword());
        binding.connectTo(lab.dcName());
        // Once its tickets are in the cache the password is dropped; the test with a wrong
        // password shows the opposite case.
        EXPECT_FALSE(binding.holdsPassword());

        // The cache holds labuser's TGT.
        vexo::KerberosContext context;
        // krb5 memory caches are visible to the whole process, so a second context can open the
        // binding's cache by name.
        krb5_ccache cache = nullptr;
        ASSERT_EQ(krb5_cc_resolve(context.get(), binding.getCacheName().c_str(), &cache), 0);
        krb5_principal client = nullptr;
        ASSERT_EQ(krb5_cc_get_principal(context.get(), cache, &client), 0);
        char* name = nullptr;
        ASSERT_EQ(krb5_unparse_name(context.get(), client, &name), 0);
        // The principal carries the realm in upper case although the user was given in lower case.
        EXPECT_STREQ(name, "labuser@VEXOLAB.TEST");
        krb5_free_unparsed_name(context.get(), name);
        krb5_free_principal(context.get(), client);
        krb5_cc_close(context.get(), cache);

        const auto granted = logLines("|2700|Trusted path granted|5|");
        ASSERT_EQ(granted.size(), 1u);
        EXPECT_NE(granted[0].find("user=labuser@VEXOLAB.TEST "), std::string::npos) << granted[0];
        EXPECT_NE(granted[0].find("status=GRANTED server=ldap/dc1.vexolab.test@VEXOLAB.TEST"), std::string::npos)
            << granted[0];

        // A reconnection binds from the cache alone.
        binding.close();
        // The password is gone by now, so this connection depends on the tickets from the first
        // one.
        binding.connectTo(lab.dcName());
        // The log is counted from its start: one record from the first bind and one from this.
        EXPECT_EQ(logLines("|2700|Trusted path granted|5|").size(), 2u);
    });
}

// A wrong password fails before any bind is tried and stays for the next
// attempt.
TEST(ADBindingConnectPeer, WrongPasswordIsKeptAndNotBound)
{
    // The ticket request fails before the SASL bind, so the test looks for a Kerberos error, a
    // password still held and an audit trail without any entry.
    const Lab lab = Lab::fromEnvironment();
    labSandbox().run([&] {
        logToFile();
        TestBinding binding("vexolab.test", "labuser@vexolab.test", "not the password", "", false, "");
        try {
            binding.connectTo(lab.dcName());
            ADD_FAILURE() << "connected";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), -1765328360);  // KRB5KDC_ERR_PREAUTH_FAILED
            // The prefix names the failing step, getting the credentials, and not the bind.
            EXPECT_EQ(std::string(e.what()).rfind("get creds: ", 0), 0u) << e.what();
        }
        EXPECT_TRUE(binding.holdsPassword());
        // Neither a granted nor a denied record: both would carry this tag, and both belong to a
        // bind that was tried.
        EXPECT_TRUE(logLines("AUDIT_TRAIL|").empty());
    });
}

// Failures of the SASL bind itself: audit event 2701 and the exception.
TEST(ADBindingConnectPeer, BindFailuresAreAuditedAndRaised)
{
    const Lab lab = Lab::fromEnvironment();
    // With protection switched off the connection would be neither signed nor sealed, which this
    // controller refuses at the bind.
    labSandbox("agentrix.ldap.packet.encrypt: DISABLED\n").run([&] {
        adminCache(lab);
        logToFile();
        TestBinding binding("vexolab.test", kAdminCache, false, nullptr, "", nullptr);
        try {
            binding.connectTo(lab.dcName());
            ADD_FAILURE() << "connected";
        } catch (const LDAPException& e) {
            // The standard LDAP result strongerAuthRequired, sent by the server; hence an
            // LDAPException and not a KerberosException.
            EXPECT_EQ(e.rc(), 8);
            EXPECT_STREQ(e.what(), "SASL bind to ldap/dc1.vexolab.test@VEXOLAB.TEST - GSSAPI Mechanism with LDAP "
                                   "error \"Strong(er) authentication required\"");
        }
        const auto denied = logLines("|2701|Trusted path denied|5|user=administrator@VEXOLAB.TEST ");
        // One refused bind leaves exactly one record.
        ASSERT_EQ(denied.size(), 1u);
        EXPECT_NE(denied[0].find("status=DENIED server=ldap/dc1.vexolab.test@VEXOLAB.TEST reason=Strong(er) "
                                 "authentication required"),
                  std::string::npos)
            << denied[0];
    });
    // A new sandbox starts with an empty configuration and its own log, so the denial recorded
    // above is not counted again below.
    labSandbox().run([&] {
        adminCache(lab);
        logToFile();
        // The address names no service principal.
        TestBinding binding("vexolab.test", kAdminCache, false, nullptr, "", nullptr);
        try {
            // The network connection works by address too, but the service name is built from the
            // host given, and the KDC knows none for an address.
            binding.connectTo(lab.dcIp());
            ADD_FAILURE() << "connected";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), -1765328377);  // KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN
            EXPECT_STREQ(e.what(), "SASL bind to ldap/10.77.0.10@VEXOLAB.TEST - GSSAPI Mechanism with Kerberos "
                                   "error \": Server not found in Kerberos database\"");
        }
        // A cache that does not exist leaves the user name empty.
        TestBinding noCache("vexolab.test", "FILE:/tmp/adbind-none.ccache", false, nullptr, "", nullptr);
        try {
            noCache.connectTo(lab.dcName());
            ADD_FAILURE() << "connected";
        } catch (const KerberosException& e) {
            EXPECT_EQ(e.rc(), -1765328189) << e.what();  // KRB5_FCC_NOFILE
        }
        // The user name is read from the cache, so without one there is nothing to report.
        EXPECT_EQ(noCache.getUserName(), "");
        // The filter includes the administrator's name, so it picks out the failure by address and
        // not the attempt without a cache, whose user name is empty.
        const auto denied = logLines("|2701|Trusted path denied|5|user=administrator@VEXOLAB.TEST ");
        ASSERT_EQ(denied.size(), 1u);
        EXPECT_NE(denied[0].find("status=DENIED server=ldap/10.77.0.10@VEXOLAB.TEST reason=: Server not found in "
                                 "Kerberos database"),
                  std::string::npos)
            << denied[0];
    });
}

}  // namespace
