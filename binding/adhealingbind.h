// ADHealingBinding: the directory binding that long-lived parts of the
// system hold instead of a bare ADBinding. It owns one ADBinding and keeps it
// usable across lost connections: it connects on first use, enters
// disconnected mode when the controller is lost (work is then refused at once
// until a reconnect), lets the ADBinding fail over to another controller only
// after a configurable delay, closes connections left idle, and tries every
// directory operation at most twice, the second time with doubled time-outs.
// Channel "base.bind.healing".
//
// Locks, outermost first: the operation lock (a whole operation, connect,
// close, idle check, reconnect attempt), the owned ADBinding's LDAPBinding
// lock (held through a second attempt), the binding lock (readers of the
// owned ADBinding against its replacement), the ADBinding's own lock. The
// state lock is innermost and held only for a store.
//
// Times are whole seconds of the network layer's clock (net/netclock.h).
#pragma once

#include "binding/adbinding.h"
#include "binding/binding.h"
#include "binding/searchslot.h"
#include "runtime/mutex.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class ADHealingBinding : public ADBind {
public:
    enum ConnectionState : int32_t {
        NotConnected = 0,  // the next operation connects
        IdleClosed = 1,    // closed by age; the next operation connects
        Disconnected = 2,  // work refused until a reconnect succeeds
        Connected = 3,
        Closing = 4,  // a close is under way; work refused
    };

    // A binding over the caller's Kerberos context (shared, not owned) and
    // credential cache; server (may be empty) is the preferred controller.
    ADHealingBinding(const std::string& domain, const std::string& cacheName, vexo::KerberosContext* context,
                     bool gc, const std::string& server, const std::string& site);
    // A clone for domain: source's credentials, context, GC flag, site and
    // server (as the preferred one), with its own connection, locks and
    // state. The context must outlive both.
    ADHealingBinding(const std::string& domain, ADHealingBinding& source);
    ADHealingBinding(const ADHealingBinding&) = delete;
    ADHealingBinding& operator=(const ADHealingBinding&) = delete;

    // --- Binding. The directory operations reconnect when needed and are
    // retried once after a lost server (-1) or a time-out (-5).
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
    // The state is Connected.
    bool isConnected() override;
    // Gives back a held search slot, then deletes the ADBinding (which
    // unbinds).
    ~ADHealingBinding() override;

    // --- ADBind: the owned ADBinding's answers, under the binding lock.
    bool isGC() override;
    std::string getDomain() override;
    std::string getCacheName() override;
    vexo::KerberosContext* getKerberosContext() override;
    std::string getSite() override;

    // --- The class's own virtual operations, in slot order.
    // Whether the next connect may leave the current (preferred) controller:
    // always without a fail-over delay; with one, only once the first
    // failure since the last success is older than the delay.
    virtual bool allowDCFailover();
    // The socket address the connection reached; zero when not connected.
    virtual struct sockaddr_in address();
    // Rebinds to domain with everything else kept; leaves NotConnected.
    virtual void switchDomain(const std::string& domain);
    // Closes a connection idle for longer than the idle time (IdleClosed).
    virtual void age();
    // The state is not Disconnected.
    virtual bool isHealthy();
    // Connects first when the binding never connected (failures swallowed),
    // then answers isHealthy.
    virtual bool isUsable();
    virtual bool hasThisBindingEverConnectedToAnyServer();
    // Closes and connects anew: server (empty: the previous one) only, unless
    // allowDCFailover. A failure propagates and leaves a Disconnected binding
    // Disconnected, any other NotConnected.
    virtual void connect(const std::string& server, const std::string& site);
    // Leaves disconnected mode by connecting to server when it can; does
    // nothing on a binding that is not Disconnected. Never lets a
    // ULKException out.
    virtual void tryReconnect(const std::string& server, const std::string& site);
    // Enters disconnected mode: counts, logs, reports the controller failed.
    virtual void unexpectedDisconnect(const char* reason);
    // Closes into NotConnected.
    virtual void close();
    virtual void getAttributeValues(vexo::ADObject& object, const std::string& name, bool keepExtendedDN);
    virtual void move(vexo::ADObject entry, const std::string& newParent);
    virtual bool isW2K();
    virtual bool isMixedMode();
    // The server name the next connect uses; does not connect.
    virtual void setServer(const std::string& server);

    // Whether the owned ADBinding's controller is writable (its
    // isWritable, under the binding lock); raises what that raises.
    bool isWritableDC();
    // The domain functional level the owned ADBinding recorded at its last
    // connect (-1 while none), under the binding lock.
    int32_t domainLevel();
    // When the owned ADBinding connected (its getConnectTime, seconds since
    // the epoch), under the binding lock.
    time_t connectTime();
    // The operation lock, for a caller that reconnects and checks the
    // binding as one step (recursive: the binding's own calls take it too).
    vexo::Mutex& operationLock() noexcept { return m_opLock; }
    // Installs the initial-credentials callback and its data on the owned
    // ADBinding for its next connect, under the binding lock.
    void setGicCallback(krb5_gic_fn callback, std::shared_ptr<vexo::Shredder> data);

    // --- Members used by the class itself and by the caching binding.
    // Publishes Closing, waits for the operation in progress, closes the
    // connection and stores next. Both times are cleared unless next is
    // Disconnected, which records the failure time when none is.
    void close(ConnectionState next);
    void setState(ConnectionState next);
    // Refuses work while Disconnected or Closing; connects when not
    // Connected (a failed connect enters disconnected mode, except for a
    // Kerberos error other than an unreachable KDC); records the activity.
    void reconnectIfNeeded(const std::string& server);
    // LDAPException -1 while Disconnected or Closing, counted against the
    // calling thread unless this is a global-catalog binding.
    void unexpectedDisconnectCheck();
    // Replaces the ADBinding; both times are cleared when its server name
    // differs from the old one's. The state is kept.
    void setBinding(std::unique_ptr<ADBinding> next);
    // Only a lost server (-1) or a time-out (-5) of LDAP is tried again.
    static bool isRetryable(const VEXOException& error);

    // Readers of the state for health checks; no lock.
    ConnectionState connectionState() const noexcept { return m_state.load(); }
    int64_t lastActivityTime() const noexcept { return m_lastActivity.load(); }
    int64_t lastUnexpectedDisconnectTime() const noexcept { return m_lastUnexpectedDisconnect.load(); }
    int32_t idleTime() const noexcept { return m_idleTime; }

