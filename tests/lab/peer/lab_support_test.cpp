// The C++ side of the lab from inside it: the client host's view, secrets,
// and reply servers driven through Lab::Service.
#include "tests/support/cleanup.h"
#include "tests/support/lab.h"
#include "tests/support/netenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace vexo::test {
namespace {

// A socket that closes itself.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        // A failed socket() leaves -1 here, which must not reach close().
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Takes the port in host byte order. A malformed ip only records a test failure, and the caller
// still gets a structure back.
sockaddr_in address(const std::string& ip, uint16_t port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    EXPECT_EQ(::inet_pton(AF_INET, ip.c_str(), &sa.sin_addr), 1) << ip;
    return sa;
}

bool readable(int fd, int ms)
{
    // End of file counts as readable too, which the accept-then-close test relies on. A timeout
    // (0) and a poll error (-1) both come out as false.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// A DNS query for fixed.vexolab.test A with the given ID.
std::vector<uint8_t> query(uint16_t id)
{
    // The 12-byte DNS header: the ID with its high byte first, so 0xbeef becomes be ef, then flags
    // asking for recursion, a question count of 1 and three zero counts.
    std::vector<uint8_t> q{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xff), 0x01, 0x00, 0, 1, 0, 0, 0, 0,
                           0, 0};
    for (const char* label : {"fixed", "vexolab", "test"}) {
        // Each label follows its own length byte, so "fixed" is sent as 05 66 69 78 65 64.
        q.push_back(static_cast<uint8_t>(std::strlen(label)));
        q.insert(q.end(), label, label + std::strlen(label));
    }
    // The zero byte ends the name, then come type A (1) and class IN (1). The whole query is 12 +
    // 19 + 5 = 36 bytes.
    q.insert(q.end(), {0, 0, 1, 0, 1});
    return q;
}

TEST(LabPeer, RunsOnTheClientHost)
{
    const Lab lab = Lab::fromEnvironment();
    char host[256] = {};
    // Passing one byte less than the buffer keeps its last zero, so the name is terminated even if
    // it was cut short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_STREQ(host, "client");
    EXPECT_EQ(lab.realm(), "VEXOLAB.TEST");
    EXPECT_EQ(lab.dcName(), "dc1.vexolab.test");
    EXPECT_EQ(lab.replyIps().size(), 6u);
}

TEST(LabPeer, SecretsAreReadable)
{
    const Lab lab = Lab::fromEnvironment();
    const Shredder admin = Lab::readSecret(lab.adminPasswordFile());
    const Shredder user = Lab::readSecret(lab.userPasswordFile());
    EXPECT_GE(admin.size(), 12u);
    EXPECT_GE(user.size(), 12u);
    EXPECT_NE(admin.str(), user.str());
}

TEST(LabPeer, ReplyServerCopiesTheQueryId)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string ip = lab.replyIps().at(1);
    // The query below is sent once, without a retry, so the server has to be listening by the time
    // this constructor returns.
    Lab::Service reply(lab, "reply", {"--id", "cxx", "--address", ip, "dns-fixed"});

    Fd s(::socket(AF_INET, SOCK_DGRAM, 0));
    ASSERT_GE(s.get(), 0);
    const auto to = address(ip, 53);
    const auto q = query(0xbeef);
    ASSERT_EQ(::sendto(s.get(), q.data(), q.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(q.size()));
    ASSERT_TRUE(readable(s.get(), 5000)) << "no reply";
    uint8_t buf[512];
    const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    // Stops the test on anything shorter than a DNS header, since buf is uninitialised and its
    // first three bytes are read next.
    ASSERT_GE(n, 12);
    EXPECT_EQ(buf[0], 0xbe);
    EXPECT_EQ(buf[1], 0xef);
    EXPECT_EQ(buf[2] & 0x80, 0x80) << "QR bit";

    const auto seen = lab.requests("cxx");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].transport, "udp");
    EXPECT_EQ(seen[0].bytes, q);
    // rfind from position 0 can match only at the start, which makes this a prefix test. The colon
    // keeps an address ending in .1 from matching one ending in .12.
    EXPECT_EQ(seen[0].source.rfind(lab.clientIp() + ":", 0), 0u) << seen[0].source;
}

TEST(LabPeer, AcceptThenCloseGivesEndOfFile)
{
    const Lab lab = Lab::fromEnvironment();
    const std::string ip = lab.replyIps().at(2);
    Lab::Service reply(lab, "reply", {"--id", "cxxclose", "--address", ip, "smb-close"});

    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    const auto to = address(ip, 445);
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
    ASSERT_TRUE(readable(s.get(), 5000));
    char c;
    // An orderly close reads as 0 bytes, while a reset would give -1 and fail here.
    EXPECT_EQ(::recv(s.get(), &c, 1, 0), 0);
}

TEST(LabPeer, OutsideTheSubnetIsUnreachable)
{
    Fd s(::socket(AF_INET, SOCK_STREAM, 0));
    const auto to = address("10.78.0.1", 80);
    EXPECT_EQ(::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), -1);
    EXPECT_EQ(errno, ENETUNREACH);
}

TEST(LabPeer, BlackHoleNeverAnswers)
{
    const Lab lab = Lab::fromEnvironment();
    // Non-blocking, so connect() returns at once with EINPROGRESS and the poll below sets how long
    // the test waits.
    Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    const auto to = address(lab.blackholeIp(), 389);
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), -1);
    ASSERT_EQ(errno, EINPROGRESS);
    pollfd p{s.get(), POLLOUT, 0};
    // A completed connection and a refused one would both wake the poll, so 0 means that neither
    // happened within a second.
    EXPECT_EQ(::poll(&p, 1, 1000), 0) << "the black hole answered";
}

