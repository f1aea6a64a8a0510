#include "tests/support/sandbox.h"

#include "tests/support/build_paths.h"
#include "tests/support/run_tool.h"
#include "tests/support/source_dir.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vexo::test::Sandbox;

std::string slurp(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Sandbox, WritesUnderEtcAndVarStayInside)
{
    const std::string marker = "/etc/tolvenor/sandbox-selftest-" + std::to_string(::getpid());
    Sandbox().seed(marker, "inside\n", 0600).run([&] {
        EXPECT_EQ(slurp(marker), "inside\n");
        std::ofstream("/var/tolvenor-selftest") << "x";
        struct stat st{};
        EXPECT_EQ(::stat("/var/tolvenor-selftest", &st), 0);
    });
    if (!Sandbox::isRoot())
        return;
    struct stat st{};
    EXPECT_NE(::stat(marker.c_str(), &st), 0) << "sandbox file leaked to the host";
    EXPECT_NE(::stat("/var/tolvenor-selftest", &st), 0);
}

TEST(Sandbox, SyslogArrivesAtCapture)
{
    Sandbox().run([] {
        ::openlog("selftest", LOG_PID, LOG_AUTH);
        ::syslog(LOG_INFO, "%s", "hello from the sandbox");
        ::closelog();
        auto dgram = Sandbox::syslog().next();
        ASSERT_TRUE(dgram.has_value());
        EXPECT_NE(dgram->find("hello from the sandbox"), std::string::npos) << *dgram;
        EXPECT_EQ(dgram->rfind("<38>", 0), 0u) << *dgram;  // auth.info
    });
}

TEST(Sandbox, NobodyOptionDropsPrivileges)
{
    Sandbox().runAsNobody().run([] {
        EXPECT_EQ(::getuid(), 65534u);
        EXPECT_EQ(::geteuid(), 65534u);
        EXPECT_EQ(::getgid(), 65534u);
        EXPECT_NE(::access("/etc/shadow", R_OK), 0);
    });
}

TEST(Sandbox, RunAsTakesTheGivenIdsWithoutGroups)
{
    Sandbox().seed("/tmp/mine", "m", 0600, 1000, 1000).runAs(1000, 1000).run([] {
        EXPECT_EQ(::getuid(), 1000u);
        EXPECT_EQ(::geteuid(), 1000u);
        EXPECT_EQ(::getgid(), 1000u);
        EXPECT_EQ(::getegid(), 1000u);
        EXPECT_EQ(::getgroups(0, nullptr), 0);
        EXPECT_EQ(::access("/tmp/mine", R_OK | W_OK), 0);
        EXPECT_NE(::access("/etc/shadow", R_OK), 0);
    });
}

