// The netgroup helper itself: the singleton's "ngrname" index, the
// preparation of fetched netgroups before the cache keeps them, and the
// building of directory-group netgroups installed for the entry parser.
#include "objecthelper/netgroupobjecthelper.h"

#include <cstdio>
#include <memory>

#include "adobject/entry_value.h"
#include "cache/cache_locks.h"
#include "objecthelper/guidindex.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/netgroup_parse_hook.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"

namespace vexo {

namespace {

using objecthelper_detail::netgroupLogger;

// One for every netgroup helper, made on first use under the object-helper
// mutex; never closed.
struct NetgroupIndex {
    NetgroupIndex()
    {
        Lock lock(ObjectHelper::helperMutex());
        name = std::make_unique<GuidIndex>("ngrname");
    }
    std::unique_ptr<GuidIndex> name;
};

// The zone schema's netgroup parser builds the netgroups of directory
// groups through this once the helper's unit is linked.
const struct DirectoryGroupNetgroupsInstaller {
    DirectoryGroupNetgroupsInstaller() { setDirectoryGroupNetgroups(&createADNetgroups); }
} directoryGroupNetgroupsInstaller;

}  // namespace

NetgroupObjectHelper::NetgroupObjectHelper() = default;

NetgroupObjectHelper::~NetgroupObjectHelper() = default;

GuidIndex& NetgroupObjectHelper::nameIndex()
{
    static NoDestructor<NetgroupIndex> index;
    return *index->name;
}

void NetgroupObjectHelper::prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps)
{
    NisMapObjectHelper::prepare(fresh, cached, cacheOps);
    if (!fresh)
        return;
    if (fresh.attributeExists("_ngrMemberGroups", false))
        fresh.removeAttribute("_ngrAllTriples");
    if (!cached)
        return;
    if (entryValue(fresh, "_ngrName") != entryValue(cached, "_ngrName")) {
        clearIndexes(cached);
        fresh.setIndexed(false);
    } else {
        fresh.setIndexed(cached.isIndexed());
    }
}

void NetgroupObjectHelper::index(ADObject& object)
{
    checkNullObject(object);
    if (object.attributeExists("_ngrName", true))
        nameIndex().put(entryValue(object, "_ngrName"), object.getGuid());
}

void NetgroupObjectHelper::clearIndexes(ADObject& object)
{
    checkNullObject(object);
    VEXO_LOG(netgroupLogger(), Logger::TRACE, "clearIndexes %s", entryValue(object, "_dn").c_str());
    const std::string name = entryValue(object, "_ngrName");
    if (!name.empty())
        nameIndex().erase(name);
}

void NetgroupObjectHelper::clearAllIndexes()
{
    Lock lock(cacheIndexLock());
    nameIndex().clear();
    setIndexState(INDEX_MODIFIED);
}

void NetgroupObjectHelper::printIndexSizes()
{
    std::printf("NetgroupObjectHelper nameIndex:%d\n", nameIndex().size());
    std::fflush(stdout);
}

}  // namespace vexo
