/* The audit-trail event entry point of the core library, usable from C.
 *
 * An event names its product, category and event id, then lists typed
 * parameters as pairs (type code, value) closed by AUDIT_PARAM_END. Every
 * value takes exactly one argument: small integers promoted to int, FLOAT as
 * a double, texts and times as pointers. Returns 0 on success. */
#ifndef VEXO_AUDIT_TRAIL_H
#define VEXO_AUDIT_TRAIL_H

#include <stdint.h>
#include <sys/time.h>

#ifdef __cplusplus
extern "C" {
#endif

enum AuditTrailParamType {
    AUDIT_PARAM_END = 0,
    AUDIT_PARAM_UINT16 = 1,          /* int */
    AUDIT_PARAM_UINT32 = 2,          /* uint32_t */
    AUDIT_PARAM_UINT64 = 3,          /* unsigned long long */
    AUDIT_PARAM_INT16 = 4,           /* int */
    AUDIT_PARAM_INT32 = 5,           /* int32_t */
    AUDIT_PARAM_INT64 = 6,           /* long long */
    AUDIT_PARAM_FLOAT = 7,           /* double */
    AUDIT_PARAM_UTF8STRING = 8,      /* const char* */
    AUDIT_PARAM_WSTRING = 9,         /* not supported */
    AUDIT_PARAM_BYTE = 10,           /* int */
    AUDIT_PARAM_WCHAR = 11,          /* int */
    AUDIT_PARAM_EPOCHTIME = 12,      /* const struct timeval* */
    AUDIT_PARAM_GUID = 13,           /* not supported */
    AUDIT_PARAM_UTF8STRINGARRAY = 14, /* not supported */
    AUDIT_PARAM_WSTRINGARRAY = 15    /* not supported */
};

/* eventTime: seconds and microseconds, two signed 64-bit fields; null means
 * now. machineName null: this host. sessionId null: "ZQ_SESSION_ID" when it
 * holds a GUID text. processID 0: the calling process. */
int SetAuditTrailEvent(const char* productName, const char* categoryName, uint32_t eventId,
                       const struct timeval* eventTime, const char* machineName, const char* userName,
                       const void* userSid, const char* sessionId, uint64_t processID, ...);

#ifdef __cplusplus
}
#endif

#endif
