// Stand-in for the auditing daemon: an LRPC2 server on an AF_UNIX socket
// that answers the name-service module's messages (ping, log records,
// passwd lookups). Started only by tests.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/pelkit/lrpc2_msg.h"
#include "lib/pelkit/lrpc2_session.h"

namespace {

constexpr int kIoTimeout = 60;
constexpr int kMaxConnections = 64;

struct Options {
    std::string socketPath;
    std::string usersFile;
    std::string requestsFile;
    std::string recordsFile;
    int signing = LRPC2_SIGNING_DISABLED;
    bool challenge = false;
    bool stallAfterHello = false;
    bool closeMidReply = false;
    int delay = 0;
};

Options gOptions;
std::mutex gFileMutex;
std::atomic<int> gConnections{0};
int gStopPipe[2] = {-1, -1};

void usage()
{
    std::fprintf(stderr,
                 "usage: ploverd --socket PATH --users FILE [--requests FILE] [--records FILE]\n"
                 "               [--signing disabled|allowed|required] [--challenge] [--stall-after-hello]\n"
                 "               [--close-mid-reply] [--delay SECONDS]\n");
}

bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--socket") {
            if (!value(o.socketPath))
                return false;
        } else if (a == "--users") {
            if (!value(o.usersFile))
                return false;
        } else if (a == "--requests") {
            if (!value(o.requestsFile))
                return false;
        } else if (a == "--records") {
            if (!value(o.recordsFile))
                return false;
        } else if (a == "--signing") {
            if (!value(v))
                return false;
            o.signing = LRPC2ParseSigningMode(v.c_str());
        } else if (a == "--challenge") {
            o.challenge = true;
        } else if (a == "--stall-after-hello") {
            o.stallAfterHello = true;
        } else if (a == "--close-mid-reply") {
            o.closeMidReply = true;
        } else if (a == "--delay") {
            if (!value(v))
                return false;
            o.delay = std::atoi(v.c_str());
        } else {
            return false;
        }
    }
    return !o.socketPath.empty() && !o.usersFile.empty();
}

void appendLine(const std::string& path, const std::string& line)
{
    if (path.empty())
        return;
    std::lock_guard<std::mutex> lock(gFileMutex);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    std::string text = line + "\n";
    (void)!write(fd, text.data(), text.size());
    close(fd);
}

// ---- passwd entries of the users file ("\N" is a null field) ----

struct UserEntry {
    std::optional<std::string> field[7];
    unsigned uid = 0;
};

std::vector<UserEntry> loadUsers()
{
    std::vector<UserEntry> users;
    std::ifstream in(gOptions.usersFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        UserEntry e;
        std::stringstream ss(line);
        std::string part;
        int n = 0;
        while (n < 7 && std::getline(ss, part, ':')) {
            if (part != "\\N")
                e.field[n] = part;
            n++;
        }
        if (n < 7)
            continue;
        e.uid = e.field[2] ? static_cast<unsigned>(std::strtoul(e.field[2]->c_str(), nullptr, 10)) : 0;
        users.push_back(e);
    }
    return users;
}

const char* opt(const std::optional<std::string>& s)
{
    return s ? s->c_str() : nullptr;
}

void addPasswd(LRPC2Msg* reply, LRPC2Msg* request, int id)
{
    std::vector<UserEntry> users = loadUsers();
    const UserEntry* found = nullptr;
    if (id == 500 || id == 1500) {
        char* name = nullptr;
        if (LRPC2MsgGetString(request, &name) == 0 && name != nullptr) {
            for (const UserEntry& u : users)
                if (u.field[0] && *u.field[0] == name)
                    found = &u;
        }
        LRPC2FreeString(name, 0);
    } else {
        unsigned uid = 0;
        if (LRPC2MsgGetUInt(request, &uid) == 0) {
            for (const UserEntry& u : users)
                if (u.field[2] && u.uid == uid)
                    found = &u;
        }
    }
    LRPC2MsgAddBool(reply, found != nullptr);
    if (found == nullptr)
        return;
    LRPC2MsgAddString(reply, opt(found->field[0]));
    LRPC2MsgAddString(reply, opt(found->field[1]));
    LRPC2MsgAddUInt(reply, found->field[2] ? found->uid : 0);
    LRPC2MsgAddUInt(reply, found->field[3] ? static_cast<unsigned>(std::strtoul(found->field[3]->c_str(), nullptr, 10))
                                           : 0);
    LRPC2MsgAddString(reply, opt(found->field[4]));
    LRPC2MsgAddString(reply, opt(found->field[5]));
    LRPC2MsgAddString(reply, opt(found->field[6]));
}

