// Our keys of the library configuration: the system file, the user's files
// and the environment in the order the library reads its own, and what the
// first call into the library additions makes of them.
#include "binding/ldapbind.h"
#include "binding/ldapext/ldapconf.h"
#include "binding/ldapext/ldapext.h"

#include "runtime/properties.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <ldap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

using vexo::test::Sandbox;

std::vector<std::string> keytabs()
{
    std::vector<std::string> out;
    for (const auto& s : lx::detail::readLdapConf()) {
        EXPECT_EQ(s.key, "SASL_MACHINE_KEYTAB");
        out.push_back(s.value);
    }
    return out;
}

std::string keytabLine(const std::string& from)
{
    return "SASL_MACHINE_KEYTAB " + from + "\n";
}

TEST(LdapextLdapConfSandbox, SourcesInOrder)
{
    Sandbox sb;
    sb.seed(lx::detail::LDAP_CONF_FILE, "# system\n" + keytabLine("system"));
    sb.seed("/tmp/home/ldaprc", keytabLine("home"));
    sb.seed("/tmp/home/.ldaprc", keytabLine("home-dot"));
    sb.seed("/tmp/work/ldaprc", keytabLine("cwd"));
    sb.seed("/tmp/alt.conf", keytabLine("LDAPCONF"));
    sb.seed("/tmp/home/myrc", keytabLine("home-LDAPRC"));
    sb.seed("/tmp/home/.myrc", keytabLine("home-dot-LDAPRC"));
    sb.seed("/tmp/work/myrc", keytabLine("cwd-LDAPRC"));
    sb.run([] {
        ASSERT_EQ(::chdir("/tmp/work"), 0);
        ::setenv("HOME", "/tmp/home", 1);
        ::unsetenv("LDAPNOINIT");
        ::setenv("LDAPCONF", "/tmp/alt.conf", 1);
        ::setenv("LDAPRC", "myrc", 1);
        ::setenv("LDAPSASL_MACHINE_KEYTAB", "env", 1);
        ::setenv("LDAPsasl_machine_ccache", "not ours: the variable names are upper case", 1);
        EXPECT_EQ(keytabs(), (std::vector<std::string>{"system", "home", "home-dot", "cwd", "LDAPCONF", "home-LDAPRC",
                                                       "home-dot-LDAPRC", "cwd-LDAPRC", "env"}));

        // Without HOME only the working directory's files.
        ::unsetenv("HOME");
        EXPECT_EQ(keytabs(),
                  (std::vector<std::string>{"system", "cwd", "LDAPCONF", "cwd-LDAPRC", "env"}));

        ::setenv("LDAPNOINIT", "", 1);
        EXPECT_EQ(keytabs(), std::vector<std::string>{});
        ::unsetenv("LDAPNOINIT");

        // A set-user-ID process keeps to the system file.
        ASSERT_EQ(::setresuid(65534, 0, 0), 0);
        EXPECT_EQ(keytabs(), std::vector<std::string>{"system"});
    });
}

