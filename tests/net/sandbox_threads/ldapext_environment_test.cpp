// The LDAP library is told through the environment to leave its own files
// alone, and a change of the environment while another thread may read it
// is undefined. The first use of the library changes it only while the
// process runs one thread; a process whose threads start through Thread has
// the library set up before the first one exists.
#include "binding/ldapext/ldapconf.h"

#include "runtime/thread.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <ldap.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Every change of this program's environment is counted, then made by the
// C library.
std::atomic<int> g_environmentChanges{0};

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite)
{
    static const auto real = next<int (*)(const char*, const char*, int)>("setenv");
    g_environmentChanges.fetch_add(1);
    return real(name, value, overwrite);
}

extern "C" int unsetenv(const char* name)
{
    static const auto real = next<int (*)(const char*)>("unsetenv");
    g_environmentChanges.fetch_add(1);
    return real(name);
}

namespace {

std::vector<std::string> environment()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

std::string defaultBase()
{
    char* base = nullptr;
    if (ldap_get_option(nullptr, LDAP_OPT_DEFBASE, &base) != LDAP_OPT_SUCCESS)
        return "(failed)";
    std::string text = base != nullptr ? base : "";
    ldap_memfree(base);
    return text;
}

// A second thread that runs until released.
class Waiter {
public:
    enum class Kind { None, VexoThread, OtherThread };

    explicit Waiter(Kind kind) : m_kind(kind)
    {
        if (kind == Kind::VexoThread)
            m_thread.start("waiter", &Waiter::wait, this);
        else if (kind == Kind::OtherThread)
            m_other = std::thread([this] { wait(this); });
    }
    ~Waiter()
    {
        m_released = true;
        if (m_kind == Kind::VexoThread)
            m_thread.join();
        else if (m_other.joinable())
            m_other.join();
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;

private:
    static void* wait(void* self)
    {
        while (!static_cast<Waiter*>(self)->m_released)
            ::usleep(1000);
        return nullptr;
    }

    Kind m_kind;
    std::atomic<bool> m_released{false};
    Thread m_thread;
    std::thread m_other;
};

TEST(LdapextEnvironmentSandbox, FirstUseChangesTheEnvironmentOnlyAsTheOneThread)
{
    struct Row {
        const char* what;
        Waiter::Kind thread;
        bool fifoAtLdapconf;  // the library's own reading would block on it
        int changesAtFirstUse;
    } rows[] = {
        {"no other thread: set for the library and taken away again", Waiter::Kind::None, true, 2},
        {"a Thread started before: the library was set up before it", Waiter::Kind::VexoThread, true, 0},
        {"a thread of another kind running: left alone", Waiter::Kind::OtherThread, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        vexo::test::Sandbox sb;
        sb.seed(lx::detail::LDAP_CONF_FILE, "");
        sb.seed("/etc/ldap/ldap.conf", "");
        sb.seed("/tmp/home/ldaprc", "BASE dc=home\n");
        sb.run([&] {
            ::alarm(30);  // a blocking open of the FIFO ends the child here
            for (const char* name : {"LDAPNOINIT", "LDAPRC", "LDAPBASE"})
                ::unsetenv(name);
            ::setenv("HOME", "/tmp/home", 1);
            if (row.fifoAtLdapconf) {
                ASSERT_EQ(::mkfifo("/tmp/named.conf", 0600), 0);
                ::setenv("LDAPCONF", "/tmp/named.conf", 1);
            } else {
                ::unsetenv("LDAPCONF");
            }
            Waiter waiter(row.thread);
            const std::vector<std::string> before = environment();
            const int changesBefore = g_environmentChanges.load();

            lx::detail::loadLdapConf();

            EXPECT_EQ(g_environmentChanges.load() - changesBefore, row.changesAtFirstUse);
            EXPECT_EQ(environment(), before);
            EXPECT_EQ(defaultBase(), "dc=home");
        });
    }
}

}  // namespace
