// LDAPBinding reads: one result entry into an ADObject, the base-scope fetch,
// the one-level listing, a value picked out of a filter or DN, and the filter
// rewrite that keeps replication-conflict objects out.
#include "binding/ldapbind.h"
#include "binding/ldaputil.h"
#include "binding/udpbind.h"
#include "binding/ldapext/ldapext.h"

#include "wire/dn.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "binding/bind_logging.h"

#include <lber.h>
#include <ldap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Keeps out every object whose cn or ou holds a line feed and "CNF:"; the
// last parenthesis closes the "(&" the rewrite opens.
constexpr const char* kConflictClause = "(!(|(cn=*\\0ACNF:*)(ou=*\\0ACNF:*))))";
// Attribute descriptions of this length or more end the walk over an entry.
constexpr std::size_t kMaxDescription = 100;

}  // namespace

std::string ignoreReplicationErrors(Binding& binding, const std::string& filter)
{
    std::string result = filter;
    const bool useClause = vexo::Props().getBool("ldap.use.conflict.filter", true);
    if (useClause && dynamic_cast<vexo::UDPBinding*>(&binding) == nullptr)
        result = "(&" + filter + kConflictClause;
    VEXO_LOG(vexo::getLogger(vexo::bind::kLdapChannel), vexo::Logger::TRACE, "ignoreReplicationErrors filter=%s",
             result.c_str());
    return result;
}

vexo::ADObject LDAPBinding::makeObject(LDAPMessage* entry, bool keepExtendedDN)
{
    vexo::Lock lock(m_mutex);
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    LDAP* ld = m_ld;

    char* dn = ldap_get_dn(ld, entry);
    vexo::ADObject object(std::string(dn != nullptr ? dn : ""));
    object["_server"].add(m_server, false, false);
    VEXO_LOG(logger, vexo::Logger::TRACE, "Make Object ");

    BerElement* ber = nullptr;
    errno = 0;
    for (char* attr = ldap_first_attribute(ld, entry, &ber); attr != nullptr;
         attr = ldap_next_attribute(ld, entry, ber)) {
        std::string name(attr);
        ldap_memfree(attr);
        if (name.size() >= kMaxDescription)
            break;
        struct berval** values = ldap_get_values_len(ld, entry, name.c_str());
        if (values == nullptr || values[0] == nullptr) {
            if (values != nullptr)
                ldap_value_free_len(values);
            continue;
        }
        bool truncated = false;
        const std::size_t semicolon = name.find(';');
        if (semicolon != std::string::npos) {
            name.erase(semicolon);
            truncated = true;
            const std::string objectDN = vexo::getStringAttr(object, "_dn", "");
            VEXO_LOG(logger, vexo::Logger::DEBUG, "Unexpected data truncation in %s attr=%s", objectDN.c_str(),
                     name.c_str());
        }
        VEXO_LOG(logger, vexo::Logger::TRACE, "%s", name.c_str());
        vexo::ADAttribute& attribute = object[name];
        if (truncated)
            attribute.m_truncated = true;
        for (std::size_t i = 0; values[i] != nullptr; ++i) {
            std::string value(values[i]->bv_val != nullptr ? values[i]->bv_val : "", values[i]->bv_len);
            if (!keepExtendedDN && !value.empty() && value[0] == '<' && value.find(';') != std::string::npos)
                value = vexo::stripExtendedDN(value);
            VEXO_LOG(logger, vexo::Logger::TRACE, "        %s", value.c_str());
            attribute.add(value, false, false);
        }
        ldap_value_free_len(values);
    }
    const int walkError = errno;
    if (ber != nullptr)
        ber_free(ber, 0);
    if (dn != nullptr)
        ldap_memfree(dn);
    if (walkError == ENOMEM)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, LDAP_NO_MEMORY, "make object"), LDAP_NO_MEMORY);
    object.getCategory();
    return object;
}

vexo::ADObject LDAPBinding::fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                                  bool keepExtendedDN)
{
    vexo::Lock lock(m_mutex);
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    LDAP* ld = m_ld;
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(nullptr, LDAP_SERVER_DOWN, "fetch %s", dn.c_str()),
                            LDAP_SERVER_DOWN);
    if (logger && logger->isLevelEnabled(vexo::Logger::DIAG)) {
        const std::string host = vexo::bind::hostName(ld);
        VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "%s fetch dn=\"%s\" filter=\"%s\" timeout=%ld",
                 host.c_str(), dn.c_str(), filter.c_str(), static_cast<long>(m_timeout.tv_sec));
    }
    VEXO_LOG(logger, vexo::Logger::TRACE, "ldap::search fetch dn:%s", dn.c_str());
    const std::string rewritten = ignoreReplicationErrors(*this, filter);

    struct timeval timeout = m_timeout;
    LDAPMessage* result = nullptr;
    const int rc = lx::searchExtS(ld, dn.c_str(), LDAP_SCOPE_BASE, rewritten.c_str(),
                                     const_cast<char**>(attrs), 0, nullptr, nullptr, &timeout, 0, &result);
    vexo::bind::MessageGuard guard(result);
    if (rc != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(ld, rc, "fetch %s", dn.c_str()), rc);
    if (ldap_count_entries(ld, result) != 1)
        return vexo::ADObject(static_cast<vexo::ADObjectImpl*>(nullptr));
    return makeObject(ldap_first_entry(ld, result), keepExtendedDN);
}

vexo::ADObjectList LDAPBinding::children(vexo::ADObject parent, AttrList attrs)
{
    vexo::Lock lock(m_mutex);
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    vexo::checkNullObject(parent);
    if (logger && logger->isLevelEnabled(vexo::Logger::TRACE)) {
        const std::string extended = parent.extendedDN();
        VEXO_LOG(logger, vexo::Logger::TRACE, "ldap::search children of %s", extended.c_str());
    }
    const std::string dn = static_cast<std::string>(parent["_dn"]);
    LDAP* ld = m_ld;
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(nullptr, LDAP_SERVER_DOWN, "children of %s", dn.c_str()),
                            LDAP_SERVER_DOWN);
    const std::string filter = ignoreReplicationErrors(*this, "(objectclass=*)");

    struct timeval timeout = m_timeout;
    LDAPMessage* result = nullptr;
    const int rc = lx::searchExtS(ld, dn.c_str(), LDAP_SCOPE_ONELEVEL, filter.c_str(), const_cast<char**>(attrs),
                                     0, nullptr, nullptr, &timeout, 0, &result);
    vexo::bind::MessageGuard guard(result);
    if (rc != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(ld, rc, "children of %s", dn.c_str()), rc);
    vexo::ADObjectList list;
    for (LDAPMessage* entry = ldap_first_entry(ld, result); entry != nullptr; entry = ldap_next_entry(ld, entry))
        list->push_back(makeObject(entry, false));
    return list;
}

void LDAPBinding::doPagedSearch(boost::shared_ptr<vexo::PagedObjectListImpl> list, int pageSize)
{
    doPagedSearch(*list, pageSize);
}

std::string extractAttributeValue(const std::string& name, const std::string& text)
{
    const std::string upperText = vexo::toUpper(text);
    const std::string key = vexo::toUpper(name) + "=";
    const std::size_t at = upperText.find(key);
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + key.size();
    const std::size_t end = text.find_first_of("),", start);
    if (end == std::string::npos || end == start) {
        char message[512];
        std::snprintf(message, sizeof(message), "Missing closing ')' in search filter or ',' in base: %s",
                      text.c_str());
        throw LDAPException(__FILE__, __LINE__, message, LDAP_INVALID_SYNTAX);
    }
    return text.substr(start, end - start);
}
