#include "audit/audit_trail_plugin.h"
#include "audit/audit_escape.h"
#include "audit/audit_event_catalogue.h"
#include "audit/audit_trail_zq_libloader.h"

#include "runtime/log.h"
#include "runtime/string_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace vexo {
namespace {

constexpr std::size_t kEventTextSize = 1024;
constexpr std::size_t kSessionSize = 512;
constexpr std::size_t kInstallationSize = 1024;
constexpr std::size_t kUserSize = 1024;
constexpr unsigned kMaxParams = 15;

LoggerPtr pluginLog() { return Logger::GetThreadPrivateLogger("audittrail.plugin"); }

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};

// Clears the calling thread's log tag and puts it back, also when logging
// throws.
class ThreadTagPause {
public:
    ThreadTagPause() : m_saved(Logger::setThreadLogTag(nullptr)) {}
    ~ThreadTagPause()
    {
        if (!m_saved.empty())
            Logger::setThreadLogTag(m_saved.c_str());
    }
    ThreadTagPause(const ThreadTagPause&) = delete;
    ThreadTagPause& operator=(const ThreadTagPause&) = delete;

private:
    std::string m_saved;
};

// A decimal text into a new buffer of `capacity` bytes; false (logged) when
// the buffer cannot be had.
bool renderNumber(AuditTrailParam& record, const std::string& text, std::size_t capacity, const char* failure,
                  const char* debugLine, const LoggerPtr& log)
{
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::calloc(capacity, 1)));
    if (!buffer) {
        VEXO_LOG(log, Logger::DEBUG, "%s", failure);
        return false;
    }
    std::snprintf(buffer.get(), capacity, "%s", text.c_str());
    VEXO_LOG(log, Logger::DEBUG, debugLine, buffer.get());
    const auto length = static_cast<uint32_t>(std::strlen(buffer.get()));
    AuditTrailParamList::replace(record, buffer.release(), length + 1);
    return true;
}

bool renderText(AuditTrailParam& record, const LoggerPtr& log)
{
    const std::size_t capacity = 4 * static_cast<std::size_t>(record.size) + 1;
    std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::calloc(capacity, 1)));
    if (!buffer) {
        VEXO_LOG(log, Logger::DEBUG, "Failed to malloc %d size memory for escaping", static_cast<int>(capacity));
        return false;
    }
    const char* source = static_cast<const char*>(record.value);
    if (auditEscape(buffer.get(), capacity, source) == nullptr) {
        if (log && log->isLevelEnabled(Logger::DEBUG))
            VEXO_LOG(log, Logger::DEBUG, "Failed to escape the audit trail event parameter [%s]",
                     auditEscapeControls(source).c_str());
        return false;
    }
    VEXO_LOG(log, Logger::DEBUG, "Escape the audit trail event parameter to [%s]", buffer.get());
    const auto length = static_cast<uint32_t>(std::strlen(buffer.get()));
    AuditTrailParamList::replace(record, buffer.release(), length + 1);
    return true;
}

template <typename T>
T readValue(const AuditTrailParam& record)
{
    T value{};
    std::memcpy(&value, record.value, std::min<std::size_t>(sizeof value, record.size));
    return value;
}

}  // namespace

