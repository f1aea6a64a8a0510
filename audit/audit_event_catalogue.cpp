#include "audit/audit_event_catalogue.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace vexo {
namespace {

#include "audit/event_catalogue_tables.inc"

const AuditCategory* findCategory(const char* name)
{
    if (name == nullptr)
        return nullptr;
    auto less = [](const AuditCategory& c, const char* n) { return std::strcmp(c.name, n) < 0; };
    const AuditCategory* end = std::end(kCategories);
    const AuditCategory* at = std::lower_bound(std::begin(kCategories), end, name, less);
    if (at == end || std::strcmp(at->name, name) != 0)
        return nullptr;
    return at;
}

}  // namespace

AuditEventLookup findAuditEventDefinition(const char* categoryName, uint32_t eventId)
{
    const AuditCategory* category = findCategory(categoryName);
    if (category == nullptr)
        return {AuditEventLookup::UnknownCategory, nullptr};
    // Event ids of the catalogue are small and non-negative.
    if (eventId > static_cast<uint32_t>(INT32_MAX))
        return {AuditEventLookup::UnknownEvent, nullptr};
    const auto id = static_cast<int32_t>(eventId);
    const AuditEventDefinition* end = category->events + category->eventCount;
    const AuditEventDefinition* at = std::lower_bound(
        category->events, end, id, [](const AuditEventDefinition& d, int32_t v) { return d.eventId < v; });
    if (at == end || at->eventId != id)
        return {AuditEventLookup::UnknownEvent, nullptr};
    return {AuditEventLookup::Found, at};
}

std::optional<int> auditCategoryId(const char* categoryName)
{
    const AuditCategory* category = findCategory(categoryName);
    if (category == nullptr)
        return std::nullopt;
    return category->categoryId;
}

std::span<const AuditCategory> auditCategories() { return {std::begin(kCategories), std::end(kCategories)}; }

}  // namespace vexo
