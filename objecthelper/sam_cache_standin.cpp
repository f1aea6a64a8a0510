// The store's deletion and background reload as the agent asks for them;
// the store is not built yet, so they only log. Channel "base.kq".
#include "objecthelper/sam_hooks.h"

#include "runtime/log.h"

namespace vexo::sam {

namespace {

const LoggerPtr& kqLogger()
{
    static const LoggerPtr logger = getLogger("base.kq");
    return logger;
}

}  // namespace

void ScheduleBGRefresh(const std::string& reason, int64_t, bool force, int)
{
    VEXO_LOG(kqLogger(), Logger::DEBUG, "schedule background kq %sreload", force ? "force " : "");
    VEXO_LOG(kqLogger(), Logger::TRACE, "kq reload requested by %s", reason.c_str());
}

void DeleteCache(bool reload, bool force, bool background)
{
    VEXO_LOG(kqLogger(), Logger::DEBUG, "%s", "deleting kq cache");
    if (!reload)
        return;
    if (background) {
        ScheduleBGRefresh("SamLoader:DeleteCache", 0, force, 0);
        return;
    }
    int opt = 0;
    ReloadAll(force, true, &opt);
}

}  // namespace vexo::sam
