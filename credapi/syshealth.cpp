// The registry of subsystem health: one record per subsystem name behind
// one process-wide reader/writer lock.
#include "credapi/syshealth.h"

#include <atomic>
#include <map>
#include <memory>

#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "runtime/rwlock.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

class SSHealth {
public:
    virtual ~SSHealth() = default;

    bool healthy = true;
    int errCount = 0;
    std::time_t lastSet = 0;
    std::time_t lastReset = 0;
    SysStatusMap lastStatus;
};

using HealthMap = std::map<std::string, std::shared_ptr<SSHealth>>;

struct Registry {
    ReaderWriterLock lock;
    HealthMap records;
};

// Built on first use, never destroyed: a failure reported while the
// process exits still finds it.
Registry& registry()
{
    static NoDestructor<Registry> made;
    return made.get();
}

std::time_t systemClock() { return std::time(nullptr); }

std::atomic<HealthClock> g_clock{&systemClock};

std::time_t now() { return g_clock.load()(); }

LoggerPtr healthLogger() { return Logger::GetThreadPrivateLogger("subsystem.health"); }

class WriteHold {
public:
    explicit WriteHold(ReaderWriterLock& lock) : m_lock(lock) { m_lock.writeLock(); }
    ~WriteHold() { m_lock.writeUnlock(); }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;

private:
    ReaderWriterLock& m_lock;
};

void appendLine(std::string& out, const char* label, const std::string& value)
{
    out += '\t';
    out += label;
    out += ":\t";
    out += value;
    out += '\n';
}

}  // namespace

HealthClock setHealthClock(HealthClock clock)
{
    return g_clock.exchange(clock != nullptr ? clock : &systemClock);
}

void SetSubSystemHealth(const std::string& name, const VEXOException& error, const std::string& operation)
{
    Registry& r = registry();
    WriteHold hold(r.lock);
    std::shared_ptr<SSHealth>& slot = r.records[name];
    if (!slot)
        slot = std::make_shared<SSHealth>();
    SSHealth& record = *slot;
    if (record.healthy) {
        VEXO_LOG(healthLogger(), Logger::WARN, "%s: Subsystem health problem Operation: %s Reason: %s",
                 name.c_str(), operation.c_str(), error.what());
    }
    ++record.errCount;
    record.healthy = false;
    record.lastSet = now();
    record.lastStatus = SysStatusMap(error, operation);
}

void ResetSubSystemHealth(const std::string& name)
{
    Registry& r = registry();
    WriteHold hold(r.lock);
    const auto found = r.records.find(name);
    if (found == r.records.end())
        return;
    SSHealth& record = *found->second;
    if (record.healthy)
        return;
    record.healthy = true;
    record.lastReset = now();
    VEXO_LOG(healthLogger(), Logger::INFO, "%s: Subsystem health restored", name.c_str());
}

void ClearSystemHealth()
{
    Registry& r = registry();
    WriteHold hold(r.lock);
    VEXO_LOG(healthLogger(), Logger::INFO, "System health history cleared");
    r.records.clear();
}

bool IsSystemHealthy()
{
    Registry& r = registry();
    ReaderLock hold(r.lock);
    for (const auto& entry : r.records) {
        if (!entry.second->healthy)
            return false;
    }
    return true;
}

bool IsSubSystemHealthy(const std::string& name)
{
    Registry& r = registry();
    ReaderLock hold(r.lock);
    const auto found = r.records.find(name);
    return found == r.records.end() || found->second->healthy;
}

SysStatusMap GetSubSystemStatus(const std::string& name)
{
    Registry& r = registry();
    ReaderLock hold(r.lock);
    const auto found = r.records.find(name);
    if (found == r.records.end())
        return SysStatusMap();
    const std::shared_ptr<SSHealth> record = found->second;
    return record->healthy ? SysStatusMap() : record->lastStatus;
}

SysStatusMap GetSystemStatus()
{
    Registry& r = registry();
    ReaderLock hold(r.lock);
    for (const auto& entry : r.records) {
        const std::shared_ptr<SSHealth> record = entry.second;
        if (!record->healthy)
            return record->lastStatus;
    }
    return SysStatusMap();
}

std::string DumpSystemHealth()
{
    Registry& r = registry();
    ReaderLock hold(r.lock);
    std::string out = "===============System Health===================\n";
    if (r.records.empty()) {
        out += "No health history\n\n";
        return out;
    }
    for (const auto& entry : r.records) {
        const std::shared_ptr<SSHealth> record = entry.second;
        appendLine(out, "HealthStatus", record->healthy ? "Healthy" : "Unhealthy");
        appendLine(out, "SubSystem", entry.first);
        appendLine(out, "ErrCount", std::to_string(record->errCount));
        appendLine(out, "LastSet", ctimeString(&record->lastSet));
        appendLine(out, "LastReset", record->lastReset == 0 ? std::string("Never") : ctimeString(&record->lastReset));
        appendLine(out, "LastCode", std::to_string(record->lastStatus.code));
        appendLine(out, "LastReason", record->lastStatus.reason);
        appendLine(out, "LastOperation", record->lastStatus.operation);
        out += '\n';
    }
    return out;
}

}  // namespace vexo
