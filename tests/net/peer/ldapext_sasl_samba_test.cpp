// SASL GSSAPI binds through the built-in client against the lab's Samba
// domain controller, from an administrator cache the suite fills with kinit:
// the layers the controller accepts and refuses, searches through the
// layer (a search of about 4 MiB compared with ldapsearch's, never in clear
// on the wire), the Kerberos status of a bind to an unknown service, and no
// Kerberos traffic for a list without GSSAPI.
#include "binding/ldapext/ldapext.h"

#include "tests/net/peer/sasl_peer_support.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"
#include "tests/support/source_dir.h"
#include "tests/support/tshark.h"

#include <gtest/gtest.h>

#include <ldap.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using vexo::test::Lab;

using Handle = vexo::test::LdapHandle;
using vexo::test::shell;

class SaslSamba : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<vexo::test::ScratchDir>("sasl-samba");
        s_cache = "FILE:" + s_dir->path() + "/admin.ccache";
        const Lab lab = Lab::fromEnvironment();
        std::string out;
        ASSERT_EQ(shell("KRB5CCNAME=" + s_cache + " kinit administrator@" + lab.realm() + " < "
                            + lab.adminPasswordFile(),
                        &out),
                  0)
            << out;
    }
    static void TearDownTestSuite()
    {
        s_dir.reset();
    }

    // A handle for the controller with the cache, the target and the level.
    Handle handle(int level, const std::string& target = "") const
    {
        const Lab lab = Lab::fromEnvironment();
        Handle ld(lx::init(lab.dcName(), 389));
        EXPECT_TRUE(ld);
        if (!ld)
            return ld;
        const int version = LDAP_VERSION3;
        EXPECT_EQ(lx::setOption(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version), LDAP_OPT_SUCCESS);
        EXPECT_EQ(lx::setOption(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF), LDAP_OPT_SUCCESS);
        const std::string props =
            "GSSAPI_CRED_CACHE_NAME=" + s_cache + ",GSSAPI_KIV_TARGET_NAME="
            + (target.empty() ? "ldap/" + lab.dcName() + "@" + lab.realm() : target);
        EXPECT_EQ(lx::setOption(ld.get(), lx::OPT_SASL_SECPROPS, props.c_str()), LDAP_OPT_SUCCESS);
        EXPECT_EQ(lx::setOption(ld.get(), lx::OPT_SASL_SSF_LEVEL, &level), LDAP_OPT_SUCCESS);
        return ld;
    }

    static std::string diagnostic(LDAP* ld)
    {
        char* text = nullptr;
        std::string out;
        if (lx::getOption(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &text) == LDAP_OPT_SUCCESS && text != nullptr) {
            out = text;
            ldap_memfree(text);
        }
        return out;
    }

    // The sAMAccountName of the administrator, read with a subtree search.
    static std::string administratorName(LDAP* ld)
    {
        const Lab lab = Lab::fromEnvironment();
        std::string base;
        std::string domain = lab.domain();
        for (std::size_t start = 0; start <= domain.size();) {
            const std::size_t dot = std::min(domain.find('.', start), domain.size());
            base += (base.empty() ? "dc=" : ",dc=") + domain.substr(start, dot - start);
            start = dot + 1;
        }
        char attr[] = "sAMAccountName";
        char* attrs[] = {attr, nullptr};
        LDAPMessage* res = nullptr;
        struct timeval limit {30, 0};
        const int rc = lx::searchExtS(ld, base.c_str(), LDAP_SCOPE_SUBTREE, "(sAMAccountName=administrator)", attrs,
                                      0, nullptr, nullptr, &limit, 0, &res);
        std::string name;
        if (rc == LDAP_SUCCESS) {
            if (LDAPMessage* entry = ldap_first_entry(ld, res)) {
                struct berval** values = ldap_get_values_len(ld, entry, attr);
                if (values != nullptr && values[0] != nullptr)
                    name.assign(values[0]->bv_val, values[0]->bv_len);
                ldap_value_free_len(values);
            }
        }
        ldap_msgfree(res);
        return name;
    }

    static int clientPort(LDAP* ld)
    {
        int fd = -1;
        struct sockaddr_in local {};
        socklen_t size = sizeof local;
        if (lx::getOption(ld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS
            || ::getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &size) != 0)
            return -1;
        return ntohs(local.sin_port);
    }

    static std::unique_ptr<vexo::test::ScratchDir> s_dir;
    static std::string s_cache;
};

