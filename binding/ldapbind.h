// LDAPBinding: the concrete Binding over one OpenLDAP handle. It reads its
// settings from the product configuration when created, opens and configures
// the handle, and reads and searches entries. Every LDAP exchange holds the
// binding's recursive mutex. Channel "base.bind.ldap"; the library's own
// debug text goes to "external.openldap".
//
// Time-outs are {seconds, microseconds}; seconds -1 means no limit.
#pragma once

#include "binding/binding.h"
#include "runtime/mutex.h"

#include "wire/guid.h"

#include <sys/time.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

typedef struct ldapmsg LDAPMessage;
typedef struct ldapcontrol LDAPControl;

namespace vexo {

// An owned deep copy of an attribute list (names and the null-terminated
// pointer array over them).
class AttributeCopy {
public:
    explicit AttributeCopy(const char* const* attrs);
    AttributeCopy(const AttributeCopy&) = delete;
    AttributeCopy& operator=(const AttributeCopy&) = delete;

    // The null-terminated array, valid while this object lives.
    const char* const* get() const noexcept { return m_pointers.data(); }
    std::size_t size() const noexcept { return m_names.size(); }

private:
    std::vector<std::string> m_names;
    std::vector<const char*> m_pointers;
};

// Null stays null ("all attributes"); an empty list gives a copy that holds
// only the terminator.
std::unique_ptr<AttributeCopy> copyAttributeList(const char* const* attrs);

// The state of one paged search between pages; always on the heap, held by a
// shared pointer. The binding is not owned unless handed over with
// setOwnedBinding; otherwise the caller keeps it alive as long as the list.
// One holder drives a list at a time; its requests are serialised by the
// binding's mutex.
class PagedObjectListImpl {
public:
    // The cookie of a list that the caching layer serves: nothing is open on
    // the server.
    static constexpr const char* CACHE_COOKIE = "vexoCacheCookie";

    PagedObjectListImpl();
    PagedObjectListImpl(Binding* owner, const std::string& searchBase, const std::string& searchFilter,
                        const char* const* attrs, int searchScope, int limit, int size, bool keepExtended);
    // Ends a search still open on a connected binding (a page-size-0
    // request, failures ignored), then deletes an owned binding.
    ~PagedObjectListImpl();
    PagedObjectListImpl(const PagedObjectListImpl&) = delete;
    PagedObjectListImpl& operator=(const PagedObjectListImpl&) = delete;

    // One more open paged search; the destructor counts it off again.
    static void init();
    // The number of paged searches alive, read without the lock.
    static int activeSearches();

    // base:filter:scope letter:size limit:page:number (-1: the current page);
    // the caching layer files pages under it.
    std::string pageKey(int pageNumber = -1) const;
    // Hands b to the list; a different binding it owned is deleted.
    void setOwnedBinding(Binding* b);
    // The attribute list to send; null for all attributes.
    const char* const* attributeArray() const noexcept { return attributes ? attributes->get() : nullptr; }

    Binding* binding = nullptr;
    std::string base;
    std::string filter;
    std::unique_ptr<AttributeCopy> attributes;
    int32_t scope = 2;
    int32_t sizeLimit = 0;
    int32_t pageSize = 0;
    int32_t page = 0;
    std::string cookie;  // octets, zero bytes included
    int32_t estimate = 0;
    bool lastPage = false;
    bool keepExtendedDN = false;
    ADObjectList objects;
    int32_t cacheValue = 0;
    std::deque<GuidBytes> guidQueue;
    bool ownsBinding = false;
};

// Asks list's binding for the next page (list's page size), then counts the
// page. After the last page the server starts the search again: callers test
// lastPage first.
void fetchNextPage(const boost::shared_ptr<PagedObjectListImpl>& list);

// A new paged-results control (free it with ldap_control_free).
LDAPControl* makePagedControl(int pageSize, const std::string& cookie, bool critical);
// Reads cookie and estimate from a response's server controls; without any
// controls the paging ends. BaseException "No paged control" (1) when the
// controls lack it.
void readPagedResponse(PagedObjectListImpl& list, LDAPControl** controls);
// The same into plain values: without controls the cookie is emptied and
// the estimate left as it is.
void readPagedCookie(LDAPControl** controls, std::string& cookie, int32_t& estimate);

}  // namespace vexo

class LDAPBinding : public virtual Binding {
public:
    // Packet-encryption settings of "agentrix.ldap.packet.encrypt".
    enum PacketEncryption { PE_DISABLED = 1, PE_ALLOWED = 2, PE_REQUIRED = 3, PE_SIGNONLY = 4 };

    LDAPBinding();
    ~LDAPBinding() override;

