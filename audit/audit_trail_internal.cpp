#include "audit/audit_trail_internal.h"
#include "audit/audit_escape.h"
#include "audit/audit_trail_logs.h"
#include "audit/audit_trail_plugin.h"

#include "wire/guid.h"
#include "runtime/osutil.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

namespace vexo {
namespace {

constexpr const char* kAdvancedMonitoring = "Vashtrel Advanced Monitoring";
constexpr const char* kTrustedPath = "Trusted Path";

// Constant-initialised, so any thread may ask at any time.
constexpr const char* kTypeNames[] = {
    "END",  "UINT16", "UINT32", "UINT64",    "INT16", "INT32",           "INT64",        "FLOAT",
    "UTF8STRING", "WSTRING", "BYTE", "WCHAR", "EPOCHTIME", "GUID", "UTF8STRINGARRAY", "WSTRINGARRAY",
};

using audit_detail::internalLog;

bool debugEnabled(const LoggerPtr& log) { return log && log->isLevelEnabled(Logger::DEBUG); }

// Ends the variable list on every way out.
class VaListEnd {
public:
    explicit VaListEnd(va_list& list) : m_list(list) {}
    ~VaListEnd() { va_end(m_list); }
    VaListEnd(const VaListEnd&) = delete;
    VaListEnd& operator=(const VaListEnd&) = delete;

private:
    va_list& m_list;
};

template <typename T>
void storeValue(AuditTrailParam& record, T value)
{
    AuditTrailParamList::store(record, &value, sizeof value);
}

template <typename T>
T storedValue(const AuditTrailParam& record)
{
    T value{};
    if (record.size >= sizeof value)
        std::memcpy(&value, record.value, sizeof value);
    return value;
}

// The dump line of a stored record.
void dumpParam(const LoggerPtr& log, const AuditTrailParam& record, const char* name)
{
    switch (record.type) {
    case AUDIT_PARAM_UINT16:
        VEXO_LOG(log, Logger::DEBUG, "%s: %u", name, static_cast<unsigned>(storedValue<int>(record)));
        break;
    case AUDIT_PARAM_UINT32:
        VEXO_LOG(log, Logger::DEBUG, "%s: %lu", name, static_cast<unsigned long>(storedValue<uint32_t>(record)));
        break;
    case AUDIT_PARAM_UINT64:
        VEXO_LOG(log, Logger::DEBUG, "%s: %llu", name, storedValue<unsigned long long>(record));
        break;
    case AUDIT_PARAM_INT16:
        VEXO_LOG(log, Logger::DEBUG, "%s: %d", name, storedValue<int>(record));
        break;
    case AUDIT_PARAM_INT32:
        VEXO_LOG(log, Logger::DEBUG, "%s: %ld", name, static_cast<long>(storedValue<int32_t>(record)));
        break;
    case AUDIT_PARAM_INT64:
        VEXO_LOG(log, Logger::DEBUG, "%s: %lld", name, storedValue<long long>(record));
        break;
    case AUDIT_PARAM_FLOAT:
        VEXO_LOG(log, Logger::DEBUG, "%s: %f", name, storedValue<double>(record));
        break;
    case AUDIT_PARAM_UTF8STRING:
        VEXO_LOG(log, Logger::DEBUG, "%s: %s", name,
                 auditEscapeControls(record.size > 0 ? static_cast<const char*>(record.value) : nullptr).c_str());
        break;
    case AUDIT_PARAM_BYTE:
        VEXO_LOG(log, Logger::DEBUG, "%s: 0x%02x", name, static_cast<unsigned>(storedValue<int>(record)));
        break;
    case AUDIT_PARAM_WCHAR:
        VEXO_LOG(log, Logger::DEBUG, "%s: 0x%04x", name, static_cast<unsigned>(storedValue<int>(record)));
        break;
    case AUDIT_PARAM_EPOCHTIME:
        if (record.size == 0) {
            VEXO_LOG(log, Logger::DEBUG, "%s: (null)", name);
        } else {
            const auto time = storedValue<struct timeval>(record);
            VEXO_LOG(log, Logger::DEBUG, "%s: tv_sec=%u, tv_usec=%u", name, static_cast<unsigned>(time.tv_sec),
                     static_cast<unsigned>(time.tv_usec));
        }
        break;
    default:
        break;
    }
}

// Reads the pairs up to END into params: 0, 3 (an unsupported type, the
// list read to its end) or 4 (a code above 15, reading stopped there).
int readParams(va_list& args, AuditTrailParamList& params, const LoggerPtr& log)
{
    const bool debug = debugEnabled(log);
    int result = 0;
    for (;;) {
        const auto code = static_cast<uint32_t>(va_arg(args, int));
        if (code == AUDIT_PARAM_END)
            return result;
        if (code > AUDIT_PARAM_WSTRINGARRAY) {
            VEXO_LOG(log, Logger::DEBUG, "Unknown parameter type %u, parameter list is malformed.", code);
            return 4;
        }
        AuditTrailParam& record = params.append(code);
        const char* name = AuditTrailParamTypeName(code);
        switch (code) {
        case AUDIT_PARAM_UINT16:
        case AUDIT_PARAM_INT16:
        case AUDIT_PARAM_BYTE:
        case AUDIT_PARAM_WCHAR:
            storeValue(record, va_arg(args, int));
            break;
        case AUDIT_PARAM_UINT32:
            storeValue(record, va_arg(args, uint32_t));
            break;
        case AUDIT_PARAM_INT32:
            storeValue(record, va_arg(args, int32_t));
            break;
        case AUDIT_PARAM_UINT64:
            storeValue(record, va_arg(args, unsigned long long));
            break;
        case AUDIT_PARAM_INT64:
            storeValue(record, va_arg(args, long long));
            break;
        case AUDIT_PARAM_FLOAT:
            storeValue(record, va_arg(args, double));
            break;
        case AUDIT_PARAM_UTF8STRING: {
            const char* text = va_arg(args, const char*);
            if (text != nullptr)
                AuditTrailParamList::store(record, text, static_cast<uint32_t>(std::strlen(text) + 1));
            break;
        }
        case AUDIT_PARAM_EPOCHTIME: {
            const void* time = va_arg(args, const void*);
            if (time != nullptr)
                AuditTrailParamList::store(record, time, sizeof(struct timeval));
            break;
        }
        default:
            (void)va_arg(args, void*);
            VEXO_LOG(log, Logger::DEBUG, "%s: <parameter type is not supported>", name);
            result = 3;
            continue;
        }
        if (debug)
            dumpParam(log, record, name);
    }
}

bool isAdvancedMonitoring(const char* categoryName) { return std::strcmp(categoryName, kAdvancedMonitoring) == 0; }

// The parameter at index when the event has it with that type and a value.
AuditTrailParam* presentParam(AuditTrailParamList* params, std::size_t index, uint32_t type)
{
    if (params == nullptr || params->size() <= index)
        return nullptr;
    AuditTrailParam& record = (*params)[index];
    if (record.type != type || record.size == 0)
        return nullptr;
    return &record;
}

}  // namespace

AuditTrailParamList::~AuditTrailParamList()
{
    for (AuditTrailParam& record : m_records)
        std::free(record.value);
}

AuditTrailParam& AuditTrailParamList::append(uint32_t type)
{
    AuditTrailParam& record = m_records.emplace_back();
    record.type = type;
    return record;
}

void AuditTrailParamList::store(AuditTrailParam& record, const void* bytes, uint32_t size)
{
    void* buffer = nullptr;
    if (size > 0) {
        buffer = std::malloc(size);
        if (buffer == nullptr)
            throw std::bad_alloc();
        std::memcpy(buffer, bytes, size);
    }
    replace(record, buffer, size);
}

void AuditTrailParamList::replace(AuditTrailParam& record, void* buffer, uint32_t size)
{
    std::free(record.value);
    record.value = buffer;
    record.size = size;
}

const char* AuditTrailParamTypeName(uint32_t code)
{
    if (code < std::size(kTypeNames))
        return kTypeNames[code];
    return "<unknown>";
}

int SetAuditTrailEventInternal(const char* productName, const char* categoryName, uint32_t eventId,
                               const struct timeval* eventTime, const char* machineName, const char* userName,
                               const void* userSid, const char* sessionId, uint64_t processID,
                               AuditTrailParamList* params)
{
    LoggerPtr log = internalLog();

    std::string principal;
    try {
        if (joined())
            principal = machineAccountName();
    } catch (const VEXOException& e) {
        VEXO_LOG(log, Logger::DEBUG, "No machine principal name is found(reason: %s), set it to empty string.",
                 e.what());
        principal.clear();
    }

    const int targets = GetComponentAuditTrailTargets(productName, categoryName);
    if (targets == 0) {
        VEXO_LOG(log, Logger::DEBUG, "No targets are specified, do nothing and return.");
        return 0;
    }

    struct timeval monitoredTime {};
    if (isAdvancedMonitoring(categoryName)) {
        if (AuditTrailParam* pid = presentParam(params, 5, AUDIT_PARAM_UINT32)) {
            processID = storedValue<uint32_t>(*pid);
            VEXO_LOG(log, Logger::DEBUG, "Use 32-bit PID from ZQ Advanced monitoring event: %llu",
                     static_cast<unsigned long long>(processID));
        } else if (AuditTrailParam* pid64 = presentParam(params, 5, AUDIT_PARAM_UINT64)) {
            processID = storedValue<uint64_t>(*pid64);
            VEXO_LOG(log, Logger::DEBUG, "Use 64-bit PID from ZQ Advanced monitoring event: %llu",
                     static_cast<unsigned long long>(processID));
        }
        // A copy: the syslog target replaces the parameter's buffer.
        if (AuditTrailParam* time = presentParam(params, 2, AUDIT_PARAM_EPOCHTIME)) {
            monitoredTime = storedValue<struct timeval>(*time);
            eventTime = &monitoredTime;
            VEXO_LOG(log, Logger::DEBUG, "Use event time from ZQ monitoring event: %d s %d us",
                     static_cast<int>(monitoredTime.tv_sec), static_cast<int>(monitoredTime.tv_usec));
        }
    }

    std::string hostName;
    if (machineName == nullptr || machineName[0] == '\0') {
        hostName = fullHostName();
        machineName = hostName.c_str();
        VEXO_LOG(log, Logger::DEBUG, "No machine provided, use long local hostname %s.", machineName);
    }
    struct timeval now {};
    if (eventTime == nullptr) {
        gettimeofday(&now, nullptr);
        eventTime = &now;
        VEXO_LOG(log, Logger::DEBUG, "No eventTime provided, use now time %u.%u.", static_cast<unsigned>(now.tv_sec),
                 static_cast<unsigned>(now.tv_usec));
    }

    bool skipLibrary = false;
    if (std::strcmp(categoryName, kTrustedPath) == 0 && std::strstr(userName, principal.c_str()) != nullptr)
        skipLibrary = Props().getBool("audittrail.Vorantis_Suite.Trusted_Path.machinecred.skipzq", true);

    int result = 0;
    if ((targets & AUDIT_TARGET_LIBRARY) != 0 && !skipLibrary)
        result = SetAuditTrailEvent_ZQ(productName, categoryName, eventId, eventTime, machineName, userName, userSid,
                                       sessionId, processID, params);
    if ((targets & AUDIT_TARGET_SYSLOG) != 0) {
        if (isAdvancedMonitoring(categoryName)) {
            // The record shows the name without its domain.
            if (AuditTrailParam* name = presentParam(params, 3, AUDIT_PARAM_UTF8STRING)) {
                char* text = static_cast<char*>(name->value);
                if (char* at = static_cast<char*>(std::memchr(text, '@', name->size)))
                    *at = '\0';
            }
        }
        const int syslogResult = SetAuditTrailEvent_Syslog(productName, categoryName, eventId, eventTime, machineName,
                                                           userName, userSid, sessionId, processID, params);
        if (result == 0)
            result = syslogResult;
    }
    return result;
}

}  // namespace vexo

