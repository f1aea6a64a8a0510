#include "krb5/cred_store.h"

#include <atomic>
#include <ctime>

#include "krb5/cred_store_clock.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

std::atomic<int64_t (*)()> g_clock{nullptr};

[[noreturn]] void raiseCopyFailure(krb5_error_code code)
{
    throw KerberosException(code, std::string("krb5_copy_cred_contents:") + error_message(code), __FILE__,
                            __LINE__);
}

}  // namespace

int64_t credStoreNow() noexcept
{
    auto clock = g_clock.load();
    return clock != nullptr ? clock() : static_cast<int64_t>(::time(nullptr));
}

void setCredStoreClock(int64_t (*clock)()) noexcept { g_clock.store(clock); }

CredStore::CredStore(int64_t lifetime, const CredCopySteps& steps) : m_lifetime(lifetime), m_steps(steps) {}

CredStore::~CredStore()
{
    for (auto& entry : m_entries)
        release(entry);
}

void CredStore::release(std::unique_ptr<CredEntry>& entry)
{
    krb5_free_cred_contents(entry->context, &entry->creds);
    entry.reset();
}

bool CredStore::expired(const CredEntry& entry, int64_t now) const { return now > entry.stored + m_lifetime; }

void CredStore::add(uint32_t uid, const krb5_creds& credential)
{
    Lock lock(m_mutex);
    const int64_t now = credStoreNow();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if ((*it)->uid == uid || expired(**it, now)) {
            release(*it);
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    auto entry = std::make_unique<CredEntry>();
    entry->context = m_context.get();
    entry->uid = uid;
    entry->stored = credStoreNow();
    const krb5_error_code code = krb5_copy_cred_contents(entry->context, &credential, &entry->creds, m_steps);
    if (code != 0)
        raiseCopyFailure(code);
    m_entries.push_back(std::move(entry));
}

bool CredStore::find(uint32_t uid, krb5_creds* out)
{
    if (out == nullptr)
        return false;
    Lock lock(m_mutex);
    const int64_t now = credStoreNow();
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (expired(**it, now)) {
            release(*it);
            it = m_entries.erase(it);
            continue;
        }
        if ((*it)->uid == uid) {
            const krb5_error_code code = krb5_copy_cred_contents(m_context.get(), &(*it)->creds, out, m_steps);
            if (code != 0)
                raiseCopyFailure(code);
            return true;
        }
        ++it;
    }
    return false;
}

size_t CredStore::size()
{
    Lock lock(m_mutex);
    return m_entries.size();
}

}  // namespace vexo
