// ADHealingBinding: the directory operations, each forwarded to the owned
// ADBinding inside one wrapper that reconnects first, tries once more after
// a lost server or a time-out (with doubled time-outs), and enters
// disconnected mode when the server stays lost.
#include "binding/adhealingbind.h"
#include "binding/adhealingbind_check.h"

#include "discovery/netstate.h"
#include "net/netclock.h"
#include "runtime/log.h"
#include "binding/bind_logging.h"

#include <optional>

namespace {

std::string dnOf(vexo::ADObject& object)
{
    return object ? vexo::getStringAttr(object, "_dn", "") : std::string();
}

}  // namespace

bool ADHealingBinding::isRetryable(const VEXOException& error)
{
    const auto* ldap = dynamic_cast<const LDAPException*>(&error);
    return ldap != nullptr && (ldap->rc() == -1 || ldap->rc() == -5);
}

void ADHealingBinding::run(const Operation& operation)
{
    // Refused before the lock: callers on other threads fail at once while
    // the binding is disconnected or closing.
    unexpectedDisconnectCheck();
    vexo::Lock lock(m_opLock);
    try {
        reconnectIfNeeded(getServer());
        try {
            operation.attempt(current());
        } catch (const VEXOException& first) {
            retry(operation, first, std::current_exception());
        }
    } catch (const ULKException& failure) {
        operation.logFailure(failure.what());
        if (isServerUnavailable(&failure))
            unexpectedDisconnect(failure.what());
        throw;
    }
}

void ADHealingBinding::retry(const Operation& operation, const VEXOException& first,
                             const std::exception_ptr& firstCopy)
{
    if (isServerUnavailable(&first)) {
        int64_t none = 0;
        m_lastUnexpectedDisconnect.compare_exchange_strong(none, static_cast<int64_t>(vexo::netNow()));
    }
    if (!isRetryable(first))
        std::rethrow_exception(firstCopy);

    std::optional<TimeoutDoubler> doubled(std::in_place, current());
    try {
        const std::string server = getServer();
        VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "Retrying %s after failure (DC:%s): %s",
                 operation.name, server.c_str(), first.what());
        // A plain store: the reconnect below must not find Connected.
        m_state.store(NotConnected);
        reconnectIfNeeded(server);
        operation.attempt(current());
    } catch (const VEXOException& second) {
        // The first attempt's answer was lost, not necessarily its change: a
        // write that the server refuses now (the reconnect having worked) may
        // be one it applied then, which is no failure at all.
        const auto* refusal = dynamic_cast<const LDAPException*>(&second);
        if (refusal != nullptr && operation.appliedBefore && m_state.load() == Connected
            && !isServerUnavailable(refusal) && operation.appliedBefore(current(), *refusal)) {
            VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "Write %s applied by the first attempt (DC:%s)",
                     operation.name, getServer().c_str());
            return;
        }
        VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "Second attempt at %s failed: %s", operation.name,
                 second.what());
        vexo::NetworkState::flushDC(getServer());
        if (!isServerUnavailable(&second))
            throw;
        // No server the second time either: the first failure is the one
        // reported.
        doubled.reset();
        std::rethrow_exception(firstCopy);
    }
}

vexo::ADObject ADHealingBinding::fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                                       bool keepExtendedDN)
{
    vexo::ADObject result;
    run({"fetch", [&](ADBinding& b) { result = b.fetch(dn, attrs, filter, keepExtendedDN); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP fetch %s failed: %s", dn.c_str(), error);
         },
         nullptr});
    return result;
}

vexo::ADObjectList ADHealingBinding::search(const std::string& filter, const std::string& base, AttrList attrs,
                                            int scope, int sizeLimit, bool keepExtendedDN, bool paged)
{
    vexo::ADObjectList result;
    run({"search",
         [&](ADBinding& b) { result = b.search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP search %s:%s failed: %s", base.c_str(),
                      filter.c_str(), error);
         },
         nullptr});
    return result;
}

vexo::ADObjectList ADHealingBinding::children(vexo::ADObject parent, AttrList attrs)
{
    vexo::ADObjectList result;
    run({"children", [&](ADBinding& b) { result = b.children(parent, attrs); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP children %s failed: %s",
                      parent.extendedDN().c_str(), error);
         },
         nullptr});
    return result;
}