std::unique_ptr<vexo::test::ScratchDir> SaslSamba::s_dir;
std::string SaslSamba::s_cache;

// Levels the controller accepts and the layer each gives: its own offer
// holds integrity and privacy.
TEST_F(SaslSamba, AcceptedLevelsWrapLaterTraffic)
{
    struct Case {
        int level;
        ber_len_t ssf;
    };
    vexo::test::TsharkCapture capture("tcp port 389", "lab0");
    std::vector<std::pair<int, ber_len_t>> ports;  // the client's port, the strength
    for (const Case& c : {Case{1, 56}, Case{2, 56}, Case{3, 1}}) {
        SCOPED_TRACE(c.level);
        Handle ld = handle(c.level);
        ASSERT_TRUE(ld);
        ASSERT_EQ(lx::saslInteractiveBind(ld.get(), "GSSAPI", LDAP_SASL_QUIET), LDAP_SUCCESS) << diagnostic(ld.get());
        ber_len_t ssf = 0;
        EXPECT_EQ(lx::getOption(ld.get(), LDAP_OPT_X_SASL_SSF, &ssf), LDAP_OPT_SUCCESS);
        EXPECT_EQ(ssf, c.ssf);
        // The controller reads only wrapped requests once a layer is agreed.
        EXPECT_EQ(administratorName(ld.get()), "Administrator");
        ports.emplace_back(clientPort(ld.get()), c.ssf);
    }
    // The name travels sealed with privacy, readable inside the wrap tokens
    // with integrity only.
    const auto rows = capture.fields({"tcp.dstport"}, "tcp.srcport == 389 && frame contains \"Administrator\"");
    for (const auto& [port, ssf] : ports) {
        bool seen = false;
        for (const auto& row : rows)
            seen = seen || (!row.empty() && row[0] == std::to_string(port));
        EXPECT_EQ(seen, ssf != 56) << "port " << port;
    }
}

TEST_F(SaslSamba, NoLayerIsRefused)
{
    Handle ld = handle(0);
    ASSERT_TRUE(ld);
    EXPECT_EQ(lx::saslInteractiveBind(ld.get(), "GSSAPI", LDAP_SASL_QUIET), LDAP_STRONG_AUTH_REQUIRED);
    EXPECT_EQ(diagnostic(ld.get()), "SASL:[GSSAPI]: Sign or Seal are required.");
}

TEST_F(SaslSamba, UnknownServiceGivesKerberosStatus)
{
    const Lab lab = Lab::fromEnvironment();
    Handle ld = handle(1, "ldap/nosuch." + lab.domain() + "@" + lab.realm());
    ASSERT_TRUE(ld);
    EXPECT_EQ(lx::saslInteractiveBind(ld.get(), "GSSAPI", LDAP_SASL_QUIET), lx::SASL_KRB5_FAILURE);
    int status = 0;
    EXPECT_EQ(lx::getOption(ld.get(), lx::OPT_SASL_KRB5_ERROR, &status), LDAP_OPT_SUCCESS);
    EXPECT_EQ(status, -1765328377);  // KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN
    EXPECT_EQ(diagnostic(ld.get()),
              "SASL(-1): generic failure: GSSAPI Error: Unspecified GSS failure.  Minor code may provide more "
              "information (Server not found in Kerberos database)");
}