// ---- log records of message 107 ----

std::string nullable(const char* text)
{
    return text != nullptr ? std::string(text) : std::string("\\N");
}

// One line per record up to the terminator; read from a fresh copy of the
// request so the caller's cursor is untouched.
std::vector<std::string> logLines(LRPC2Msg* request)
{
    std::vector<std::string> lines;
    for (;;) {
        unsigned when = 0;
        int pid = 0, level = 0, line = 0;
        char *program = nullptr, *file = nullptr, *function = nullptr, *text = nullptr;
        bool ok = LRPC2MsgGetUInt(request, &when) == 0 && LRPC2MsgGetString(request, &program) == 0 &&
                  LRPC2MsgGetInt(request, &pid) == 0 && LRPC2MsgGetInt(request, &level) == 0 &&
                  LRPC2MsgGetString(request, &file) == 0 && LRPC2MsgGetInt(request, &line) == 0 &&
                  LRPC2MsgGetString(request, &function) == 0 && LRPC2MsgGetString(request, &text) == 0;
        bool terminator = ok && when == 0 && program == nullptr && pid == 0 && level == 0 && file == nullptr &&
                          line == 0 && function == nullptr && text == nullptr;
        if (ok && !terminator) {
            lines.push_back(std::to_string(when) + "\t" + nullable(program) + "\t" + std::to_string(pid) + "\t" +
                            std::to_string(level) + "\t" + nullable(file) + "\t" + std::to_string(line) + "\t" +
                            nullable(function) + "\t" + nullable(text));
        }
        for (char* p : {program, file, function, text})
            LRPC2FreeString(p, 0);
        if (!ok || terminator)
            return lines;
    }
}

// ---- one connection ----

struct Peer {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

Peer peerOf(int fd)
{
    Peer p;
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        p.pid = cred.pid;
        p.uid = cred.uid;
        p.gid = cred.gid;
    }
    return p;
}

LRPC2Msg* buildReply(LRPC2Msg* request, int id, const LRPC2MessageTableDesc* table)
{
    LRPC2Msg* reply = LRPC2MsgNew(id, table, 48, nullptr);
    if (reply == nullptr) {
        // An id the table lacks still gets an answer of its own id; the
        // reply borrows this thread's one-row table until it is freed.
        thread_local LRPC2MessageType row;
        thread_local LRPC2MessageTableDesc single;
        row = {id, "unknown", 0};
        single = {1, &row};
        reply = LRPC2MsgNew(id, &single, 48, nullptr);
        if (reply == nullptr)
            return nullptr;
    }
    if (id == 500 || id == 501 || id == 1500 || id == 1501)
        addPasswd(reply, request, id);
    LRPC2MsgFinalize(reply);
    return reply;
}

// Sends a reply; with --close-mid-reply only the first half of the frame.
int sendReply(int fd, LRPC2ServerSession* ss, LRPC2Msg* reply)
{
    if (!gOptions.closeMidReply)
        return LRPC2ServerReply(fd, ss, reply, kIoTimeout);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return LRPC2_ERR_IO;
    int rc = LRPC2ServerReply(sv[0], ss, reply, kIoTimeout);
    close(sv[0]);
    std::vector<unsigned char> frame;
    unsigned char buf[4096];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof(buf))) > 0)
        frame.insert(frame.end(), buf, buf + n);
    close(sv[1]);
    if (rc == 0)
        (void)!send(fd, frame.data(), frame.size() / 2, MSG_NOSIGNAL);
    return LRPC2_ERR_CLOSED; // the reply was cut off
}

void stall(int fd)
{
    // Silence after the hello: hold the connection until the client leaves.
    char buf[256];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kIoTimeout);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0 && read(fd, buf, sizeof(buf)) <= 0)
            return;
    }
}