// Whose files are read. A user's file must be the running user's own and
// writable by nobody else; the working directory's "ldaprc" is read by root
// only where nobody else may change the directory, so a root run started in
// a directory any user writes never takes a file planted there. Files that
// are no regular files, or too large, are skipped without blocking.
TEST(LdapextLdapConfSandbox, FilesTakenOnlyFromTheirOwners)
{
    const uid_t user = 1234;
    const uid_t other = 4321;
    struct Row {
        const char* what;
        uid_t runAs;
        const char* cwd;
        std::vector<std::string> keytabs;
        const char* stockBase;  // what the stock library took from the directory; null: not looked at
        bool home = false;      // HOME set to /var/home
    } rows[] = {
        {"root in a world-writable directory ignores a planted ldaprc", 0, "/var/open", {"system"}, ""},
        {"root in a world-writable directory ignores its own ldaprc there", 0, "/var/open-root", {"system"}, ""},
        {"root in a group-writable directory ignores an ldaprc there", 0, "/var/shared", {"system"}, ""},
        {"root in its own directory reads its ldaprc", 0, "/var/rootwork", {"system", "root-cwd"}, "dc=root-cwd"},
        {"the owner reads its ldaprc in the world-writable directory", user, "/var/open", {"system", "planted"},
         "dc=planted"},
        {"another user ignores it", other, "/var/open", {"system"}, ""},
        {"the owner ignores its own group-writable ldaprc", user, "/var/loose", {"system"}, ""},
        {"home files only of their owner", user, "/", {"system", "home"}, nullptr, true},
    };
    auto rc = [](const std::string& tag) { return keytabLine(tag) + "BASE dc=" + tag + "\n"; };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sandbox sb;
        sb.seed(lx::detail::LDAP_CONF_FILE, keytabLine("system"));
        sb.seedDir("/var/open", 0777);
        sb.seed("/var/open/ldaprc", rc("planted"), 0600, user, user);
        sb.seedDir("/var/open-root", 0777);
        sb.seed("/var/open-root/ldaprc", rc("root-planted"), 0600);
        sb.seedDir("/var/shared", 0775, 0, user);
        sb.seed("/var/shared/ldaprc", rc("shared"), 0600);
        sb.seedDir("/var/rootwork", 0755);
        sb.seed("/var/rootwork/ldaprc", rc("root-cwd"), 0600);
        sb.seedDir("/var/loose", 0777);
        sb.seed("/var/loose/ldaprc", rc("loose"), 0660, user, user);
        sb.seedDir("/var/home", 0755, user, user);
        sb.seed("/var/home/ldaprc", keytabLine("home"), 0600, user, user);
        sb.seed("/var/home/.ldaprc", keytabLine("home-foreign"), 0644, other, other);
        sb.run([&] {
            for (const char* name : {"HOME", "LDAPNOINIT", "LDAPCONF", "LDAPRC", "LDAPSASL_MACHINE_KEYTAB"})
                ::unsetenv(name);
            if (row.home) {
                ::setenv("HOME", "/var/home", 1);
            }
            ASSERT_EQ(::chdir(row.cwd), 0);
            if (row.runAs != 0) {
                ASSERT_EQ(::setresuid(row.runAs, row.runAs, row.runAs), 0);
            }
            lx::detail::initStockLibrary();
            EXPECT_EQ(keytabs(), row.keytabs);
            if (row.stockBase != nullptr) {
                char* base = nullptr;
                ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_DEFBASE, &base), LDAP_OPT_SUCCESS);
                EXPECT_EQ(std::string(base != nullptr ? base : ""), row.stockBase);
                ldap_memfree(base);
            }
        });
    }
}

TEST(LdapextLdapConfSandbox, FilesThatAreNoFilesAreSkippedWithoutBlocking)
{
    Sandbox sb;
    sb.seed("/tmp/big.conf", std::string(17u << 20, '#'));
    sb.seed(lx::detail::LDAP_CONF_FILE, "");
    sb.run([] {
        ::alarm(20);  // a blocking open of the FIFO ends the child here
        ::unlink(lx::detail::LDAP_CONF_FILE);
        ASSERT_EQ(::mkfifo(lx::detail::LDAP_CONF_FILE, 0644), 0);
        ASSERT_EQ(::mkdir("/tmp/work", 0755), 0);
        ASSERT_EQ(::chdir("/tmp/work"), 0);
        ASSERT_EQ(::mkfifo("/tmp/work/ldaprc", 0600), 0);
        ASSERT_EQ(::symlink("/dev/zero", "/tmp/zero.conf"), 0);
        for (const char* name : {"LDAPNOINIT", "LDAPRC", "LDAPCONF", "HOME", "LDAPSASL_MACHINE_KEYTAB"})
            ::unsetenv(name);
        // The stock library's own reading passes the planted FIFO by.
        lx::detail::initStockLibrary();
        // Files the caller's own environment names are read by ours only
        // (the stock library read its own configuration once, above).
        for (const char* conf : {"/tmp/zero.conf", "/tmp/big.conf", "/tmp/work"}) {
            ::setenv("LDAPCONF", conf, 1);
            EXPECT_EQ(keytabs(), std::vector<std::string>{}) << conf;
        }
    });
}

