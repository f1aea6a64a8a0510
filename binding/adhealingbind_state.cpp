// ADHealingBinding: the connection state and its transitions (connect,
// close, disconnected mode, reconnect, fail-over delay, idle close).
#include "binding/adhealingbind.h"

#include "discovery/netstate.h"
#include "net/netclock.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "binding/bind_logging.h"

#include <krb5/krb5.h>

#include <cstdio>
#include <cxxabi.h>

namespace {

constexpr const char* kFailoverDelayKey = "agentrix.binding.dc.failover.delay";

// Stores now unless a failure time is recorded already.
void recordFirstFailure(std::atomic<int64_t>& when)
{
    int64_t none = 0;
    when.compare_exchange_strong(none, static_cast<int64_t>(vexo::netNow()));
}

}  // namespace

bool ADHealingBinding::isConnected()
{
    return m_state.load() == Connected;
}

bool ADHealingBinding::isHealthy()
{
    return m_state.load() != Disconnected;
}

bool ADHealingBinding::hasThisBindingEverConnectedToAnyServer()
{
    return m_everConnected.load();
}

void ADHealingBinding::setState(ConnectionState next)
{
    vexo::Lock lock(m_stateLock);
    m_state.store(next);
}

void ADHealingBinding::close()
{
    close(NotConnected);
}

void ADHealingBinding::close(ConnectionState next)
{
    // Published before waiting, so that other threads are refused at once
    // instead of queueing behind the operation in progress.
    setState(Closing);
    vexo::Lock lock(m_opLock);
    current().close();
    setState(next);
    if (next != Disconnected) {
        m_lastActivity = 0;
        m_lastUnexpectedDisconnect = 0;
    } else {
        recordFirstFailure(m_lastUnexpectedDisconnect);
    }
}

void ADHealingBinding::connect(const std::string& server, const std::string& site)
{
    vexo::Lock lock(m_opLock);
    current().close();
    if (m_state.load() != Disconnected)
        setState(NotConnected);
    const bool failover = allowDCFailover();
    current().connect(server, site, !failover);
    setState(Connected);
    m_everConnected = true;
    VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "reset %s%s disconnect state to connected",
             getDomain().c_str(), gcMarker());
    m_lastUnexpectedDisconnect = 0;
    m_lastActivity = vexo::netNow();
}

void ADHealingBinding::reconnectIfNeeded(const std::string& server)
{
    unexpectedDisconnectCheck();
    if (m_state.load() != Connected) {
        try {
            connect(server, "");
            if (!isGC())
                vexo::NetworkState::saveDomainDC(getDomain(), server);
        } catch (const KerberosException& error) {
            // Only a KDC out of reach means the controller is gone; other
            // Kerberos failures (credentials, clock) are no server's fault.
            if (error.rc() == static_cast<int>(KRB5_KDC_UNREACH))
                unexpectedDisconnect(error.what());
            throw;
        } catch (const std::exception& error) {
            unexpectedDisconnect(error.what());
            throw;
        }
    }
    m_lastUnexpectedDisconnect = 0;
    m_lastActivity = vexo::netNow();
}

void ADHealingBinding::unexpectedDisconnectCheck()
{
    const ConnectionState state = m_state.load();
    if (state != Disconnected && state != Closing)
        return;
    if (!isGC())
        ++vexo::NetworkState::threadContext().disconnectCount;
    char text[512];
    std::snprintf(text, sizeof text,
                  state == Disconnected ? "Last error was unexpected disconnect %s%s; deferring reconnect."
                                        : "Server connection is closing %s%s; deferring reconnect.",
                  getServer().c_str(), gcMarker());
    throw LDAPException(__FILE__, __LINE__, text, -1);
}

void ADHealingBinding::unexpectedDisconnect(const char* reason)
{
    if (!isGC())
        ++vexo::NetworkState::threadContext().disconnectCount;
    std::string name = getServer();
    if (name.empty())
        name = getDomain();
    VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::INFO,
             "Lost connection to %s%s. Running in disconnected mode: %s", name.c_str(), gcMarker(),
             reason != nullptr ? reason : "");
    vexo::NetworkState::reportFailure(name);
    close(Disconnected);
}

void ADHealingBinding::tryReconnect(const std::string& server, const std::string& site)
{
    vexo::Lock lock(m_opLock);
    if (m_state.load() != Disconnected)
        return;
    VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG,
             "trying unexpected disconnect reconnect %s%s, lastUnexpectedDisconnect: %d.", getServer().c_str(),
             gcMarker(), static_cast<int32_t>(m_lastUnexpectedDisconnect.load()));
    try {
        connect(server, site);
        VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::INFO, "Reconnected to %s%s.  Running in connected mode.",
                 getServer().c_str(), gcMarker());
    } catch (const KerberosException& error) {
        if (error.rc() == static_cast<int>(KRB5KRB_AP_ERR_SKEW)) {
            VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::WARN,
                     "ADHealingBinding tryReconnect failed: clock skew too great between this machine and the "
                     "current DC(%s). Please enable NTP or synchronize this system's time to the domain controller.",
                     getServer().c_str());
        } else {
            VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG,
                     "ADHealingBinding tryReconnect failed: Caught kerberos exception: %s, rc: %d", error.what(),
                     error.rc());
        }
    } catch (const ULKException& error) {
        VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "unexpected disconnect reconnect %s%s failed: %s",
                 getServer().c_str(), gcMarker(), error.what());
    }
}

bool ADHealingBinding::allowDCFailover()
{
    const std::string domain = getDomain();
    const vexo::Properties& props = vexo::Props();
    // The per-domain key defaults to the global one in whole minutes.
    const long global = props.getTime(kFailoverDelayKey, 'm', 0);
    const int32_t delay = static_cast<int32_t>(
        props.getTime(std::string(kFailoverDelayKey) + "." + domain, 'm', static_cast<int>(global / 60)));
    if (delay <= 0)
        return true;
    const int64_t now = vexo::netNow();
    const int64_t lastFailure = m_lastUnexpectedDisconnect.load();
    const int64_t lastActivity = m_lastActivity.load();
    const int32_t elapsed = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(lastFailure));
    if (lastActivity == 0 && lastFailure == 0) {
        VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG,
                 "Binding (preferred server(GC=%d) '%s') to domain '%s', force to used this server only in first "
                 "connect attempt, until we know its connection state.",
                 isGC() ? 1 : 0, getServer().c_str(), domain.c_str());
        return false;
    }
    if (lastFailure != 0 && elapsed <= delay) {
        VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG,
                 "Binding (current server(GC=%d) '%s' disconnected at %d) to domain '%s' will attempt to failover in "
                 "%ds.",
                 isGC() ? 1 : 0, getServer().c_str(), static_cast<int32_t>(lastFailure), domain.c_str(),
                 delay - elapsed);
        return false;
    }
    return true;
}

void ADHealingBinding::age()
{
    vexo::Lock lock(m_opLock);
    if (isConnected() && vexo::netNow() - m_lastActivity.load() > static_cast<int64_t>(m_idleTime)) {
        VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "Binding '%s%s' idle for %d seconds - closing",
                 getServer().c_str(), gcMarker(), m_idleTime);
        close(IdleClosed);
    }
}

bool ADHealingBinding::isUsable()
{
    if (!hasThisBindingEverConnectedToAnyServer()) {
        vexo::Lock lock(m_opLock);
        try {
            reconnectIfNeeded("");
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            // The answer is the state the attempt left.
        }
    }
    return isHealthy();
}
