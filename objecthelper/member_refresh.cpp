#include "objecthelper/member_refresh.h"

#include <memory>
#include <utility>

#include "adobject/entry_value.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "runtime/timequeue.h"

namespace vexo {

namespace {

LoggerPtr refreshLogger() { return getLogger("base.objecthelper.group"); }

}  // namespace

RefreshMembers::RefreshMembers(std::string dnArg, const Guid& guidArg, CacheOps ops)
    : dn(std::move(dnArg)), guid(guidArg), cacheOps(ops)
{
}

bool RefreshMembers::isDeDupable() { return true; }

std::string RefreshMembers::getID() { return stringPrintf("MemberRefresh: %s ops:0x%x", dn.c_str(), cacheOps); }

void RefreshMembers::run()
{
    VEXO_LOG(refreshLogger(), Logger::DEBUG, "Member refresh of %s (ops 0x%x): member expansion is not available",
             dn.c_str(), cacheOps);
}

bool scheduleMemberRefresh(ADObject group, CacheOps cacheOps)
{
    checkNullObject(group);
    TimeQueue* queue = getTimeQueue("bg-SECOND", false, 0);
    if (queue == nullptr)
        return false;
    queue->post(std::make_shared<RefreshMembers>(entryValue(group, "_dn"), group.getGuid(), cacheOps));
    return true;
}

}  // namespace vexo
