// fuzz-depends: vexo_binding vexo_testmounts
// Arbitrary text as an LDAP URL (list) through the URL resolver, over fixed
// settings files. The resolver reads the fixed "/var/tolvenor" and may ask
// DNS, so before anything else the process moves into mount and network
// namespaces of its own (a user namespace too when not root): a private
// "/var/tolvenor" holds the settings (the rest of /var, where the corpus
// may stand, stays the host's), and with only a lo that is down every SRV query
// fails at once without reaching any server. Where the namespaces cannot be
// had, every input is skipped (said once on standard error).
// The first byte picks which of "domaincontroller" and "globalcatalog"
// exist (bits 1 and 2); the rest is the URL text.
#include "binding/ldapext/urlresolve.h"
#include "tests/support/kept_trees.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool isolate()
{
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
            return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
            return false;
        if (!writeFile("/proc/self/setgroups", "deny")
            || !writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1")
            || !writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    if (const std::string error = vexo::test::makePrivateDirectory("/var/tolvenor"); !error.empty()) {
        std::fprintf(stderr, "url_resolve: %s\n", error.c_str());
        return false;
    }
    return writeFile("/var/tolvenor/kset.domain", "example.test")
           && writeFile("/var/tolvenor/kset.forest", "example.test")
           && writeFile("/var/tolvenor/kset.site", "Site-A")
           && writeFile("/var/tolvenor/kset.dc.other.test", "LDAP:dc2.other.test,10.0.0.2\nKDC:dc3.other.test,10.0.0.3\n");
}

// Before libFuzzer starts any thread (a user namespace needs a single one).
const bool g_isolated = [] {
    const bool ok = isolate();
    if (!ok)
        std::fprintf(stderr, "url_resolve: no private namespaces here; every input is skipped\n");
    return ok;
}();

void setting(const char* path, bool present, const char* value)
{
    if (present)
        writeFile(path, value);
    else
        ::unlink(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!g_isolated || size < 1 || size > 4096)
        return 0;
    setting("/var/tolvenor/kset.domaincontroller", (data[0] & 1) != 0, "dc1.example.test");
    setting("/var/tolvenor/kset.globalcatalog", (data[0] & 2) != 0, "gc1.example.test");
    const std::string url(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string out;
    (void)lx::detail::tolvenor_url_parse(url.c_str(), &out);
    std::string list;
    bool gc = false;
    (void)lx::detail::resolveUriList(url.c_str(), &list, &gc);
    (void)lx::detail::ldap_is_gc_url(url.c_str());
    return 0;
}
