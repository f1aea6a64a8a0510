// Locating the candidate controllers of a domain through the saved
// favourite and DNS service records.
#pragma once

#include "net/findsrv.h"

#include <string>

namespace vexo {

// Fills list (empty on entry) with the candidates of the domain (lower case)
// for the service type; true when they were probed. Flags as
// NetworkState::getDCsForDomain's. BaseException 1008 for an unknown type.
bool GetDomainControllersFromDNS(const std::string& domain, int serviceType, int flags, SrvEntryList& list,
                                 bool useSystemDir);
// Appends the global catalogs that the forest's configuration partition
// lists (port 3268), found through a binding to the domain in the site.
// Directory failures propagate.
void LocateGCFromConfiguration(const std::string& domain, const std::string& site, SrvEntryList& list);
// Priority ascending, then weight descending; equal entries keep their order.
void sortSrvEntries(SrvEntryList& entries);
// Appends the entries whose host and port are not in `into` yet.
void mergeSrvEntries(SrvEntryList& into, const SrvEntryList& from);

}  // namespace vexo