void serveConnection(int fd)
{
    const LRPC2MessageTableDesc* table = LRPC2MessageTable();
    Peer peer = peerOf(fd);
    int err = 0;
    LRPC2ServerSession* ss = LRPC2Accept(fd, fd, kIoTimeout, table, gOptions.signing, &err, nullptr);
    if (ss != nullptr && LRPC2ServerHelloStatus(ss) == 0) {
        if (gOptions.stallAfterHello) {
            stall(fd);
        } else {
            bool challenged = false;
            LRPC2Msg* remembered = nullptr;
            for (;;) {
                LRPC2Msg* request = LRPC2ServerReceive(fd, ss, kIoTimeout, &err, 0);
                if (request == nullptr) {
                    if (err == LRPC2_ERR_RETRY)
                        continue;
                    break;
                }
                int id = -1;
                LRPC2MsgGetId(request, &id);
                char* text = LRPC2MsgDump(request);
                appendLine(gOptions.requestsFile, std::to_string(peer.pid) + " " + std::to_string(peer.uid) + " " +
                                                      std::to_string(peer.gid) + " " +
                                                      std::to_string(LRPC2ServerVersion(ss)) + " " +
                                                      std::to_string(LRPC2ServerLastFlags(ss) & 1) + " " +
                                                      (text ? text : ""));
                std::free(text);
                LRPC2Msg* subject = request;
                if (gOptions.challenge && !challenged) {
                    challenged = true;
                    remembered = request;
                    LRPC2Msg* challengeMsg = LRPC2MsgNew(3, table, 48, nullptr);
                    LRPC2MsgFinalize(challengeMsg);
                    err = LRPC2ServerReply(fd, ss, challengeMsg, kIoTimeout);
                    LRPC2MsgFree(challengeMsg);
                    if (err != 0)
                        break;
                    continue;
                }
                if (id == 3 && remembered != nullptr) {
                    subject = remembered;
                    LRPC2MsgGetId(subject, &id);
                }
                if (gOptions.delay > 0)
                    std::this_thread::sleep_for(std::chrono::seconds(gOptions.delay));
                LRPC2Msg* reply = buildReply(subject, id, table);
                std::vector<std::string> records;
                if (id == 107)
                    records = logLines(subject);
                err = reply != nullptr ? sendReply(fd, ss, reply) : LRPC2_ERR_NO_MEMORY;
                LRPC2MsgFree(reply);
                if (subject != request) {
                    LRPC2MsgFree(remembered);
                    remembered = nullptr;
                }
                LRPC2MsgFree(request);
                if (err != 0)
                    break;
                // Recorded only once the reply went out whole.
                for (const std::string& line : records)
                    appendLine(gOptions.recordsFile, line);
            }
            LRPC2MsgFree(remembered);
        }
    }
    LRPC2ServerSessionFree(ss);
    close(fd);
    gConnections--;
}

void onTerm(int)
{
    char c = 't';
    (void)!write(gStopPipe[1], &c, 1);
}

int listenOn(const std::string& path)
{
    std::string dir = path.substr(0, path.rfind('/'));
    struct stat st;
    if (!dir.empty() && stat(dir.c_str(), &st) != 0 && mkdir(dir.c_str(), 0755) != 0) {
        std::perror("mkdir");
        return -1;
    }
    struct sockaddr_un addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path))
        return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // A stale socket file from an earlier run is replaced.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || chmod(path.c_str(), 0666) != 0 ||
        listen(fd, 64) != 0) {
        std::perror("bind");
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!parseOptions(argc, argv, gOptions)) {
        usage();
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (pipe2(gStopPipe, O_CLOEXEC) != 0)
        return 1;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = onTerm;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    int listener = listenOn(gOptions.socketPath);
    if (listener < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        struct pollfd p[2] = {{listener, POLLIN, 0}, {gStopPipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents)
            break;
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (gConnections.load() >= kMaxConnections) {
            close(fd);
            continue;
        }
        gConnections++;
        std::thread(serveConnection, fd).detach();
    }
    close(listener);
    unlink(gOptions.socketPath.c_str());
    return 0;
}
