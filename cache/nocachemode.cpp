#include "cache/nocachemode.h"

#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

// The one switch, built during static initialisation (cache on).
NoCacheMode noCacheMode;

LoggerPtr noCacheLogger() { return getLogger("base.nocachemode"); }

}  // namespace

NoCacheMode::~NoCacheMode() = default;

void NoCacheMode::set()
{
    Lock lock(noCacheMode.m_mutex);
    noCacheMode.m_disabled = true;
    VEXO_LOG(noCacheLogger(), Logger::WARN, "Disabling the agent directory cache");
}

void NoCacheMode::reset()
{
    Lock lock(noCacheMode.m_mutex);
    const bool was = noCacheMode.m_disabled;
    const std::string value = toLower(Props().getValue("agentrix.cache.disable"));
    noCacheMode.m_disabled = value == "true" || value == "yes" || value == "1";
    if (noCacheMode.m_disabled != was)
        VEXO_LOG(noCacheLogger(), Logger::INFO, "%s the agent directory cache",
                 noCacheMode.m_disabled ? "Disabling" : "Enabling");
}

bool NoCacheMode::isSet()
{
    Lock lock(noCacheMode.m_mutex);
    return noCacheMode.m_disabled;
}

}  // namespace vexo
