// Shared pieces of the controller check tests: reply-server scenarios of
// fake controllers (a root DSE over TCP with chosen naming contexts, the
// LDAP ping answer of a controller of a given domain) and the comments of a
// port scan with failed ports.
#pragma once

#include <string>
#include <vector>

#include "tests/net/cldap_blobs.h"
#include "tests/net/fake_controller.h"

namespace vexo::test::probes {

constexpr const char* SITE = "Default-First-Site-Name";

// One attribute of a search entry with its values.
inline std::string attribute(const std::string& name, const std::vector<std::string>& values) {
    std::string set;
    for (const std::string& value : values) {
        set += cldap::ber(0x04, value);
    }
    return cldap::ber(0x30, cldap::ber(0x04, name) + cldap::ber(0x31, set));
}

// A root DSE read over TCP port 389 answered with an entry naming `domainDn`
// as default and root naming context, the three functionality levels 0, 2
// and 7, and the end of the search. The read is the first request of its
// connection: message ID 1.
inline std::string rootDseScenario(const std::string& domainDn) {
    std::string attributes = attribute("defaultNamingContext", {domainDn}) +
                             attribute("rootDomainNamingContext", {domainDn}) +
                             attribute("isGlobalCatalogReady", {"TRUE"}) +
                             attribute("domainFunctionality", {"0"}) + attribute("forestFunctionality", {"2"}) +
                             attribute("domainControllerFunctionality", {"7"});
    std::string entry = cldap::ber(0x30, cldap::berInt(1) + cldap::ber(0x64, cldap::ber(0x04, "") +
                                                                              cldap::ber(0x30, attributes)));
    return "{\"transport\": \"tcp\", \"port\": 389, \"reply_hex\": \"" + cldap::hex(entry + cldap::searchDone(1)) +
           "\"}";
}

// The LDAP ping answer (UDP port 389) of controller `name` of `domain`, in
// SITE for itself and for the asking host.
inline std::string pingScenario(const std::string& name, const std::string& domain) {
    cldap::SamLogonEx blob;
    blob.domain = domain;
    blob.forest = domain;
    blob.hostName = name;
    blob.nbDomain = fakedc::firstLabelUpper(domain);
    blob.nbHostName = fakedc::firstLabelUpper(name);
    blob.dcSite = SITE;
    blob.clientSite = SITE;
    return fakedc::pingScenario(blob.bytes(), 0.0, false);
}

// The comments of a port scan Warning: the fixed block, then `ports`.
inline std::vector<std::string> failedPortComments(const std::vector<std::string>& ports = {}) {
    std::vector<std::string> out{"One or more ports failed to respond correctly. Either:",
                                 "  a) the DC with this IP address is offline",
                                 "  b) a firewall is preventing access to a port",
                                 "The following is a list of failed ports:"};
    out.insert(out.end(), ports.begin(), ports.end());
    return out;
}

}  // namespace vexo::test::probes