// The stock library's own first reading never opens a file our rules
// refuse: LDAPCONF, LDAPRC and the home directory's files as a FIFO, a link
// to /dev/zero, a directory or a file of 100 MB, for root and for an
// ordinary user. Each run ends (the alarm ends one that blocks), and the
// stock keys of the files that pass are still taken.
TEST(LdapextLdapConfSandbox, StockLibraryOpensNoFileOursRefuses)
{
    const uid_t user = 1234;
    enum class Kind { Fifo, DevZero, Directory, Huge };
    struct Place {
        const char* what;
        const char* path;
        const char* variable;  // set to path (LDAPRC: to its name in HOME)
        const char* value;
    } places[] = {
        {"LDAPCONF", "/tmp/named.conf", "LDAPCONF", "/tmp/named.conf"},
        {"LDAPRC", "/tmp/home/myrc", "LDAPRC", "myrc"},
        {"$HOME/ldaprc", "/tmp/home/ldaprc", nullptr, nullptr},
        {"$HOME/.ldaprc", "/tmp/home/.ldaprc", nullptr, nullptr},
    };
    const std::pair<Kind, const char*> kinds[] = {
        {Kind::Fifo, "FIFO"}, {Kind::DevZero, "/dev/zero"}, {Kind::Directory, "directory"}, {Kind::Huge, "100 MB"}};
    for (const Place& place : places) {
        for (const auto& [kind, kindName] : kinds) {
            for (const uid_t runAs : {uid_t{0}, user}) {
                SCOPED_TRACE(std::string(place.what) + " as " + kindName + (runAs == 0 ? " (root)" : " (user)"));
                Sandbox sb;
                sb.seed(lx::detail::LDAP_CONF_FILE, "");
                sb.seed("/etc/ldap/ldap.conf", "BASE dc=system\n");
                sb.seedDir("/tmp/home", 0755, runAs, runAs);
                sb.seedDir("/tmp/work", 0755, runAs, runAs);
                sb.seed("/tmp/home/.ldaprc", "SIZELIMIT 77\n", 0600, runAs, runAs);
                sb.run([&, kind = kind] {
                    ::alarm(30);  // a blocking open of the FIFO ends the child here
                    const std::string path = place.path;
                    ::unlink(path.c_str());
                    if (kind == Kind::Fifo) {
                        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                    } else if (kind == Kind::DevZero) {
                        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0);
                    } else if (kind == Kind::Directory) {
                        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
                    } else {
                        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                        ASSERT_GE(fd, 0);
                        ASSERT_EQ(::ftruncate(fd, 100 << 20), 0);
                        ::close(fd);
                    }
                    ASSERT_EQ(::lchown(path.c_str(), runAs, runAs), 0);
                    for (const char* name : {"LDAPNOINIT", "LDAPCONF", "LDAPRC", "LDAPBASE", "LDAPSIZELIMIT"})
                        ::unsetenv(name);
                    ::setenv("HOME", "/tmp/home", 1);
                    if (place.variable != nullptr)
                        ::setenv(place.variable, place.value, 1);
                    ASSERT_EQ(::chdir("/tmp/work"), 0);
                    if (runAs != 0) {
                        ASSERT_EQ(::setresuid(runAs, runAs, runAs), 0);
                    }
                    lx::detail::initStockLibrary();
                    char* base = nullptr;
                    ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_DEFBASE, &base), LDAP_OPT_SUCCESS);
                    EXPECT_EQ(std::string(base != nullptr ? base : ""), "dc=system");
                    ldap_memfree(base);
                    int sizeLimit = 0;
                    ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_SIZELIMIT, &sizeLimit), LDAP_OPT_SUCCESS);
                    EXPECT_EQ(sizeLimit, std::string(place.path) == "/tmp/home/.ldaprc" ? 0 : 77);
                });
            }
        }
    }
}

// The stock keys reach the library from every place it reads them, in its
// order, as its own reading would take them: a later file wins, the
// variables win over every file, and a key only a user may set is not
// taken from a system file.
TEST(LdapextLdapConfSandbox, StockKeysTakenInTheLibrarysOrder)
{
    Sandbox sb;
    sb.seed(lx::detail::LDAP_CONF_FILE, "");
    sb.seed("/etc/ldap/ldap.conf", "BASE dc=system\nSIZELIMIT 1\nTIMELIMIT 1\nSASL_AUTHCID system\n");
    sb.seed("/tmp/home/ldaprc", "SIZELIMIT 2\n");
    sb.seed("/tmp/alt.conf", "TIMELIMIT 3\n");
    sb.run([] {
        for (const char* name : {"LDAPNOINIT", "LDAPBASE", "LDAPSIZELIMIT", "LDAPTIMELIMIT", "USERNAME", "LOGNAME"})
            ::unsetenv(name);
        ::setenv("USER", "someone", 1);
        ::setenv("HOME", "/tmp/home", 1);
        ::setenv("LDAPCONF", "/tmp/alt.conf", 1);
        ::unsetenv("LDAPRC");
        ::setenv("LDAPBASE", "dc=variable", 1);
        lx::detail::initStockLibrary();
        char* base = nullptr;
        ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_DEFBASE, &base), LDAP_OPT_SUCCESS);
        EXPECT_EQ(std::string(base != nullptr ? base : ""), "dc=variable");
        ldap_memfree(base);
        int limit = 0;
        ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_SIZELIMIT, &limit), LDAP_OPT_SUCCESS);
        EXPECT_EQ(limit, 2);
        ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_TIMELIMIT, &limit), LDAP_OPT_SUCCESS);
        EXPECT_EQ(limit, 3);
        // The identity is a user's key: the user's name, not the system file's.
        LDAP* ld = nullptr;
        ASSERT_EQ(ldap_initialize(&ld, "ldap://127.0.0.1"), LDAP_SUCCESS);
        char* authcid = nullptr;
        ASSERT_EQ(ldap_get_option(ld, LDAP_OPT_X_SASL_AUTHCID, &authcid), LDAP_OPT_SUCCESS);
        EXPECT_EQ(std::string(authcid != nullptr ? authcid : ""), "someone");
        ldap_memfree(authcid);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        // The variable the library was told to stop at is gone again.
        EXPECT_EQ(std::getenv("LDAPNOINIT"), nullptr);
    });
}

