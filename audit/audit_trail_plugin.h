// The two targets of an audit event: the auditing product's library
// ("Connect", "Send", "Disconnect" records) and syslog (one "AUDIT_TRAIL"
// record built from the catalogue). Channel "audittrail.plugin".
#pragma once

#include "audit/audit_trail_internal.h"

#include <cstddef>
#include <cstdint>

namespace vexo {

// Argument records of the library's commands; their layout is the library's
// interface, so every offset is checked.
struct AtapiParam {
    uint32_t type;
    uint32_t padding;
    const void* value;
};

struct AtapiSendArgs {
    const char* typeName;  // "AtapiSendArgs"
    const char* productName;
    const char* categoryName;
    uint32_t eventId;
    uint32_t zero28;
    const struct timeval* eventTime;
    const char* machineName;
    const char* userName;
    const void* userSid;  // always null: the SID is not passed
    const char* sessionId;
    uint64_t processID;
    int32_t paramCount;
    uint32_t zero84;
    AtapiParam* params;
    int32_t atapiErrno;
    uint32_t zero100;
};

struct AtapiConnectArgs {
    const char* typeName;  // "AtapiConnectArgs"
    int32_t atapiErrno;
    uint32_t zero12;
};

struct AtapiDisconnectArgs {
    const char* typeName;  // "AtapiDisconnectArgs"
};

static_assert(sizeof(AtapiParam) == 16 && offsetof(AtapiParam, type) == 0 && offsetof(AtapiParam, value) == 8);
static_assert(sizeof(AtapiSendArgs) == 104);
static_assert(offsetof(AtapiSendArgs, typeName) == 0 && offsetof(AtapiSendArgs, productName) == 8 &&
              offsetof(AtapiSendArgs, categoryName) == 16 && offsetof(AtapiSendArgs, eventId) == 24 &&
              offsetof(AtapiSendArgs, zero28) == 28 && offsetof(AtapiSendArgs, eventTime) == 32 &&
              offsetof(AtapiSendArgs, machineName) == 40 && offsetof(AtapiSendArgs, userName) == 48 &&
              offsetof(AtapiSendArgs, userSid) == 56 && offsetof(AtapiSendArgs, sessionId) == 64 &&
              offsetof(AtapiSendArgs, processID) == 72 && offsetof(AtapiSendArgs, paramCount) == 80 &&
              offsetof(AtapiSendArgs, zero84) == 84 && offsetof(AtapiSendArgs, params) == 88 &&
              offsetof(AtapiSendArgs, atapiErrno) == 96 && offsetof(AtapiSendArgs, zero100) == 100);
static_assert(sizeof(AtapiConnectArgs) == 16 && offsetof(AtapiConnectArgs, atapiErrno) == 8 &&
              offsetof(AtapiConnectArgs, zero12) == 12);
static_assert(sizeof(AtapiDisconnectArgs) == 8);

// 0 when the library is ready, else 1.
int FindZQAuditTrailLib();

// Sends the event to the library, reconnecting once after a failed send.
// 0 sent, 1 library not ready, else the failing command's result.
int SetAuditTrailEvent_ZQ(const char* productName, const char* categoryName, uint32_t eventId,
                          const struct timeval* eventTime, const char* machineName, const char* userName,
                          const void* userSid, const char* sessionId, uint64_t processID,
                          AuditTrailParamList* params);

// Writes the event's "AUDIT_TRAIL" record at INFO on "client.audittrail".
// 0 written (or INFO disabled), 5 unknown category, 6 unknown event, 7 wrong
// parameter count, 8 too many parameters, 9 a parameter or the text failed.
int SetAuditTrailEvent_Syslog(const char* productName, const char* categoryName, uint32_t eventId,
                              const struct timeval* eventTime, const char* machineName, const char* userName,
                              const void* userSid, const char* sessionId, uint64_t processID,
                              AuditTrailParamList* params);

// Rewrites every record of the list as its text (size 0 records stay);
// false at the first record that cannot be rendered.
bool EscapeATParamCefString(AuditTrailParamList* params);

// The event text: format with each "%s" replaced in order by the records'
// texts (size 0: empty), cut to fit size bytes. False when the placeholders
// and the records differ in number.
bool formatAuditEventText(char* out, std::size_t size, const char* format, const AuditTrailParamList& params);

}  // namespace vexo
