#include "krb5/memory_ccache.h"

#include <cstdio>

#include "krb5/krb5cache_internal.h"
#include "runtime/no_destructor.h"
#include "runtime/ulkexcept.h"

namespace vexo {

using krb5cache::Hold;

namespace {

[[noreturn]] void raiseMemoryCacheError(krb5_error_code code, const char* label, int line)
{
    throw KerberosException(code, std::string(label) + ":" + error_message(code), __FILE__, line);
}


// One credential read by a sequential scan.
struct CredsItem {
    krb5_context context;
    krb5_creds creds{};
    bool filled = false;
    ~CredsItem()
    {
        if (filled)
            krb5_free_cred_contents(context, &creds);
    }
};

}  // namespace

std::string MemoryCCache::makeName(const void* address)
{
    char buffer[50];
    std::snprintf(buffer, sizeof(buffer), "MEMORY:%p", address);
    return buffer;
}

Mutex& MemoryCCache::sharedMutex()
{
    static NoDestructor<Mutex> mutex;
    return *mutex;
}

krb5_ccache newUniqueMemoryCCache(krb5_context context, const std::string& label)
{
    krb5_ccache cache = nullptr;
    krb5_error_code code;
    {
        Hold hold(MemoryCCache::sharedMutex());
        code = krb5_cc_new_unique(context, "MEMORY", nullptr, &cache);
    }
    if (code != 0)
        throw KerberosException(code, label + ":" + error_message(code), __FILE__, __LINE__);
    return cache;
}

MemoryCCache::MemoryCCache(krb5_context context, krb5_const_principal principal) : m_context(context)
{
    m_name = makeName(this);
    krb5_error_code code = krb5_copy_principal(context, principal, &m_principal);
    if (code != 0)
        raiseMemoryCacheError(code, "krb5_copy_principal", __LINE__);
    m_ownsPrincipal = true;
    m_principalContext = context;
    {
        Hold hold(sharedMutex());
        code = krb5_cc_resolve(context, m_name.c_str(), &m_cache);
    }
    if (code == 0)
        code = krb5_cc_initialize(context, m_cache, m_principal);
    if (code != 0) {
        const char* label = m_cache == nullptr ? "krb5_cc_resolve" : "krb5_cc_initialize";
        if (m_cache != nullptr) {
            Hold hold(sharedMutex());
            (void)krb5_cc_destroy(context, m_cache);
        }
        krb5_free_principal(context, m_principal);
        raiseMemoryCacheError(code, label, __LINE__);
    }
}

MemoryCCache::~MemoryCCache()
{
    krb5_error_code code = 0;
    {
        Hold hold(sharedMutex());
        code = krb5_cc_destroy(m_context, m_cache);
    }
    if (code != 0) {
        try {
            // Created for its log record only.
            KerberosException failure(code, std::string("krb5_cc_destroy:") + error_message(code), __FILE__,
                                      __LINE__);
        } catch (...) {
        }
    }
    if (m_ownsPrincipal)
        krb5_free_principal(m_principalContext, m_principal);
}

void MemoryCCache::store(krb5_creds* creds)
{
    Hold hold(m_mutex);
    krb5_error_code code = krb5_cc_store_cred(m_context, m_cache, creds);
    if (code != 0)
        raiseMemoryCacheError(code, "krb5_cc_store_cred", __LINE__);
}

void MemoryCCache::reset(krb5_creds* creds)
{
    Hold hold(m_mutex);
    krb5_error_code code = krb5_cc_initialize(m_context, m_cache, m_principal);
    if (code != 0)
        raiseMemoryCacheError(code, "krb5_cc_initialize", __LINE__);
    code = krb5_cc_store_cred(m_context, m_cache, creds);
    if (code != 0)
        raiseMemoryCacheError(code, "krb5_cc_store_cred", __LINE__);
}

void MemoryCCache::copyTo(krb5_ccache* out)
{
    krb5_ccache copy = newUniqueMemoryCCache(m_context, "krb5_cc_resolve");
    const char* failed = nullptr;
    krb5_error_code code = krb5_cc_initialize(m_context, copy, m_principal);
    if (code != 0)
        failed = "krb5_cc_initialize";
    if (failed == nullptr) {
        Hold hold(m_mutex);
        krb5_cc_cursor cursor = nullptr;
        code = krb5_cc_start_seq_get(m_context, m_cache, &cursor);
        if (code != 0)
            failed = "get next creds";
        while (failed == nullptr) {
            CredsItem item{m_context};
            code = krb5_cc_next_cred(m_context, m_cache, &cursor, &item.creds);
            if (code == KRB5_CC_END)
                break;
            if (code != 0) {
                failed = "get next creds";
                break;
            }
            item.filled = true;
            code = krb5_cc_store_cred(m_context, copy, &item.creds);
            if (code != 0)
                failed = "krb5_cc_store_cred";
        }
        if (cursor != nullptr)
            (void)krb5_cc_end_seq_get(m_context, m_cache, &cursor);
    }
    if (failed != nullptr) {
        {
            Hold hold(sharedMutex());
            (void)krb5_cc_destroy(m_context, copy);
        }
        raiseMemoryCacheError(code, failed, __LINE__);
    }
    *out = copy;
}

}  // namespace vexo
