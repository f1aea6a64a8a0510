// The parsers of the bootparams, printers, project and mail-aliases maps. A
// badly written entry is logged and marked "_nssEntryInvalid" TRUE; nothing
// here raises on entry text.
#include <cerrno>
#include <climits>
#include <cstdlib>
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

const char* const INCLUDE_MEMBER = ":include:";

void markBad(ADObject& entry, const char* kind, const std::string& what)
{
    VEXO_LOG(kivLogger(), Logger::WARN, "Badly formatted %s object \"%s\": %s", kind,
             entryValue(entry, "_dn").c_str(), what.c_str());
    entry["_nssEntryInvalid"] = "TRUE";
}

// The trimmed key holds no blank and no tab (an empty one passes); else the
// entry is marked with the map's line.
bool nameIsValid(ADObject& entry, const char* keyAttr, const char* kind, const char* badName)
{
    const std::string key = trim(entryValue(entry, keyAttr));
    if (key.find_first_of(" \t") == std::string::npos)
        return true;
    markBad(entry, kind, badName);
    return false;
}

void setValues(ADObject& entry, const char* name, const std::list<std::string>& values)
{
    if (!values.empty())
        entry[name].m_values.assign(values.begin(), values.end());
}

// The number a field begins with (blanks and a sign allowed, digits up to
// the first other byte); false when there is none or it is no int.
bool leadingInt(const std::string& field, int& value)
{
    const char* start = field.c_str();
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(start, &end, 10);
    if (end == start || errno == ERANGE || number < INT_MIN || number > INT_MAX)
        return false;
    value = static_cast<int>(number);
    return true;
}

// The next field (removed); "" when none is left.
std::string takeField(std::list<std::string>& fields)
{
    if (fields.empty())
        return std::string();
    std::string field = fields.front();
    fields.pop_front();
    return field;
}

// The alias name a first member may carry ("name: member") is checked
// against the key and cut off. A first member holding an include keeps its
// text so that the member loop drops it like any other include.
void takeOutAliasName(ADObject& entry, const std::string& name, std::list<std::string>& members)
{
    std::string& first = members.front();
    const std::size_t include = first.find(INCLUDE_MEMBER);
    if (include != std::string::npos) {
        const std::string before = first.substr(0, include);
        if (before.find(':') == std::string::npos)
            return;
        std::list<std::string> pieces;
        tokenize(before, ":", pieces);
        KIVSchema::takeOutKeyFromValue(entry, name, pieces, "alias");
        return;
    }
    std::list<std::string> pieces;
    tokenize(first, ":", pieces);
    if (pieces.size() < 2)
        return;
    KIVSchema::takeOutKeyFromValue(entry, name, pieces, "alias");
    first = pieces.front();
}

}  // namespace

void KIVSchema::parseBootparams(ADObject& entry)
{
    if (!nameIsValid(entry, "_bootparamsName", "bootparams", "Invalid bootparams name"))
        return;
    std::string text = entryValue(entry, "adminDescription");
    if (text.empty()) {
        markBad(entry, "bootparams", "Missing adminDescription");
        return;
    }
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos)
        text.erase(hash);
    if (!text.empty())
        entry["_bootparamsDesc"] = text;
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed bootparams %s:%s", entryValue(entry, "_bootparamsName").c_str(),
             text.c_str());
}

void KIVSchema::parsePrinter(ADObject& entry)
{
    if (!nameIsValid(entry, "_printerName", "printer", "Invalid printer name"))
        return;
    const std::string text = entryValue(entry, "adminDescription");
    if (text.empty()) {
        markBad(entry, "printer", "Missing adminDescription");
        return;
    }
    entry["_printerDesc"] = text;
    std::list<std::string> fields;
    tokenize(text, ":", fields);
    std::list<std::string> aliases;
    if (!fields.empty())
        tokenize(fields.front(), "|", aliases);
    setValues(entry, "_printerAliases", aliases);
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed printer %s %s %s", entryValue(entry, "_printerName").c_str(),
             joinComma(aliases).c_str(), text.c_str());
}

void KIVSchema::parseProject(ADObject& entry)
{
    if (!nameIsValid(entry, "_projectName", "project", "Invalid project name"))
        return;
    const std::string key = trim(entryValue(entry, "_projectName"));
    std::list<std::string> fields;
    parseNetdbAliases(entry, fields, "project", ":", true);
    takeOutKeyFromValue(entry, key, fields, "project");
    if (fields.empty())
        markBad(entry, "project", "projid is not defined");
    if (entryValue(entry, "_nssEntryInvalid") == "TRUE")
        return;
    int projid = 0;
    if (!leadingInt(fields.front(), projid)) {
        markBad(entry, "project", "Invalid adminDescription " + joinList(fields, ", "));
        return;
    }
    entry["_projectProjid"] = std::to_string(projid);
    fields.pop_front();
    const std::string comment = takeField(fields);
    const std::string users = takeField(fields);
    const std::string groups = takeField(fields);
    const std::string attributes = takeField(fields);
    if (!comment.empty())
        entry["_projectComment"] = comment;
    std::list<std::string> names;
    tokenize(users, ",", names);
    setValues(entry, "_projectUsers", names);
    names.clear();
    tokenize(groups, ",", names);
    setValues(entry, "_projectGroups", names);
    if (!attributes.empty())
        entry["_projectAttr"] = attributes;
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Parsed project %s:%d:%s:%s:%s:%s", entryValue(entry, "_projectName").c_str(),
             projid, comment.c_str(), users.c_str(), groups.c_str(), attributes.c_str());
}

void KIVSchema::parseAlias(ADObject& entry)
{
    const std::string name = entryValue(entry, "_aliasName");
    const std::string text = trim(entryValue(entry, "adminDescription"));
    if (text.empty()) {
        markBad(entry, "alias", "Missing adminDescription");
        return;
    }
    std::list<std::string> members;
    tokenize(text, ",", members);
    if (members.empty()) {
        markBad(entry, "alias", "Empty adminDescription");
        return;
    }
    takeOutAliasName(entry, name, members);
    const LoggerPtr logger = kivLogger();
    for (auto it = members.begin(); it != members.end();) {
        if (it->find(INCLUDE_MEMBER) != std::string::npos) {
            VEXO_LOG(logger, Logger::DEBUG, "Removing unsupported alias type %s!", it->c_str());
            it = members.erase(it);
            continue;
        }
        const std::string trimmed = trim(*it);
        if (trimmed.empty()) {
            VEXO_LOG(logger, Logger::DEBUG, "Removing empty alias member %s!", it->c_str());
            it = members.erase(it);
            continue;
        }
        *it++ = trimmed;
    }
    if (members.empty()) {
        markBad(entry, "alias", "All entries in " + name + " are invalid");
        return;
    }
    setValues(entry, "_aliasMembers", members);
    VEXO_LOG(logger, Logger::DEBUG, "Parsed alias %s: %s", name.c_str(), joinList(members, ", ").c_str());
}

}  // namespace vexo
