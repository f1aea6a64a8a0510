// A scripted ADBinding for driving ADHealingBinding without a controller:
// connect and every directory operation take their outcome from a script
// shared with the test (success when nothing is queued), record what they
// saw (arguments, the time-outs in force) and keep a small directory in
// memory, so that a write can be "applied" although its answer is lost.
#pragma once

#include "binding/adbinding.h"
#include "binding/adhealingbind.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"

#include <krb5/krb5.h>
#include <ldap.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vexo::test {

// What one scripted call does. The write methods apply the change when kind is Ok or applied is
// true, and raise() then turns every kind but Ok into its exception.
struct StepOutcome {
    enum Kind { Ok, Ldap, Dns, Kerberos, Foreign };
    Kind kind = Ok;
    // Passed on by raise() as the LDAP result code for Ldap and as the krb5 error for Kerberos.
    // The other kinds leave it 0 and unread.
    int code = 0;
    // A write that takes effect on the server before the failure comes.
    bool applied = false;

    static StepOutcome ok() { return {}; }
    // With applied set, a write changes the directory and still throws, as when the server's
    // answer is lost. On reads the flag has no effect, because attempt() only raises.
    static StepOutcome ldap(int code, bool applied = false) { return {Ldap, code, applied}; }
    static StepOutcome dns() { return {Dns, 0, false}; }
    // The krb5 codes used in such tests fit an int: -1765328360, for example, lies above the
    // 32-bit minimum of -2147483648.
    static StepOutcome kerberos(long code) { return {Kerberos, static_cast<int>(code), false}; }
    static StepOutcome foreign() { return {Foreign, 0, false}; }
};

// One call the scripted binding received.
struct Call {
    // Also the key of the outcome queue in Script, so the text must match the one given to push()
    // exactly.
    std::string operation;
    std::string server;          // connect: the server asked for
    bool preferredOnly = false;  // connect: tryPreferredServerOnly
    // Whole seconds only: a limit of 1.5 s is recorded as 1.
    long timeout = 0;            // seconds in force during the call
    long searchTimeout = 0;
};

using Attributes = std::map<std::string, ADValues>;

// State shared by the test and the scripted binding, which may run on different threads. Each
// method locks for itself and the mutex is not recursive, so a method must not call another
// locking one while it holds the guard. A sequence of calls is not atomic.
class Script {
public:
    // Outcomes are queued per operation and used once, in order. After push("add", ldap(81)), the
    // first add fails with 81 and the second one succeeds, while a fetch in between takes nothing
    // from that queue.
    void push(const std::string& operation, StepOutcome outcome)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_outcomes[operation].push_back(outcome);
    }
    StepOutcome next(const std::string& operation)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::deque<StepOutcome>& queue = m_outcomes[operation];
        if (queue.empty())
            return StepOutcome::ok();
        StepOutcome outcome = queue.front();
        queue.pop_front();
        return outcome;
    }
    void record(Call call)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(std::move(call));
    }
    // Returns a copy, so a test can walk through it while the binding goes on recording.
    std::vector<Call> calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    // The calls of one operation.
    std::vector<Call> calls(const std::string& operation)
    {
        std::vector<Call> out;
        // The loop runs over the copy made by calls(), so moving elements out of it leaves m_calls
        // whole. The mutex is already free again here.
        for (Call& call : calls()) {
            if (call.operation == operation)
                out.push_back(std::move(call));
        }
        return out;
    }
    void forgetCalls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Only the record is emptied; queued outcomes and directory entries stay.
        m_calls.clear();
    }

    // The directory, by lower-cased DN.
    void put(const std::string& dn, Attributes attributes)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Replaces an entry already stored under the same DN in any letter case, together with all
        // its attributes.
        m_entries[toLower(dn)] = {dn, std::move(attributes)};
    }
    bool has(const std::string& dn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_entries.count(toLower(dn)) != 0;
    }
    Attributes attributesOf(const std::string& dn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_entries.find(toLower(dn));
        // A missing DN and an entry without attributes look the same here; has() tells them apart.
        return found == m_entries.end() ? Attributes() : found->second.second;
    }
    void erase(const std::string& dn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.erase(toLower(dn));
    }
    void moveEntry(const std::string& from, const std::string& to)
    {
        // Erasing before putting matters when both names differ only in letter case: they share
        // one key, and the opposite order would delete the entry just stored. Between the two
        // steps another thread finds neither name. A missing source leaves an empty entry at the
        // target.
        Attributes attributes = attributesOf(from);
        erase(from);
        put(to, std::move(attributes));
    }

    // fetch of a missing DN: an LDAPException 32 as a server sends, instead
    // of no entry.
    std::atomic<bool> missingIsError{false};

