#include "runtime/osprobe.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace vexo {

namespace {

const OsProbe& defaultProbe()
{
    static const OsProbe probe;
    return probe;
}

std::atomic<const OsProbe*> gProbe{nullptr};

void copyField(char* dest, std::size_t size, const std::string& value)
{
    std::memset(dest, 0, size);
    std::memcpy(dest, value.data(), value.size() < size ? value.size() : size - 1);
}

} // namespace

int OsProbe::uname(struct utsname& out) const
{
    return ::uname(&out);
}

std::string OsProbe::root() const
{
    return "/";
}

std::string OsProbe::hostPath(const std::string& logical) const
{
    std::string base = root();
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + logical;
}

const OsProbe& currentOsProbe()
{
    const OsProbe* probe = gProbe.load(std::memory_order_acquire);
    return probe ? *probe : defaultProbe();
}

ScopedOsProbe::ScopedOsProbe(const OsProbe& probe)
    : m_previous(gProbe.exchange(&probe, std::memory_order_acq_rel))
{
}

ScopedOsProbe::~ScopedOsProbe()
{
    gProbe.store(m_previous, std::memory_order_release);
}

FixedOsProbe::FixedOsProbe(std::string root, std::optional<Uname> answer, bool unameFails)
    : m_root(std::move(root)), m_answer(std::move(answer)), m_unameFails(unameFails)
{
}

int FixedOsProbe::uname(struct utsname& out) const
{
    if (m_unameFails) {
        errno = EFAULT;
        return -1;
    }
    if (!m_answer)
        return OsProbe::uname(out);
    std::memset(&out, 0, sizeof out);
    copyField(out.sysname, sizeof out.sysname, m_answer->sysname);
    copyField(out.release, sizeof out.release, m_answer->release);
    copyField(out.version, sizeof out.version, m_answer->version);
    copyField(out.machine, sizeof out.machine, m_answer->machine);
    copyField(out.nodename, sizeof out.nodename, "fixture");
    return 0;
}

std::string FixedOsProbe::root() const
{
    return m_root;
}

} // namespace vexo