// The host name is the sandbox's alone, and so is /tmp: a file the host's
// /tmp holds is not there.
TEST(Sandbox, HostnameAndPrivateTmp)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    char hostName[256] = {};
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    std::string hostFile = "/tmp/vexo-host-XXXXXX";
    const int fd = ::mkstemp(hostFile.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    Sandbox().hostname("sbx-host").seed("/tmp/seeded", "s", 0640, 65534, 65534).run([&] {
        char name[64] = {};
        ASSERT_EQ(::gethostname(name, sizeof(name)), 0);
        EXPECT_STREQ(name, "sbx-host");
        struct stat st{};
        EXPECT_NE(::lstat(hostFile.c_str(), &st), 0) << "the host's " << hostFile << " is in the sandbox's /tmp";
        ASSERT_EQ(::stat("/tmp/seeded", &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        ASSERT_EQ(::stat("/tmp", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 01777u);
        EXPECT_EQ(::access("/dev/null", W_OK), 0);
    });
    char after[256] = {};
    ASSERT_EQ(::gethostname(after, sizeof after - 1), 0);
    EXPECT_STREQ(after, hostName);
    struct stat st{};
    EXPECT_EQ(::lstat(hostFile.c_str(), &st), 0) << "the host's " << hostFile << " is gone";
    ::unlink(hostFile.c_str());
}

// More records than a default datagram queue holds must not block the body,
// with or without a network of its own; the host's limit stays as it was.
TEST(Sandbox, ManyRecordsBeforeReadingDoNotBlock)
{
    std::ifstream hostLimit("/proc/sys/net/unix/max_dgram_qlen");
    std::string before;
    hostLimit >> before;
    for (bool own : {false, true}) {
        vexo::test::Sandbox sb;
        if (own)
            sb.privateNetwork();
        sb.run([] {
            ::alarm(20);  // a blocked syslog() ends the child instead of the run
            for (int i = 0; i < 200; ++i)
                ::syslog(LOG_INFO, "record %d", i);
            ::alarm(0);
            EXPECT_EQ(vexo::test::Sandbox::syslog().drain().size(), 200u);
        });
    }
    std::ifstream after("/proc/sys/net/unix/max_dgram_qlen");
    std::string now;
    after >> now;
    EXPECT_EQ(now, before);
}

TEST(Sandbox, PrivateNetworkHasOnlyLoopbackUp)
{
    vexo::test::Sandbox sb;
    sb.privateNetwork().run([] {
        struct if_nameindex* names = ::if_nameindex();
        ASSERT_NE(names, nullptr);
        std::vector<std::string> seen;
        for (auto* n = names; n->if_index != 0; ++n)
            seen.emplace_back(n->if_name);
        ::if_freenameindex(names);
        EXPECT_EQ(seen, std::vector<std::string>{"lo"});

        // Any 127.0.0.0/8 address is local: a listener on .9 takes a
        // connection, which needs lo to be up.
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(4321);
        ::inet_pton(AF_INET, "127.0.0.9", &addr.sin_addr);
        ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(server, 1), 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(client);
        ::close(server);
    });
}

// A checkout wherever it stands (under /tmp, /var/tmp or /run, which the
// sandbox covers) is the host's inside: its files are there, what the body
// writes reaches the host, and the rest of the covered tree stays private.
TEST(Sandbox, KeptTreeUnderEveryCoveredTreeIsTheHosts)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    for (const std::string base : {"/tmp", "/var/tmp", "/run"}) {
        SCOPED_TRACE(base);
        std::string pattern = base + "/vexo-kept-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << base;
        const std::string clone = pattern + "/clone";
        ASSERT_EQ(::mkdir(clone.c_str(), 0755), 0);
        std::ofstream(clone + "/fixture") << "seed\n";
        std::ofstream(pattern + "/beside") << "private\n";
        Sandbox().keep(clone).seed(pattern + "/seeded", "inside\n").run([&] {
            EXPECT_EQ(slurp(clone + "/fixture"), "seed\n");
            std::ofstream(clone + "/written") << "out\n";
            EXPECT_EQ(slurp(pattern + "/seeded"), "inside\n");
            if (base != "/var/tmp") {  // an overlay over /var shows the host's /var
                struct stat st{};
                EXPECT_NE(::stat((pattern + "/beside").c_str(), &st), 0);
            }
        });
        EXPECT_EQ(slurp(clone + "/written"), "out\n");
        struct stat st{};
        EXPECT_NE(::stat((pattern + "/seeded").c_str(), &st), 0) << "a seed leaked to the host";
        std::system(("rm -rf '" + pattern + "'").c_str());
    }
}

// A scratch tree of the host, removed again at the end.
class HostScratch {
public:
    explicit HostScratch(const std::string& base) : m_path(base + "/vexo-kept-XXXXXX")
    {
        if (::mkdtemp(m_path.data()) == nullptr)
            m_path.clear();
    }
    ~HostScratch()
    {
        if (!m_path.empty())
            std::system(("rm -rf '" + m_path + "'").c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// What the current test writes to standard error while `body` runs (a
// sandbox's child says there why it failed).
std::string stderrOf(const std::function<void()>& body)
{
    std::fflush(stderr);
    const HostScratch scratch("/tmp");
    const std::string file = scratch.path() + "/stderr";
    const int saved = ::dup(2);
    const int out = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(out, 2);
    ::close(out);
    body();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return slurp(file);
}

// The checkout and the build tree are always kept: a program of the build
// runs inside, and a file the build tree held before is there byte for
// byte, as the host has it (a directory made empty along the way would not
// do); what the body writes there reaches the host. So it is where the
// checkout stands, and where a directory the sandbox covers holds the
// build tree (an overlay over the directory that holds it, wherever that
// is).
TEST(Sandbox, BuildTreeIsInReach)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    const std::string holder = std::filesystem::path(vexo::test::buildPath(".")).parent_path().string();
    const std::string file = vexo::test::buildPath("tests/support/tests") + std::string("/reach-") +
                             std::to_string(::getpid());
    for (const bool covered : {false, true}) {
        SCOPED_TRACE(covered ? "under an overlay over " + holder : "where it stands");
        if (covered && holder == "/")
            continue;  // nothing holds it but /, which no overlay covers
        const std::string bytes = "written before the mounts " + std::to_string(::getpid()) + "\n";
        std::ofstream(file) << bytes;
        Sandbox sandbox;
        if (covered)
            sandbox.overlay(holder);
        sandbox.run([&] {
            EXPECT_EQ(slurp(file), bytes);
            std::ofstream(file, std::ios::app) << "and inside\n";
        });
        EXPECT_EQ(slurp(file), bytes + "and inside\n");
        ::unlink(file.c_str());
    }
}

// A tree named through a link from outside a covered directory (a clone
// in a home reached by a link into /tmp) is kept where it lies: read
// through the link inside, and written to the host's.
TEST(Sandbox, TreeNamedThroughALinkIsKeptWhereItLies)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    for (const std::string base : {"/tmp", "/var/tmp", "/run"}) {
        SCOPED_TRACE(base);
        const HostScratch scratch(base);
        ASSERT_FALSE(scratch.path().empty());
        const std::string clone = scratch.path() + "/clone";
        ASSERT_EQ(::mkdir(clone.c_str(), 0755), 0);
        std::ofstream(clone + "/fixture") << "seed\n";
        const std::string link = vexo::test::buildPath("tests/support/tests") + std::string("/link-") +
                                 std::to_string(::getpid());
        ASSERT_EQ(::symlink(clone.c_str(), link.c_str()), 0);
        Sandbox().keep(link).run([&] {
            EXPECT_EQ(slurp(link + "/fixture"), "seed\n");
            std::ofstream(link + "/written") << "out\n";
            EXPECT_TRUE(Sandbox::isHostTree(clone + "/written"));
            EXPECT_TRUE(Sandbox::isHostTree(link + "/written"));
        });
        EXPECT_EQ(slurp(clone + "/written"), "out\n");
        ::unlink(link.c_str());
    }
}

// isHostTree answers from what the mounts kept, not from what was asked:
// started from "/", whose tree holds everything the sandbox covers and so
// is kept nowhere, a path the body made under /tmp is its own, and so is
// one under a tree asked for that the host does not have; one in a kept
// tree is the host's.
TEST(Sandbox, HostTreesAreThoseKept)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    const HostScratch scratch("/tmp");
    ASSERT_FALSE(scratch.path().empty());
    const std::string missing = scratch.path() + "-missing";
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ(::chdir("/"), 0);
    Sandbox().keep(scratch.path()).keep(missing).run([&] {
        EXPECT_FALSE(Sandbox::isHostTree("/tmp/seeded"));
        EXPECT_FALSE(Sandbox::isHostTree("/run/x"));
        EXPECT_FALSE(Sandbox::isHostTree("/var/tolvenor/y"));
        EXPECT_FALSE(Sandbox::isHostTree(missing + "/made-inside"));
        EXPECT_TRUE(Sandbox::isHostTree(scratch.path() + "/z"));
    });
    ASSERT_EQ(::fchdir(home), 0);
    ::close(home);
}

// A test program started by hand from a directory outside the checkout
// (under /etc, or a scratch directory of the host) runs its body in its own
// directory of the build tree: neither a relative write nor a write under
// /etc there reaches the host.
TEST(Sandbox, WorkingDirectoryOutsideTheCheckoutIsLeft)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    const HostScratch scratch("/var/tmp");
    ASSERT_FALSE(scratch.path().empty());
    const int home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const std::string& start : {std::string("/etc/pam.d"), scratch.path()}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(::chdir(start.c_str()), 0);
        const std::string said = stderrOf([&] {
            Sandbox().run([&] {
                char cwd[PATH_MAX];
                ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
                EXPECT_TRUE(vexo::test::inCheckout(cwd)) << cwd;
                if (start == scratch.path())
                    std::ofstream("relative-probe") << "x";
                std::ofstream("/etc/pam.d/vexo-sandbox-probe") << "x";
                EXPECT_EQ(slurp("/etc/pam.d/vexo-sandbox-probe"), "x");
            });
        });
        EXPECT_NE(said.find("the working directory " + start + " lies outside the checkout"), std::string::npos)
            << said;
        struct stat st{};
        EXPECT_NE(::lstat((scratch.path() + "/relative-probe").c_str(), &st), 0) << "a relative write reached the host";
        EXPECT_NE(::lstat("/etc/pam.d/vexo-sandbox-probe", &st), 0) << "a write under /etc reached the host";
        ::unlink(vexo::test::buildPath("tests/support/tests/relative-probe"));
    }
    ASSERT_EQ(::fchdir(home), 0);
    ::close(home);
}

