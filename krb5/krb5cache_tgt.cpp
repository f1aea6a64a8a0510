// Cache types by name, and what a cache holds: a valid TGT, its
// encryption type, its client principal, any credential at all.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "krb5/krb5cache.h"
#include "krb5/krb5cache_internal.h"
#include "runtime/log.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

std::string cacheName(krb5_context context, krb5_ccache cache)
{
    const char* name = krb5_cc_get_name(context, cache);
    return name != nullptr ? name : "";
}

// One credential read by a sequential scan, freed before the next.
struct ScannedCreds {
    krb5_context context;
    krb5_creds creds{};
    bool filled = false;
    ~ScannedCreds() { clear(); }
    void clear()
    {
        if (filled)
            krb5_free_cred_contents(context, &creds);
        filled = false;
    }
};

bool realmsEqual(const krb5_data& a, const krb5_data& b)
{
    return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

}  // namespace

int getCCacheTypeFromName(const std::string& name)
{
    auto colon = name.find(':');
    if (colon == std::string::npos)
        return CCACHE_FILE;
    std::string prefix = name.substr(0, colon);
    if (prefix == "KCM")
        return CCACHE_KCM;
    if (prefix == "MEMORY")
        return CCACHE_MEMORY;
    return CCACHE_FILE;
}

std::string getCCacheTypeName(int type)
{
    switch (type) {
    case CCACHE_FILE:
        return "FILE";
    case CCACHE_KCM:
        return "KCM";
    case CCACHE_MEMORY:
        return "MEMORY";
    default:
        return "unknown cctype";
    }
}

bool validTgt(krb5_context context, krb5_ccache cache, krb5_creds* out)
{
    try {
        time_t now = ::time(nullptr);
        KerberosCCacheCursor cursor(context, cache);
        ScannedCreds item{context};
        for (;;) {
            item.clear();
            if (krb5_cc_next_cred(context, cache, &cursor.cursor, &item.creds) != 0)
                return false;
            item.filled = true;
            krb5_principal client = nullptr;
            if (krb5_cc_get_principal(context, cache, &client) != 0)
                continue;
            bool kept = isTGT(item.creds) && client->realm.length != 0 && item.creds.server != nullptr &&
                        realmsEqual(item.creds.server->realm, client->realm) &&
                        static_cast<time_t>(item.creds.times.endtime) > now;
            krb5_free_principal(context, client);
            if (!kept)
                continue;
            if (out != nullptr) {
                krb5_creds* copy = nullptr;
                krb5_error_code code = krb5_copy_creds(context, &item.creds, &copy);
                if (code == 0) {
                    // The contents move into the caller's structure; the
                    // library allocated the shell with malloc.
                    *out = *copy;
                    std::free(copy);
                }
                if (code != 0)
                    throw KerberosException(code, std::string("copy creds failed:") + error_message(code), __FILE__,
                                            __LINE__);
            }
            return true;
        }
    } catch (const VEXOException& e) {
        VEXO_LOG(krb5cache::logger(), Logger::DEBUG, "invalidTgt for %s: %s", cacheName(context, cache).c_str(),
                 e.what());
        return false;
    }
}

bool hasValidTgt(const std::string& name, krb5_creds* creds)
{
    KerberosContext context;
    KerberosCCache cache(context.get());
    krb5cache::resolve(context.get(), name, cache, "resolve cache");
    return validTgt(context.get(), cache.cache, creds);
}

krb5_enctype getEncTypeFromCreds(krb5_context, const krb5_creds* creds)
{
    if (creds == nullptr || creds->keyblock.length == 0)
        throw KerberosException(KRB5_NO_TKT_SUPPLIED, "getEncTypeFromCreds recieved empty credentials", __FILE__,
                                __LINE__);
    return creds->keyblock.enctype;
}

namespace {

[[noreturn]] void raiseNoTgt()
{
    throw KerberosException(KRB5_BAD_ENCTYPE, "getEncTypeFromCache found no TGT credentials", __FILE__, __LINE__);
}

}  // namespace

