// A private credential cache of the library's MEMORY type that belongs to
// one object: created empty for a principal, filled, used, and destroyed
// with the object. Code that must try credentials before touching a user's
// real cache keeps them here.
#pragma once

#include <string>

#include "krb5/kerb_wrap.h"
#include "runtime/mutex.h"

namespace vexo {

class MemoryCCache {
public:
    // "MEMORY:%p" of the address (at most 49 characters).
    static std::string makeName(const void* address);

    // Every resolve, unique creation and destroy of a MEMORY cache in the
    // process runs under this one mutex: the library's table of live MEMORY
    // caches is process-wide. Usable from static initialisers.
    static Mutex& sharedMutex();

    // Raises KerberosException "krb5_copy_principal", "krb5_cc_resolve" or
    // "krb5_cc_initialize" (each "<label>:<library text>").
    MemoryCCache(krb5_context context, krb5_const_principal principal);
    // Destroys the cache; a failure is logged (KerberosException
    // "krb5_cc_destroy"), never raised.
    virtual ~MemoryCCache();
    MemoryCCache(const MemoryCCache&) = delete;
    MemoryCCache& operator=(const MemoryCCache&) = delete;

    // Raises KerberosException "krb5_cc_store_cred".
    void store(krb5_creds* creds);
    // The cache holds exactly creds afterwards.
    void reset(krb5_creds* creds);
    // A new MEMORY cache of its own name with the same principal and
    // contents; the caller owns (closes or destroys) it.
    void copyTo(krb5_ccache* out);

    const std::string& name() const { return m_name; }
    krb5_ccache handle() const { return m_cache; }

private:
    Mutex m_mutex;
    krb5_context m_context;
    std::string m_name;
    krb5_ccache m_cache = nullptr;
    krb5_principal m_principal = nullptr;
    bool m_ownsPrincipal = false;
    krb5_context m_principalContext = nullptr;
};

// A new, empty MEMORY cache with a name of the library's choosing, made
// under MemoryCCache::sharedMutex (a name is never reused while its cache
// lives). Raises KerberosException "<label>:<library text>".
krb5_ccache newUniqueMemoryCCache(krb5_context context, const std::string& label);

}  // namespace vexo
