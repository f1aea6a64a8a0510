// What one krb5.conf edit is going to write: the default realm, the enctype
// lists of [libdefaults], the [domain_realm] mappings and the KDC lists of
// [realms]; and the sources that add mappings (the administrator's
// domain_realm file and the directory's alternate UPN suffixes).
// Channel "base.kerberos.krb5conf".
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vexo {

struct Krb5ConfData {
    std::string confFile;
    // Upper case.
    std::string defaultRealm;
    // Lower case; the name of the last default mapping set.
    std::string defaultDomain;
    std::vector<std::string> tgsEncTypes;
    std::vector<std::string> tktEncTypes;
    std::vector<std::string> permittedEncTypes;
    // Lower-case host or domain name -> upper-case realm.
    std::map<std::string, std::string> domainRealms;
    // Realm -> the KDC hosts of its [realms] block, which is rewritten whole.
    std::map<std::string, std::vector<std::string>> realmServers;
    // Realm -> hosts that must head its existing block.
    std::map<std::string, std::vector<std::string>> extraRealmServers;

    void addTgsEncType(const std::string& name) { tgsEncTypes.push_back(name); }
    void addTktEncType(const std::string& name) { tktEncTypes.push_back(name); }
    void addPermittedEncType(const std::string& name) { permittedEncTypes.push_back(name); }
};

// Names reach these three operations from DNS, the directory and the host,
// and become krb5.conf keys and values: a name or realm that is not a plain
// DNS-style word is refused with a WARN, so it can never add lines or
// sections. An empty name or realm adds nothing, silently.

// Makes name (lower-cased) the default mapping to realm (upper-cased).
void setDefaultDomainRealm(Krb5ConfData& data, const std::string& name, const std::string& realm);
// Maps name to realm; asServer also lists name among realm's KDCs (at the
// front with atFront), once.
void addDomainRealm(Krb5ConfData& data, const std::string& realm, const std::string& name, bool atFront,
                    bool asServer);
// For each realm, maps its hosts to it and lists them (once each, in order)
// as the hosts that must head its existing [realms] block.
void addExtraRealmServers(Krb5ConfData& data, const std::map<std::string, std::vector<std::string>>& servers);

// Domain -> alternate UPN suffixes of that domain.
using AltUpnMap = std::map<std::string, std::vector<std::string>>;

// Adds the mappings of the file named by "gp.mappers.domain_realm.file"
// ("/etc/tolvenor/domain_realm"): lines "REALM=name;name...". A missing
// file is silent; a file refused by the secure open is logged and skipped.
void updateDomainRealmFromReg(Krb5ConfData& data);
// Maps every alternate UPN suffix to its domain's realm (altUpn may be null).
void updateDomainRealmFromAltupn(Krb5ConfData& data, const AltUpnMap* altUpn);
// The file's mappings, then the suffixes'.
void updateDomainRealm(Krb5ConfData& data, const AltUpnMap* altUpn);

}  // namespace vexo
