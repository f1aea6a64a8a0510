// The operations every type shares, and the MEMORY type.
#include "krb5/krb5cacheops.h"

#include "krb5/krb5cacheops_internal.h"
#include "krb5/memory_ccache.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace krb5cacheops {

LoggerPtr logger() { return getLogger("base.kerberos.krb5cacheops"); }
LoggerPtr diagLogger() { return getLogger("base.kerberos.krb5cacheops", true); }

}  // namespace krb5cacheops

namespace {

constexpr int NOT_OWNER = 1009;

struct OwnerRecord {
    krb5_context context;
    krb5_cc_owner_info* info = nullptr;
    ~OwnerRecord() { krb5_cc_owner_info_free(context, info); }
};

std::string residualOf(krb5_context context, krb5_ccache cache)
{
    const char* name = cache != nullptr ? krb5_cc_get_name(context, cache) : nullptr;
    return name != nullptr ? name : "";
}

}  // namespace

Krb5CCacheOps::~Krb5CCacheOps() = default;
Krb5CCacheOpsMemory::~Krb5CCacheOpsMemory() = default;

void Krb5CCacheOps::getKrb5CCacheDir(std::string& dir) { dir.clear(); }

void Krb5CCacheOps::cleanup(const std::string& cacheName, const std::string&)
{
    KerberosContext context;
    krb5_ccache cache = nullptr;
    krb5_error_code code = krb5_cc_resolve(context.get(), cacheName.c_str(), &cache);
    if (code != 0) {
        VEXO_LOG(krb5cacheops::diagLogger(), Logger::DIAG, "Fail to resolve ccache %s (rc=%d)", cacheName.c_str(),
                 static_cast<int>(code));
        return;
    }
    (void)krb5_cc_destroy(context.get(), cache);
}

bool Krb5CCacheOps::isKivCCache(krb5_context, krb5_ccache) { return false; }

void Krb5CCacheOps::checkOwner(krb5_context context, krb5_ccache cache, uid_t uid, gid_t gid)
{
    OwnerRecord record{context};
    krb5_error_code code = krb5_cc_get_owner_info(context, cache, &record.info);
    if (code != 0) {
        record.info = nullptr;
        throw KerberosException(code, std::string("stat ccache:") + error_message(code), __FILE__, __LINE__);
    }
    verifyOwnerInfo(context, cache, record.info, uid, gid);
}

void Krb5CCacheOps::verifyOwnerInfo(krb5_context, krb5_ccache, const krb5_cc_owner_info* info, uid_t uid, gid_t)
{
    uid_t owner = 0;
    krb5_error_code code = krb5_cc_owner_info_get_ids(info, &owner, nullptr);
    if (code != 0)
        throw KerberosException(code, std::string("read ccache ownership:") + error_message(code), __FILE__,
                                __LINE__);
    if (owner != uid)
        throw BaseException(__FILE__, __LINE__, "client doesn't own cache", NOT_OWNER);
}

krb5_error_code Krb5CCacheOps::nextOwnedBy(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                                           uid_t uid, const char* skipFormat)
{
    for (;;) {
        uid_t owner = 0;
        if (nextCC(cursor, context, cache, &owner) != 0)
            return KRB5_CC_END;
        if (owner == uid)
            return 0;
        VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG, skipFormat, residualOf(context, *cache).c_str(),
                 static_cast<int>(owner), static_cast<int>(uid));
        (void)krb5_cc_close(context, *cache);
        *cache = nullptr;
    }
}

// ---- MEMORY ----

void Krb5CCacheOpsMemory::genUniqueName(krb5_context context, uid_t&, std::string& name)
{
    // A name of the library's choosing: an address (of a stack variable,
    // say) repeats between calls, and resolving a live MEMORY name hands
    // back that cache for the next initialise to wipe.
    krb5_ccache cache = newUniqueMemoryCCache(context, "while generating MEMORY unique ccache name");
    char* full = nullptr;
    krb5_error_code code = krb5_cc_get_full_name(context, cache, &full);
    (void)krb5_cc_close(context, cache);
    if (code != 0)
        throw KerberosException(code, std::string("while getting full name for ccache:") + error_message(code),
                                __FILE__, __LINE__);
    name = full;
    krb5_free_string(context, full);
    VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG, "Generated unique ccache name: '%s'", name.c_str());
}

void Krb5CCacheOpsMemory::getDefaultName(krb5_context, uid_t, std::string&) {}

krb5_error_code Krb5CCacheOpsMemory::nextCC4Uid(KerberosCCColCursor&, krb5_context, krb5_ccache*, uid_t)
{
    VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG,
             "nextCC4Uid: MEMORY ccache type does not support ccache iteration : skipping.");
    return KRB5_CC_END;
}

krb5_error_code Krb5CCacheOpsMemory::nextCC(KerberosCCColCursor&, krb5_context, krb5_ccache*, uid_t*)
{
    VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG,
             "nextCC: MEMORY ccache type does not support ccache iteration : skipping.");
    return KRB5_CC_END;
}

}  // namespace vexo
