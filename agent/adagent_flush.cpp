// The flush of every cache of the agent: its background task and the flush
// itself. Channel "base.adagent".
#include "agent/adagent.h"
#include "agent/flush_all_caches.h"

#include "cache/cache_locks.h"
#include "cache/session_data.h"
#include "cache/vexocache.h"
#include "hostconfig/nscd.h"
#include "objecthelper/sam_hooks.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/timequeue.h"

namespace {

const vexo::LoggerPtr& flushLogger()
{
    static const vexo::LoggerPtr logger = vexo::getLogger("base.adagent");
    return logger;
}

}  // namespace

namespace vexo {

FlushAllCaches::FlushAllCaches(time_t made) { setTimeout(made); }

void FlushAllCaches::run()
{
    if (ADAgent* agent = ADAgent::instance(false, false))
        agent->flushAllCaches();
}

bool FlushAllCaches::isDeDupable() { return true; }

std::string FlushAllCaches::getID() { return id; }

}  // namespace vexo

void ADAgent::ScheduleBGAllCacheFlush()
{
    vexo::TimeQueue* queue = vexo::getTimeQueue("bg-SECOND", false, 0);
    if (queue == nullptr)
        return;
    try {
        auto task = std::make_shared<vexo::FlushAllCaches>(std::time(nullptr));
        VEXO_LOG(flushLogger(), vexo::Logger::DEBUG, "%s", "schedule background all caches flush");
        queue->post(task);
    } catch (const vexo::EndOfFileException&) {
        // The queue is shutting down.
    } catch (const std::exception& error) {
        VEXO_LOG(flushLogger(), vexo::Logger::WARN, "schedule background all caches flush failed: %s", error.what());
    }
}

void ADAgent::flushAllCaches()
{
    VEXO_LOG(flushLogger(), vexo::Logger::DEBUG, "%s", "force flush all caches");
    {
        vexo::Lock lock(vexo::cacheIndexLock());
        if (dcCache != nullptr)
            (void)dcCache->flush(true);
        if (gcCache != nullptr)
            (void)gcCache->flush(true);
    }
    vexo::sam::DeleteCache(true, true, false);
    (void)vexo::ReConfigSystemServices("flush", false);
    VEXO_LOG(flushLogger(), vexo::Logger::DEBUG, "%s", "force flush all caches finished");
    (void)vexo::ScheduleBGIterationTask(0, 0);
}
