// The packed key:value lists of standard zones and the loaders that copy an
// extension object's data onto its target: plain attributes, the map
// entries' parsed text, packed values (split at their separators), the
// values a computer keeps on its own entry, and fabricated foreign users.
// What is read from the directory is left clean; what is made up here is
// left dirty.
#include "schema/kivschema.h"

#include <list>
#include <set>
#include <vector>

#include "adobject/entry_value.h"
#include "objecthelper/objecthelper.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "schema/kivschema_maps.h"
#include "schema/kivschema_names.h"
#include "schema/schema_loggers.h"
#include "wire/dn.h"
#include "wire/guid.h"

namespace vexo {

namespace {

using schema::kivLogger;

const char* const CRAM_ZONE = "description";
const char* const CRAM_EXTENSION = "keywords";
const char* const CRAM_TARGET = "postalAddress";
const char* const REDACTED = "<redacted>";

// The password hash never reaches a log line.
std::string shown(const std::string& key, const std::string& value)
{
    return key == KW_ALT_PASSWORD_HASH ? REDACTED : value;
}

std::string shownPair(const std::string& pair)
{
    const std::size_t colon = pair.find(':');
    if (colon != std::string::npos && pair.compare(0, colon, KW_ALT_PASSWORD_HASH) == 0)
        return std::string(KW_ALT_PASSWORD_HASH) + ":" + REDACTED;
    return pair;
}

// Key and value of a packed item: both the whole text without a colon.
std::pair<std::string, std::string> splitPair(const std::string& pair)
{
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos)
        return {pair, pair};
    return {pair.substr(0, colon), pair.substr(colon + 1)};
}

void assignClean(ADAttribute& attribute, const std::string& value)
{
    attribute.m_values.clear();
    if (!value.empty())
        attribute.m_values.push_back(value);
    attribute.m_dirty = false;
    attribute.m_serialized = false;
}

void appendClean(ADAttribute& attribute, const std::string& value)
{
    if (!value.empty())
        attribute.m_values.push_back(value);
    attribute.m_dirty = false;
    attribute.m_serialized = false;
}

}  // namespace

ADAttribute* KIVSchema::fetchCramAttribute(ADObject& object)
{
    const char* name = object.getCategory() == "_zone" ? CRAM_ZONE : CRAM_EXTENSION;
    if (object.attributeExists(name, true))
        return &object[name];
    VEXO_LOG(kivLogger(), Logger::TRACE, "Missing extension attribute %s for %s", name,
             entryValue(object, "_dn").c_str());
    return nullptr;
}

ADAttribute* KIVSchema::fetchTargetCramAttribute(ADObject& target)
{
    if (target.getCategory() != "Computer")
        return nullptr;
    if (target.attributeExists(CRAM_TARGET, true))
        return &target[CRAM_TARGET];
    VEXO_LOG(kivLogger(), Logger::TRACE, "Missing target cram attribute %s for %s", CRAM_TARGET,
             entryValue(target, "_dn").c_str());
    return nullptr;
}

std::string KIVSchema::fetchCramValue(ADObject& object, const std::string& key)
{
    if (!object)
        return std::string();
    const ADAttribute* cram = fetchCramAttribute(object);
    if (cram == nullptr)
        return std::string();
    for (const std::string& pair : cram->m_values) {
        const std::size_t colon = pair.find(':');
        if (colon == std::string::npos) {
            VEXO_LOG(kivLogger(), Logger::DEBUG, "Invalid cram key-value-pair '%s', ignore it.", pair.c_str());
            continue;
        }
        if (colon == key.size() && pair.compare(0, colon, key) == 0)
            return pair.substr(colon + 1);
    }
    return std::string();
}

