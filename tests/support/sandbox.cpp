#include "tests/support/sandbox.h"

#include "tests/support/build_paths.h"
#include "tests/support/child.h"
#include "tests/support/kept_trees.h"
#include "tests/support/sandbox_names.h"
#include "tests/support/source_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace vexo::test {
namespace {

constexpr const char* kScratch = "/run/.sandbox";
// The product's own trees, emptied in every sandbox.
constexpr const char* kProductTrees[] = {"/var/tolvenor", "/var/vorantis"};
// Where a test may keep a tree of its own beside the checkout: scratch
// places, never the host's configuration or state.
constexpr const char* kScratchPlaces[] = {"/tmp", "/var/tmp", "/run", "/dev/shm"};
// What the checkout and the build tree may not be, nor hold (scripts/test
// refuses the same places): the directories every sandbox covers whole,
// whose view would hide them or bind back the host's trees under them
// read-write, and /usr. /, /dev and /var are refused as they hold /dev/shm
// and /var/tmp (an entry of their own would never decide).
constexpr const char* kCoveredWhole[] = {"/tmp", "/run", "/dev/shm", "/etc", "/var/tmp", "/usr"};
std::unique_ptr<SyslogCapture> g_syslog;
// The host's trees to keep in reach under the sandbox's mounts, and those
// the mounts kept (set when it is laid, in the sandbox's own process).
std::vector<std::string> g_keep;
std::vector<std::string> g_kept;
// What the body makes at the top of the private /tmp, /run, /dev/shm and
// /var/tmp, and the list it must keep to (read before the body runs: a
// body may chroot).
std::unique_ptr<NameWatch> g_names;
std::vector<std::string> g_nameList;
constexpr const char* kNameList = "tests/support/sandbox-names";
// Each overlaid directory's upper layer: what the body changed there.
std::map<std::string, std::string> g_upper;

// Records why a setup step failed; the caller stops laying the sandbox.
bool fail(const std::string& what)
{
    ADD_FAILURE() << "sandbox setup: " << what << ": " << std::strerror(errno) << " (errno " << errno << ")";
    return false;
}

// A new network namespace starts with lo down.
bool loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("socket for lo");
    struct ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!ok)
        fail("bring lo up");
    ::close(fd);
    return ok;
}

// The "/dev/log" listener. A datagram socket takes its queue limit from its
// network namespace when it is made, and the usual limit (10) would block
// any body that logs more than that before reading: the socket is made in a
// namespace with a larger limit (the sandbox's own, or a throw-away one the
// process leaves again at once) without touching the host's setting.
std::unique_ptr<SyslogCapture> roomyCapture()
{
    const int home = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const bool own = home >= 0 && ::unshare(CLONE_NEWNET) == 0;
    if (std::FILE* limit = std::fopen("/proc/sys/net/unix/max_dgram_qlen", "w")) {
        std::fputs("4096", limit);
        std::fclose(limit);
    }
    auto capture = std::make_unique<SyslogCapture>("/dev/log");
    if (own && ::setns(home, CLONE_NEWNET) != 0)
        throw std::runtime_error(std::string("cannot return to the network namespace: ") + std::strerror(errno));
    if (home >= 0)
        ::close(home);
    return capture;
}

bool doMount(const char* source, const std::string& target, const char* type, unsigned long flags,
             const std::string& options = {})
{
    if (::mount(source, target.c_str(), type, flags, options.empty() ? nullptr : options.c_str()) != 0)
        return fail(std::string("mount ") + (type ? type : "bind") + " on " + target);
    return true;
}

// A mount over `target` that keeps the host's trees inside it in reach (a
// checkout under /tmp or /var/tmp stays where it is).
bool coveringMount(const char* source, const std::string& target, const char* type, unsigned long flags,
                   const std::string& options = {})
{
    KeptTrees kept(target, g_keep);
    if (!doMount(source, target, type, flags, options))
        return false;
    if (const std::string error = kept.restore(); !error.empty()) {
        ADD_FAILURE() << "sandbox setup: keeping the host's trees under " << target << ": " << error;
        return false;
    }
    for (const std::string& path : kept.paths())
        g_kept.push_back(path);
    return true;
}

// Whether `path` lies in one of `trees`, each taken as written or as the
// links along it lead; `strictly`: below it, not it.
template <typename Trees>
bool liesInAny(const std::string& path, const Trees& trees, bool strictly = false)
{
    return std::any_of(std::begin(trees), std::end(trees), [&](const std::string& tree) {
        return liesWithinResolved(path, tree) && !(strictly && liesWithinResolved(tree, path));
    });
}

