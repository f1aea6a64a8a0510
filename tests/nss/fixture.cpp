#include "tests/nss/fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <set>
#include <sstream>

#include "tests/support/build_paths.h"

namespace nsstest {

namespace {

std::string randomWord(std::mt19937& random, size_t min, size_t max)
{
    std::uniform_int_distribution<size_t> length(min, max);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string word;
    for (size_t n = length(random); n > 0; --n)
        word += static_cast<char>(letter(random));
    return word;
}

const char* const kShellScript = "#!/bin/sh\nexit 0\n";

}  // namespace

std::string User::line() const
{
    return name + ":" + passwd + ":" + std::to_string(uid) + ":" + std::to_string(gid) + ":" + gecos + ":" + dir +
           ":" + shell;
}

std::vector<User> randomUsers(size_t count, std::mt19937& random)
{
    static const char* const shells[] = {"/bin/bash", "/bin/sh"};
    std::uniform_int_distribution<unsigned> uids(2000, 60000);
    std::set<std::string> names;
    std::set<unsigned> taken;
    std::vector<User> users;
    while (users.size() < count) {
        User u;
        u.name = "u" + randomWord(random, 5, 10);
        u.uid = uids(random);
        if (!names.insert(u.name).second || !taken.insert(u.uid).second)
            continue;
        u.gid = uids(random);
        u.passwd = "pw" + randomWord(random, 16, 16);
        u.gecos = "G " + randomWord(random, 3, 8);
        u.dir = "/home/" + u.name;
        u.shell = shells[users.size() % 2];
        users.push_back(u);
    }
    return users;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool fileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

Output run(const std::vector<std::string>& args, const std::vector<std::string>& env, uid_t uid,
           std::optional<std::chrono::milliseconds> deadline)
{
    Output out;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return out;
    pid_t pid = fork();
    if (pid == 0) {
        if (deadline)
            setpgid(0, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        if (uid != static_cast<uid_t>(-1)) {
            if (setgid(65534) != 0 || setuid(uid) != 0)
                _exit(126);
        }
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> envCopy = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C"};
        envCopy.insert(envCopy.end(), env.begin(), env.end());
        std::vector<char*> envp;
        for (auto& e : envCopy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    if (deadline)
        setpgid(pid, pid);  // whichever of the two runs first
    const auto end = std::chrono::steady_clock::now() + deadline.value_or(std::chrono::milliseconds(0));
    char buffer[4096];
    for (;;) {
        int wait = -1;
        if (deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        struct pollfd ready = {fds[0], POLLIN, 0};
        int rc = poll(&ready, 1, wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0) {
            out.timedOut = true;
            kill(-pid, SIGKILL);
            break;
        }
        ssize_t n = rc > 0 ? read(fds[0], buffer, sizeof buffer) : -1;
        if (n <= 0)
            break;
        out.text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

Output client32(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& program,
                std::optional<std::chrono::milliseconds> deadline)
{
    std::vector<std::string> all = {NSS_RUN32, program.empty() ? std::string(NSS_I386_DIR) + "/tests/nss/nss_client32"
                                                                : program};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, env, static_cast<uid_t>(-1), deadline);
}

const char* buildName(Build build)
{
    return build == Build::I386 ? "32-bit deliverable" : "64-bit build";
}

Output host(Build build, const std::vector<std::string>& args, const std::vector<std::string>& env,
            std::optional<std::chrono::milliseconds> deadline)
{
    std::vector<std::string> all;
    if (build == Build::I386)
        all = {NSS_RUN32, std::string(NSS_I386_DIR) + "/tests/nss/nss_host32"};
    else
        all = {NSS_HOST64};
    all.insert(all.end(), args.begin(), args.end());
    return run(all, env, static_cast<uid_t>(-1), deadline);
}

std::string field(const std::string& output, const std::string& key)
{
    size_t pos = 0;
    while ((pos = output.find(key + "=", pos)) != std::string::npos) {
        if (pos == 0 || output[pos - 1] == ' ' || output[pos - 1] == '\n') {
            size_t start = pos + key.size() + 1;
            // the seven fields take their whole line (a gecos may hold blanks)
            size_t end = key.rfind("pw_", 0) == 0 ? output.find('\n', start) : output.find_first_of(" \n", start);
            return output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        ++pos;
    }
    return "<missing>";
}

Output whileCollectingSyslog(const std::function<Output()>& body, std::vector<std::string>& out)
{
    std::atomic<bool> done{false};
    Output result;
    std::thread worker([&] {
        result = body();
        done = true;
    });
    vexo::test::SyslogCapture& capture = vexo::test::Sandbox::syslog();
    while (!done) {
        if (auto d = capture.next(std::chrono::milliseconds(100)))
            out.push_back(*d);
    }
    worker.join();
    for (std::string& d : capture.drain())
        out.push_back(std::move(d));
    return result;
}

BusyLogDaemon::BusyLogDaemon()
{
    // The limit comes from the network namespace the socket is made in.
    vexo::UniqueFd home(open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    if (home.get() < 0 || unshare(CLONE_NEWNET) != 0)
        return;
    bool limited = false;
    if (std::FILE* limit = std::fopen("/proc/sys/net/unix/max_dgram_qlen", "w")) {
        limited = std::fputs("10", limit) >= 0;
        limited = std::fclose(limit) == 0 && limited;
    }
    unlink("/dev/log");
    socket_.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, "/dev/log", sizeof address.sun_path - 1);
    listening_ = setns(home.get(), CLONE_NEWNET) == 0 && limited && socket_.get() >= 0 &&
                 bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 chmod("/dev/log", 0666) == 0;
    start();
}

BusyLogDaemon::~BusyLogDaemon()
{
    halt();
}

std::vector<std::string> BusyLogDaemon::take()
{
    halt();
    std::vector<std::string> records = std::move(records_);
    records_.clear();
    start();
    return records;
}

void BusyLogDaemon::start()
{
    stop_ = false;
    if (listening_)
        thread_ = std::thread([this] { read(); });
}

void BusyLogDaemon::halt()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

// Until stopped, and then until the queue is empty.
void BusyLogDaemon::read()
{
    for (;;) {
        const bool stopping = stop_;
        struct pollfd ready = {socket_.get(), POLLIN, 0};
        if (poll(&ready, 1, stopping ? 0 : 50) <= 0) {
            if (stopping)
                return;
            continue;
        }
        char buffer[2048];
        ssize_t n = recv(socket_.get(), buffer, sizeof buffer, 0);
        if (n > 0)
            records_.emplace_back(buffer, static_cast<size_t>(n));
    }
}

size_t recordsWith(const std::vector<std::string>& records, const std::string& text)
{
    size_t n = 0;
    for (const std::string& r : records)
        n += r.find(text) != std::string::npos;
    return n;
}

bool have32()
{
    return std::string(NSS_I386_DIR).size() > 0 && fileExists(std::string(NSS_I386_DIR) + "/nss/libnss_skaldrin32.so");
}

bool have64()
{
    return std::string(NSS_MODULE64).size() > 0 && fileExists(NSS_MODULE64);
}

NssSandbox::NssSandbox()
{
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed_));
    users_ = randomUsers(12, random);
    users_.front().name = "alice";
    users_.front().shell = "/bin/bash";
    sandbox_.overlay("/usr");
    sandbox_.seed("/etc/nsswitch.conf", "passwd: files skaldrin\ngroup: files\nshadow: files\n");
    conf("");
    passwd("");
    sandbox_.seed("/usr/sbin/agentrix", "", 0755);
    for (const char* shell : {"/usr/bin/qimex/bash", "/usr/bin/qimex/sh", "/usr/bin/skaldrin",
                              "/usr/bin/kiv_emergency_sh"})
        sandbox_.seed(shell, kShellScript, 0755);
    sandbox_.seed("/etc/tolvenor/tolvenor.conf", "nss.shell.nologin: /usr/sbin/tolvenor-nologin\n");
    sandbox_.seed("/etc/tolvenor/user.ignore", "");
    sandbox_.seed("/etc/tolvenor/uid.ignore", "");
    sandbox_.seed("/etc/tolvenor/share/apu.lst", "");
    sandbox_.seed("/var/tolvenor/kset.host", "host1\n");
    sandbox_.seed("/var/tolvenor/kset.domain", "example.test\n");
    sandbox_.seedDir("/var/skaldrin");
    sandbox_.seedDir("/var/log");
    if (have32()) {
        sandbox_.seed("/usr/lib32/libnss_skaldrin.so.2", readFile(std::string(NSS_I386_DIR) + "/nss/libnss_skaldrin32.so"),
                      0755);
        std::string dirapi32 = std::string(NSS_I386_DIR) + "/platform/dirapi/libdirapi.so";
        if (fileExists(dirapi32))
            sandbox_.seed("/usr/share/tolvenor/lib32/libdirapi.so", readFile(dirapi32), 0755);
    }
    if (have64())
        sandbox_.seed("/usr/lib/x86_64-linux-gnu/libnss_skaldrin.so.2", readFile(NSS_MODULE64), 0755);
    sandbox_.seed("/usr/share/tolvenor/lib/libdirapi.so", readFile(NSS_DIRAPI64), 0755);
    sandbox_.seed("/usr/share/tolvenor/standin/dirapi.tsv", "Person\talice\talice\tS-1-5-21-1\t1000\t1000\t1\n");
}

NssSandbox& NssSandbox::conf(const std::string& text, mode_t mode)
{
    sandbox_.seed("/etc/skaldrin/skaldrin.conf", text, mode);
    return *this;
}

NssSandbox& NssSandbox::seed(const std::string& path, const std::string& content, mode_t mode, uid_t uid)
{
    sandbox_.seed(path, content, mode, uid, 0);
    return *this;
}

NssSandbox& NssSandbox::passwd(const std::string& extraLines)
{
    sandbox_.seed("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n" +
                                     extraLines);
    return *this;
}

std::string NssSandbox::usersFile() const
{
    std::string text;
    for (const User& u : users_)
        text += u.line() + "\n";
    return text;
}

std::unique_ptr<lrpc2test::PloverdStandIn> startDaemon(const NssSandbox& fixture, const std::vector<std::string>& extra,
                                                       const std::string& socket, const std::string& users)
{
    mkdir("/run/ploverd", 0755);
    lrpc2test::PloverdStandIn::Options o;
    o.socketPath = socket;
    o.workDir = "/run/ploverd";
    o.users = users.empty() ? fixture.usersFile() : users;
    o.extra = extra;
    auto daemon = std::make_unique<lrpc2test::PloverdStandIn>(o);
    return daemon;
}

}  // namespace nsstest
