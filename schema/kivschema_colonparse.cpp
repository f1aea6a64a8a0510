// The parsers of the Solaris attribute maps (audit_user, prof_attr,
// exec_attr, auth_attr, user_attr): one database line per entry, fields
// separated by ':' (a backslash before a ':' keeps it in the field), the
// first field the entry's key. One routine reads them all; each map names its
// key attribute, kind word and the attributes its fields go to.
#include <array>
#include <list>
#include <string>

#include "adobject/entry_value.h"
#include "schema/kivschema.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "schema/schema_loggers.h"

namespace vexo {

namespace {

using schema::kivLogger;

struct ColonMap {
    const char* nameAttr;
    const char* kind;
    std::array<const char*, 6> fields;  // in text order; unused slots null
};

constexpr ColonMap AU_USER{"_auUserName", "auUser", {"_auUserAlways", "_auUserNever"}};
constexpr ColonMap PROF_ATTR{"_profAttrName", "profAttr",
                             {"_profAttrRes1", "_profAttrRes2", "_profAttrDesc", "_profAttrAttr"}};
constexpr ColonMap EXEC_ATTR{"_execAttrName",
                             "execAttr",
                             {"_execAttrPolicy", "_execAttrType", "_execAttrRes1", "_execAttrRes2", "_execAttrId",
                              "_execAttrAttr"}};
constexpr ColonMap AUTH_ATTR{
    "_authAttrName",
    "authAttr",
    {"_authAttrRes1", "_authAttrRes2", "_authAttrShortDesc", "_authAttrLongDesc", "_authAttrAttr"}};
constexpr ColonMap USER_ATTR{"_userAttrName", "userAttr",
                             {"_userAttrQualifier", "_userAttrRes1", "_userAttrRes2", "_userAttrAttr"}};

// Fields after the key go to the map's attributes in order; an empty field
// sets nothing, fields past the last attribute are dropped. A bad text (none,
// or a first field other than the key) marks the entry and stores nothing.
void parseColonMap(ADObject& entry, const ColonMap& map)
{
    const std::string key = trim(entryValue(entry, map.nameAttr));
    std::list<std::string> fields;
    KIVSchema::parseNetdbAliases(entry, fields, map.kind, ":", true);
    KIVSchema::takeOutKeyFromValue(entry, key, fields, map.kind);
    if (entryValue(entry, "_nssEntryInvalid") == "TRUE")
        return;
    for (const char* attr : map.fields) {
        if (attr == nullptr || fields.empty())
            break;
        if (!fields.front().empty())
            entry[attr] = fields.front();
        fields.pop_front();
    }
    const LoggerPtr logger = kivLogger();
    if (!logger || !logger->isLevelEnabled(Logger::DEBUG))
        return;
    std::string line = entryValue(entry, map.nameAttr);
    for (const char* attr : map.fields) {
        if (attr != nullptr)
            line += ":" + entryValue(entry, attr);
    }
    VEXO_LOG(logger, Logger::DEBUG, "Parsed %s %s", map.kind, line.c_str());
}

}  // namespace

void KIVSchema::parseAuUser(ADObject& entry) { parseColonMap(entry, AU_USER); }

void KIVSchema::parseProfAttr(ADObject& entry) { parseColonMap(entry, PROF_ATTR); }

void KIVSchema::parseExecAttr(ADObject& entry) { parseColonMap(entry, EXEC_ATTR); }

void KIVSchema::parseAuthAttr(ADObject& entry) { parseColonMap(entry, AUTH_ATTR); }

void KIVSchema::parseUserAttr(ADObject& entry) { parseColonMap(entry, USER_ATTR); }

}  // namespace vexo
