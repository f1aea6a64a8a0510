#include "audit/audit_escape.h"
#include "audit/audit_trail_internal.h"
#include "audit/audit_trail_logs.h"
#include "audit/audit_trail_plugin.h"

#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/rwlock.h"

#include <cstdlib>

namespace vexo {
namespace {

ReaderWriterLock& defaultTargetsLock()
{
    static NoDestructor<ReaderWriterLock> lock;
    return *lock;
}

// -1 until the first event without a system-wide setting works it out.
int g_defaultTargets = -1;

using audit_detail::internalLog;

}  // namespace

int parseTargetsValue(const std::string& text)
{
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

int readDefaultTargetsCache()
{
    ReaderWriterLock& lock = defaultTargetsLock();
    lock.readLock();
    int value = g_defaultTargets;
    lock.readUnlock();
    return value;
}

void writeDefaultTargetsCache(int targets)
{
    ReaderWriterLock& lock = defaultTargetsLock();
    lock.writeLock();
    g_defaultTargets = targets;
    lock.writeUnlock();
}

std::string GetDefaultAuditTrailTargets()
{
    int targets = readDefaultTargetsCache();
    if (targets == -1) {
        // Worked out outside the lock: it may load the library.
        if (FindZQAuditTrailLib() != 0) {
            targets = AUDIT_TARGET_SYSLOG;
        } else {
            targets = AUDIT_TARGET_SYSLOG | AUDIT_TARGET_LIBRARY;
            VEXO_LOG(internalLog(), Logger::DEBUG, "Set the default audit targets to syslog and ploverd: [%d]",
                     targets);
        }
        writeDefaultTargetsCache(targets);
    }
    return std::to_string(targets);
}

int GetComponentAuditTrailTargets(const char* productName, const char* categoryName)
{
    if (productName == nullptr || productName[0] == '\0' || categoryName == nullptr || categoryName[0] == '\0')
        return 0;
    Properties& props = Props();
    std::string systemValue = props.getValue("audittrail.targets");
    const int systemTargets = parseTargetsValue(systemValue.empty() ? GetDefaultAuditTrailTargets() : systemValue);

    std::string component = std::string(productName) + "." + categoryName;
    for (char& c : component) {
        if (c == ' ')
            c = '_';
    }
    const std::string overridesValue = props.getValue("audittrail." + component + ".overrides");
    const int overrides = overridesValue.empty() ? 0 : parseTargetsValue(overridesValue);
    const std::string targetsValue = props.getValue("audittrail." + component + ".targets");

    LoggerPtr log = internalLog();
    int result = systemTargets;
    if (!targetsValue.empty() && parseTargetsValue(targetsValue) != -1) {
        if (overrides != 0)
            result = (parseTargetsValue(targetsValue) & overrides) | (systemTargets & ~overrides);
    } else {
        VEXO_LOG(log, Logger::DEBUG,
                 "The targets setting of %s/%s is -1, don't known what value to override, so will inherit global "
                 "targets setting",
                 auditEscapeControls(productName).c_str(), auditEscapeControls(categoryName).c_str());
    }
    VEXO_LOG(log, Logger::DEBUG, "The final targets setting of %s/%s is %d.",
             auditEscapeControls(productName).c_str(), auditEscapeControls(categoryName).c_str(), result);
    return result;
}

}  // namespace vexo
