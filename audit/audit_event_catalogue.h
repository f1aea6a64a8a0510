// The audit event catalogue: the fourteen categories, each with its id and
// the events it may raise. Built at compile time from event_catalogue.tsv;
// read-only, so any thread may look events up without locking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vexo {

struct AuditEventDefinition {
    int32_t eventId;
    int32_t paramCount;
    const char* format;       // exactly paramCount "%s", no other conversion
    const char* description;
    uint32_t severity;
};

struct AuditCategory {
    const char* name;
    int categoryId;
    const AuditEventDefinition* events;  // ascending event id
    std::size_t eventCount;
};

// The outcome of a lookup: the category or the event may be unknown.
class AuditEventLookup {
public:
    enum Outcome { UnknownCategory, UnknownEvent, Found };
    AuditEventLookup(Outcome outcome, const AuditEventDefinition* definition)
        : m_outcome(outcome), m_definition(definition) {}
    Outcome outcome() const noexcept { return m_outcome; }
    bool found() const noexcept { return m_outcome == Found; }
    // Only when found().
    const AuditEventDefinition& definition() const noexcept { return *m_definition; }

private:
    Outcome m_outcome;
    const AuditEventDefinition* m_definition;
};

// Names compare as whole texts, byte for byte.
AuditEventLookup findAuditEventDefinition(const char* categoryName, uint32_t eventId);
std::optional<int> auditCategoryId(const char* categoryName);
// Every category, in byte order of the names.
std::span<const AuditCategory> auditCategories();

}  // namespace vexo
