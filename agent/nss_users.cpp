#include "agent/nss_users.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "runtime/osutil.h"

namespace vexo {

namespace {

// Large enough for any passwd entry a name service hands out.
constexpr size_t MAX_BUFFER = 1 << 20;

size_t initialBuffer()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return suggested > 0 ? static_cast<size_t>(suggested) : 1024;
}

// Calls lookup(entry, buffer, size, &result) with a growing buffer; true
// with `entry` filled when an account was found.
template <typename Lookup>
bool findEntry(struct passwd& entry, std::vector<char>& buffer, Lookup lookup)
{
    buffer.resize(initialBuffer());
    for (;;) {
        struct passwd* result = nullptr;
        const int rc = lookup(&entry, buffer.data(), buffer.size(), &result);
        if (rc == ERANGE && buffer.size() < MAX_BUFFER) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        return rc == 0 && result != nullptr;
    }
}

}  // namespace

bool nssUserIds(const std::string& name, uid_t& uid, gid_t& gid)
{
    struct passwd entry {};
    std::vector<char> buffer;
    if (!findEntry(entry, buffer, [&](struct passwd* e, char* b, size_t n, struct passwd** r) {
            return ::getpwnam_r(name.c_str(), e, b, n, r);
        }))
        return false;
    uid = entry.pw_uid;
    gid = entry.pw_gid;
    return true;
}

std::string nssUserName(uid_t uid)
{
    struct passwd entry {};
    std::vector<char> buffer;
    if (!findEntry(entry, buffer, [&](struct passwd* e, char* b, size_t n, struct passwd** r) {
            return ::getpwuid_r(uid, e, b, n, r);
        }))
        return "";
    return entry.pw_name != nullptr ? entry.pw_name : "";
}

std::set<std::string> currentUserNames()
{
    std::set<std::string> names;
    for (uint32_t uid : CurrentUsers()) {
        std::string name = nssUserName(static_cast<uid_t>(uid));
        if (!name.empty())
            names.insert(std::move(name));
    }
    return names;
}

}  // namespace vexo
