// The searches over a zone's NIS-map entries: the LDAP filter of a key/value
// search, the local checks of what the directory answered, the value search
// and the choice among extension candidates.
#include <set>

#include "adobject/entry_value.h"
#include "schema/kivschema.h"
#include "schema/kivschema_maps.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "schema/schema_loggers.h"
#include "wire/dn.h"

namespace vexo {

namespace {

using schema::kivLogger;

const char* const EXCLUDE_HIDDEN = "(!(CN=\\01*))";

// Classes whose searched value is a pattern: '*' a wildcard, backslash
// escapes passed on.
bool isPatternClass(const std::string& category)
{
    return category == "NisNetgroup" || category == "ipHost" || category == "ieee802Device";
}

// A pattern keeps '*' and backslash escapes, but no value may close the term
// or open another.
std::string neutralisePattern(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '(')
            out += "\\28";
        else if (c == ')')
            out += "\\29";
        else if (c == '\0')
            out += "\\00";
        else
            out += c;
    }
    return out;
}

std::string valueOf(const NssKeyValues& keyValues, const char* name)
{
    const auto it = keyValues.find(name);
    return it != keyValues.end() ? it->second : std::string();
}

// "(<attr>=<prefix><value><suffix>)" within the buffer the value allows.
std::string clause(const std::string& head, const std::string& value, const std::string& tail,
                   std::size_t valueLength)
{
    std::string formatted = head + value + tail;
    if (formatted.size() >= valueLength + 1024)
        throw BadDataException(__FILE__, __LINE__, "filter exceeded buffer size. value = " + value,
                               static_cast<int>(formatted.size()));
    return formatted;
}

// The entry's values of the attribute; none when it has none.
const ADValues* valuesOf(ADObject& entry, const std::string& attr)
{
    if (!entry.attributeExists(attr, true))
        return nullptr;
    return &entry[attr].m_values;
}

bool equalsOrUnescaped(bool caseSensitive, const std::string& have, const std::string& wanted)
{
    if (KIVSchema::matchNssValue(caseSensitive, have, wanted))
        return true;
    try {
        return KIVSchema::matchNssValue(caseSensitive, have, unescapeFilterValue(wanted));
    } catch (const VEXOException&) {
        return false;
    }
}

// The first '*' of a pattern value is a wildcard unless a backslash stands
// before it.
bool isWildcard(const std::string& value)
{
    const std::size_t star = value.find('*');
    return star != std::string::npos && (star == 0 || value[star - 1] != '\\');
}

}  // namespace

bool KIVSchema::isInvalidNisEntry(ADObject entry)
{
    if (isEmptyObject(entry))
        return true;
    if (entry.attributeExists("_negativeResponse", false))
        return true;
    if (toUpper(entryValue(entry, "_nssEntryInvalid")) == "TRUE")
        return true;
    const std::string cn = entryValue(entry, "cn");
    return !cn.empty() && cn[0] == '\x01';
}

std::string KIVSchema::findByNssKeyValueFilter(const std::string& key, const NssKeyValues& keyValues,
                                               const std::string& category, bool caseSensitive)
{
    if (nisMapRow(category) == nullptr)
        return std::string();
    std::string filter;
    if (!key.empty())
        filter += clause("(description=", escapeFilterValue(key), ")", key.size());
    if (!keyValues.empty() && category != "automount") {
        std::string v;
        if (isPatternClass(category)) {
            v = keyValues.begin()->second;
            if (!v.empty() && v[0] == '*')
                v.erase(0, 1);
            v = neutralisePattern(v);
        } else if (category == "ipService") {
            const std::string port = valueOf(keyValues, "_servicePort");
            const std::string proto = valueOf(keyValues, "_serviceProto");
            const std::string aliases = valueOf(keyValues, "_serviceAliases");
            if (!port.empty())
                v += escapeDNForFilter(port);
            v += "/";
            if (!proto.empty())
                v += escapeDNForFilter(proto);
            if (!aliases.empty())
                v += "*" + escapeDNForFilter(aliases);
        } else if (category == "SolarisExecAttr") {
            v = ":";
            for (const char* name : {"_execAttrPolicy", "_execAttrType", "_execAttrRes1", "_execAttrRes2",
                                     "_execAttrId"}) {
                const std::string field = valueOf(keyValues, name);
                v += (field.empty() ? std::string("*") : escapeDNForFilter(field)) + ":";
            }
        } else {
            v = escapeDNForFilter(keyValues.begin()->second);
        }
        filter += clause("(adminDescription=*", v, "*)", v.size());
    }
    if (filter.empty())
        return filter;
    filter = "(&" + filter + EXCLUDE_HIDDEN + ")";
    return caseSensitive ? filter : toLower(filter);
}

