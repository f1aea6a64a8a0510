// Service locations from the configuration or from DNS SRV records.
#include "net/findsrv.h"

#include "net/dnslookup.h"
#include "net/dnswrap_lookup.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

#include <algorithm>

namespace vexo {

namespace {

LoggerPtr findSrvLogger()
{
    return getLogger("dns.findsrv");
}

// The configured servers of the service, resolved one by one; those that
// do not resolve are left out.
void configuredEntries(const ValueList& servers, int port, SrvEntryList& entries)
{
    std::string found;
    for (const std::string& server : servers) {
        HostentPtr host = SearchDomainLookup(server, false, true);
        if (!host)
            continue;
        SrvEntry entry;
        entry.host = toLower(host->name);
        entry.port = port;
        entries.push_back(entry);
        found += server + ":" + std::to_string(port) + " ";
    }
    VEXO_LOG(findSrvLogger(), Logger::DEBUG, "Return lookup %s from prop file", found.c_str());
}

// Drops every entry whose host matches a "dns.block" pattern, keeping the
// order of the others.
void removeBlocked(SrvEntryList& entries)
{
    std::shared_ptr<const ValueList> blockList = Props().getValueList("dns.block", "");
    if (blockList->empty())
        return;
    std::list<std::string> patterns(blockList->begin(), blockList->end());
    std::list<std::string> blocked;
    for (const SrvEntry& entry : entries) {
        if (matchesPatternList(patterns, entry.host, false))
            blocked.push_back(entry.host);
    }
    for (const std::string& host : blocked) {
        auto match = std::find_if(entries.begin(), entries.end(),
                                  [&](const SrvEntry& entry) { return entry.host == host; });
        if (match != entries.end())
            entries.erase(match);
    }
}

}  // namespace

int PropLookup(const std::string& name, SrvEntryList& entries)
{
    VEXO_LOG(findSrvLogger(), Logger::TRACE, "SRV request for %s", name.c_str());
    SrvServiceName service = parseSrvServiceName(name);
    VEXO_LOG(findSrvLogger(), Logger::TRACE, "Parsed to type: %s, domain: %s, port: %d",
             service.globalCatalog ? "GC" : "DC", service.domain.c_str(), service.port);

    std::shared_ptr<const ValueList> configured = Props().getValueList(srvOverrideKey(service), "");
    if (!configured->empty()) {
        configuredEntries(*configured, service.port, entries);
        return 0;
    }

    FindSrvFromDns(name, entries, 0);
    if (entries.empty())
        return -1;
    removeBlocked(entries);
    return entries.empty() ? -1 : 1;
}

int FindSrvFromDns(const std::string& name, SrvEntryList& entries, int tag)
{
    VEXO_LOG(findSrvLogger(), Logger::DEBUG, "FindSrvFromDns(%d): %s", tag, name.c_str());
    SrvRecordList records;
    srvLookupThroughServers(name, records, true);
    if (records.empty())
        return -1;
    for (const SrvRecordPtr& record : records) {
        SrvEntry entry;
        entry.host = toLower(record->target);
        entry.port = record->port;
        entry.priority = static_cast<uint16_t>(record->priority);
        entry.weight = static_cast<uint16_t>(record->weight);
        entries.push_back(entry);
    }
    return 1;
}

}  // namespace vexo
