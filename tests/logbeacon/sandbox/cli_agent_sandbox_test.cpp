// The helpers that ask the agent, against the stand-in agent on the agent's
// fixed socket inside a sandbox.
#include "cli/cli_common.h"
#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/sandbox.h"
#include "runtime/osport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vexo {
namespace {

const char* const kObjects =
    "user: alice\n"
    "_userPrincipalName: alice@VEXOLAB.TEST\n"
    "user: bob\n"
    "uid: 1001\n"
    "sid: S-1-5-21-1-2-3-1104\n"
    "userAccountControl: 4096\n"
    "sid: S-1-5-21-1-2-3-1105\n"
    "userAccountControl: 4098\n";

// The stand-in agent, started for the life of the object.
class Agent {
public:
    explicit Agent(const std::string& socket, const std::string& objects = kObjects, const char* fail = nullptr)
        : m_socket(socket)
    {
        const std::string fixture = "/run/msgwire.objects";
        FILE* f = std::fopen(fixture.c_str(), "w");
        std::fputs(objects.c_str(), f);
        std::fclose(f);
        ::unlink(socket.c_str());
        m_pid = ::fork();
        if (m_pid == 0) {
            std::vector<const char*> argv = {MSGWIRE_AGENT_PATH, "--socket", socket.c_str(), "--objects",
                                             fixture.c_str()};
            if (fail != nullptr) {
                argv.push_back("--fail");
                argv.push_back(fail);
            }
            argv.push_back(nullptr);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        // The socket file appears at bind, before the agent listens: wait
        // until a connection is taken (the agent drops an empty one).
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!accepts(socket) && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Agent()
    {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        ::unlink(m_socket.c_str());
    }

private:
    static bool accepts(const std::string& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            return false;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::string m_socket;
    pid_t m_pid = -1;
};

test::Sandbox agentSandbox(const std::string& conf)
{
    test::Sandbox sb;
    sb.seed("/etc/tolvenor/tolvenor.conf", conf).seedDir("/var/tolvenor", 0755);
    return sb;
}

TEST(CliAgent, UserPrincipalNames)
{
    agentSandbox("").run([] {
        Agent agent("/var/tolvenor/daemon");
        EXPECT_EQ(GetUserUPN("alice"), "alice@VEXOLAB.TEST");
        EXPECT_EQ(GetUserUPN("bob"), "");
        EXPECT_EQ(GetUserUPN("nobody-here"), "");
    });
    agentSandbox("").run([] {
        EXPECT_EQ(GetUserUPN("alice"), "") << "no agent";
    });
    agentSandbox("agentrix.clients.socket: /run/other.sock\n").run([] {
        Agent elsewhere("/run/other.sock");
        EXPECT_EQ(GetUserUPN("alice"), "alice@VEXOLAB.TEST");
    });
}

struct StatusRow {
    const char* name;
    const char* conf;
    const char* fail;
    int status;
};

TEST(CliAgent, StatusFromTheComputerObject)
{
    const StatusRow rows[] = {
        {"enabled account", "kset.hostsid: S-1-5-21-1-2-3-1104\n", nullptr, 0},
        {"disabled account", "kset.hostsid: S-1-5-21-1-2-3-1105\n", nullptr, 6},
        {"no object", "kset.hostsid: S-1-5-21-1-2-3-9999\n", nullptr, 5},
        {"fetch fails", "kset.hostsid: S-1-5-21-1-2-3-1104\n", "FETCH", 1},
        {"hostsid missing", "", nullptr, 4},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        agentSandbox(row.conf).run([&] {
            Agent agent("/var/tolvenor/daemon", kObjects, row.fail);
            EXPECT_EQ(getAgentStatus(), row.status);
        });
    }
}

TEST(CliAgent, StatusFromTheLockFileWhenTheAgentIsAway)
{
    agentSandbox("").run([] {
        EXPECT_EQ(getAgentStatus(), 3);
        EXPECT_EQ(agentStatusName(), "down");
        int holder = -1;
        const int fd = KivLock("/var/run/agentrix.lock", &holder);
        EXPECT_EQ(holder, 0) << "the lock is free afterwards";
        ::close(fd);
    });
    agentSandbox("").run([] {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t holderPid = ::fork();
        if (holderPid == 0) {
            int holder = -1;
            KivLock("/var/run/agentrix.lock", &holder);
            (void)!::write(ready[1], "x", 1);
            ::pause();
            ::_exit(0);
        }
        char c;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(getAgentStatus(), 2);
        ::kill(holderPid, SIGKILL);
        ::waitpid(holderPid, nullptr, 0);
    });
    agentSandbox("").run([] {
        ASSERT_EQ(::mount(nullptr, "/run", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        EXPECT_EQ(getAgentStatus(), 7);
    });
}

TEST(CliAgent, MachineJoined)
{
    agentSandbox("").run([] {
        std::ostringstream out;
        EXPECT_FALSE(machineJoined(Logger::GetLogger("cli.test"), &out));
        EXPECT_EQ(out.str(), "Machine is not joined to any domain.\n");
        std::ostringstream failed;
        failed.setstate(std::ios::badbit);
        EXPECT_FALSE(machineJoined(Logger::GetLogger("cli.test"), &failed));
        EXPECT_EQ(failed.str(), "");
    });
    agentSandbox("kset.domain: vexolab.test\nkset.host: host1.vexolab.test\n").run([] {
        std::ostringstream out;
        EXPECT_TRUE(machineJoined(Logger::GetLogger("cli.test"), &out));
        EXPECT_EQ(out.str(), "");
    });
}

}  // namespace
}  // namespace vexo
