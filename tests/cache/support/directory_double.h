// A directory for the caching binding's tests: an ADBinding whose answers
// come from a table shared with the test. It records every call (base,
// filter, scope, attribute list) and can answer a call with an
// LDAPException of a chosen code or a KerberosException. It is installed
// in a self-healing binding with setBinding.
//
//   auto dir = std::make_shared<vexo::test::Directory>();
//   dir->put(guid, "CN=ann,CN=Users,DC=vexo,DC=test", {{"uSNChanged", {"12"}}});
//   dir->fail("fetch", vexo::test::Failure::ldap(51));
//   binding->setBinding(std::make_unique<vexo::test::DirectoryBinding>(dir, "VEXO.TEST", false));
//
// fetch: a base read; "(!(uSNChanged=N))" matches nothing when the entry's
// uSNChanged is N, any other filter matches; a missing DN raises 32 (as a
// server does), or answers no entry when the test asked for that. search:
// the DNs the test listed for the filter, cut at the size limit. A paged
// search ("pagedSearch", recorded with the connection's server) serves the
// same DNs page by page, the cookie being the next index; page size 0 ends
// it ("pagedAbandon"). holdPagedSearches keeps every paged request waiting
// until released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <ldap.h>

#include "adobject/adobject.h"
#include "binding/adbinding.h"
#include "binding/ldapbind.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo::test {

struct Failure {
    enum Kind { Ldap, Kerberos };
    Kind kind = Ldap;
    int code = 0;
    static Failure ldap(int code) { return {Ldap, code}; }
    static Failure kerberos(long code) { return {Kerberos, static_cast<int>(code)}; }
};

struct DirectoryCall {
    std::string operation;
    std::string base;  // the DN of a read or write
    std::string filter;
    int scope = 0;
    std::string attrs;  // names joined by ","; "*" for no list
    std::string server;  // the connection's server (paged searches)
};

using DirAttributes = std::map<std::string, ADValues>;

class Directory {
public:
    void put(const Guid& guid, const std::string& dn, DirAttributes attributes)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries[toLower(dn)] = Entry{guid, dn, std::move(attributes)};
    }
    void erase(const std::string& dn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries.erase(toLower(dn));
    }
    void set(const std::string& dn, const std::string& name, const std::string& value)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_entries[toLower(dn)].attributes[name] = {value};
    }
    // fetch of dn answers no entry (instead of raising 32).
    void answerEmpty(const std::string& dn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_empty.push_back(toLower(dn));
    }
    // search with filter answers these DNs, in order.
    void listFor(const std::string& filter, std::vector<std::string> dns)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_searches[filter] = std::move(dns);
    }
    // The next call of operation fails so.
    void fail(const std::string& operation, Failure failure)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_failures[operation].push_back(failure);
    }
    // The writability question fails.
    void failWritability(bool fails)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_writabilityFails = fails;
    }

    // Paged requests wait while held (each waits at most 10 s).
    void holdPagedSearches(bool hold)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_hold = hold;
        m_latch.notify_all();
    }
    // Paged requests waiting now.
    int heldPagedSearches()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_held;
    }
    void waitWhileHeld()
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        ++m_held;
        m_latch.wait_for(guard, std::chrono::seconds(10), [this] { return !m_hold; });
        --m_held;
    }

    std::vector<DirectoryCall> calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    std::vector<DirectoryCall> calls(const std::string& operation)
    {
        std::vector<DirectoryCall> out;
        for (DirectoryCall& call : calls()) {
            if (call.operation == operation)
                out.push_back(std::move(call));
        }
        return out;
    }
    void forgetCalls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.clear();
    }

    // --- For DirectoryBinding.
    void record(DirectoryCall call)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::optional<Failure> nextFailure(const std::string& operation)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::deque<Failure>& queue = m_failures[operation];
        if (queue.empty())
            return std::nullopt;
        Failure failure = queue.front();
        queue.pop_front();
        return failure;
    }
    bool writabilityFails()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_writabilityFails;
    }
    bool emptyFor(const std::string& dn)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (const std::string& empty : m_empty) {
            if (empty == toLower(dn))
                return true;
        }
        return false;
    }
    std::vector<std::string> searchAnswer(const std::string& filter)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto found = m_searches.find(filter);
        return found == m_searches.end() ? std::vector<std::string>() : found->second;
    }
    // The entry of a DN or "<GUID=...>" text as the server sends it (with
    // "_server"); the null object when there is none.
    ADObject entryOf(const std::string& dn, const std::string& server)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const Entry* entry = nullptr;
        if (dn.rfind("<GUID=", 0) == 0) {
            const Guid guid(guidFromExtendedDN(dn));
            for (const auto& [key, candidate] : m_entries) {
                if (candidate.guid == guid)
                    entry = &candidate;
            }
        } else {
            const auto found = m_entries.find(toLower(dn));
            if (found != m_entries.end())
                entry = &found->second;
        }
        if (entry == nullptr)
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        ADObject object(entry->guid.toExtendedDN() + ";" + entry->dn);
        for (const auto& [name, values] : entry->attributes)
            object[name] = values;
        object["_server"] = server;
        return object;
    }

private:
    struct Entry {
        Guid guid;
        std::string dn;
        DirAttributes attributes;
    };
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    std::vector<std::string> m_empty;
    std::map<std::string, std::vector<std::string>> m_searches;
    std::map<std::string, std::deque<Failure>> m_failures;
    std::vector<DirectoryCall> m_calls;
    bool m_writabilityFails = false;
    std::condition_variable m_latch;
    bool m_hold = false;
    int m_held = 0;
};