extern "C" __attribute__((visibility("default"))) int SetAuditTrailEvent(
    const char* productName, const char* categoryName, uint32_t eventId, const struct timeval* eventTime,
    const char* machineName, const char* userName, const void* userSid, const char* sessionId, uint64_t processID,
    ...)
{
    using namespace vexo;
    LoggerPtr log = internalLog();
    if (productName == nullptr || productName[0] == '\0') {
        VEXO_LOG(log, Logger::DEBUG, "Invalid value for productName.");
        return 2;
    }
    if (categoryName == nullptr || categoryName[0] == '\0') {
        VEXO_LOG(log, Logger::DEBUG, "Invalid value for categoryName.");
        return 2;
    }
    if (GetComponentAuditTrailTargets(productName, categoryName) == 0) {
        VEXO_LOG(log, Logger::DEBUG, "No targets are specified, do nothing and return.");
        return 0;
    }
    if (userName == nullptr || userName[0] == '\0') {
        VEXO_LOG(log, Logger::DEBUG, "Invalid value for userName.");
        return 2;
    }

    if (sessionId != nullptr && sessionId[0] != '\0') {
        VEXO_LOG(log, Logger::DEBUG, "Session ID from audit trail proxy API: %s",
                 auditEscapeControls(sessionId).c_str());
    } else {
        const char* fromEnvironment = std::getenv("ZQ_SESSION_ID");
        if (isGuidString(fromEnvironment)) {
            sessionId = fromEnvironment;
            VEXO_LOG(log, Logger::DEBUG, "No session ID provided.  Get from environment variable value: %s",
                     sessionId);
        } else {
            sessionId = nullptr;
            VEXO_LOG(log, Logger::DEBUG,
                     "No session ID provided. Read a string suppose to be session ID from environment variable, but "
                     "it is not a valid GUID. Using NULL as the ID.");
        }
    }

    if (processID == 0) {
        VEXO_LOG(log, Logger::DEBUG, "No processID provided, getting process ID.");
        processID = static_cast<uint64_t>(getpid());
        if (processID == 0)
            VEXO_LOG(log, Logger::DEBUG, "Cannot determine process ID.");
    }

    if (debugEnabled(log)) {
        VEXO_LOG(log, Logger::DEBUG, "AuditTrailEvent: %s %s %u %u.%u %s %s <userSid> %s %llu",
                 auditEscapeControls(productName).c_str(), auditEscapeControls(categoryName).c_str(), eventId,
                 eventTime != nullptr ? static_cast<unsigned>(eventTime->tv_sec) : 0u,
                 eventTime != nullptr ? static_cast<unsigned>(eventTime->tv_usec) : 0u,
                 auditEscapeControls(machineName).c_str(), auditEscapeControls(userName).c_str(),
                 auditEscapeControls(sessionId).c_str(), static_cast<unsigned long long>(processID));
    }

    AuditTrailParamList params;
    int result = 0;
    {
        va_list args;
        va_start(args, processID);
        VaListEnd end(args);
        result = readParams(args, params, log);
    }
    if (result == 3 || result == 4)
        return result;
    return SetAuditTrailEventInternal(productName, categoryName, eventId, eventTime, machineName, userName, userSid,
                                      sessionId, processID, &params);
}