TEST(LdapextLdapConfSandbox, FirstCallAppliesTheKeys)
{
    Sandbox sb;
    sb.privateNetwork();
    sb.seed("/var/tolvenor/kset.domaincontroller", "dc1.example.test");
    sb.seed(lx::detail::LDAP_CONF_FILE,
            "URI ldap://\nSASL_SECPROPS ssflevel=signonly,GSSAPI_CRED_CACHE_NAME=FILE:/tmp/cc\n"
            "SASL_MACHINE_CCACHE FILE:/tmp/machine.ccache\nSASL_MACHINE_KEYTAB /tmp/system.keytab\n");
    sb.seed("/tmp/home/.ldaprc", "SASL_MACHINE_KEYTAB /tmp/user.keytab\n");
    sb.run([] {
        ::setenv("HOME", "/tmp/home", 1);
        for (const char* name : {"LDAPNOINIT", "LDAPCONF", "LDAPRC", "LDAPURI", "LDAPSASL_SECPROPS",
                                 "LDAPSASL_MACHINE_CCACHE", "LDAPSASL_MACHINE_KEYTAB"})
            ::unsetenv(name);
        LDAP* ld = lx::init("127.0.0.1", 1);
        ASSERT_NE(ld, nullptr);

        // The global URL list, resolved from the joined host's settings.
        char* uri = nullptr;
        ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_URI, &uri), LDAP_OPT_SUCCESS);
        ASSERT_NE(uri, nullptr);
        EXPECT_EQ(std::string(uri), "ldap://dc1.example.test:389");  // the library fills in the port
        ldap_memfree(uri);

        for (LDAP* handle : {static_cast<LDAP*>(nullptr), ld}) {
            int level = -1;
            EXPECT_EQ(lx::getOption(handle, lx::OPT_SASL_SSF_LEVEL, &level), LDAP_OPT_SUCCESS);
            EXPECT_EQ(level, 3);
            char* text = nullptr;
            ASSERT_EQ(lx::getOption(handle, lx::OPT_SASL_MACHINE_CCACHE, &text), LDAP_OPT_SUCCESS);
            EXPECT_EQ(std::string(text), "FILE:/tmp/machine.ccache");
            ldap_memfree(text);
            ASSERT_EQ(lx::getOption(handle, lx::OPT_SASL_MACHINE_KEYTAB, &text), LDAP_OPT_SUCCESS);
            EXPECT_EQ(std::string(text), "/tmp/user.keytab");
            ldap_memfree(text);
        }
        lx::unbind(ld);
    });
}

// A binding that turns the library's debug output on may be the process's
// first call into the library: its own configuration reading still passes
// a root run's planted ldaprc by.
TEST(LdapextLdapConfSandbox, BindingDebugLevelFirstKeepsAPlantedLdaprcAway)
{
    Sandbox sb;
    sb.seed(lx::detail::LDAP_CONF_FILE, "");
    sb.seedDir("/var/open", 0777);
    sb.seed("/var/open/ldaprc", "BASE dc=planted\n", 0600, 1234, 1234);
    sb.run([] {
        for (const char* name : {"HOME", "LDAPNOINIT", "LDAPCONF", "LDAPRC", "LDAPBASE"})
            ::unsetenv(name);
        ASSERT_EQ(::chdir("/var/open"), 0);
        vexo::Props().put("openldap.logging.enabled", "yes");
        vexo::Props().put("openldap.logging.level", "1");
        LDAPBinding binding;
        char* base = nullptr;
        ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_DEFBASE, &base), LDAP_OPT_SUCCESS);
        EXPECT_EQ(std::string(base != nullptr ? base : ""), "");
        ldap_memfree(base);
        int level = 0;
        ASSERT_EQ(ldap_get_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level), LDAP_OPT_SUCCESS);
        EXPECT_EQ(level, 1);
    });
}

}  // namespace