class DirectoryBinding : public ADBinding {
public:
    DirectoryBinding(std::shared_ptr<Directory> directory, const std::string& domain, bool gc,
                     const std::string& server = "dc1.vexo.test")
        : ADBinding(domain, "FILE:/nonexistent/cachebind.ccache", nullptr, gc, server, ""),
          m_directory(std::move(directory))
    {
    }

    void connect(const std::string& server, const std::string&, bool) override
    {
        m_directory->record({"connect", server, "", 0, "", getServer()});
        raise("connect");
        m_connected = true;
    }
    void close() override { m_connected = false; }
    bool isConnected() override { return m_connected; }
    bool isWritable() override
    {
        if (m_directory->writabilityFails())
            throw LDAPException(__FILE__, __LINE__, "no DC information for " + getServer(), LDAP_OTHER);
        return ADBinding::isWritable();
    }

    ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool) override
    {
        m_directory->record({"fetch", dn, filter, 0, names(attrs), getServer()});
        raise("fetch");
        ADObject entry = m_directory->entryOf(dn, getServer());
        if (!entry) {
            if (m_directory->emptyFor(dn))
                return entry;
            throw LDAPNoSuchObjectException(__FILE__, __LINE__, "fetch " + dn + " : No such object",
                                            LDAP_NO_SUCH_OBJECT);
        }
        const std::string unchanged = "(!(uSNChanged=";
        if (filter.rfind(unchanged, 0) == 0 &&
            filter == unchanged + std::string(entry["uSNChanged"]) + "))")
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        return entry;
    }
    ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope, int sizeLimit,
                        bool, bool) override
    {
        m_directory->record({"search", base, filter, scope, names(attrs), getServer()});
        raise("search");
        ADObjectList out;
        for (const std::string& dn : m_directory->searchAnswer(filter)) {
            if (sizeLimit > 0 && static_cast<int>(out->size()) >= sizeLimit)
                break;
            ADObject entry = m_directory->entryOf(dn, getServer());
            if (entry)
                out->push_back(entry);
        }
        return out;
    }
    using LDAPBinding::search;
    void doPagedSearch(PagedObjectListImpl& list, int pageSize) override
    {
        if (pageSize == 0) {
            m_directory->record({"pagedAbandon", list.base, list.filter, list.scope, "", getServer()});
            list.cookie.clear();
            return;
        }
        m_directory->record({"pagedSearch", list.base, list.filter, list.scope, names(list.attributeArray()),
                             getServer()});
        m_directory->waitWhileHeld();
        raise("pagedSearch");
        const std::vector<std::string> dns = m_directory->searchAnswer(list.filter);
        const std::size_t start = list.cookie.empty() ? 0 : std::stoul(list.cookie);
        list.objects->clear();
        std::size_t next = start;
        for (; next < dns.size() && next < start + static_cast<std::size_t>(pageSize); ++next) {
            ADObject entry = m_directory->entryOf(dns[next], getServer());
            if (entry)
                list.objects->push_back(entry);
        }
        list.cookie = next < dns.size() ? std::to_string(next) : std::string();
        list.lastPage = list.cookie.empty();
    }
    using LDAPBinding::doPagedSearch;
    ADObjectList children(ADObject parent, AttrList attrs) override
    {
        m_directory->record({"children", parent ? parent.getDN() : "", "", 1, names(attrs), getServer()});
        raise("children");
        return ADObjectList();
    }
    void getAttributeValues(ADObject& object, const std::string& name, bool) override
    {
        m_directory->record({"getAttributeValues", object.getDN(), "", 0, name, getServer()});
        raise("getAttributeValues");
        ADObject entry = m_directory->entryOf(object.getGuid().toExtendedDN(), getServer());
        if (!entry)
            throw LDAPNoSuchObjectException(__FILE__, __LINE__, "No such object", LDAP_NO_SUCH_OBJECT);
        object[name] = entry[name].m_values;
    }
    void add(ADObject entry) override { write("add", entry); }
    void rename(ADObject entry, const std::string&) override { write("rename", entry); }
    void update(ADObject entry, int) override { write("update", entry); }
    void remove(ADObject entry, bool) override { write("remove", entry); }
    void move(ADObject entry, const std::string&) override { write("move", entry); }

private:
    static std::string names(AttrList attrs)
    {
        if (attrs == nullptr)
            return "*";
        std::string out;
        for (std::size_t i = 0; attrs[i] != nullptr; ++i)
            out += (i == 0 ? "" : ",") + std::string(attrs[i]);
        return out;
    }
    void write(const std::string& operation, ADObject& entry)
    {
        m_directory->record({operation, entry ? entry.getDN() : "", "", 0, "", getServer()});
        raise(operation);
    }
    void raise(const std::string& operation)
    {
        const std::optional<Failure> failure = m_directory->nextFailure(operation);
        if (!failure)
            return;
        const std::string text = operation + " : scripted failure " + std::to_string(failure->code);
        if (failure->kind == Failure::Kerberos)
            throw KerberosException(failure->code, text, __FILE__, __LINE__);
        if (failure->code == LDAP_REFERRAL)
            throw LDAPReferralException(__FILE__, __LINE__, text, failure->code);
        throw LDAPException(__FILE__, __LINE__, text, failure->code);
    }

    std::shared_ptr<Directory> m_directory;
    bool m_connected = false;
};

}  // namespace vexo::test