    // Binding.
    std::string getServer() override;
    vexo::ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                         bool keepExtendedDN) override;
    vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                              int sizeLimit, bool keepExtendedDN, bool paged) override;
    vexo::ADObjectList children(vexo::ADObject parent, AttrList attrs) override;
    void add(vexo::ADObject entry) override;
    void rename(vexo::ADObject entry, const std::string& newName) override;
    void update(vexo::ADObject entry, int operation) override;
    void remove(vexo::ADObject entry, bool treeDelete) override;
    void doPagedSearch(boost::shared_ptr<vexo::PagedObjectListImpl> list, int pageSize) override;
    void doPagedSearch(vexo::PagedObjectListImpl& list, int pageSize) override;
    boost::shared_ptr<vexo::PagedObjectListImpl> pagedSearch(int pageSize, const std::string& filter,
                                                             const std::string& base, AttrList attrs,
                                                             bool keepExtendedDN) override;
    bool isConnected() override;

    // The operations subclasses reuse or replace.
    virtual vexo::ADObject makeObject(LDAPMessage* entry, bool keepExtendedDN);
    virtual int applyPacketEncryption();
    virtual void readProperties();
    virtual int ldapDefPort();
    virtual int ldapErrno();
    virtual void unBind();
    virtual void setServer(const std::string& server);
    virtual vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                      bool keepExtendedDN, bool paged);
    virtual vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs,
                                      bool keepExtendedDN, bool paged);
    virtual void move(vexo::ADObject entry, const std::string& newParent);
    virtual boost::shared_ptr<vexo::PagedObjectListImpl> pagedSearch(int pageSize, const std::string& filter,
                                                                     const std::string& base, AttrList attrs,
                                                                     int scope, int sizeLimit, bool keepExtendedDN);
    virtual void getAttributeValues(vexo::ADObject& object, const std::string& name, bool keepExtendedDN);
    virtual void setTimeout(int64_t seconds, int64_t microseconds);
    virtual void setSearchTimeout(int64_t seconds, int64_t microseconds);

    // Opens a new handle for a host[:port] or LDAP URL and sets its options;
    // the connection is not bound.
    // An address with "://" is a URL; the handle's default port is 389
    // otherwise. A failure leaves the new handle in place.
    void connectToServer(const std::string& server);
    // The library's copy of the password is wiped after the bind; the
    // library's debug output of the bind is withheld (see ldapbinding_logger).
    void simpleBind(const char* user, const char* password);
    // Waits for the answer to an asynchronous modification (msgid) of entry,
    // within the time-out; a request that timed out is abandoned. Referrals
    // raise LDAPReferralException with the first URL as message.
    void waitResult(int msgid, vexo::ADObject& entry, const char* operation);

    // Accessors for owners, subclasses and tests.
    vexo::Mutex& mutex() noexcept { return m_mutex; }
    LDAP* handle() const noexcept { return m_ld; }
    int packetEncryption() const noexcept { return m_packetEncryption; }
    void setPacketEncryption(int setting) noexcept { m_packetEncryption = setting; }
    const std::string& defaultBase() const noexcept { return m_defaultBase; }
    void setDefaultBase(const std::string& base) { m_defaultBase = base; }
    struct timeval timeout() const noexcept { return m_timeout; }
    struct timeval searchTimeout() const noexcept { return m_searchTimeout; }

    // The library's security-layer level for a packet-encryption setting.
    static int securityLevel(int packetEncryption) noexcept;
    // The library debug level the configuration asks for; 0 when logging is
    // off. Without an explicit level: every class but the packet and BER
    // dumps, which would write requests (bind passwords too) in clear.
    static int libraryDebugLevel();

protected:
    // Takes over a handle made elsewhere (the connectionless connect).
    void setHandle(LDAP* ld) noexcept { m_ld = ld; }
    // The base a search sends: base, or for an empty one the default base
    // unless the connection is to a global catalog's port.
    std::string searchBase(const std::string& base);

private:
    bool receiveResults(LDAP* ld, int msgid, int sizeLimit, bool keepExtendedDN, bool paged,
                        vexo::ADObjectList& list, std::string& cookie);

    vexo::Mutex m_mutex;
    LDAP* m_ld = nullptr;
    int32_t m_packetEncryption = PE_ALLOWED;
    std::string m_server;
    std::string m_defaultBase;
    struct timeval m_timeout {};
    struct timeval m_searchTimeout {};
};

// The print hook of the library's BER layer: logs text at DEBUG on
// "external.openldap". On a thread inside simpleBind it writes one DEBUG
// "openldap output withheld during simple bind" instead, since the
// library's dumps would show the password.
void ldapbinding_logger(const char* text);

// The value of attribute name in a filter or DN text (the first "NAME=",
// case ignored, anywhere in text) up to the next ")" or ","; "" when name is
// absent. LDAPException 21 when no such end follows or the value is empty.
std::string extractAttributeValue(const std::string& name, const std::string& text);

// Whether returned (an attribute description of an answer) is the
// attribute name, with its range: low..high, high -1 for "*". A description
// with options but no usable "range=" gives 0..-1 (the last range).
bool parseRangeOption(const char* name, const char* returned, int& low, int& high);
// The values of name (any range of it) in entry with their bounds, or null
// when the entry has none. BadDataException "Invalid object attribute <name>"
// when the entry's last attribute is another one. Free the values with
// ldap_value_free_len.
struct berval** findRangedValues(LDAPBinding& binding, LDAPMessage* entry, const char* name, int& low, int& high);
// "name;range=low-high", high -1 written as "*".
std::string rangedAttributeName(const std::string& name, unsigned int low, int high);

// The filter to send for binding: with "ldap.use.conflict.filter" on (the
// default) and a binding that is not connectionless, filter and a clause
// that keeps out objects that lost a replication conflict.
std::string ignoreReplicationErrors(Binding& binding, const std::string& filter);