krb5_enctype getEncTypeFromCache(krb5_context context, krb5_ccache cache)
{
    KerberosCCacheCursor cursor(context, cache);
    ScannedCreds item{context};
    for (;;) {
        item.clear();
        if (krb5_cc_next_cred(context, cache, &cursor.cursor, &item.creds) != 0)
            raiseNoTgt();
        item.filled = true;
        // kinit stores configuration entries (krb5_ccache_conf_data/.../krbtgt/...)
        // before the TGT: they name krbtgt but carry no key.
        if (krb5_is_config_principal(context, item.creds.server) || item.creds.keyblock.length == 0)
            continue;
        char* server = nullptr;
        krb5_error_code code = krb5_unparse_name(context, item.creds.server, &server);
        if (code != 0)
            throw KerberosException(code, std::string("krb5_unparse_name:") + error_message(code), __FILE__,
                                    __LINE__);
        bool tgt = std::string(server).find("krbtgt") != std::string::npos;
        krb5_free_unparsed_name(context, server);
        if (tgt)
            return getEncTypeFromCreds(context, &item.creds);
    }
}

void getEncTypeFromCache(krb5_context context, krb5_ccache cache, krb5_enctype& enctype, krb5_timestamp& authtime)
{
    KerberosCCacheCursor cursor(context, cache);
    ScannedCreds item{context};
    for (;;) {
        item.clear();
        if (krb5_cc_next_cred(context, cache, &cursor.cursor, &item.creds) != 0)
            raiseNoTgt();
        item.filled = true;
        if (isTGT(item.creds) && item.creds.keyblock.length != 0) {
            enctype = getEncTypeFromCreds(context, &item.creds);
            authtime = item.creds.times.authtime;
            return;
        }
    }
}

bool isKrb5CC(krb5_context context, krb5_ccache cache, krb5_enctype& enctype, krb5_timestamp& authtime)
{
    try {
        getEncTypeFromCache(context, cache, enctype, authtime);
        return true;
    } catch (const VEXOException& e) {
        VEXO_LOG(krb5cache::logger(), Logger::DEBUG, "invalidTgt for %s: %s", cacheName(context, cache).c_str(),
                 e.what());
        return false;
    }
}

std::string GetUPN(const std::string& name)
{
    KerberosContext context;
    KerberosCCache cache(context.get());
    krb5cache::resolve(context.get(), name, cache, "resolve cache");
    krb5_principal principal = nullptr;
    krb5_error_code code = krb5_cc_get_principal(context.get(), cache.cache, &principal);
    if (code != 0) {
        VEXO_LOG(krb5cache::logger(), Logger::DEBUG, "%s", krb5ErrorText(code, "krb5_cc_get_principal").c_str());
        return "";
    }
    char* text = nullptr;
    code = krb5_unparse_name(context.get(), principal, &text);
    krb5_free_principal(context.get(), principal);
    if (code != 0)
        throw KerberosException(code, krb5ErrorText(code, "unparse name"), __FILE__, __LINE__);
    std::string result(text);
    krb5_free_unparsed_name(context.get(), text);
    return result;
}

bool ccacheHasCreds(krb5_context context, const std::string& name)
{
    if (name.empty())
        return false;
    KerberosCCache cache(context);
    krb5cache::resolve(context, name, cache, "while resolving ccache " + name);
    try {
        krb5_cc_cursor cursor = nullptr;
        if (krb5_cc_start_seq_get(context, cache.cache, &cursor) != 0)
            return false;
        ScannedCreds item{context};
        bool found = krb5_cc_next_cred(context, cache.cache, &cursor, &item.creds) == 0;
        item.filled = found;
        (void)krb5_cc_end_seq_get(context, cache.cache, &cursor);
        return found;
    } catch (const VEXOException&) {
        return false;
    }
}

}  // namespace vexo