// The sandbox empties the product's trees: a tree to keep inside one is
// refused before anything runs there, however it is written: doubled
// slashes, or a link that leads there. So is any tree of the host that is
// neither the checkout's nor a scratch tree, whether written so or written
// in the checkout and leading there by a link (a ".." after a link taken
// where the link leads, as the mounts take it), and a relative one. The
// body would leave a file in the build tree, which every sandbox keeps:
// none is there.
TEST(Sandbox, TreeThatMayNotBeKeptIsRefused)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    const std::string here = vexo::test::buildPath("tests/support/tests");
    const std::string pid = std::to_string(::getpid());
    const std::string productLink = here + "/product-link-" + pid;
    const std::string hostLink = here + "/host-link-" + pid;
    const std::string upLink = here + "/up-link-" + pid;
    ASSERT_EQ(::symlink("/var/tolvenor/kept", productLink.c_str()), 0);
    ASSERT_EQ(::symlink("/etc/pam.d", hostLink.c_str()), 0);
    ASSERT_EQ(::symlink("/var/lib/dpkg/info", upLink.c_str()), 0);
    const std::string ran = here + "/refused-body-ran-" + pid;
    const struct {
        std::string tree;
        std::string refusal;
    } cases[] = {
        {"/var/vorantis/clone", "/var/vorantis/clone lies inside /var/vorantis, which every sandbox empties"},
        {"/var//tolvenor/x", "/var//tolvenor/x lies inside /var/tolvenor, which every sandbox empties"},
        {"/var/tmp/../tolvenor", "lies inside /var/tolvenor, which every sandbox empties"},
        {productLink, productLink + " (/var/tolvenor/kept) lies inside /var/tolvenor, which every sandbox empties"},
        {"/etc/pam.d", "/etc/pam.d is neither in the checkout nor under /tmp, /var/tmp, /run or /dev/shm"},
        {"/tmp", "/tmp is neither in the checkout nor under /tmp, /var/tmp, /run or /dev/shm"},
        {hostLink, hostLink + " is neither in the checkout nor under /tmp, /var/tmp, /run or /dev/shm"},
        {upLink + "/..", upLink + "/.. is neither in the checkout nor under /tmp, /var/tmp, /run or /dev/shm"},
        {"tests/support", "tests/support is a relative path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tree);
        EXPECT_NONFATAL_FAILURE(Sandbox().keep(c.tree).run([&] { std::ofstream(ran) << "ran\n"; }), c.refusal);
        struct stat st{};
        EXPECT_NE(::lstat(ran.c_str(), &st), 0) << "the body ran in a sandbox that kept " << c.tree;
        ::unlink(ran.c_str());
    }
    for (const std::string& link : {productLink, hostLink, upLink})
        ::unlink(link.c_str());
}

