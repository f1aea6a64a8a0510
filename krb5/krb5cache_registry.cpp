// The process-wide credential-cache registry.
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "krb5/krb5cache.h"
#include "krb5/krb5cache_internal.h"
#include "krb5/krb5cacheops.h"
#include "runtime/names_keys.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace vexo {

using krb5cache::Hold;

namespace {

std::atomic<Krb5CCacheRegistry*> g_registry{nullptr};

}  // namespace

Krb5CCacheRegistry::Krb5CCacheRegistry()
{
    m_ops[CCACHE_FILE] = std::make_shared<Krb5CCacheOpsFile>();
    m_ops[CCACHE_KCM] = std::make_shared<Krb5CCacheOpsKCM>();
    m_ops[CCACHE_MEMORY] = std::make_shared<Krb5CCacheOpsMemory>();
}

Krb5CCacheRegistry& Krb5CCacheRegistry::instance()
{
    Krb5CCacheRegistry* registry = g_registry.load(std::memory_order_acquire);
    if (registry != nullptr)
        return *registry;
    static NoDestructor<Mutex> creation;
    Hold hold(*creation);
    registry = g_registry.load(std::memory_order_acquire);
    if (registry == nullptr) {
        // Lives until process exit (destroyed with the other statics).
        static Krb5CCacheRegistry theRegistry;
        registry = &theRegistry;
        g_registry.store(registry, std::memory_order_release);
    }
    return *registry;
}

std::shared_ptr<Krb5CCacheOps> Krb5CCacheRegistry::getOps(int type) const
{
    if (type < CCACHE_FILE || type > CCACHE_MEMORY)
        throw BadDataException(__FILE__, __LINE__, "invalid ccache type " + std::to_string(type), type);
    return m_ops[type];
}

std::string Krb5CCacheRegistry::getDefaultCCacheName(krb5_context context, uid_t uid)
{
    std::string name;
    getOps(getConfiguredCCacheType())->getDefaultName(context, uid, name);
    return name;
}

std::string Krb5CCacheRegistry::getCCacheName(krb5_context context, uid_t uid)
{
    std::string name;
    auto ops = getOps(getConfiguredCCacheType());
    if (Props().getBool(PN::KRB5_UNIQUE_CACHE_FILES, true))
        ops->genUniqueName(context, uid, name);
    else
        ops->getDefaultName(context, uid, name);
    return name;
}

std::string Krb5CCacheRegistry::findUserCCache(uid_t uid, bool useEnvironment)
{
    const char* env = std::getenv("KRB5CCNAME");
    if (useEnvironment && env != nullptr && uid == ::getuid()) {
        std::string candidate = env;
        if (getCCacheTypeFromName(candidate) == CCACHE_FILE && candidate.rfind("FILE:", 0) != 0)
            candidate = "FILE:" + candidate;
        return hasValidTgt(candidate) ? candidate : "";
    }
    int type = getConfiguredCCacheType();
    KerberosContext context;
    KerberosCCColCursor cursor(context.get());
    VEXO_LOG(getLogger("base.kerberos.krb5cache", true), Logger::DIAG,
             "Finding user(uid=%d) ccache for ccache type %s.", static_cast<int>(uid), getCCacheTypeName(type).c_str());
    auto ops = getOps(type);
    std::string result;
    try {
        for (;;) {
            KerberosCCache cache(context.get());
            krb5_error_code code = ops->nextCC4Uid(cursor, context.get(), &cache.cache, uid);
            cache.close = true;
            if (code == KRB5_CC_END)
                break;
            if (code != 0)
                continue;
            if (!validTgt(context.get(), cache.cache))
                continue;
            char* full = nullptr;
            code = krb5_cc_get_full_name(context.get(), cache.cache, &full);
            if (code != 0)
                throw KerberosException(code, std::string("while getting full name for ccache:") + error_message(code),
                                        __FILE__, __LINE__);
            result = full;
            krb5_free_string(context.get(), full);
            break;
        }
    } catch (const VEXOException& e) {
        VEXO_LOG(krb5cache::logger(), Logger::DEBUG, "Error while resolving ccache for user: errno=%d(%s), exiting.",
                 e.rc(), e.what());
        result.clear();
    }
    return result;
}

std::string Krb5CCacheRegistry::getUserCCache(uid_t uid)
{
    Hold hold(m_mutex);
    std::string& entry = m_uidCaches[uid];
    if (entry.empty() || !hasValidTgt(entry))
        entry = findUserCCache(uid, false);
    VEXO_LOG(krb5cache::logger(), Logger::DEBUG, "getUserCCache: cachename=%s", entry.c_str());
    return entry;
}

}  // namespace vexo