std::string KIVSchema::collectCramValues(ADObject& zone, const std::string& key)
{
    const ADAttribute* cram = fetchCramAttribute(zone);
    if (cram == nullptr)
        return std::string();
    std::string joined;
    bool first = true;
    for (const std::string& pair : cram->m_values) {
        const std::size_t colon = pair.find(':');
        if (colon == std::string::npos || colon != key.size() || pair.compare(0, colon, key) != 0)
            continue;
        if (!first)
            joined += ',';
        joined += pair.substr(colon + 1);
        first = false;
    }
    return joined;
}

std::string KIVSchema::getZoneDomainIdMap(ADObject& zone)
{
    const LoggerPtr logger = kivLogger();
    std::set<std::string> domains;
    std::set<std::string> ids;
    std::string result;
    const std::string packed = collectCramValues(zone, KW_SID2ID_DOMAIN_MAP);
    if (packed.empty())
        return result;
    std::vector<std::string> entries;
    splitFields(",", packed, entries);
    for (const std::string& entry : entries) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == entry.size()) {
            VEXO_LOG(logger, Logger::DEBUG, "Wrong domain id entry: %s", entry.c_str());
            continue;
        }
        const std::string domain = toLower(entry.substr(0, equals));
        const std::string id = entry.substr(equals + 1);
        if (id.find_first_not_of("0123456789") != std::string::npos ||
            (id.size() > 3 && id.find_first_not_of('0') < id.size() - 3) || std::stoul(id) > 511) {
            VEXO_LOG(logger, Logger::DEBUG, "Wrong domain id entry: %s", entry.c_str());
            continue;
        }
        if (domains.count(domain) != 0 || ids.count(id) != 0) {
            VEXO_LOG(logger, Logger::DEBUG, "Duplicate domain id entry: %s", entry.c_str());
            continue;
        }
        domains.insert(domain);
        ids.insert(id);
        if (!result.empty())
            result += ',';
        result += toLower(entry);
    }
    return result;
}

void KIVSchema::loadAttributes(ADObject& extension, ADObject& target)
{
    const LoggerPtr logger = kivLogger();
    ADAttribute* cram = fetchCramAttribute(extension);
    if (!ObjectHelper::extensionChanged(target, extension, true) && updateLastExtended(target, extension))
        return;
    const std::string category = target.getCategory();
    if (category == "Computer") {
        const std::string zoneGuid = getZoneGuid(extension);
        target["_ZoneGuid"] = zoneGuid;
        target["_ZoneGuid"].m_dirty = false;
    }
    const ExtAttrMap& map = getExtAttrMap(target, getExtType(extension));
    for (const auto& [key, row] : map) {
        if (row.crammed || !extension.attributeExists(row.name, true))
            continue;
        const ADValues values = extension[row.name].m_values;
        ADAttribute& to = target[key];
        to.m_values = values;
        to.m_dirty = false;
        to.m_serialized = false;
    }
    if (const NisMapRow* nis = nisMapRow(category)) {
        if (category == "NisNetgroup" && entryValue(target, "displayName") == "$VexoNetgroupVersion2") {
            VEXO_LOG(logger, Logger::DEBUG, "Nothing need to do for the RFC2307 nisNetgroup object: %s",
                     entryValue(target, "_dn").c_str());
            return;
        }
        if (category == "automountMap") {
            if (!target.attributeExists("ou", true))
                target["ou"] = entryValue(target, "_automountMapName");
        } else if (nis->parser != nullptr) {
            nis->parser(target);
        }
        if (!target.attributeExists("displayName", true))
            target["displayName"] = nis->marker;
    }
    if (cram != nullptr) {
        const std::string dn = entryValue(target, "_dn");
        const ADValues pairs = cram->m_values;
        for (const std::string& pair : pairs) {
            try {
                const auto [key, value] = splitPair(pair);
                const ExtAttrMap::value_type* match = nullptr;
                for (const auto& entry : map) {
                    if (!entry.second.fromTarget && entry.second.crammed && entry.second.name == key) {
                        match = &entry;
                        break;
                    }
                }
                if (match == nullptr) {
                    VEXO_LOG(logger, Logger::TRACE, "Ignoring attribute %s name %s from %s", CRAM_EXTENSION,
                             key.c_str(), dn.c_str());
                    continue;
                }
                const ExtAttr& row = match->second;
                VEXO_LOG(logger, Logger::TRACE, " Cram map attr:  %s - %s , %s", match->first.c_str(),
                         shown(key, value).c_str(), key.c_str());
                ADAttribute& to = target[match->first];
                if (!row.multiValued) {
                    assignClean(to, value);
                } else if (!row.separator) {
                    appendClean(to, value);
                } else {
                    std::list<std::string> pieces;
                    splitEscaped(value, row.separator->separator, pieces, row.separator->keepEmpty);
                    for (const std::string& piece : pieces)
                        appendClean(to, piece);
                }
            } catch (const VEXOException&) {
                VEXO_LOG(logger, Logger::WARN, "Bad attribute %s value %s from %s", CRAM_EXTENSION,
                         shownPair(pair).c_str(), dn.c_str());
            }
        }
    }
    loadTargetAttributes(target);
    if (!target.attributeExists("_FakeObject", true))
        return;
    const std::string upn = entryValue(target, "_Upn");
    if (upn.empty()) {
        if (category == "Person")
            VEXO_LOG(logger, Logger::DEBUG, "Foreign user %s does not have a UPN", entryValue(target, "_dn").c_str());
        return;
    }
    const std::size_t at = upn.find('@');
    if (at != std::string::npos) {
        target["_dn"] = "CN=" + guidToHex(target.getGuid().bytes()) + ",CN=Foreign User,CN=One Way Trust," +
                        domainToDN(upn.substr(at + 1));
    }
    target["sAMAccountName"] = upn.substr(0, at);
    target["userPrincipalName"] = upn;
    VEXO_LOG(logger, Logger::DEBUG, "extended fake object %s", entryValue(target, "_dn").c_str());
}

