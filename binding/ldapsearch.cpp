// LDAPBinding's searches: the one-shot search (every matching entry as an
// ADObject, in the order the server sent them; with the paged flag asked
// for in pages of 1000, every page) and the paged search that walks a large
// result page by page with the paged-results control.
#include "binding/ldapbind.h"
#include "binding/ldaputil.h"
#include "binding/ldapext/ldapext.h"

#include "runtime/log.h"
#include "binding/bind_logging.h"

#include <lber.h>
#include <ldap.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int kGlobalCatalogPort = 3268;
// Page size of a one-shot search with the paged flag.
constexpr int kOneShotPageSize = 1000;

struct ControlFree {
    void operator()(LDAPControl* control) const { ldap_control_free(control); }
};
using ControlPtr = std::unique_ptr<LDAPControl, ControlFree>;
using ControlsPtr = std::unique_ptr<LDAPControl*, vexo::bind::ControlsFree>;

// The server controls of one paged request: the handle's default ones, the
// critical paged-results control, the terminator.
class PagedControls {
public:
    PagedControls(LDAP* ld, int pageSize, const std::string& cookie)
    {
        LDAPControl** defaults = nullptr;
        if (ldap_get_option(ld, LDAP_OPT_SERVER_CONTROLS, &defaults) != LDAP_OPT_SUCCESS)
            defaults = nullptr;
        m_defaults.reset(defaults);
        std::size_t count = 0;
        while (defaults != nullptr && defaults[count] != nullptr)
            ++count;
        try {
            m_array.reserve(count + 2);
        } catch (const std::bad_alloc&) {
            throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, LDAP_NO_MEMORY, "malloc"), LDAP_NO_MEMORY);
        }
        m_paged.reset(vexo::makePagedControl(pageSize, cookie, true));
        for (std::size_t i = 0; i < count; ++i)
            m_array.push_back(defaults[i]);
        m_array.push_back(m_paged.get());
        m_array.push_back(nullptr);
    }

    LDAPControl** get() noexcept { return m_array.data(); }

private:
    ControlsPtr m_defaults;
    ControlPtr m_paged;
    std::vector<LDAPControl*> m_array;
};

// DIAG record on the companion channel, host name first.
void diagSearch(const vexo::LoggerPtr& logger, LDAP* ld, const char* what, const std::string& base,
                const std::string& filter)
{
    if (!logger || !logger->isLevelEnabled(vexo::Logger::DIAG))
        return;
    const vexo::LoggerPtr diag = vexo::getDiagLogger(logger);
    if (!diag || !diag->isLevelEnabled(vexo::Logger::DIAG))
        return;
    const std::string host = vexo::bind::hostName(ld);
    VEXO_LOG(diag, vexo::Logger::DIAG, "%s %s base=\"%s\" filter=\"%s\"", host.c_str(), what, base.c_str(),
             filter.c_str());
}

[[noreturn]] void serverDown(const char* context)
{
    throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(nullptr, LDAP_SERVER_DOWN, context), LDAP_SERVER_DOWN);
}

}  // namespace

std::string LDAPBinding::searchBase(const std::string& base)
{
    if (!base.empty() || ldapDefPort() == kGlobalCatalogPort)
        return base;
    return m_defaultBase;
}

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
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    vexo::Lock lock(m_mutex);
    LDAP* ld = m_ld;
    if (ld == nullptr)
        serverDown("search");

    const std::string sentBase = searchBase(base);
    VEXO_LOG(logger, vexo::Logger::TRACE, "ldap::search1 base=\"%s\" filter=\"%s\"", sentBase.c_str(),
             filter.c_str());
    diagSearch(logger, ld, "search", sentBase, filter);
    const std::string rewritten = ignoreReplicationErrors(*this, filter);

    // With the paged flag the server answers a page at a time; each page's
    // cookie asks for the next, so that the list is never one page of many.
    std::string cookie;
    vexo::ADObjectList list;
    for (;;) {
        std::unique_ptr<PagedControls> controls;
        if (paged)
            controls = std::make_unique<PagedControls>(ld, kOneShotPageSize, cookie);
        // Seconds -1 reach the library as such: no limit.
        struct timeval timeout = m_searchTimeout;
        int msgid = 0;
        int rc = ldap_search_ext(ld, sentBase.c_str(), scope, rewritten.c_str(), const_cast<char**>(attrs), 0,
                                 controls ? controls->get() : nullptr, nullptr, &timeout, sizeLimit, &msgid);
        controls.reset();
        if (rc != LDAP_SUCCESS)
            throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, rc, "search"), rc);
        if (!receiveResults(ld, msgid, sizeLimit, keepExtendedDN, paged, list, cookie) || cookie.empty())
            return list;
        if (sizeLimit > 0 && list->size() >= static_cast<std::size_t>(sizeLimit))
            return list;
    }
}

