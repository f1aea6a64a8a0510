#include "credapi/health.h"

#include <map>

#include "runtime/log.h"
#include "runtime/no_destructor.h"
#include "runtime/rwlock.h"

namespace vexo {

const std::string HEALTH_HOST = "Host";
const std::string HEALTH_SMB = "SMB";
const std::string HEALTH_HOST_PWD = "HostPwd";
const std::string HEALTH_HOST_AUTH = "HostAuth";
const std::string HEALTH_PWD_VERIFY = "PwdVerify";

namespace {

struct HealthRecord {
    bool healthy = true;
    std::string operation;
    std::string reason;
};

// A write hold for a scope.
class WriteHold {
public:
    explicit WriteHold(ReaderWriterLock& lock) : m_lock(lock) { m_lock.writeLock(); }
    ~WriteHold() { m_lock.writeUnlock(); }
    WriteHold(const WriteHold&) = delete;
    WriteHold& operator=(const WriteHold&) = delete;

private:
    ReaderWriterLock& m_lock;
};

struct Registry {
    ReaderWriterLock lock;
    std::map<std::string, HealthRecord> records;
};

Registry& registry()
{
    // Never destroyed: failures during exit may still be recorded.
    static NoDestructor<Registry> made;
    return made.get();
}

const LoggerPtr& healthLogger()
{
    static const LoggerPtr logger = getLogger("util.health");
    return logger;
}

}  // namespace

void SetSubSystemHealth(const std::string& name, const std::exception& error, const std::string& operation)
{
    {
        Registry& r = registry();
        WriteHold guard(r.lock);
        HealthRecord& record = r.records[name];
        record.healthy = false;
        record.operation = operation;
        record.reason = error.what();
    }
    VEXO_LOG(healthLogger(), Logger::WARN, "%s: Subsystem health problem Operation: %s Reason: %s", name.c_str(),
             operation.c_str(), error.what());
}

void ResetSubSystemHealth(const std::string& name)
{
    bool restored = false;
    {
        Registry& r = registry();
        WriteHold guard(r.lock);
        HealthRecord& record = r.records[name];
        restored = !record.healthy;
        record = HealthRecord();
    }
    if (restored)
        VEXO_LOG(healthLogger(), Logger::INFO, "%s: Subsystem health restored", name.c_str());
}

bool isSubSystemHealthy(const std::string& name, std::string* problem)
{
    Registry& r = registry();
    ReaderLock guard(r.lock);
    const auto found = r.records.find(name);
    if (found == r.records.end() || found->second.healthy)
        return true;
    if (problem != nullptr)
        *problem = found->second.reason;
    return false;
}

}  // namespace vexo
