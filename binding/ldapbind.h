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

#include <sys/time.h>

#include <cstdint>
#include <string>

typedef struct ldapmsg LDAPMessage;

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
    void connectToServer(const std::string& server);
    void simpleBind(const char* user, const char* password);
    // Waits for the answer to an asynchronous modification (msgid) of entry.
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

private:
    vexo::Mutex m_mutex;
    LDAP* m_ld = nullptr;
    int32_t m_packetEncryption = PE_ALLOWED;
    std::string m_server;
    std::string m_defaultBase;
    struct timeval m_timeout {};
    struct timeval m_searchTimeout {};
};

// The print hook of the library's BER layer: logs text at DEBUG on
// "external.openldap".
void ldapbinding_logger(const char* text);

// The filter to send for binding: with "ldap.use.conflict.filter" on (the
// default) and a binding that is not connectionless, filter and a clause
// that keeps out objects that lost a replication conflict.
std::string ignoreReplicationErrors(Binding& binding, const std::string& filter);