private:
    // Guards the three containers below; missingIsError is atomic and is read without it.
    std::mutex m_mutex;
    std::map<std::string, std::deque<StepOutcome>> m_outcomes;
    std::vector<Call> m_calls;
    std::map<std::string, std::pair<std::string, Attributes>> m_entries;
};

// Stands in for the controller beneath ADHealingBinding. Each operation records itself, takes its
// next outcome and, for writes, changes the script's directory before it raises the failure.
class HealingScriptBinding : public ADBinding {
public:
    HealingScriptBinding(std::shared_ptr<Script> script, const std::string& domain, bool gc, const std::string& server)
        : ADBinding(domain, "FILE:/nonexistent/heal.cache", nullptr, gc, server, ""), m_script(std::move(script))
    {
    }

    void connect(const std::string& server, const std::string& /*site*/, bool tryPreferredServerOnly) override
    {
        Call call = seen("connect");
        call.server = server;
        call.preferredOnly = tryPreferredServerOnly;
        // Recorded before the outcome is raised, so failed connection attempts count too.
        m_script->record(call);
        raise(m_script->next("connect"), "connect");
        // An empty server name leaves the current one in place.
        if (!server.empty()) {
            // Readers of the name hold this lock, as for the real binding.
            Lock lock(bindingLock());
            setServer(server);
        }
        // Reached only on success. A failed connect leaves the flag as it was, so it stays true
        // unless close() was called before.
        m_connected = true;
    }
    // Neither recorded nor scripted, so a test sees a close only through isConnected().
    void close() override { m_connected = false; }
    bool isConnected() override { return m_connected; }

    ADObject fetch(const std::string& dn, AttrList, const std::string&, bool) override
    {
        // A scripted failure comes first, whether or not the DN exists. The attribute list and the
        // filter are ignored, and a found entry comes back with all its stored attributes.
        attempt("fetch");
        if (!m_script->has(dn)) {
            if (m_script->missingIsError)
                throw LDAPException(__FILE__, __LINE__, "fetch " + dn + " : No such object", LDAP_NO_SUCH_OBJECT);
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        }
        ADObject entry(dn);
        for (const auto& [name, values] : m_script->attributesOf(dn))
            entry[name].add(values);
        return entry;
    }
    ADObjectList search(const std::string&, const std::string&, AttrList, int, int, bool, bool) override
    {
        // Success gives an empty list: the stored directory is not searched.
        attempt("search");
        return ADObjectList();
    }
    using LDAPBinding::search;
    ADObjectList children(ADObject, AttrList) override
    {
        attempt("children");
        return ADObjectList();
    }
    void add(ADObject entry) override
    {
        const StepOutcome outcome = start("add");
        if (outcome.kind == StepOutcome::Ok || outcome.applied) {
            Attributes attributes;
            for (const auto& [name, attribute] : entry.attributes()) {
                // Names that begin with an underscore are the object's own bookkeeping, such as
                // _dn, and are not stored as directory attributes.
                if (name[0] != '_')
                    attributes[name] = attribute.m_values;
            }
            m_script->put(entry.getDN(), attributes);
        }
        // Raised after the directory changed but before the dirty marks are cleared, so an applied
        // add that fails leaves the entry stored while the caller's object still counts as
        // unsaved.
        raise(outcome, "add");
        clearDirty(entry);
    }
    void rename(ADObject entry, const std::string& newName) override
    {
        const StepOutcome outcome = start("rename");
        if (outcome.kind == StepOutcome::Ok || outcome.applied) {
            const std::string dn = entry.getDN();
            // The tail starts at the comma, so "CN=a,DC=heal,DC=test" renamed to "b" becomes
            // "CN=b,DC=heal,DC=test". The DN must contain a comma, since substr throws when find()
            // has no match.
            m_script->moveEntry(dn, "CN=" + newName + dn.substr(dn.find(',')));
        }
        raise(outcome, "rename");
    }
    void move(ADObject entry, const std::string& newParent) override
    {
        const StepOutcome outcome = start("move");
        if (outcome.kind == StepOutcome::Ok || outcome.applied) {
            const std::string dn = entry.getDN();
            // Keeps the part before the first comma: "CN=a,OU=x,DC=test" moved to "OU=y,DC=test"
            // becomes "CN=a,OU=y,DC=test".
            m_script->moveEntry(dn, dn.substr(0, dn.find(',')) + "," + newParent);
        }
        raise(outcome, "move");
    }
    void remove(ADObject entry, bool) override
    {
        const StepOutcome outcome = start("remove");
        // Erases this one DN; entries stored below it stay.
        if (outcome.kind == StepOutcome::Ok || outcome.applied)
            m_script->erase(entry.getDN());
        raise(outcome, "remove");
    }
    void update(ADObject entry, int operation) override
    {
        const StepOutcome outcome = start("update");
        if (outcome.kind == StepOutcome::Ok || outcome.applied)
            applyUpdate(entry, operation);
        raise(outcome, "update");
        clearDirty(entry);
    }
    void doPagedSearch(boost::shared_ptr<PagedObjectListImpl>, int) override { attempt("doPagedSearch"); }
    void doPagedSearch(PagedObjectListImpl&, int) override { attempt("doPagedSearch"); }
    boost::shared_ptr<PagedObjectListImpl> pagedSearch(int, const std::string&, const std::string&, AttrList,
                                                       bool) override
    {
        attempt("pagedSearch");
        return boost::shared_ptr<PagedObjectListImpl>();
    }
    void getAttributeValues(ADObject&, const std::string&, bool) override { attempt("getAttributeValues"); }

private:
    Call seen(const std::string& operation)
    {
        Call call;
        call.operation = operation;
        // Read at the time of the call, so the record shows the limits that the healing layer had
        // set for this very attempt.
        call.timeout = static_cast<long>(timeout().tv_sec);
        call.searchTimeout = static_cast<long>(searchTimeout().tv_sec);
        return call;
    }
    // Writes use this and raise() separately, so that an applied change can be made between the
    // two.
    StepOutcome start(const std::string& operation)
    {
        m_script->record(seen(operation));
        return m_script->next(operation);
    }
    void attempt(const std::string& operation) { raise(start(operation), operation); }

