// The driver of a krb5.conf edit: the record gathered from the joined
// domain, discovery, the mapping sources and the configuration, then the
// file rewritten and the custom krb5.conf merged in.
#include <exception>

#include "discovery/dcinfo.h"
#include "krb5/dc_lookup.h"
#include "krb5/krb5_defaults.h"
#include "krb5/krb5conf_edit.h"
#include "krb5/krb5conf_log.h"
#include "runtime/configfiles.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

void setDefaultMappings(Krb5ConfData& data, const std::string& hostName, const std::string& domain)
{
    const std::string realm = toUpper(domain);
    setDefaultDomainRealm(data, hostName, realm);
    setDefaultDomainRealm(data, domain, realm);
    setDefaultDomainRealm(data, "." + domain, realm);
    const std::string full = fullHostName();
    const size_t dot = full.find('.');
    const std::string hostDomain = dot == std::string::npos ? full : full.substr(dot + 1);
    // An unknown host name adds nothing.
    if (!hostDomain.empty() && hostDomain != domain) {
        setDefaultDomainRealm(data, hostDomain, realm);
        setDefaultDomainRealm(data, "." + hostDomain, realm);
    }
}

void addKdcs(Krb5ConfData& data, const std::string& joinedDomain, const std::string& currentServer,
             const std::string& domain)
{
    const int flags = Props().getBool(PN::AGENTRIX_KRB5_CONF_DOMAIN_REALM_ANYSITE, false) ? 129 : 1;
    SrvEntryList controllers;
    dcLookup().getDCsForDomain(domain, SERVICE_KDC, controllers, flags);
    if (controllers.empty()) {
        VEXO_LOG(krb5confLogger(), Logger::WARN, "Can not get KDC for the domain '%s'", domain.c_str());
        return;
    }
    if (domain == joinedDomain) {
        addDomainRealm(data, domain, currentServer, true, true);
    }
    for (const SrvEntry& controller : controllers) {
        addDomainRealm(data, domain, controller.host, false, true);
    }
}

void addEncTypes(Krb5ConfData& data)
{
    const auto tickets = Props().getValueList(PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES, DEFAULT_ENCTYPES);
    for (const std::string& name : *tickets) {
        data.addTgsEncType(name);
        data.addTktEncType(name);
    }
    const auto permitted = Props().getValueList(PN::AGENTRIX_KRB5_PERMITTED_ENCRYPTION_TYPES, DEFAULT_ENCTYPES);
    for (const std::string& name : *permitted) {
        data.addPermittedEncType(name);
    }
}

}  // namespace

void updateKrb5Conf(const std::string& hostName, const std::string& domain, const std::string& currentServer,
                    const DomainSiteList& domainSites, const AltUpnMap* altUpn, const ExtraRealmServers* extraServers)
{
    if (!Props().getBool(PN::AGENTRIX_KRB5_AUTOEDIT, defaultAutoEdit())) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "krb5.conf file is not being edited because %s is set to false.",
                 PN::AGENTRIX_KRB5_AUTOEDIT.c_str());
        return;
    }
    Krb5ConfData data;
    setDefaultMappings(data, hostName, domain);
    for (const auto& [kdcDomain, site] : domainSites) {
        try {
            addKdcs(data, domain, currentServer, kdcDomain);
        } catch (const std::exception& e) {
            VEXO_LOG(krb5confLogger(), Logger::WARN,
                     "Problem updating krb5.conf file with information about domain '%s' in site '%s': %s (continuing "
                     "with other domain/sites)",
                     kdcDomain.c_str(), site.c_str(), e.what());
        }
    }
    updateDomainRealm(data, altUpn);
    addEncTypes(data);
    if (extraServers != nullptr) {
        addExtraRealmServers(data, *extraServers);
    }
    const std::string path = Props().get(PN::AGENTRIX_KRB5_CONF_FILE, DEFAULT_KRB5_CONF);
    writeKrb5Conf(data, path);
    const std::string custom = Props().getRaw(PN::AGENTRIX_KRB5_CONF_FILE_CUSTOM, "");
    if (!custom.empty()) {
        VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Updating krb5.conf with the specified custom Conf File %s.",
                 custom.c_str());
        updateKrb5ConfCustom(data, path, custom);
    }
    VEXO_LOG(krb5confLogger(), Logger::INFO, "Wrote %s", path.c_str());
}

}  // namespace vexo