// A test program started by hand from a host directory (under /etc, say)
// runs as CTest starts it, from its own directory in the build tree: a
// working directory the sandbox would hide, or bind back read-write, is
// never where the body works.
bool leaveForeignWorkingDirectory()
{
    char cwd[PATH_MAX];
    const bool known = ::getcwd(cwd, sizeof cwd) != nullptr;
    if (known && inCheckout(cwd))
        return true;
    std::error_code ec;
    std::string home = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    if (ec || !inCheckout(home))
        home = buildPath(".");
    if (::chdir(home.c_str()) != 0)
        return fail("chdir " + home);
    std::fprintf(stderr, "sandbox: the working directory %s lies outside the checkout; the body runs in %s\n",
                 known ? cwd : "(gone)", home.c_str());
    return true;
}

// Fails the test for each name made at the top of the private scratch
// directories that the list (which scripts/test reads) does not hold.
void expectNamesListed()
{
    if (!g_names)
        return;
    for (const std::string& path : unlistedNames(g_names->made(), g_nameList))
        ADD_FAILURE() << "the sandbox made " << path << ", which " << sourcePath(kNameList)
                      << " does not list: a checkout standing there would be written over (list it, and "
                         "scripts/test refuses that place)";
    if (!g_names->error().empty())
        ADD_FAILURE() << "sandbox: watching the names made under /tmp, /run, /dev/shm and /var/tmp: "
                      << g_names->error();
    g_names.reset();
}

bool makeDirs(const std::string& path, mode_t mode)
{
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) {
        errno = ec.value();
        return fail("mkdir " + path);
    }
    if (::chmod(path.c_str(), mode) != 0)
        return fail("chmod " + path);
    return true;
}

bool bindLocateModule()
{
    const std::string module = VEXO_LOCATE_MODULE_DIR;
    const std::string plugins = VEXO_KRB5_PLUGIN_DIR;
    struct stat st{};
    if (::stat((module + "/vexo_locate.so").c_str(), &st) != 0)
        return fail("locate module " + module + "/vexo_locate.so missing (build the vexo_locate target)");
    if (::stat(plugins.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return fail("Kerberos plug-in directory " + plugins + " missing (libkrb5-3 ships it)");
    return doMount(module.c_str(), plugins, nullptr, MS_BIND) &&
           doMount(nullptr, plugins, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY);
}

bool overlayOver(const std::string& dir, int index)
{
    const std::string base = std::string(kScratch) + "/ovl" + std::to_string(index);
    if (!makeDirs(base + "/upper", 0755) || !makeDirs(base + "/work", 0700))
        return false;
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0)
        return fail("stat " + dir);
    // The upper layer's root carries the directory's own mode and owner.
    ::chmod((base + "/upper").c_str(), st.st_mode & 07777);
    if (::chown((base + "/upper").c_str(), st.st_uid, st.st_gid) != 0)
        return fail("chown " + base + "/upper");
    g_upper[dir] = base + "/upper";
    return coveringMount("overlay", dir, "overlay", 0,
                         "lowerdir=" + dir + ",upperdir=" + base + "/upper,workdir=" + base + "/work");
}

bool privateDev()
{
    const std::string realDev = std::string(kScratch) + "/realdev";
    if (!makeDirs(realDev, 0755) || !doMount("/dev", realDev, nullptr, MS_BIND | MS_REC))
        return false;
    if (!coveringMount("devtmp", "/dev", "tmpfs", MS_NOSUID, "mode=0755"))
        return false;
    for (const char* name : {"null", "zero", "full", "random", "urandom", "tty"}) {
        const std::string target = std::string("/dev/") + name;
        const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0)
            return fail("create " + target);
        ::close(fd);
        if (!doMount((realDev + "/" + name).c_str(), target, nullptr, MS_BIND))
            return false;
    }
    if (!makeDirs("/dev/pts", 0755) ||
        !doMount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620"))
        return false;
    if (!makeDirs("/dev/shm", 01777) || !coveringMount("shm", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"))
        return false;
    ::symlink("pts/ptmx", "/dev/ptmx");
    ::symlink("/proc/self/fd", "/dev/fd");
    ::symlink("/proc/self/fd/0", "/dev/stdin");
    ::symlink("/proc/self/fd/1", "/dev/stdout");
    ::symlink("/proc/self/fd/2", "/dev/stderr");
    if (::umount2(realDev.c_str(), MNT_DETACH) != 0)
        return fail("umount " + realDev);
    try {
        g_syslog = roomyCapture();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "sandbox setup: " << e.what();
        return false;
    }
    return true;
}

bool writeFile(const std::string& path, const std::string& content, mode_t mode)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out)
        return fail("write " + path);
    if (::chmod(path.c_str(), mode) != 0)
        return fail("chmod " + path);
    return true;
}

}  // namespace

