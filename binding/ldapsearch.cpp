// LDAPBinding's one-shot search: every matching entry as an ADObject, in the
// order the server sent them.
#include "binding/ldapbind.h"
#include "binding/ldaputil.h"

#include "runtime/log.h"

#include <ldap.h>

namespace {

constexpr const char* kChannel = "base.bind.ldap";
constexpr int kGlobalCatalogPort = 3268;

}  // namespace

vexo::ADObjectList LDAPBinding::search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                       bool keepExtendedDN, bool paged)
{
    return search(filter, base, attrs, scope, 0, keepExtendedDN, paged);
}

vexo::ADObjectList LDAPBinding::search(const std::string& filter, const std::string& base, AttrList attrs,
                                       bool keepExtendedDN, bool paged)
{
    return search(filter, base, attrs, LDAP_SCOPE_SUBTREE, 0, keepExtendedDN, paged);
}

vexo::ADObjectList LDAPBinding::search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                       int sizeLimit, bool keepExtendedDN, bool paged)
{
    const vexo::LoggerPtr logger = vexo::getLogger(kChannel);
    vexo::Lock lock(m_mutex);
    LDAP* ld = m_ld;
    if (paged)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(nullptr, LDAP_NOT_SUPPORTED, "paged search"),
                            LDAP_NOT_SUPPORTED);
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(nullptr, LDAP_SERVER_DOWN, "search"),
                            LDAP_SERVER_DOWN);

    std::string searchBase = base;
    if (searchBase.empty() && ldapDefPort() != kGlobalCatalogPort)
        searchBase = m_defaultBase;

    VEXO_LOG(logger, vexo::Logger::TRACE, "ldap::search1 base=\"%s\" filter=\"%s\"", searchBase.c_str(),
             filter.c_str());
    if (logger && logger->isLevelEnabled(vexo::Logger::DIAG)) {
        const std::string host = vexo::bind::hostName(ld);
        VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "%s search base=\"%s\" filter=\"%s\"",
                 host.c_str(), searchBase.c_str(), filter.c_str());
    }
    const std::string rewritten = ignoreReplicationErrors(*this, filter);

    struct timeval timeout = m_searchTimeout;
    int msgid = 0;
    int rc = ldap_search_ext(ld, searchBase.c_str(), scope, rewritten.c_str(), const_cast<char**>(attrs), 0, nullptr,
                             nullptr, &timeout, sizeLimit, &msgid);
    if (rc != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, rc, "search"), rc);

    vexo::ADObjectList list;
    for (;;) {
        LDAPMessage* message = nullptr;
        timeout = m_searchTimeout;
        const int type = ldap_result(ld, msgid, LDAP_MSG_ONE, &timeout, &message);
        vexo::bind::MessageGuard guard(message);
        if (type == -1) {
            const int code = ldapErrno();
            throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, code, "search result"), code);
        }
        if (type == 0) {
            const int code = ldapErrno();
            ldap_abandon_ext(ld, msgid, nullptr, nullptr);
            throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, code, "time out"), code);
        }
        switch (type) {
        case LDAP_RES_SEARCH_ENTRY:
            list->push_back(makeObject(message, keepExtendedDN));
            break;
        case LDAP_RES_SEARCH_REFERENCE:
            break;  // referrals are not chased
        case LDAP_RES_SEARCH_RESULT: {
            int result = LDAP_SUCCESS;
            const int parsed = ldap_parse_result(ld, message, &result, nullptr, nullptr, nullptr, nullptr, 0);
            if (parsed == LDAP_SUCCESS && result == LDAP_SUCCESS)
                return list;
            if (parsed == LDAP_SUCCESS && sizeLimit > 0 && result == LDAP_SIZELIMIT_EXCEEDED
                && list->size() == static_cast<std::size_t>(sizeLimit))
                return list;
            if (result == LDAP_NO_SUCH_OBJECT)
                throw LDAPNoSuchObjectException(
                    __FILE__, __LINE__, ldapErrorMessage(ld, LDAP_NO_SUCH_OBJECT, "ldap search, no such object"),
                    LDAP_NO_SUCH_OBJECT);
            const int code = parsed != LDAP_SUCCESS ? parsed : result;
            throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, code, "ldap search"), code);
        }
        default:
            throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, type, "bad data"), type);
        }
    }
}