void ADHealingBinding::add(vexo::ADObject entry)
{
    run({"add", [&](ADBinding& b) { b.add(entry); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP add %s failed: %s",
                      entry.extendedDN().c_str(), error);
         },
         [&](ADBinding& b, const LDAPException& refusal) { return vexo::healing::addApplied(b, entry, refusal); }});
}

void ADHealingBinding::rename(vexo::ADObject entry, const std::string& newName)
{
    // Taken before the attempts: the first one may have moved the entry.
    const std::string oldDN = dnOf(entry);
    run({"rename", [&](ADBinding& b) { b.rename(entry, newName); },
         [&](const char*) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "rename %s (%s) LDAP unavailable",
                      entry.extendedDN().c_str(), newName.c_str());
         },
         [&](ADBinding& b, const LDAPException& refusal) {
             return vexo::healing::dnChangeApplied(b, oldDN, vexo::healing::renamedDN(oldDN, newName), refusal);
         }});
}

void ADHealingBinding::update(vexo::ADObject entry, int operation)
{
    run({"update", [&](ADBinding& b) { b.update(entry, operation); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP update %s failed: %s",
                      entry.extendedDN().c_str(), error);
         },
         [&](ADBinding& b, const LDAPException& refusal) {
             return vexo::healing::updateApplied(b, entry, operation, refusal);
         }});
}

void ADHealingBinding::remove(vexo::ADObject entry, bool treeDelete)
{
    run({"remove", [&](ADBinding& b) { b.remove(entry, treeDelete); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP remove %s failed: %s",
                      entry.extendedDN().c_str(), error);
         },
         [](ADBinding&, const LDAPException& refusal) { return vexo::healing::removeApplied(refusal); }});
}

void ADHealingBinding::doPagedSearch(boost::shared_ptr<vexo::PagedObjectListImpl> list, int pageSize)
{
    run({"doPagedSearch", [&](ADBinding& b) { b.doPagedSearch(list, pageSize); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP doPagedSearch (%s, %d) failed: %s",
                      list ? list->filter.c_str() : "", pageSize, error);
         },
         nullptr});
}

void ADHealingBinding::doPagedSearch(vexo::PagedObjectListImpl& list, int pageSize)
{
    run({"doPagedSearch", [&](ADBinding& b) { b.doPagedSearch(list, pageSize); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP doPagedSearch (%s, %d) failed: %s",
                      list.filter.c_str(), pageSize, error);
         },
         nullptr});
}

boost::shared_ptr<vexo::PagedObjectListImpl> ADHealingBinding::pagedSearch(int pageSize, const std::string& filter,
                                                                           const std::string& base, AttrList attrs,
                                                                           bool keepExtendedDN)
{
    boost::shared_ptr<vexo::PagedObjectListImpl> result;
    run({"pagedSearch", [&](ADBinding& b) { result = b.pagedSearch(pageSize, filter, base, attrs, keepExtendedDN); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP pagedSearch(%d, %s, %s, \"\") failed: %s",
                      pageSize, filter.c_str(), base.c_str(), error);
         },
         nullptr});
    return result;
}

void ADHealingBinding::getAttributeValues(vexo::ADObject& object, const std::string& name, bool keepExtendedDN)
{
    run({"getAttributeValues", [&](ADBinding& b) { b.getAttributeValues(object, name, keepExtendedDN); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP getAttributeValues %s (%s) failed: %s",
                      dnOf(object).c_str(), name.c_str(), error);
         },
         nullptr});
}

void ADHealingBinding::move(vexo::ADObject entry, const std::string& newParent)
{
    const std::string oldDN = dnOf(entry);
    run({"move", [&](ADBinding& b) { b.move(entry, newParent); },
         [&](const char* error) {
             VEXO_LOG(vexo::bind::healingLogger(), vexo::Logger::DEBUG, "LDAP move %s (%s) failed: %s",
                      entry.extendedDN().c_str(), newParent.c_str(), error);
         },
         [&](ADBinding& b, const LDAPException& refusal) {
             return vexo::healing::dnChangeApplied(b, oldDN, vexo::healing::movedDN(oldDN, newParent), refusal);
         }});
}