void KIVSchema::loadTargetAttributes(ADObject& target)
{
    const LoggerPtr logger = kivLogger();
    ADAttribute* cram = fetchTargetCramAttribute(target);
    if (cram == nullptr)
        return;
    const std::string dn = entryValue(target, "_dn");
    const ExtAttrMap& map = getExtAttrMap(target, getExtType(target));
    const ADValues pairs = cram->m_values;
    for (const std::string& pair : pairs) {
        try {
            const auto [key, value] = splitPair(pair);
            const ExtAttrMap::value_type* match = nullptr;
            for (const auto& entry : map) {
                const ExtAttr& row = entry.second;
                VEXO_LOG(logger, Logger::DEBUG, "Checking cram attr value - %s:%s name(%s) fromTarget(%s) crammed(%s)",
                         key.c_str(), value.c_str(), row.name.c_str(), row.fromTarget ? "true" : "false",
                         row.crammed ? "true" : "false");
                if (row.fromTarget && row.crammed && row.name == key) {
                    match = &entry;
                    break;
                }
            }
            if (match == nullptr) {
                VEXO_LOG(logger, Logger::DEBUG, "Ignoring attribute %s name %s from %s", CRAM_TARGET, key.c_str(),
                         dn.c_str());
                continue;
            }
            VEXO_LOG(logger, Logger::DEBUG, " Target Cram map attr:  %s - %s , %s", match->first.c_str(),
                     value.c_str(), key.c_str());
            if (target.attributeExists(match->first, false) && target[match->first].m_dirty) {
                VEXO_LOG(logger, Logger::DEBUG, "  Target Cram map attr %s is dirty and skipped",
                         match->first.c_str());
                continue;
            }
            assignClean(target[match->first], value);
        } catch (const VEXOException&) {
            VEXO_LOG(logger, Logger::INFO, "Ignoring bad attribute %s value %s from %s.", CRAM_TARGET, pair.c_str(),
                     dn.c_str());
        }
    }
}

}  // namespace vexo
