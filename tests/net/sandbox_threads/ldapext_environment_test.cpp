// The LDAP library is told through the environment to leave its own files
// alone, and a change of the environment while another thread may read it
// is undefined. Threads start only through Thread: the library is set up
// before the first one exists, and a first use after that finds it done.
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

// A Thread that runs until released, when asked for.
class Waiter {
public:
    explicit Waiter(bool start) : m_started(start)
    {
        if (start)
            m_thread.start("waiter", &Waiter::wait, this);
    }
    ~Waiter()
    {
        m_released = true;
        if (m_started)
            m_thread.join();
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

    const bool m_started;
    std::atomic<bool> m_released{false};
    Thread m_thread;
};

TEST(LdapextEnvironmentSandbox, FirstUseChangesTheEnvironmentOnlyAsTheOneThread)
{
    struct Row {
        const char* what;
        bool threadFirst;
        int changesAtFirstUse;
    } rows[] = {
        {"before any thread: set for the library and taken away again", false, 2},
        {"a Thread started before: the library was set up before it", true, 0},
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
            ASSERT_EQ(::mkfifo("/tmp/named.conf", 0600), 0);
            ::setenv("LDAPCONF", "/tmp/named.conf", 1);
            Waiter waiter(row.threadFirst);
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