// A checkout standing where the sandbox would hide it, bind a host tree
// back read-write, or empty it (the product's trees) is refused before
// anything is laid, however the test program is started (by CTest, by
// hand): the program says so in one line, its tests fail, and the checkout
// is left whole. Each place is laid inside a sandbox (its /var is an
// overlay) and the program is started as if its checkout stood there.
TEST(Sandbox, CheckoutWhereTheSandboxWouldHideOrEmptyItIsRefused)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    std::error_code ec;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    ASSERT_FALSE(ec) << ec.message();
    Sandbox().run([&] {
        for (const char* co : {"/var/tolvenor/co", "/var/vorantis/co"}) {
            std::filesystem::create_directories(co);
            std::ofstream(std::string(co) + "/fixture") << "whole\n";
        }
        ASSERT_EQ(::symlink("/var/vorantis/co", "/var/lib/vexo-checkout-link"), 0);
        const struct {
            const char* checkout;
            std::string refusal;
        } cases[] = {
            {"/var/tolvenor/co", "/var/tolvenor/co lies in /var/tolvenor, which every sandbox empties"},
            {"/var/lib/vexo-checkout-link",
             "/var/lib/vexo-checkout-link lies in /var/vorantis, which every sandbox empties"},
            {"/", "/ is /, which holds every tree the sandbox covers"},
            {"/etc", "/etc is /etc, which the sandbox covers with one of its own"},
            {"/tmp", "/tmp is /tmp, which the sandbox covers with one of its own"},
            {"/run", "/run is /run, which the sandbox covers with one of its own"},
            {"/dev", "/dev is /dev, which the sandbox covers with one of its own"},
            {"/dev/shm", "/dev/shm is /dev/shm, which the sandbox covers with one of its own"},
            {"/var", "/var is /var, which the sandbox covers with one of its own"},
            {"/var/tmp", "/var/tmp is /var/tmp, which the sandbox covers with one of its own"},
            {"/usr", "/usr is /usr, which the sandbox covers with one of its own"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.checkout);
            ASSERT_EQ(::setenv("VEXO_TEST_SOURCE_DIR", c.checkout, 1), 0);
            const auto said = vexo::test::runTool(
                {"timeout", "60", self, "--gtest_filter=Sandbox.WritesUnderEtcAndVarStayInside"});
            EXPECT_EQ(said.exitCode, 1) << said.output;
            EXPECT_NE(said.output.find("sandbox: refused, nothing laid: the checkout's tree " + c.refusal),
                      std::string::npos)
                << said.output;
        }
        ::unsetenv("VEXO_TEST_SOURCE_DIR");
        for (const char* co : {"/var/tolvenor/co", "/var/vorantis/co"})
            EXPECT_EQ(slurp(std::string(co) + "/fixture"), "whole\n") << co << " was not left whole";
    });
}

