#include "agent/pac_check.h"

#include <atomic>

#include "cache/vexocache.h"
#include "msrpc/rpcwrap.h"

namespace vexo {
namespace {

std::atomic<PacCheck>& slot()
{
    static std::atomic<PacCheck> check{nullptr};
    return check;
}

std::atomic<PacMerge>& mergeSlot()
{
    static std::atomic<PacMerge> merge{nullptr};
    return merge;
}

}  // namespace

uint32_t checkPacAtController(const std::string& domain, const std::string& message)
{
    const PacCheck check = slot().load();
    return check != nullptr ? check(domain, message) : NetLogonValidatePac(domain, message);
}

PacCheck setPacCheck(PacCheck check) { return slot().exchange(check); }

void mergePacUpdate(VexoCache& cache, ADObject& user, const std::vector<std::string>& names, bool updateOnly)
{
    const PacMerge merge = mergeSlot().load();
    if (merge != nullptr)
        merge(cache, user, names, updateOnly);
    else
        cache.storeUpdateAttrs(user, names, updateOnly);
}

PacMerge setPacMerge(PacMerge merge) { return mergeSlot().exchange(merge); }

}  // namespace vexo