TEST_F(SaslSamba, EmptyCacheNameFailsWithoutFallingBack)
{
    const Lab lab = Lab::fromEnvironment();
    Handle ld(lx::init(lab.dcName(), 389));
    ASSERT_TRUE(ld);
    const int version = LDAP_VERSION3;
    lx::setOption(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
    const std::string props = "GSSAPI_CRED_CACHE_NAME=,GSSAPI_KIV_TARGET_NAME=ldap/" + lab.dcName() + "@" + lab.realm();
    ASSERT_EQ(lx::setOption(ld.get(), lx::OPT_SASL_SECPROPS, props.c_str()), LDAP_OPT_SUCCESS);
    const char* before = std::getenv("KRB5CCNAME");
    const std::string saved = before != nullptr ? before : "";
    ::setenv("KRB5CCNAME", s_cache.c_str(), 1);
    EXPECT_NE(lx::saslInteractiveBind(ld.get(), "GSSAPI", LDAP_SASL_QUIET), LDAP_SUCCESS);
    if (before != nullptr)
        ::setenv("KRB5CCNAME", saved.c_str(), 1);
    else
        ::unsetenv("KRB5CCNAME");
}

TEST_F(SaslSamba, NoGssapiInListIsNotSupported)
{
    Handle ld = handle(1);
    ASSERT_TRUE(ld);
    vexo::test::TsharkCapture capture("port 88", "lab0");
    EXPECT_EQ(lx::saslInteractiveBind(ld.get(), "PLAIN EXTERNAL", LDAP_SASL_QUIET), LDAP_NOT_SUPPORTED);
    EXPECT_TRUE(capture.fields({"frame.number"}).empty());
}

// 200 contacts with twenty 1 KiB description values each (the schema's
// limit per value): 4 MiB in all, written once for the suite through the
// controller's local database and removed afterwards. The controller adds
// or deletes an object in about 30 ms whatever its size, so the volume is
// carried by values rather than by entries.
class SaslSambaBulk : public SaslSamba {
protected:
    static constexpr int kContacts = 200;
    static constexpr int kValuesEach = 20;
    static constexpr const char* kOu = "vexo-sasl-bulk";
    static constexpr const char* kMarker = "vexo-bulk-description-";

    static void SetUpTestSuite()
    {
        SaslSamba::SetUpTestSuite();
        std::string line;
        while (line.size() < 1024)
            line += kMarker;
        line.resize(1023);
        s_values.clear();
        for (int i = 0; i < kValuesEach; ++i)
            s_values.push_back(static_cast<char>('A' + i) + line);
        const std::string file = s_dir->path() + "/description";
        std::ofstream lines(file);
        for (const std::string& value : s_values)
            lines << value << "\n";
        lines.close();
        bulk("remove");  // what an interrupted run left
        std::string out;
        ASSERT_EQ(bulk("add " + std::string(kOu) + " " + std::to_string(kContacts) + " " + file, &out), 0) << out;
    }
    static void TearDownTestSuite()
    {
        std::string out;
        EXPECT_EQ(bulk("remove", &out), 0) << out;
        SaslSamba::TearDownTestSuite();
    }

    static int bulk(const std::string& args, std::string* out = nullptr)
    {
        const Lab lab = Lab::fromEnvironment();
        std::string ignored;
        const std::string action = args.substr(0, args.find(' '));
        const std::string rest = action == "remove" ? std::string(" ") + kOu : args.substr(action.size());
        // python3-samba lives with the system's python.
        return shell("env -i PATH=/usr/bin:/bin LANG=C.UTF-8 /usr/bin/python3 " + vexo::test::sourceDir()
                         + "/tests/net/peer/bulk_contacts.py " + lab.dir() + "/dc/etc/smb.conf " + action + rest,
                     out != nullptr ? out : &ignored);
    }

    // dn -> its values of attr, sorted, from our handle.
    static std::map<std::string, std::vector<std::string>> ours(LDAP* ld, const std::string& base, int scope,
                                                                 const char* filter, const char* attr)
    {
        std::map<std::string, std::vector<std::string>> out;
        char* attrs[] = {const_cast<char*>(attr), nullptr};
        LDAPMessage* res = nullptr;
        struct timeval limit {60, 0};
        const int rc =
            lx::searchExtS(ld, base.c_str(), scope, filter, attrs, 0, nullptr, nullptr, &limit, 0, &res);
        EXPECT_EQ(rc, LDAP_SUCCESS) << ldap_err2string(rc);
        for (LDAPMessage* e = ldap_first_entry(ld, res); e != nullptr; e = ldap_next_entry(ld, e)) {
            char* dn = ldap_get_dn(ld, e);
            auto& values = out[dn != nullptr ? dn : ""];
            ldap_memfree(dn);
            struct berval** v = ldap_get_values_len(ld, e, attr);
            for (int i = 0; v != nullptr && v[i] != nullptr; ++i)
                values.emplace_back(v[i]->bv_val, v[i]->bv_len);
            ldap_value_free_len(v);
            std::sort(values.begin(), values.end());
        }
        ldap_msgfree(res);
        return out;
    }

    // The same from ldapsearch -Y GSSAPI -N with the suite's cache.
    static std::map<std::string, std::vector<std::string>> theirs(const std::string& base, const std::string& scope,
                                                                  const char* filter, const char* attr)
    {
        const Lab lab = Lab::fromEnvironment();
        std::string out;
        EXPECT_EQ(shell("KRB5CCNAME=" + s_cache + " ldapsearch -Y GSSAPI -N -Q -LLL -o ldif-wrap=no -H ldap://"
                            + lab.dcName() + " -s " + scope + " -b '" + base + "' '" + filter + "' " + attr,
                        &out),
                  0)
            << out;
        std::map<std::string, std::vector<std::string>> entries;
        std::vector<std::string>* current = nullptr;
        std::istringstream lines(out);
        const std::string prefix = std::string(attr) + ": ";
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("dn:", 0) == 0)
                current = &entries[line.substr(line.size() > 3 ? 4 : 3)];  // "dn:" alone for the root DSE
            else if (current != nullptr && line.rfind(prefix, 0) == 0)
                current->push_back(line.substr(prefix.size()));
        }
        for (auto& [dn, values] : entries)
            std::sort(values.begin(), values.end());
        return entries;
    }

    static std::vector<std::string> s_values;
};

