#include "audit/audit_trail_plugin.h"
#include "audit/audit_escape.h"
#include "audit/audit_event_catalogue.h"
#include "audit/audit_record_fit.h"
#include "audit/audit_trail_logs.h"
#include "audit/audit_trail_zq_libloader.h"

#include "runtime/log.h"
#include "runtime/string_util.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace vexo {
namespace {

constexpr std::size_t kSessionSize = 512;
constexpr std::size_t kInstallationSize = 1024;
constexpr unsigned kMaxParams = 15;
constexpr char kSessionKey[] = "ZQSessID=";
constexpr char kInstallationKey[] = " ZQInst=";

using audit_detail::pluginLog;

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

// The fixed fields of one record and its outside texts, all escaped. The
// event text is the catalogue format filled with the parameter records.
struct SyslogRecord {
    std::string head;  // "AUDIT_TRAIL|" up to "user="
    std::string user;
    std::string numbers;  // " pid=... utc=... vorantisEventID=... "
    std::string session;
    std::string installation;
    std::string eventText;

    std::string text() const
    {
        return head + user + numbers + kSessionKey + session + kInstallationKey + installation + " " + eventText;
    }
};

// The event text without a length limit; false when the format's
// placeholders and the records differ in number.
bool fullEventText(const char* format, const AuditTrailParamList& params, std::string& out)
{
    std::size_t size = std::strlen(format) + 1;
    for (std::size_t i = 0; i < params.size(); ++i)
        size += params[i].size;
    std::vector<char> buffer(size);
    if (!formatAuditEventText(buffer.data(), buffer.size(), format, params))
        return false;
    out = buffer.data();
    return true;
}

// The rendered text of a record, or null for a record without one.
std::string* renderedText(const AuditTrailParam& record, std::vector<std::string>& texts)
{
    if (record.type != AUDIT_PARAM_UTF8STRING || record.size == 0)
        return nullptr;
    const char* value = static_cast<const char*>(record.value);
    texts.emplace_back(value, strnlen(value, record.size));
    return &texts.back();
}

// Shortens the record's outside texts until the record takes at most limit
// bytes. The event's text parameters give way first, down to their marks;
// only when the user, session and installation texts alone leave no room
// for those marks do they give way too. Shortened parameters are written
// back into their records, and the event text is made again from them.
void fitRecord(SyslogRecord& record, const char* format, AuditTrailParamList& params, std::size_t limit)
{
    std::vector<std::string> texts;
    texts.reserve(params.size());
    std::vector<std::string*> parameterTexts;
    std::vector<std::size_t> indexes;
    const std::size_t others = record.user.size() + record.session.size() + record.installation.size();
    std::size_t variable = others;
    std::size_t parameterMarks = 0;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (std::string* text = renderedText(params[i], texts)) {
            parameterTexts.push_back(text);
            indexes.push_back(i);
            variable += text->size();
            parameterMarks += std::min(text->size(), sizeof kAuditCutMark - 1);
        }
    }
    const std::size_t fixed = record.text().size() - variable;
    const std::size_t budget = limit > fixed ? limit - fixed : 0;
    if (others + parameterMarks <= budget) {
        fitEscapedTexts(parameterTexts, budget - others);
    } else {
        fitEscapedTexts(parameterTexts, parameterMarks);
        fitEscapedTexts({&record.user, &record.session, &record.installation},
                        budget > parameterMarks ? budget - parameterMarks : 0);
    }
    for (std::size_t n = 0; n < indexes.size(); ++n) {
        AuditTrailParam& param = params[indexes[n]];
        const std::string& text = *parameterTexts[n];
        if (text.size() + 1 == param.size)
            continue;
        std::unique_ptr<char, FreeDeleter> buffer(static_cast<char*>(std::malloc(text.size() + 1)));
        if (!buffer)
            throw std::bad_alloc();
        std::memcpy(buffer.get(), text.c_str(), text.size() + 1);
        AuditTrailParamList::replace(param, buffer.release(), static_cast<uint32_t>(text.size() + 1));
    }
    fullEventText(format, params, record.eventText);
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
    SyslogRecord line;
    line.installation = "N/A";
    if (installationName && installationName.get()[0] != '\0' &&
        auditEscape(installation, sizeof installation, installationName.get()) != nullptr)
        line.installation = installation;
    line.session = sessionId != nullptr && sessionId[0] != '\0' ? auditEscape(sessionId) : "N/A";
    // The session part holds at most 511 characters: its two texts give way
    // a whole escape at a time, so the part keeps its closing blank.
    fitEscapedTexts({&line.session, &line.installation},
                    kSessionSize - 1 - (sizeof kSessionKey - 1) - (sizeof kInstallationKey - 1) - 1);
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
    if (!fullEventText(definition.format, list, line.eventText)) {
        VEXO_LOG(log, Logger::DEBUG, "Cannot format output string for logging: Please check the format string \"%s\"",
                 definition.format);
        return 9;
    }

    LoggerPtr record = Logger::GetThreadPrivateLogger("client.audittrail");
    ThreadTagPause tagPause;
    if (!record || !record->isLevelEnabled(Logger::INFO))
        return 0;
    const unsigned long globalEventId = static_cast<unsigned long>(*categoryId) * 3000UL + eventId;
    const unsigned long long utc = static_cast<unsigned long long>(seconds) * 1000ULL +
                                   static_cast<unsigned long long>(microseconds / 1000);
    line.head = std::string("AUDIT_TRAIL|Vorantis Suite|") + categoryName + "|1.0|" + std::to_string(eventId) + "|" +
                definition.description + "|" + std::to_string(definition.severity) + "|user=";
    line.user = auditEscape(userName != nullptr ? userName : "");
    line.numbers = " pid=" + std::to_string(processID) + " utc=" + std::to_string(utc) +
                   " vorantisEventID=" + std::to_string(globalEventId) + " ";

    // The logger cuts a record blindly at its limit, which could drop the
    // fields after the event text's start and split an escape: the record
    // is made to fit here instead, with the room the logger's prefix leaves.
    const int sourceLine = __LINE__;
    char probe[Logger::RECORD_BUFFER_SIZE];
    const std::size_t prefix = record->formatRecord(probe, Logger::INFO, __FILE__, sourceLine, __func__, false, "");
    const std::size_t limit = Logger::MAX_RECORD_LENGTH - std::min(prefix, Logger::MAX_RECORD_LENGTH);
    std::string text = line.text();
    if (text.size() > limit) {
        const std::size_t whole = text.size();
        fitRecord(line, definition.format, list, limit);
        text = line.text();
        VEXO_LOG(log, Logger::DEBUG, "The audit trail record is cut from %zu to %zu bytes to fit the log record",
                 whole, text.size());
    }
    record->log(Logger::INFO, __FILE__, sourceLine, __func__, "%s", text.c_str());
    return 0;
}

}  // namespace vexo
