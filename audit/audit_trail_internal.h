// The inside of the audit trail: the typed parameter list of one event, the
// dispatcher that completes an event and hands it to the targets, and the
// targets mask that decides which targets are enabled.
#pragma once

#include "audit/audit_trail.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vexo {

static_assert(sizeof(struct timeval) == 16, "event times are two 64-bit fields");
static_assert(sizeof(timeval::tv_sec) == 8 && sizeof(timeval::tv_usec) == 8 && offsetof(timeval, tv_usec) == 8,
              "event times are two 64-bit fields");

// One collected parameter; value is a malloc'ed buffer of size bytes (null
// when size is 0) owned by the list that holds the record.
struct AuditTrailParam {
    uint32_t type = 0;
    uint32_t size = 0;
    void* value = nullptr;
};

// The parameters of one event in the caller's order. Frees every value
// buffer when it goes, whichever way the call ends. A target may replace a
// record's buffer with another malloc'ed one (freeing the old).
class AuditTrailParamList {
public:
    AuditTrailParamList() = default;
    ~AuditTrailParamList();
    AuditTrailParamList(const AuditTrailParamList&) = delete;
    AuditTrailParamList& operator=(const AuditTrailParamList&) = delete;

    // Appends an empty record of that type and returns it.
    AuditTrailParam& append(uint32_t type);
    // Stores a copy of size bytes as the record's value (size 0: none).
    // Raises std::bad_alloc when memory runs out.
    static void store(AuditTrailParam& record, const void* bytes, uint32_t size);
    // Replaces the record's value by buffer (malloc'ed, size bytes).
    static void replace(AuditTrailParam& record, void* buffer, uint32_t size);

    std::size_t size() const noexcept { return m_records.size(); }
    AuditTrailParam& operator[](std::size_t i) { return m_records[i]; }
    const AuditTrailParam& operator[](std::size_t i) const { return m_records[i]; }

private:
    std::vector<AuditTrailParam> m_records;
};

// The name of a type code ("UINT16" ...), "<unknown>" above 15.
const char* AuditTrailParamTypeName(uint32_t code);

// Completes the defaults (machine, time, two per-category rules) and hands
// the event to the enabled targets; the first non-zero code wins.
int SetAuditTrailEventInternal(const char* productName, const char* categoryName, uint32_t eventId,
                               const struct timeval* eventTime, const char* machineName, const char* userName,
                               const void* userSid, const char* sessionId, uint64_t processID,
                               AuditTrailParamList* params);

// Targets mask bits.
constexpr int AUDIT_TARGET_LIBRARY = 1;
constexpr int AUDIT_TARGET_SYSLOG = 2;

// The targets mask of a product and category from the "audittrail." keys;
// 0 for a null or empty product or category.
int GetComponentAuditTrailTargets(const char* productName, const char* categoryName);
// The default mask as decimal text: "3" when the audit library is usable at
// the first ask of the process, else "2"; worked out once.
std::string GetDefaultAuditTrailTargets();
int readDefaultTargetsCache();
void writeDefaultTargetsCache(int targets);
// strtol base 10 of text, as an int.
int parseTargetsValue(const std::string& text);

}  // namespace vexo