bool EscapeATParamCefString(AuditTrailParamList* params)
{
    if (params == nullptr)
        return true;
    LoggerPtr log = pluginLog();
    for (std::size_t i = 0; i < params->size(); ++i) {
        AuditTrailParam& record = (*params)[i];
        if (record.size == 0)
            continue;
        bool ok = false;
        switch (record.type) {
        case AUDIT_PARAM_UTF8STRING:
            ok = renderText(record, log);
            break;
        case AUDIT_PARAM_UINT32:
            ok = renderNumber(record, uintToString(readValue<uint32_t>(record), 10), 15,
                              "Failed to allocate 15 bytes memory for UINT32 parameter value",
                              "UINT32 parameter value: [%s]", log);
            break;
        case AUDIT_PARAM_UINT64:
            ok = renderNumber(record, uint64ToString(readValue<uint64_t>(record), 10), 30,
                              "Failed to allocate 30 bytes memory for UINT64 parameter value",
                              "UINT64 parameter value: [%s]", log);
            break;
        case AUDIT_PARAM_INT32:
            ok = renderNumber(record, intToString(readValue<int32_t>(record), 10), 15,
                              "Failed to allocate 15 bytes memory for INT32 parameter value",
                              "INT32 parameter value: [%s]", log);
            break;
        case AUDIT_PARAM_INT64: {
            char text[30];
            std::snprintf(text, sizeof text, "%-lld", static_cast<long long>(readValue<int64_t>(record)));
            ok = renderNumber(record, text, 30, "Failed to allocate 30 bytes memory for INT64 parameter value",
                              "INT64 parameter value: [%s]", log);
            break;
        }
        case AUDIT_PARAM_EPOCHTIME: {
            const auto time = readValue<struct timeval>(record);
            char text[40];
            std::snprintf(text, sizeof text, "%d.%03d", static_cast<int32_t>(time.tv_sec),
                          static_cast<int32_t>(time.tv_usec) / 1000);
            ok = renderNumber(record, text, 40, "Failed to allocate 40 bytes memory for EPOCHTIME parameter value",
                              "EPOCHTIME parameter value: [%s]", log);
            break;
        }
        default:
            VEXO_LOG(log, Logger::DEBUG, "Parameter type %d not supported", static_cast<int>(record.type));
            return false;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool formatAuditEventText(char* out, std::size_t size, const char* format, const AuditTrailParamList& params)
{
    std::size_t used = 0;
    std::size_t next = 0;
    auto put = [&](const char* text, std::size_t n) {
        std::size_t room = size - 1 - used;
        if (n > room)
            n = room;
        std::memcpy(out + used, text, n);
        used += n;
    };
    for (const char* p = format; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            if (next >= params.size())
                return false;
            const AuditTrailParam& record = params[next++];
            if (record.size > 0) {
                const char* text = static_cast<const char*>(record.value);
                put(text, strnlen(text, record.size));
            }
            ++p;
            continue;
        }
        put(p, 1);
    }
    out[used] = '\0';
    return next == params.size();
}

int SetAuditTrailEvent_Syslog(const char* /*productName*/, const char* categoryName, uint32_t eventId,
                              const struct timeval* eventTime, const char* /*machineName*/, const char* userName,
                              const void* /*userSid*/, const char* sessionId, uint64_t processID,
                              AuditTrailParamList* params)
{
    LoggerPtr log = pluginLog();
    char eventText[kEventTextSize] = {};
    char sessionPart[kSessionSize] = {};
    char installation[kInstallationSize] = {};
    const long long seconds = eventTime != nullptr ? eventTime->tv_sec : 0;
    const long long microseconds = eventTime != nullptr ? eventTime->tv_usec : 0;

    std::unique_ptr<char, FreeDeleter> installationName;
    std::shared_ptr<ATZqLibDynamicLoader> loader = ATZqLibDynamicLoader::instance();
    if (loader->isReady()) {
        char* name = nullptr;
        int flag = 0;
        loader->getInstallationName(&name, &flag);
        installationName.reset(name);
    } else {
        VEXO_LOG(log, Logger::DEBUG, "ZQ audit trail library is unavailable");
    }
    const char* installationText = "N/A";
    if (installationName && installationName.get()[0] != '\0' &&
        auditEscape(installation, sizeof installation, installationName.get()) != nullptr)
        installationText = installation;
    char session[kSessionSize] = {};
    const char* sessionText = "N/A";
    if (sessionId != nullptr && sessionId[0] != '\0') {
        // A text too long for the part is cut at a whole escape.
        auditEscape(session, sizeof session, sessionId);
        sessionText = session;
    }
    std::snprintf(sessionPart, sizeof sessionPart, "ZQSessID=%s ZQInst=%s ", sessionText, installationText);
    installationName.reset();

    // An unknown category is also unknown to the id map below: both lines.
    AuditEventLookup lookup = findAuditEventDefinition(categoryName, eventId);
    if (lookup.outcome() == AuditEventLookup::UnknownCategory)
        VEXO_LOG(log, Logger::DEBUG, "Invalid category %s", auditEscapeControls(categoryName).c_str());
    std::optional<int> categoryId = auditCategoryId(categoryName);
    if (!categoryId) {
        VEXO_LOG(log, Logger::DEBUG, "Failed to get category ID for %s", auditEscapeControls(categoryName).c_str());
        return 5;
    }
    if (!lookup.found()) {
        VEXO_LOG(log, Logger::DEBUG, "Invalid event ID %d", static_cast<int>(eventId));
        return 6;
    }
    const AuditEventDefinition& definition = lookup.definition();
    const std::size_t given = params != nullptr ? params->size() : 0;
    if (given != static_cast<std::size_t>(definition.paramCount)) {
        VEXO_LOG(log, Logger::DEBUG,
                 "Invalid number of parameters for the event ID %d: %d parameter(s) is defined but the event is "
                 "set with %d parameter(s).",
                 static_cast<int>(eventId), definition.paramCount, static_cast<int>(given));
        return 7;
    }
    AuditTrailParamList none;
    AuditTrailParamList& list = params != nullptr ? *params : none;
    if (!EscapeATParamCefString(&list))
        return 9;
    if (given > kMaxParams) {
        VEXO_LOG(log, Logger::DEBUG,
                 "Too many parameters for the event ID %d: TThe maximum number of parameters allowed is %u but "
                 "the event requires %u parameters",
                 static_cast<int>(eventId), kMaxParams, static_cast<unsigned>(given));
        return 8;
    }
    if (!formatAuditEventText(eventText, sizeof eventText, definition.format, list)) {
        VEXO_LOG(log, Logger::DEBUG, "Cannot format output string for logging: Please check the format string \"%s\"",
                 definition.format);
        return 9;
    }

    char user[kUserSize] = {};
    auditEscape(user, sizeof user, userName != nullptr ? userName : "");

    LoggerPtr record = Logger::GetThreadPrivateLogger("client.audittrail");
    ThreadTagPause tagPause;
    const unsigned long globalEventId = static_cast<unsigned long>(*categoryId) * 3000UL + eventId;
    const unsigned long long utc = static_cast<unsigned long long>(seconds) * 1000ULL +
                                   static_cast<unsigned long long>(microseconds / 1000);
    VEXO_LOG(record, Logger::INFO, "AUDIT_TRAIL|%s|%s|1.0|%u|%s|%u|user=%s pid=%llu utc=%llu vorantisEventID=%lu %s%s",
             "Vorantis Suite", categoryName, eventId, definition.description, definition.severity, user,
             static_cast<unsigned long long>(processID), utc, globalEventId, sessionPart, eventText);
    return 0;
}

}  // namespace vexo