// A name made at the top of the private /tmp that the list does not hold
// fails the test, naming it and the list; listed names pass.
TEST(Sandbox, UnlistedNameMadeByTheBodyFails)
{
    if (!Sandbox::isRoot())
        GTEST_SKIP() << "needs root";
    const std::string said = stderrOf([] {
        EXPECT_NONFATAL_FAILURE(Sandbox().seed("/tmp/seeded", "s").run([] {
            std::ofstream("/tmp/vexo-name-nobody-lists") << "x";
            ::unlink("/tmp/vexo-name-nobody-lists");
            ::mkdir("/run/vexo-dir-nobody-lists", 0755);
        }),
                                "sandbox failed");
    });
    for (const char* path : {"/tmp/vexo-name-nobody-lists", "/run/vexo-dir-nobody-lists"})
        EXPECT_NE(said.find(std::string("the sandbox made ") + path + ", which " +
                            vexo::test::sourcePath("tests/support/sandbox-names") + " does not list"),
                  std::string::npos)
            << said;
    EXPECT_EQ(said.find("/tmp/seeded, which"), std::string::npos) << said;
}

// The list is read before the body runs: a body that leaves the tree
// holding it (chroot) still has its listed names taken as listed.
TEST(Sandbox, ListedNamesStayListedAfterTheBodyChroots)
{
    Sandbox().run([] {
        std::ofstream("/tmp/seeded") << "listed";
        ASSERT_EQ(::mkdir("/tmp/mine", 0755), 0);
        ASSERT_EQ(::chroot("/tmp/mine"), 0);
        ASSERT_EQ(::chdir("/"), 0);
    });
}

}  // namespace