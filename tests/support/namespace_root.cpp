#include "tests/support/namespace_root.h"

#include "runtime/unique_fd.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vexo::test {
namespace {

// Writes one of this process's /proc/self map files; false with the
// failure recorded.
bool writeProcFile(const char* name, const std::string& text)
{
    const std::string path = std::string("/proc/self/") + name;
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        ADD_FAILURE() << "open " << path << ": " << std::strerror(errno);
        return false;
    }
    if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ADD_FAILURE() << "write " << path << " (" << text << "): " << std::strerror(errno);
        return false;
    }
    return true;
}

// In the forked child (one thread, as unshare requires).
bool becomeNamespaceRoot(uid_t uid, gid_t gid)
{
    if (::unshare(CLONE_NEWUSER) != 0) {
        ADD_FAILURE() << "unshare(CLONE_NEWUSER): " << std::strerror(errno);
        return false;
    }
    // Without root in the parent namespace a gid map is only accepted once
    // setgroups is refused; root's run does the same, so both see one world.
    if (!writeProcFile("uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !writeProcFile("setgroups", "deny\n") ||
        !writeProcFile("gid_map", "0 " + std::to_string(gid) + " 1\n")) {
        return false;
    }
    if (::geteuid() != 0 || ::getegid() != 0) {
        ADD_FAILURE() << "still uid " << ::geteuid() << ", gid " << ::getegid() << " in the new namespace";
        return false;
    }
    return true;
}

}  // namespace

void runAsNamespaceRoot(const std::function<void()>& body)
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    runInChild(
        [&] {
            if (becomeNamespaceRoot(uid, gid)) {
                body();
            }
        },
        "namespace root");
}

}  // namespace vexo::test