Sandbox& Sandbox::seed(const std::string& path, const std::string& content, mode_t mode, uid_t uid, gid_t gid)
{
    seeds_.push_back({Seed::File, path, content, mode, uid, gid});
    return *this;
}

Sandbox& Sandbox::seedDir(const std::string& path, mode_t mode, uid_t uid, gid_t gid)
{
    seeds_.push_back({Seed::Dir, path, {}, mode, uid, gid});
    return *this;
}

Sandbox& Sandbox::seedNetworkFiles()
{
    for (const char* path : {"/etc/krb5.conf", "/etc/hosts", "/etc/resolv.conf"}) {
        std::ifstream in(path, std::ios::binary);
        seed(path, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return *this;
}

Sandbox& Sandbox::seedLink(const std::string& path, const std::string& target)
{
    seeds_.push_back({Seed::Link, path, target, 0, 0, 0});
    return *this;
}

Sandbox& Sandbox::runAsNobody()
{
    return runAs(65534, 65534);
}

Sandbox& Sandbox::runAs(uid_t uid, gid_t gid)
{
    dropIds_ = true;
    runUid_ = uid;
    runGid_ = gid;
    return *this;
}

Sandbox& Sandbox::hostname(const std::string& name)
{
    hostname_ = name;
    return *this;
}

Sandbox& Sandbox::privateNetwork()
{
    privateNetwork_ = true;
    return *this;
}

Sandbox& Sandbox::overlay(const std::string& dir)
{
    overlays_.push_back(dir);
    return *this;
}

Sandbox& Sandbox::keep(const std::string& dir)
{
    kept_.push_back(dir);
    return *this;
}

Sandbox& Sandbox::locateModule()
{
    locateModule_ = true;
    return *this;
}

bool Sandbox::isHostTree(const std::string& path)
{
    return liesInAny(path, g_kept);
}

std::string Sandbox::upperLayerOf(const std::string& dir)
{
    const auto found = g_upper.find(dir);
    return found == g_upper.end() ? std::string() : found->second;
}

bool Sandbox::isRoot()
{
    return ::geteuid() == 0;
}

SyslogCapture& Sandbox::syslog()
{
    if (!g_syslog)
        throw std::logic_error("Sandbox::syslog() outside a running sandbox");
    return *g_syslog;
}

std::vector<std::string> Sandbox::keptTrees() const
{
    std::vector<std::string> trees = checkoutTrees();
    trees.insert(trees.end(), kept_.begin(), kept_.end());
    return trees;
}

bool Sandbox::refusesTrees() const
{
    if (refusesCheckout())
        return true;
    for (const std::string& tree : kept_) {
        if (!std::filesystem::path(tree).is_absolute()) {
            ADD_FAILURE() << "sandbox setup: " << tree
                          << " is a relative path: a sandbox keeps a tree named from / alone";
            return true;
        }
        // Compared as written and as the mounts take it, links followed: a
        // tree bound back inside a product tree would be emptied with it.
        const std::string real = resolvedPath(tree);
        const std::string written = normalPath(tree);
        for (const std::string product : kProductTrees) {
            const std::string realProduct = resolvedPath(product);
            for (const std::string& form : {written, real}) {
                if (liesWithin(form, product) || liesWithin(form, realProduct)) {
                    ADD_FAILURE() << "sandbox setup: " << tree << (form != written ? " (" + real + ")" : "")
                                  << " lies inside " << product << ", which every sandbox empties";
                    return true;
                }
            }
        }
        const auto allowed = [](const std::string& form) {
            return inCheckout(form) || liesInAny(form, kScratchPlaces, true);
        };
        if (!allowed(written) || !allowed(real)) {
            ADD_FAILURE() << "sandbox setup: " << tree
                          << " is neither in the checkout nor under /tmp, /var/tmp, /run or /dev/shm: a sandbox "
                             "keeps no other tree of the host";
            return true;
        }
    }
    return false;
}

bool Sandbox::refusesCheckout()
{
    for (const std::string& tree : checkoutTrees()) {
        std::string problem;
        for (const std::string& form : {normalPath(tree), resolvedPath(tree)}) {
            for (const char* product : kProductTrees)
                if (problem.empty() && liesWithinResolved(form, product))
                    problem = std::string("lies in ") + product + ", which every sandbox empties";
            for (const char* covered : kCoveredWhole)
                if (problem.empty() && liesWithinResolved(covered, form))
                    problem = form == "/" ? std::string("is /, which holds every tree the sandbox covers")
                                          : "is " + form + ", which the sandbox covers with one of its own";
        }
        if (!problem.empty()) {
            const std::string line = "sandbox: refused, nothing laid: the checkout's tree " + tree + " " + problem;
            // Said once a program; every sandbox test fails.
            static bool said = false;
            if (!said)
                std::fprintf(stderr, "%s\n", line.c_str());
            said = true;
            ADD_FAILURE() << line;
            return true;
        }
    }
    return false;
}

bool Sandbox::setUp()
{
    if (!leaveForeignWorkingDirectory())
        return false;
    g_keep = keptTrees();
    g_kept.clear();
    return layMounts();
}

bool Sandbox::layMounts()
{
    const int flags = CLONE_NEWNS | (hostname_.empty() ? 0 : CLONE_NEWUTS) | (privateNetwork_ ? CLONE_NEWNET : 0);
    if (::unshare(flags) != 0)
        return fail("unshare");
    if (privateNetwork_ && !loopbackUp())
        return false;
    if (!doMount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE))
        return false;
    // /run becomes the scratch tmpfs that holds the overlays' upper layers.
    if (!coveringMount("sandbox", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") || !makeDirs(kScratch, 0700))
        return false;
    int index = 0;
    for (const char* dir : {"/etc", "/var"})
        if (!overlayOver(dir, index++))
            return false;
    for (const auto& dir : overlays_)
        if (!overlayOver(dir, index++))
            return false;
    if (locateModule_ && !bindLocateModule())
        return false;
    if (!coveringMount("sandbox-tmp", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777"))
        return false;
    if (!makeDirs("/run/lock", 01777) || !privateDev())
        return false;
    // The product's own trees start empty, whatever the machine holds there
    // (a setting saved or a work area kept by a run outside any sandbox).
    for (const char* tree : kProductTrees) {
        std::error_code ec;
        std::filesystem::remove_all(tree, ec);
    }
    g_nameList = readNameList(sourcePath(kNameList));
    if (g_nameList.empty()) {
        ADD_FAILURE() << "sandbox setup: " << sourcePath(kNameList) << " is missing or empty";
        return false;
    }
    g_names = std::make_unique<NameWatch>();
    for (const auto& s : seeds_) {
        switch (s.kind) {
        case Seed::File:
            if (!writeFile(s.path, s.content, s.mode))
                return false;
            break;
        case Seed::Dir:
            if (!makeDirs(s.path, s.mode))
                return false;
            break;
        case Seed::Link: {
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(s.path).parent_path(), ec);
            ::unlink(s.path.c_str());
            if (::symlink(s.content.c_str(), s.path.c_str()) != 0)
                return fail("symlink " + s.path);
            continue;
        }
        }
        if (::chown(s.path.c_str(), s.uid, s.gid) != 0)
            return fail("chown " + s.path);
    }
    if (!hostname_.empty() && ::sethostname(hostname_.c_str(), hostname_.size()) != 0)
        return fail("sethostname");
    if (dropIds_) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(runGid_, runGid_, runGid_) != 0 ||
            ::setresuid(runUid_, runUid_, runUid_) != 0)
            return fail("drop to uid " + std::to_string(runUid_));
    }
    return true;
}

bool Sandbox::enter()
{
    std::fflush(stdout);
    std::fflush(stderr);
    return !refusesTrees() && setUp();
}

void Sandbox::expectListedNames()
{
    expectNamesListed();
}

void Sandbox::run(const std::function<void()>& body)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root";
    if (refusesTrees())
        return;
    runInChild(
        [&] {
            if (setUp()) {
                body();
                expectNamesListed();
            }
            g_syslog.reset();
        },
        "sandbox");
}

}  // namespace vexo::test