protected:
    // For the caching binding's paged-search bindings: the unit they hold
    // of its connection limit, given back by the destructor.
    void setSearchSlot(std::shared_ptr<vexo::SearchSlot> slot) { m_searchSlot = std::move(slot); }

private:
    // One wrapped operation: the call on the owned ADBinding, the failure
    // line to log, and for the writes the read that tells whether a refused
    // second attempt had been applied by the first.
    struct Operation {
        const char* name;
        std::function<void(ADBinding&)> attempt;
        std::function<void(const char* error)> logFailure;
        std::function<bool(ADBinding&, const LDAPException& refusal)> appliedBefore;
    };
    void run(const Operation& operation);
    void retry(const Operation& operation, const VEXOException& first, const std::exception_ptr& firstCopy);

    // The owned ADBinding; stable while the operation lock or the binding
    // lock is held.
    ADBinding& current() const noexcept { return *m_binding; }
    // "(GC)" for a global-catalog binding, else "".
    const char* gcMarker();
    void readIdleTime();

    std::unique_ptr<ADBinding> m_binding;
    vexo::Mutex m_opLock;
    vexo::Mutex m_bindingLock;
    // Read on other threads without a lock (the agent's health checks).
    std::atomic<int64_t> m_lastActivity{0};
    std::atomic<int64_t> m_lastUnexpectedDisconnect{0};
    int32_t m_idleTime = 0;
    std::atomic<ConnectionState> m_state{NotConnected};
    std::atomic<bool> m_everConnected{false};
    vexo::Mutex m_stateLock;
    std::shared_ptr<vexo::SearchSlot> m_searchSlot;
};
