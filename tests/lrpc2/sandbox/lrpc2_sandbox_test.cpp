// Root-only LRPC2 cases in a private mount namespace: the version-2
// temporary-file challenge, the stand-in daemon at its fixed path with the
// 32-bit client, and the client's refusal of a daemon that is not root.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"
#include "lib/pelkit/pkw_wait.h"
#include "tests/lrpc2/support/lrpc2_harness.h"
#include "tests/lrpc2/support/ploverd_standin.h"
#include "tests/support/build_paths.h"
#include "tests/support/sandbox.h"

namespace {

using lrpc2test::countOf;
using lrpc2test::PloverdStandIn;
using vexo::test::Sandbox;

const LRPC2MessageTableDesc* table()
{
    return LRPC2MessageTable();
}

const char* kUsers = "alice:x:1001:100:Alice:/home/alice:/bin/sh\n"
                     "ghost:\\N:4242:4242:\\N:/nonexistent:\\N\n";

// A copy of a file in the sandbox's /tmp that every user can read.
std::string publicCopy(const std::string& from, const std::string& name, mode_t mode)
{
    std::string to = "/tmp/" + name;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    chmod(to.c_str(), mode);
    return to;
}

std::vector<std::string> challengeFiles()
{
    std::vector<std::string> names;
    if (DIR* d = opendir("/var/vorantis/tmp")) {
        while (struct dirent* e = readdir(d))
            if (std::strncmp(e->d_name, "ploverd.", 8) == 0)
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

struct ChallengeOutcome {
    int error = -1;
    uid_t uid = 0;
    gid_t gid = 0;
    int client = -1;
};

// Our version-2 server on a pair of pipes against the Python client running
// as uid/gid 65534.
ChallengeOutcome runChallenge(bool wrongBlob)
{
    ChallengeOutcome out;
    std::string peer = publicCopy(LRPC2_PEER_SCRIPT, "lrpc2_peer.py", 0755);
    int toClient[2], toServer[2];
    if (pipe2(toClient, O_CLOEXEC) != 0 || pipe2(toServer, O_CLOEXEC) != 0)
        return out;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toClient[0], 0);
        dup2(toServer[1], 1);
        std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534",
                                         "--clear-groups", "/usr/bin/python3", peer, "tempclient"};
        if (wrongBlob)
            args.push_back("--wrong-blob");
        lrpc2test::execArgs(args);
        _exit(127);
    }
    close(toClient[0]);
    close(toServer[1]);
    int err = -1;
    LRPC2ServerSession* ss = LRPC2Accept(toServer[0], toClient[1], 10, table(), 0, &err, nullptr);
    if (ss != nullptr) {
        LRPC2Msg* req = LRPC2ServerReceive(toServer[0], ss, 10, &err, 0);
        out.error = err;
        if (req != nullptr) {
            LRPC2ServerGetPeerIdentity(ss, &out.uid, &out.gid);
            LRPC2Msg* reply = LRPC2MsgNew(20, table(), 48, nullptr);
            LRPC2MsgFinalize(reply);
            LRPC2ServerReply(toClient[1], ss, reply, 10);
            LRPC2MsgFree(reply);
            LRPC2MsgFree(req);
        }
        LRPC2ServerSessionFree(ss);
    } else {
        out.error = 1000 + err;
    }
    close(toServer[0]);
    close(toClient[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.client = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(Lrpc2Sandbox, TemporaryFileChallengeAuthenticatesTheReader)
{
    Sandbox sb;
    sb.run([] {
        signal(SIGPIPE, SIG_IGN); // a server on plain pipes keeps SIGPIPE from ending it
        ChallengeOutcome ok = runChallenge(false);
        EXPECT_EQ(ok.error, 0);
        EXPECT_EQ(ok.uid, 65534u);
        EXPECT_EQ(ok.gid, 65534u);
        EXPECT_EQ(ok.client, 0);
        EXPECT_TRUE(challengeFiles().empty());

        ChallengeOutcome wrong = runChallenge(true);
        EXPECT_EQ(wrong.error, 410);
        EXPECT_TRUE(challengeFiles().empty());
    });
}

TEST(Lrpc2Sandbox, FullTemporaryStorageGives415)
{
    Sandbox sb;
    sb.run([] {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(makeTempDir(), 0);
        ASSERT_EQ(mount("lrpc2full", "/var/vorantis/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "size=4k,mode=0755"), 0)
            << std::strerror(errno);
        // Fill the one page.
        int fd = open("/var/vorantis/tmp/filler", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        char block[512] = {0};
        while (write(fd, block, sizeof(block)) > 0) {
        }
        close(fd);
        ChallengeOutcome full = runChallenge(false);
        EXPECT_EQ(full.error, 415);
        EXPECT_TRUE(challengeFiles().empty());
        umount("/var/vorantis/tmp");
    });
}

// Runs the 32-bit client (directly, or through qemu where the kernel cannot
// execute i386 code) and returns its output.
std::string runClient32(const std::vector<std::string>& args, int* status)
{
    std::string program = std::string(LRPC2_I386_DIR) + "/tests/lrpc2/lrpc2_client32";
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        lrpc2test::execArgs(all);
        if (errno == ENOEXEC || errno == EACCES) {
            all.insert(all.begin(), "/usr/bin/qemu-i386");
            lrpc2test::execArgs(all);
        }
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof(buf))) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    waitpid(pid, status, 0);
    return text;
}

TEST(Lrpc2Sandbox, StandInAnswersThe32BitClient)
{
    if (std::string(LRPC2_I386_DIR).empty())
        FAIL() << "the 32-bit build is missing (configure with VEXO_I386=ON)";
    if (!PloverdStandIn::available())
        FAIL() << "the ploverd stand-in was not built";
    Sandbox sb;
    sb.run([] {
        mkdir("/tmp/ploverd", 0700);
        PloverdStandIn::Options o;
        o.socketPath = "/var/skaldrin/audit";
        o.workDir = "/tmp/ploverd";
        o.users = kUsers;
        PloverdStandIn daemon(o);
        ASSERT_TRUE(daemon.ready());
        int status = -1;
        std::string out = runClient32({"/var/skaldrin/audit", "alice", "4242"}, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        EXPECT_EQ(out, "ZQPing[]\n"
                       "ControlLog2[]\n"
                       "NSSGetPasswdDataByName2[True,\"alice\",\"x\",u1001,u100,\"Alice\",\"/home/alice\",\"/bin/sh\"]\n"
                       "NSSGetPasswdDataByUID2[True,\"ghost\",STRING:0,u4242,u4242,STRING:0,\"/nonexistent\","
                       "STRING:0]\n");
        std::string requests = daemon.requests();
        EXPECT_NE(requests.find(" 0 0 5 0 NSSGetPasswdDataByName2[\"alice\",False]"), std::string::npos)
            << requests;
        EXPECT_EQ(countOf(requests, "\n"), 4u);
        std::string records = daemon.records();
        EXPECT_EQ(records, "1700000000\tclient32\t32\t2\tclient32.c\t42\tmain\tfirst record\n"
                           "1700000001\tclient32\t32\t2\t\\N\t0\t\\N\tsecond record\n");
    });
}

TEST(Lrpc2Sandbox, DaemonThatIsNotRootIsRefused)
{
    if (!PloverdStandIn::available())
        FAIL() << "the ploverd stand-in was not built";
    Sandbox sb;
    sb.run([] {
        std::string program = publicCopy(LRPC2_PLOVERD_PROGRAM, "ploverd", 0755);
        mkdir("/tmp/nobwork", 0755);
        ASSERT_EQ(chown("/tmp/nobwork", 65534, 65534), 0);
        PloverdStandIn::Options o;
        o.socketPath = "/tmp/nobsock/audit";
        o.workDir = "/tmp/nobwork";
        o.users = kUsers;
        o.program = program;
        o.runAsUid = 65534;
        o.runAsGid = 65534;
        PloverdStandIn daemon(o);
        ASSERT_TRUE(daemon.ready());
        int err = -1;
        EXPECT_EQ(LRPC2ConnectSimple(o.socketPath.c_str(), table(), 5, 5, 5, 0, &err), nullptr);
        EXPECT_EQ(err, 410);
        // A client of the daemon's own uid, not set-user-ID, is served.
        pid_t pid = fork();
        if (pid == 0) {
            if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                setresuid(65534, 65534, 65534) != 0)
                _exit(3);
            int e = -1;
            LRPC2Session* s = LRPC2ConnectSimple("/tmp/nobsock/audit", LRPC2MessageTable(), 5, 5, 5, 0, &e);
            LRPC2Msg* ping = LRPC2MsgNew(10, LRPC2MessageTable(), 48, nullptr);
            LRPC2MsgFinalize(ping);
            LRPC2Msg* reply = s ? LRPC2Exchange(s, ping, 5, &e) : nullptr;
            int rc = reply != nullptr && e == 0 ? 0 : 10 + (e % 100);
            LRPC2MsgFree(reply);
            LRPC2MsgFree(ping);
            LRPC2SessionFree(s);
            _exit(rc);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::string requests = daemon.requests();
        EXPECT_EQ(countOf(requests, "\n"), 1u) << requests; // only the uid-65534 client's ping
        EXPECT_NE(requests.find(" 65534 65534 5 0 ZQPing[]"), std::string::npos) << requests;
    });
}

}  // namespace
