// The netgroup entry parser of the zone schema: the entry text's triples,
// member netgroups and directory-group references into the netgroup cache
// attributes, and the netgroups of those directory groups built at once.
#include <list>
#include <string>

#include "adobject/entry_value.h"
#include "objecthelper/group_walk_internal.h"
#include "schema/kivschema.h"
#include "objecthelper/netgroup_parse_hook.h"
#include "objecthelper/netgroupobjecthelper.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "schema/schema_loggers.h"
#include "wire/dn.h"

namespace vexo {

namespace {

constexpr const char* PARSE_NETGROUP_KEY = "agentrix.parse.netgroup";

using schema::kivLogger;

// Directory-group netgroups are on ("true", "yes" or "1"); an unset key
// is set to "true" for later readers.
bool directoryGroupsEnabled()
{
    Props().putIfEmpty(PARSE_NETGROUP_KEY, "true");
    const std::string value = toLower(Props().get(PARSE_NETGROUP_KEY, "true"));
    return value == "true" || value == "yes" || value == "1";
}

// Cuts the triples out of text into "_ngrTriples"; text keeps the rest.
void takeTriples(ADObject& entry, const std::string& name, std::string& text)
{
    const LoggerPtr logger = kivLogger();
    std::size_t p = 0;
    while ((p = text.find('(', p)) != std::string::npos) {
        VEXO_LOG(logger, Logger::TRACE, "Netgroup %s: %s", name.c_str(), text.c_str());
        const std::size_t close = text.find(')', p + 1);
        if (close == std::string::npos) {
            VEXO_LOG(logger, Logger::WARN, "Unterminated triple found in netgroup. Truncating remaining info %s: %s",
                     name.c_str(), text.c_str());
            text.erase(p);
            return;
        }
        const std::size_t nextOpen = text.find('(', p + 1);
        if (nextOpen != std::string::npos && nextOpen < close) {
            VEXO_LOG(logger, Logger::WARN, "Unterminated triple found in netgroup. Skipping to next open-paren %s: %s",
                     name.c_str(), text.c_str());
            text.erase(p, nextOpen - p);
            continue;
        }
        const std::string triple = text.substr(p, close - p + 1);
        VEXO_LOG(logger, Logger::TRACE, "%s triple: %s", name.c_str(), triple.c_str());
        text.erase(p, close - p + 1);
        std::string host;
        std::string user;
        std::string domain;
        if (parseTriple(triple, host, user, domain))
            entry["_ngrTriples"].add(makeTriple(host, user, domain));
        else
            VEXO_LOG(logger, Logger::WARN, "Failed to parse netgroup triple. Skipping %s: %s", name.c_str(),
                     triple.c_str());
    }
}

// The words of text: member netgroups, or directory groups ("@").
void takeWords(ADObject& entry, const std::string& name, const std::string& text)
{
    const LoggerPtr logger = kivLogger();
    std::list<std::string> words;
    tokenize(text, " \t", words);
    for (const std::string& written : words) {
        std::string word;
        try {
            word = unescapeDN(written);
        } catch (const BadDataException&) {
            VEXO_LOG(logger, Logger::INFO, "Ignoring bad netgroup subgroup name %s", written.c_str());
            continue;
        }
        if (word.find('@') != std::string::npos) {
            if (directoryGroupsEnabled()) {
                VEXO_LOG(logger, Logger::DEBUG, "Adding AD group %s to netgroup %s", word.c_str(), name.c_str());
                entry["_ngrADGroups"].add(word);
                continue;
            }
            VEXO_LOG(logger, Logger::DEBUG, "AD group netgroups are disabled.  Treating %s as a normal netgroup",
                     word.c_str());
        }
        entry["_ngrMemberGroups"].add(word);
    }
}

std::size_t countOf(ADObject& entry, const char* name)
{
    return entry.attributeExists(name, false) ? entry[name].size() : 0;
}

}  // namespace

void KIVSchema::parseNetgroup(ADObject& entry)
{
    const std::string name = entryValue(entry, "_ngrName");
    // The directory-group references are rebuilt from the text too: one the
    // entry no longer names must not keep its members in the netgroup.
    for (const char* attr : {"_ngrTriples", "_ngrMemberGroups", "_ngrADGroups"})
        entry.removeAttribute(attr);
    if (!entry.attributeExists("adminDescription", true)) {
        VEXO_LOG(kivLogger(), Logger::DEBUG, "parseNetgroup(%s) attr:%s has no members", name.c_str(),
                 "adminDescription");
        return;
    }
    std::string text = entryValue(entry, "adminDescription");
    takeTriples(entry, name, text);
    takeWords(entry, name, text);
    for (const char* attr : {"_ngrTriples", "_ngrMemberGroups"}) {
        if (entry.attributeExists(attr, false))
            sortUniqueValues(entry[attr]);
    }
    if (entry.attributeExists("_ngrADGroups", true)) {
        sortUniqueValues(entry["_ngrADGroups"]);
        if (const DirectoryGroupNetgroups build = directoryGroupNetgroups())
            build(entry, CACHE_OPS_DEFAULT);
    }
    VEXO_LOG(kivLogger(), Logger::DEBUG, "Put %ld triples, %ld subgroups and %ld AD groups into %s\n",
             static_cast<long>(countOf(entry, "_ngrTriples")), static_cast<long>(countOf(entry, "_ngrMemberGroups")),
             static_cast<long>(countOf(entry, "_ngrADGroups")), name.c_str());
}

}  // namespace vexo
