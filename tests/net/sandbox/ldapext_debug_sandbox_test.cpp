// The library additions' debug lines reach "external.openldap" when the
// debug level asks for them: the receive-wait layer's (liblber's level: the
// time-out set, each wait, and one retry line per EAGAIN, the last one, with
// no retry left, included) and the settings reader's (libldap's level: the
// name at args, failures at config).
#include "binding/ldapext/recvwait.h"
#include "binding/ldapext/settings.h"

#include "tests/support/sandbox.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <lber.h>
#include <ldap.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace {

using vexo::test::Sandbox;

// Provokes debug lines inside a sandbox and reads them back from the sandbox's syslog to count
// them. Each test seeds a configuration that sets the log category to DEBUG, touches the
// properties, drains the syslog and only then sets the library's debug level, so the counts hold
// just what its own calls wrote. The first test puts a fake transport under the receive-wait
// layer, and this counter tells how often that layer came down to read. The second calls the
// settings reader under changing levels. Log lines arrive with a delay, so both collect them in a
// loop with a deadline before they compare.
int g_reads = 0;

int fakeSetup(Sockbuf_IO_Desc*, void*)
{
    return 0;
}
int fakeRemove(Sockbuf_IO_Desc*)
{
    return 0;
}
int fakeCtrl(Sockbuf_IO_Desc*, int, void*)
{
    return 0;
}
// Readable by poll, yet no data: a false readable signal every time.
ber_slen_t fakeRead(Sockbuf_IO_Desc*, void*, ber_len_t)
{
    // Counts each attempt and fails it the way an empty non-blocking socket would, so the layer
    // above has to decide whether to wait again.
    ++g_reads;
    errno = EAGAIN;
    return -1;
}
ber_slen_t fakeWrite(Sockbuf_IO_Desc*, void*, ber_len_t len)
{
    return static_cast<ber_slen_t>(len);
}
// Closes nothing, which is why the test closes both socket ends itself.
int fakeClose(Sockbuf_IO_Desc*)
{
    return 0;
}
Sockbuf_IO fakeIO = {fakeSetup, fakeRemove, fakeCtrl, fakeRead, fakeWrite, fakeClose};

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(LdapextDebugSandbox, WaitAndRetryLines)
{
    Sandbox sandbox;
    sandbox.seed("/etc/tolvenor/tolvenor.conf", "log.external.openldap: DEBUG\n");
    sandbox.run([] {
        vexo::Props();
        Sandbox::syslog().drain();
        int level = 2 | 8192;
        // Set before the time-out below, because the line that call writes is counted as well.
        ber_set_option(nullptr, LBER_OPT_DEBUG_LEVEL, &level);

        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        Sockbuf* sb = ber_sockbuf_alloc();
        ber_sockbuf_add_io(sb, &fakeIO, LBER_SBIOD_LEVEL_PROVIDER, nullptr);
        ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_FD, &fds[0]);
        // The wait layer has to be in place before the time-out is set, since that option is its
        // own and the fake layer's control function ignores it.
        ASSERT_EQ(lx::pushRecvWait(sb, nullptr), 0);
        struct timeval wait = {5, 0};
        ber_sockbuf_ctrl(sb, lx::SB_OPT_SET_TIMEOUT, &wait);
        // The byte is never consumed, as the fake read does not touch the socket. fds[0] thus
        // stays readable and every wait returns at once instead of lasting 5 seconds.
        ASSERT_EQ(::write(fds[1], "x", 1), 1);
        BerElement* ber = ber_alloc_t(LBER_USE_DER);
        ber_len_t length = 0;
        EXPECT_EQ(ber_get_next(sb, &length, ber), LBER_DEFAULT);
        ber_free(ber, 1);
        ber_sockbuf_free(sb);
        ::close(fds[0]);
        ::close(fds[1]);
        // One first read and three retries.
        EXPECT_EQ(g_reads, 4);

        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Ends with the fourth retry line, or after ten seconds if lines are missing, so a failure
        // shows up in the counts below and not as a hang.
        while (count(text, "sb_retry:") < 4 && std::chrono::steady_clock::now() < deadline) {
            if (auto line = Sandbox::syslog().next(std::chrono::milliseconds(200)))
                text += *line + "\n";
        }
        EXPECT_EQ(count(text, "external.openldap ber_sockbuf_ctrl: set_timeout 5 0"), 1u) << text;
        // One wait comes before each of the four reads, and each starts with the full time-out.
        EXPECT_EQ(count(text, "sb_recv_wait start: timeout is 5 0"), 4u) << text;
        // The number left is written after each failed read: 3, 2, 1 and then 0, where the layer
        // gives up.
        for (int left = 3; left >= 0; --left) {
            EXPECT_EQ(count(text, "sb_retry: select says ready but recv says no (retries left: " + std::to_string(left)
                                      + ")"),
                      1u)
                << text;
        }
    });
}

TEST(LdapextDebugSandbox, SettingsLines)
{
    Sandbox sandbox;
    sandbox.seed("/etc/tolvenor/tolvenor.conf", "log.external.openldap: DEBUG\n");
    sandbox.seed("/var/tolvenor/kset.domain", "example.test");
    // A directory in place of the file: it can be opened but not read, which leads to the read
    // failure and not the open failure.
    sandbox.seedDir("/var/tolvenor/kset.site");
    sandbox.run([] {
        vexo::Props();
        Sandbox::syslog().drain();
        std::string value;
        int level = 64;  // config only
        ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
        // No file was seeded for this name, so opening it fails with errno 2 (ENOENT).
        EXPECT_EQ(lx::detail::loading_setting("missing", &value), -2);
        level = 4 | 64;
        ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
        EXPECT_EQ(lx::detail::loading_setting("domain", &value), 0);
        EXPECT_EQ(lx::detail::loading_setting("site", &value), -2);
        level = 0;
        ldap_set_option(nullptr, LDAP_OPT_DEBUG_LEVEL, &level);
        // Fails like "missing" did, but at level 0 it must leave no line.
        EXPECT_EQ(lx::detail::loading_setting("forest", &value), -2);

        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The failed read of "site" is the last line expected, so once it is here the earlier ones
        // are too.
        while (count(text, "Failed to read file") < 1 && std::chrono::steady_clock::now() < deadline) {
            if (auto line = Sandbox::syslog().next(std::chrono::milliseconds(200)))
                text += *line + "\n";
        }
        // Anything later would have come by now.
        while (auto line = Sandbox::syslog().next(std::chrono::milliseconds(300)))
            text += *line + "\n";
        EXPECT_EQ(count(text, "external.openldap loading_setting: Failed to open file - missing (errno = 2)."), 1u)
            << text;
        // Only the config level was on for this call, so its failure is logged but not its
        // arguments.
        EXPECT_EQ(count(text, "loading_setting(missing, ..)"), 0u) << text;
        EXPECT_EQ(count(text, "external.openldap loading_setting(domain, ..)"), 1u) << text;
        EXPECT_EQ(count(text, "external.openldap loading_setting(site, ..)"), 1u) << text;
        EXPECT_EQ(count(text, "external.openldap loading_setting: Failed to read file - site."), 1u) << text;
        EXPECT_EQ(count(text, "forest"), 0u) << text;
    });
}

}  // namespace
