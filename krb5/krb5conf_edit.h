// Rewriting krb5.conf (channel "base.kerberos.krb5conf"). A complete
// krb5.conf stands at its path at every moment: the new text goes to
// "<file>.tmp", which is written, flushed and synced before it is renamed
// over the file in one step; the previous version stays as "<file>.1" or
// "<file>.2". A failure leaves the file and its backups as they were and no
// ".tmp" behind. The process's file-creation mask is never changed.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "krb5/krb5conf_data.h"

namespace vexo {

using DomainSiteList = std::vector<std::pair<std::string, std::string>>;
// Realm -> hosts that must head its [realms] block.
using ExtraRealmServers = std::map<std::string, std::vector<std::string>>;

// The one entry point of krb5.conf editing: the default realm from domain,
// mappings for hostName and the host's own domain, the KDCs of every
// (domain, site) pair as discovery lists them (currentServer first in the
// joined domain's realm), the mapping file and altUpn suffixes, the
// configured enctype lists and extraServers; then the custom krb5.conf
// merged in. Nothing happens with "agentrix.krb5.autoedit" false. One
// domain whose discovery fails is skipped with a WARN. Raises IOException
// when the file cannot be replaced.
void updateKrb5Conf(const std::string& hostName, const std::string& domain, const std::string& currentServer,
                    const DomainSiteList& domainSites, const AltUpnMap* altUpn, const ExtraRealmServers* extraServers);

// Rewrites path from data (sets data.confFile): the managed sections edited,
// missing ones appended; a missing file is created empty (0644) first.
void writeKrb5Conf(Krb5ConfData& data, const std::string& path);
// Keeps path as the older (by status-change time) of "<path>.1" and
// "<path>.2" (".1" on a tie or when neither exists, else the missing one)
// and renames temp over path. On failure temp is removed and IOException
// raised; path keeps its content.
void replaceKrb5Conf(const std::string& path, const std::string& temp);
// Merges the custom krb5.conf ("agentrix.krb5.conf.file.custom", a "file:"
// list; customValue names it in messages) into path the same way.
void updateKrb5ConfCustom(const Krb5ConfData& data, const std::string& path, const std::string& customValue);

}  // namespace vexo