// What a command printed; the test fails when it did not succeed.
std::string succeeds(const std::vector<std::string>& argv)
{
    // A hung command is ended after 60 seconds and timeout then exits with 124, so it fails the
    // check below instead of stalling the run.
    std::vector<std::string> bounded{"timeout", "60"};
    bounded.insert(bounded.end(), argv.begin(), argv.end());
    const ToolResult r = runTool(bounded);
    EXPECT_EQ(r.exitCode, 0) << argv.at(0) << " printed:\n" << r.output;
    return r.output;
}

// The second domain controller serves the same domain with Kerberos intact,
// stays out of discovery, runs as dc1 does, and dc1 answers on without it.
TEST(LabPeer, SecondControllerServesTheDomainAndLeaves)
{
    const Lab lab = Lab::fromEnvironment();
    const ScratchDir work("labdc2");
    const std::string cache = "KRB5CCNAME=FILE:" + work.path() + "/ccache";
    const std::string dc2 = "dc2." + lab.domain();
    // The password goes in on standard input, so only its file name appears in the arguments. The
    // second "sh" fills $0, which makes the realm $1 and the file $2.
    succeeds({"env", cache, "sh", "-c", "kinit \"administrator@$1\" < \"$2\"", "sh", lab.realm(),
              lab.adminPasswordFile()});
    // A base read with GSSAPI.
    const auto ldap = [&](const std::string& host, const std::string& base, const std::string& attribute) {
        // Turning off line wrapping keeps each value on one line, as the substring searches below
        // need.
        return succeeds({"env", cache, "ldapsearch", "-Q", "-Y", "GSSAPI", "-N", "-LLL", "-o", "ldif_wrap=no", "-H",
                         "ldap://" + host, "-b", base, "-s", "base", "(objectClass=*)", attribute});
    };
    const std::string labuser = "CN=labuser,CN=Users,DC=vexolab,DC=test";
    const std::string user = ldap(lab.dcName(), labuser, "objectGUID");
    // The double colon is how LDIF marks a base64 value. Without this check, two replies that both
    // lack the attribute could compare equal further down.
    ASSERT_NE(user.find("objectGUID:: "), std::string::npos) << user;

    // An entry dc1 takes in while dc2 is stopped: dc2 holds it once started.
    const std::string written = "OU=labdc2-" + std::to_string(::getpid()) + ",DC=vexolab,DC=test";
    // Supplies the dn line itself, so the same helper adds the entry and later deletes it, both
    // times through dc1.
    const auto modify = [&](const std::string& ldif) {
        const ToolResult r = runTool({"timeout", "60", "env", cache, "ldapmodify", "-Q", "-Y", "GSSAPI", "-N", "-H",
                                      "ldap://" + lab.dcName()},
                                     "dn: " + written + "\n" + ldif);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    };
    modify("changetype: add\nobjectClass: organizationalUnit\n");
    // Removed however the test ends, so the data set stays as loaded.
    const vexo::test::Cleanup removed([&] { modify("changetype: delete\n"); });

    // Started only after the entry was written through dc1, so finding it here shows that dc2 took
    // over dc1's data.
    Lab::Service second(lab, "dc2");
    EXPECT_NE(ldap(dc2, written, "ou").find("dn: " + written + "\n"), std::string::npos);
    // kvno fetches a service ticket for dc2 and prints the principal with its key version. The
    // match stops before the number, so any version passes.
    EXPECT_NE(succeeds({"env", cache, "kvno", "ldap/" + dc2}).find("ldap/" + dc2 + "@" + lab.realm() + ": kvno = "),
              std::string::npos);
    // An empty base reads the root DSE, where the answering server gives its own host name.
    const std::string root = ldap(dc2, "", "dnsHostName");
    EXPECT_NE(root.find("dnsHostName: " + dc2 + "\n"), std::string::npos) << root;
    // The same GUID on both controllers means the same directory object, not merely another user
    // with that name.
    EXPECT_EQ(ldap(dc2, labuser, "objectGUID"), user);
    // Discovery, the process model of both DCs, the machine's log directory.
    const ToolResult checks = runTool({sourceDir() + "/tests/lab/selftest.sh", "--controllers"});
    EXPECT_EQ(checks.exitCode, 0) << checks.output;
    // A zero exit code alone would not show that this check ran, so its output line is looked for
    // as well.
    EXPECT_NE(checks.output.find("ok   dc2 runs samba -M standard"), std::string::npos) << checks.output;

    // Stopped explicitly because the remaining checks need dc2 gone while the test is still
    // running.
    second.stop();
    EXPECT_FALSE(waitForTcpPort(lab.dc2Ip(), 389, 0)) << "dc2 still answers LDAP";
    const std::string after = ldap(lab.dcName(), "", "dnsHostName");
    EXPECT_NE(after.find("dnsHostName: " + lab.dcName() + "\n"), std::string::npos) << after;
}

TEST(LabPeer, FailedStartThrows)
{
    const Lab lab = Lab::fromEnvironment();
    // The exception has to come out of the constructor itself; one of an unrelated type, or none,
    // fails the test.
    EXPECT_THROW(Lab::Service(lab, "reply", {"--id", "cxxbad", "no-such-scenario"}), std::runtime_error);
}

}  // namespace
}  // namespace vexo::test
