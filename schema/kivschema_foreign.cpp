// The domains of the zone's foreign users: the user extension objects
// marked "foreign:True", read page by page through the enumeration binding,
// each giving the domain of its packed user principal name.
#include "schema/kivschema.h"

#include "cache/adcachebind.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"
#include "schema/search_terms.h"

#include <ldap.h>

namespace vexo {

namespace {

constexpr CacheOps FOREIGN_OPS = 7;
using schema::SCOPE_SUBTREE;

}  // namespace

// A zone without a users container has no foreign users; a failure while
// walking the pages keeps the domains found so far.
void KIVSchema::getDomainsOfForeignUsers(std::set<std::string>& domains)
{
    const LoggerPtr logger = getLogger("base.schema.kiv");
    const std::string filter = "(&(keywords=foreign:True)" + getEnumerationFilter(DS_USER) + ")";
    const std::string base = getEnumerationBase(DS_USER, 0);
    const char* const* attrs = getEnumerationAttrs(DS_USER);
    ADCacheBinding* binding = getEnumerationBind(0);
    if (!binding)
        return;  // no agent: nothing to search
    PagedObjectList pages;
    try {
        binding->pagedSearch(pages, m_pagedSearchMax, filter, base, attrs, SCOPE_SUBTREE, 0, FOREIGN_OPS, true,
                             false);
    } catch (const LDAPException& failure) {
        if (failure.rc() != LDAP_NO_SUCH_OBJECT)
            throw;
        pages.reset();
    }
    if (!pages || !pages->objects || pages->objects->empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "Checking for foreign user in current zone: none found");
        return;
    }
    try {
        while (pages && pages->objects && !pages->objects->empty()) {
            for (ADObject& user : *pages->objects) {
                const std::string upn = fetchCramValue(user, "upn");
                const std::size_t at = upn.find('@');
                if (at == std::string::npos)
                    continue;
                const std::string domain = upn.substr(at + 1);
                domains.insert(domain);
                VEXO_LOG(logger, Logger::DEBUG, "Adding foreign domain to set : %s", domain.c_str());
            }
            if (pages->lastPage)
                break;
            binding->nextPage(pages, FOREIGN_OPS);
        }
    } catch (const VEXOException&) {
        VEXO_LOG(logger, Logger::DEBUG, "Problems geting a list of domains for foreign users");
    }
}

}  // namespace vexo