    static void raise(const StepOutcome& outcome, const std::string& operation)
    {
        switch (outcome.kind) {
        case StepOutcome::Ok:
            return;
        case StepOutcome::Ldap:
            throw LDAPException(__FILE__, __LINE__, operation + " : scripted " + std::to_string(outcome.code),
                                outcome.code);
        case StepOutcome::Dns:
            throw DNSUnavailableException(__FILE__, __LINE__, "DNS is down", 0);
        case StepOutcome::Kerberos:
            throw KerberosException(outcome.code, operation + " : scripted kerberos failure", __FILE__, __LINE__);
        case StepOutcome::Foreign:
            throw std::runtime_error(operation + " : scripted foreign failure");
        }
    }
    // Not reached after a failed write, whose attributes therefore stay dirty and are stored when
    // applyUpdate() runs for a retry.
    static void clearDirty(ADObject& entry)
    {
        for (auto& [name, attribute] : entry.get()->m_attributes)
            attribute.m_dirty = false;
    }
    void applyUpdate(ADObject& entry, int operation)
    {
        const std::string dn = entry.getDN();
        // Works on a copy and puts it back whole at the end, without a lock in between. A DN that
        // is not stored starts empty and is created by the final put().
        Attributes stored = m_script->attributesOf(dn);
        for (const auto& [name, attribute] : entry.attributes()) {
            if (!attribute.m_dirty || name[0] == '_')
                continue;
            int code = operation;
            // With -1 each dirty attribute chooses for itself: without values it is deleted,
            // otherwise replaced. Any other code applies to all dirty attributes alike.
            if (code == -1)
                code = attribute.empty() ? LDAP_MOD_DELETE : LDAP_MOD_REPLACE;
            // Creates an empty value list when the attribute is not stored yet, which lets ADD
            // append without a special case. The reference must not be used after the erase below.
            ADValues& values = stored[name];
            if (code == LDAP_MOD_ADD) {
                values.insert(values.end(), attribute.m_values.begin(), attribute.m_values.end());
            } else if (code == LDAP_MOD_REPLACE) {
                values = attribute.m_values;
            } else if (attribute.empty()) {
                stored.erase(name);
            } else {
                // Takes out only the values named: {a, b} minus {a} leaves {b}. The name stays in
                // the map even when no value is left.
                for (const std::string& value : attribute.m_values)
                    values.remove(value);
            }
        }
        m_script->put(dn, stored);
    }

    // Shared with the test, which keeps its access to the script after the healing binding has
    // taken over this object.
    std::shared_ptr<Script> m_script;
    std::atomic<bool> m_connected{false};
};

// A self-healing binding over a scripted ADBinding for domain "heal.test".
inline std::unique_ptr<ADHealingBinding> scriptedHealing(const std::shared_ptr<Script>& script,
                                                         const std::string& server = "dc1.heal.test",
                                                         bool gc = false)
{
    auto healing = std::make_unique<ADHealingBinding>("heal.test", "FILE:/nonexistent/heal.cache", nullptr, gc,
                                                      server, "");
    // Ownership passes to the healing binding, so the test queues outcomes and reads calls through
    // the shared script.
    healing->setBinding(std::make_unique<HealingScriptBinding>(script, "heal.test", gc, server));
    return healing;
}

}  // namespace vexo::test
