#include "audit/audit_trail_logs.h"
#include "audit/audit_trail_plugin.h"
#include "audit/audit_trail_zq_libloader.h"

#include "runtime/log.h"

#include <array>
#include <vector>

namespace vexo {
namespace {

using audit_detail::pluginLog;

// Entries live in this frame; events of the catalogue carry at most 15.
constexpr std::size_t kInlineParams = 16;

}  // namespace

int FindZQAuditTrailLib()
{
    if (ATZqLibDynamicLoader::instance()->isReady())
        return 0;
    VEXO_LOG(pluginLog(), Logger::DEBUG, "ZQ audit trail library is unavailable");
    return 1;
}

int SetAuditTrailEvent_ZQ(const char* productName, const char* categoryName, uint32_t eventId,
                          const struct timeval* eventTime, const char* machineName, const char* userName,
                          const void* /*userSid*/, const char* sessionId, uint64_t processID,
                          AuditTrailParamList* params)
{
    LoggerPtr log = pluginLog();
    std::shared_ptr<ATZqLibDynamicLoader> loader = ATZqLibDynamicLoader::instance();
    if (!loader->isReady()) {
        VEXO_LOG(log, Logger::DEBUG, "ZQ audit trail library is unavailable");
        return 1;
    }

    const std::size_t count = params != nullptr ? params->size() : 0;
    std::array<AtapiParam, kInlineParams> inlineEntries{};
    std::vector<AtapiParam> moreEntries;
    AtapiParam* entries = inlineEntries.data();
    if (count > kInlineParams) {
        moreEntries.resize(count);
        entries = moreEntries.data();
    }
    for (std::size_t i = 0; i < count; ++i)
        entries[i] = AtapiParam{(*params)[i].type, 0, (*params)[i].value};

    AtapiSendArgs send{};
    send.typeName = "AtapiSendArgs";
    send.productName = productName;
    send.categoryName = categoryName;
    send.eventId = eventId;
    send.eventTime = eventTime;
    send.machineName = machineName;
    send.userName = userName;
    send.sessionId = sessionId;
    send.processID = processID;
    send.paramCount = static_cast<int32_t>(count);
    send.params = count > 0 ? entries : nullptr;

    int rc = loader->command("Send", &send);
    if (rc == 0)
        return 0;
    VEXO_LOG(log, Logger::DEBUG,
             "Fail to send audit trail events to PLOVERD rc=%d (atapiErrno=%d). Try to connect to PLOVERD "
             "again .... ",
             rc, send.atapiErrno);

    AtapiDisconnectArgs disconnect{"AtapiDisconnectArgs"};
    loader->command("Disconnect", &disconnect);

    AtapiConnectArgs connect{};
    connect.typeName = "AtapiConnectArgs";
    rc = loader->command("Connect", &connect);
    if (rc != 0) {
        VEXO_LOG(log, Logger::DEBUG,
                 "Failed to connect to PLOVERD rc=%d (atapiErrno=%d). Skip sending current audit trail event "
                 "to PLOVERD. ",
                 rc, connect.atapiErrno);
        return rc;
    }

    rc = loader->command("Send", &send);
    if (rc == 0)
        return 0;
    VEXO_LOG(log, Logger::INFO,
             "Fail to send audit trail events to PLOVERD rc=%d (atapiErrno:%d). Skip sending current audit "
             "trail event to PLOVERD.",
             rc, send.atapiErrno);
    return rc;
}

}  // namespace vexo