// The messages of one search request into list; true when the request
// ended as a success. With paged, cookie receives the response's cookie
// (empty after the last page).
bool LDAPBinding::receiveResults(LDAP* ld, int msgid, int sizeLimit, bool keepExtendedDN, bool paged,
                                 vexo::ADObjectList& list, std::string& cookie)
{
    for (;;) {
        LDAPMessage* message = nullptr;
        struct timeval timeout = m_searchTimeout;
        const int type = lx::result(ld, msgid, LDAP_MSG_ONE, &timeout, &message);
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
            LDAPControl** serverControls = nullptr;
            const int parsed = ldap_parse_result(ld, message, &result, nullptr, nullptr, nullptr,
                                                 paged ? &serverControls : nullptr, 0);
            ControlsPtr controlsGuard(serverControls);
            cookie.clear();
            if (parsed == LDAP_SUCCESS && result == LDAP_SUCCESS) {
                if (paged) {
                    int32_t estimate = 0;
                    vexo::readPagedCookie(serverControls, cookie, estimate);
                }
                return true;
            }
            if (parsed == LDAP_SUCCESS && sizeLimit > 0 && result == LDAP_SIZELIMIT_EXCEEDED
                && list->size() == static_cast<std::size_t>(sizeLimit))
                return false;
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

boost::shared_ptr<vexo::PagedObjectListImpl> LDAPBinding::pagedSearch(int pageSize, const std::string& filter,
                                                                      const std::string& base, AttrList attrs,
                                                                      bool keepExtendedDN)
{
    return pagedSearch(pageSize, filter, base, attrs, LDAP_SCOPE_SUBTREE, 0, keepExtendedDN);
}

boost::shared_ptr<vexo::PagedObjectListImpl> LDAPBinding::pagedSearch(int pageSize, const std::string& filter,
                                                                      const std::string& base, AttrList attrs,
                                                                      int scope, int sizeLimit, bool keepExtendedDN)
{
    auto state = std::make_unique<vexo::PagedObjectListImpl>(this, base, filter, attrs, scope, sizeLimit, pageSize,
                                                             keepExtendedDN);
    vexo::PagedObjectListImpl::init();
    boost::shared_ptr<vexo::PagedObjectListImpl> list(state.release());
    doPagedSearch(list, pageSize);
    return list;
}

void LDAPBinding::doPagedSearch(vexo::PagedObjectListImpl& list, int pageSize)
{
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    vexo::Lock lock(m_mutex);
    LDAP* ld = m_ld;
    if (ld == nullptr)
        serverDown("search");

    auto controls = std::make_unique<PagedControls>(ld, pageSize, list.cookie);
    const std::string sentBase = searchBase(list.base);
    VEXO_LOG(logger, vexo::Logger::TRACE, "ldap::search paged base=\"%s\" filter=\"%s\"", sentBase.c_str(),
             list.filter.c_str());
    diagSearch(logger, ld, "pagedSearch", sentBase, list.filter);
    const std::string rewritten = ignoreReplicationErrors(*this, list.filter);

    struct timeval timeout = m_searchTimeout;
    LDAPMessage* result = nullptr;
    const int rc = lx::searchExtS(ld, sentBase.c_str(), list.scope, rewritten.c_str(),
                                     const_cast<char**>(list.attributeArray()), 0, controls->get(), nullptr,
                                     &timeout, list.sizeLimit, &result);
    vexo::bind::MessageGuard guard(result);
    controls.reset();
    // A size limit ends the page early; the entries received make it up.
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, rc, "search"), rc);

    LDAPControl** serverControls = nullptr;
    const int parsed = ldap_parse_result(ld, result, nullptr, nullptr, nullptr, nullptr, &serverControls, 0);
    ControlsPtr controlsGuard(serverControls);
    if (parsed != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(ld, parsed, "parse result"), parsed);
    vexo::readPagedResponse(list, serverControls);
    controlsGuard.reset();

    list.objects->clear();
    for (LDAPMessage* entry = ldap_first_entry(ld, result); entry != nullptr; entry = ldap_next_entry(ld, entry))
        list.objects->push_back(makeObject(entry, list.keepExtendedDN));
}