ADObjectList KIVSchema::findByNssKeyValue(const std::string& key, const NssKeyValues& keyValues,
                                          const std::string& category, CacheOps& cacheOps, bool caseSensitive)
{
    const LoggerPtr logger = kivLogger();
    const std::string filter = findByNssKeyValueFilter(key, keyValues, category, caseSensitive);
    std::string base;
    if (category == "automount") {
        const auto map = keyValues.find("_automountMapName");
        base = map != keyValues.end() ? containerName("automountMap", 0, map->second) : std::string();
    } else {
        base = containerName(category, 0, std::string());
    }
    ADObjectList found = findListByFilter(filter, base, getAttrsForCategory(category), cacheOps);
    if (!found)
        return ADObjectList();
    if (category == "automount")
        return found;
    const bool pattern = isPatternClass(category);
    for (auto it = found->begin(); it != found->end();) {
        ADObject entry = *it;
        bool keep = true;
        if (isInvalidNisEntry(entry)) {
            VEXO_LOG(logger, Logger::DEBUG, "Skipping invalid NIS item.");
            keep = false;
        } else if (caseSensitive && !key.empty() && entryValue(entry, "description") != key) {
            VEXO_LOG(logger, Logger::DEBUG, "Search using key %s does not match %s", key.c_str(),
                     entryValue(entry, "description").c_str());
            keep = false;
        }
        for (auto cond = keyValues.begin(); keep && cond != keyValues.end(); ++cond) {
            const std::string& attr = cond->first;
            const std::string& wanted = cond->second;
            VEXO_LOG(logger, Logger::DEBUG, "Input parameter attr: %s value: %s", attr.c_str(), wanted.c_str());
            if (wanted.empty())
                continue;
            const std::string dn = entryValue(entry, "_dn");
            const std::string have = entryValue(entry, attr.c_str());
            if (pattern && wanted.find('*') != std::string::npos) {
                const bool wildcard = isWildcard(wanted);
                VEXO_LOG(logger, Logger::DEBUG, "Single value nis item %s found by a wildcard search filter %s? %s",
                         dn.c_str(), have.c_str(), wildcard ? "Yes" : "No");
                if (wildcard)
                    continue;
            }
            const ADValues* values = valuesOf(entry, attr);
            if (values != nullptr && values->size() >= 2) {
                bool match = false;
                for (const std::string& value : *values)
                    match = match || matchNssValue(caseSensitive, value, wanted);
                for (const std::string& value : *values)
                    match = match || equalsOrUnescaped(caseSensitive, value, wanted);
                if (!match) {
                    VEXO_LOG(logger, Logger::DEBUG, "Rejected multi value nis item %s returned value %s in adobject",
                             dn.c_str(), have.c_str());
                    keep = false;
                }
            } else if (!equalsOrUnescaped(caseSensitive, have, wanted)) {
                VEXO_LOG(logger, Logger::DEBUG, "Rejected single value nis item %s returned value %s in adobject",
                         dn.c_str(), have.c_str());
                keep = false;
            }
        }
        if (keep) {
            VEXO_LOG(logger, Logger::DEBUG, "Returned nis item %s", entryValue(entry, "_dn").c_str());
            ++it;
        } else {
            it = found->erase(it);
        }
    }
    return found;
}

ADObject KIVSchema::findByNssValueWithFilter(const std::string& attr, const std::string& value,
                                             const std::string& filter, const std::string& category,
                                             CacheOps& cacheOps, bool caseSensitive)
{
    const LoggerPtr logger = kivLogger();
    ADObject result(static_cast<ADObjectImpl*>(nullptr));
    ADObjectList found =
        findListByFilter(filter, containerName(category, 0, std::string()), getAttrsForCategory(category), cacheOps);
    if (!found)
        return result;
    for (ADObject entry : *found) {
        if (isInvalidNisEntry(entry))
            continue;
        const ADValues* values = valuesOf(entry, attr);
        const bool multi = values != nullptr && values->size() >= 2;
        bool match = false;
        if (multi) {
            for (const std::string& have : *values)
                match = match || matchNssValue(caseSensitive, have, value);
        } else {
            match = matchNssValue(caseSensitive, entryValue(entry, attr.c_str()), value);
        }
        if (!match)
            continue;
        if (!result) {
            result = entry;
            continue;
        }
        VEXO_LOG(logger, multi ? Logger::DEBUG : Logger::INFO, "duplicate item %s found by value %s.  Returning %s",
                 entryValue(entry, "_dn").c_str(), value.c_str(), entryValue(result, "_dn").c_str());
    }
    return result;
}

ADObject KIVSchema::matchExtension(const std::string& filter, uint32_t extTypeFilter, const std::string& category,
                                   ADObjectList candidates)
{
    const LoggerPtr logger = kivLogger();
    ADObject result(static_cast<ADObjectImpl*>(nullptr));
    if (!candidates)
        return result;
    uint32_t seen = 0;
    bool duplicates = false;
    for (ADObject candidate : *candidates) {
        const auto type = static_cast<uint32_t>(getExtType(candidate));
        if (extTypeFilter != 0) {
            if ((extTypeFilter & type) == 0)
                continue;
            if (extTypeFilter == 1 && !fetchCramValue(candidate, "altGuid").empty()) {
                VEXO_LOG(logger, Logger::DEBUG, "Skipping secondary user extension %s",
                         entryValue(candidate, "_dn").c_str());
                continue;
            }
        }
        if (category == "NisNetgroup" &&
            filter.find("description=" + escapeFilterValue(entryValue(candidate, "description"))) ==
                std::string::npos)
            continue;
        if ((type & seen) != 0)
            duplicates = true;
        seen |= type;
        if (isEmptyObject(result)) {
            VEXO_LOG(logger, Logger::DEBUG, "Extension object '%s' found for search filter %s (extTypeFilter=0x%x)",
                     entryValue(candidate, "_dn").c_str(), filter.c_str(), extTypeFilter);
            result = candidate;
            result["_ExtensionsApplied"] = std::to_string(type);
        }
    }
    if (duplicates) {
        VEXO_LOG(logger, Logger::DEBUG, "Duplicate extension object types found for search filter %s", filter.c_str());
        for (ADObject candidate : *candidates)
            VEXO_LOG(logger, Logger::DEBUG, "%s", entryValue(candidate, "_dn").c_str());
    }
    return result;
}

}  // namespace vexo