std::vector<std::string> SaslSambaBulk::s_values;

TEST_F(SaslSambaBulk, SealedSearchesMatchLdapsearch)
{
    const Lab lab = Lab::fromEnvironment();
    Handle ld = handle(1);
    ASSERT_TRUE(ld);
    vexo::test::TsharkCapture capture("tcp port 389", "lab0");
    ASSERT_EQ(lx::saslInteractiveBind(ld.get(), "GSSAPI", LDAP_SASL_QUIET), LDAP_SUCCESS) << diagnostic(ld.get());
    ber_len_t ssf = 0;
    EXPECT_EQ(lx::getOption(ld.get(), LDAP_OPT_X_SASL_SSF, &ssf), LDAP_OPT_SUCCESS);
    EXPECT_EQ(ssf, 56u);
    const int port = clientPort(ld.get());

    const auto rootDse = ours(ld.get(), "", LDAP_SCOPE_BASE, "(objectClass=*)", "namingContexts");
    EXPECT_EQ(rootDse, theirs("", "base", "(objectClass=*)", "namingContexts"));
    ASSERT_EQ(rootDse.size(), 1u);
    EXPECT_FALSE(rootDse.begin()->second.empty());

    std::string base = "OU=" + std::string(kOu);
    for (std::string rest = lab.domain(); !rest.empty();) {
        const std::size_t dot = rest.find('.');
        base += ",DC=" + rest.substr(0, dot);
        rest = dot == std::string::npos ? "" : rest.substr(dot + 1);
    }
    const auto contacts = ours(ld.get(), base, LDAP_SCOPE_SUBTREE, "(objectClass=contact)", "description");
    ASSERT_EQ(contacts.size(), static_cast<std::size_t>(kContacts));
    for (const auto& [dn, values] : contacts)
        ASSERT_EQ(values, s_values) << dn;
    EXPECT_EQ(contacts, theirs(base, "sub", "(objectClass=contact)", "description"));

    // The capture saw the answers come over our connection (under load it
    // may drop some of the 4 MiB), and none of them in clear.
    const std::string ourPort = "tcp.port == " + std::to_string(port);
    long long bytes = 0;
    for (const auto& row : capture.fields({"tcp.len"}, ourPort + " && tcp.srcport == 389"))
        bytes += row.empty() || row[0].empty() ? 0 : std::stoll(row[0]);
    EXPECT_GT(bytes, 1024LL * 1024);
    EXPECT_TRUE(capture.fields({"frame.number"}, ourPort + " && frame contains \"" + kMarker + "\"").empty());
}

}  // namespace