namespace vexo {

LDAPControl* makePagedControl(int pageSize, const std::string& cookie, bool critical)
{
    BerElement* ber = ber_alloc_t(0);
    if (ber == nullptr)
        throw LDAPException(__FILE__, __LINE__, "ber_alloc", LDAP_NO_MEMORY);
    std::unique_ptr<BerElement, void (*)(BerElement*)> berGuard(ber, [](BerElement* b) { ber_free(b, 1); });
    if (ber_printf(ber, "{io}", static_cast<ber_int_t>(pageSize), cookie.data(),
                   static_cast<ber_len_t>(cookie.size()))
        == -1)
        throw LDAPException(__FILE__, __LINE__, "ber_printf in paged control", LDAP_NO_MEMORY);
    struct berval value {};
    if (ber_flatten2(ber, &value, 0) == -1)
        throw LDAPException(__FILE__, __LINE__, "ber_printf in paged control", LDAP_NO_MEMORY);
    LDAPControl* control = nullptr;
    const int rc = ldap_control_create(LDAP_CONTROL_PAGEDRESULTS, critical ? 1 : 0, &value, 1, &control);
    if (rc != LDAP_SUCCESS) {
        if (control != nullptr)
            ldap_control_free(control);
        throw LDAPException(__FILE__, __LINE__, "ldap_create_control", rc);
    }
    return control;
}

void readPagedResponse(PagedObjectListImpl& list, LDAPControl** controls)
{
    int32_t estimate = 0;
    readPagedCookie(controls, list.cookie, estimate);
    if (controls != nullptr)
        list.estimate = estimate;
    if (list.cookie.empty())
        list.lastPage = true;
}

void readPagedCookie(LDAPControl** controls, std::string& cookieOut, int32_t& estimateOut)
{
    if (controls == nullptr) {
        cookieOut.clear();
        return;
    }
    LDAPControl* paged = nullptr;
    for (std::size_t i = 0; controls[i] != nullptr; ++i) {
        if (controls[i]->ldctl_oid != nullptr && std::strcmp(controls[i]->ldctl_oid, LDAP_CONTROL_PAGEDRESULTS) == 0) {
            paged = controls[i];
            break;
        }
    }
    if (paged == nullptr)
        throw BaseException(__FILE__, __LINE__, "No paged control", 1);
    // Read in place: ber_init copies the value first and fails hard
    // (assertion or crash) on an empty one, which any server may send.
    BerElement* ber = ber_alloc_t(0);
    if (ber == nullptr)
        throw LDAPException(__FILE__, __LINE__, "berfrombv in paged result", LDAP_NO_MEMORY);
    ber_init2(ber, &paged->ldctl_value, 0);
    ber_int_t estimate = 0;
    struct berval cookie {};
    const ber_tag_t tag = ber_scanf(ber, "{io}", &estimate, &cookie);
    ber_free(ber, 0);  // the bytes are the control's
    if (tag == LBER_ERROR) {
        ber_memfree(cookie.bv_val);
        throw LDAPException(__FILE__, __LINE__, "ber scanf in paged result", LDAP_DECODING_ERROR);
    }
    estimateOut = estimate;
    cookieOut.assign(cookie.bv_val != nullptr ? cookie.bv_val : "", cookie.bv_len);
    ber_memfree(cookie.bv_val);
}

}  // namespace vexo
