// The KCM type: caches held by the KCM service, walked through its cache
// list (the stock cache collection lists KCM caches only when the default
// cache name is "KCM:") and owned as the service reports.
#include <cstring>

#include "krb5/krb5cacheops.h"
#include "krb5/krb5cacheops_internal.h"
#include "krb5/krb5ext/kcm_client.h"
#include "runtime/ulkexcept.h"

namespace vexo {

Krb5CCacheOpsKCM::~Krb5CCacheOpsKCM() = default;

void Krb5CCacheOpsKCM::genUniqueName(krb5_context context, uid_t& uid, std::string& name)
{
    krb5_ccache cache = nullptr;
    krb5_error_code code = krb5_cc_new_unique(context, "KCM", nullptr, &cache);
    if (code != 0)
        throw KerberosException(code, std::string("while generating KCM unique ccache name:") + error_message(code),
                                __FILE__, __LINE__);
    const char* residual = krb5_cc_get_name(context, cache);
    std::string serviceName = residual != nullptr ? residual : "";
    (void)krb5_cc_close(context, cache);
    auto colon = serviceName.rfind(':');
    std::string suffix = colon == std::string::npos ? "" : serviceName.substr(colon + 1);
    name = "KCM:" + std::to_string(uid) + ":" + suffix;
    VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG, "Generated unique %s based ccache name: '%s'", typeName().c_str(),
             name.c_str());
}

void Krb5CCacheOpsKCM::getDefaultName(krb5_context, uid_t uid, std::string& name)
{
    name = "KCM:" + std::to_string(uid);
}

krb5_error_code Krb5CCacheOpsKCM::nextCC(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                                         uid_t* owner)
{
    if (!cursor.started) {
        std::vector<kcm::Uuid> list;
        if (kcm::cacheUuidList(context, list) != 0)
            return KRB5_CC_END;
        cursor.kcmCaches.assign(list.begin(), list.end());
        cursor.kcmNext = 0;
        cursor.started = true;
    }
    while (cursor.kcmNext < cursor.kcmCaches.size()) {
        kcm::Uuid id = cursor.kcmCaches[cursor.kcmNext++];
        std::string name;
        krb5_error_code code = kcm::cacheByUuid(context, id, name);
        if (code == KRB5_CC_END)
            continue;
        if (code != 0)
            return KRB5_CC_END;
        std::string full = "KCM:" + name;
        if (krb5_cc_resolve(context, full.c_str(), cache) != 0) {
            *cache = nullptr;
            continue;
        }
        krb5_cc_owner_info* info = nullptr;
        uid_t uid = 0;
        code = krb5_cc_get_owner_info(context, *cache, &info);
        if (code == 0)
            code = krb5_cc_owner_info_get_ids(info, &uid, nullptr);
        krb5_cc_owner_info_free(context, info);
        if (code != 0) {
            (void)krb5_cc_close(context, *cache);
            *cache = nullptr;
            continue;
        }
        *owner = uid;
        return 0;
    }
    return KRB5_CC_END;
}

krb5_error_code Krb5CCacheOpsKCM::nextCC4Uid(KerberosCCColCursor& cursor, krb5_context context, krb5_ccache* cache,
                                             uid_t uid)
{
    return nextOwnedBy(cursor, context, cache, uid, "KCM CCache '%s' (owner uid=%d) does not belong to uid '%d'");
}

bool Krb5CCacheOpsKCM::isKivCCache(krb5_context context, krb5_ccache cache)
{
    const char* raw = krb5_cc_get_name(context, cache);
    if (raw == nullptr)
        return false;
    std::string name(raw);
    auto colon = name.find(':');
    if (colon == std::string::npos || colon == 0 || colon == name.size() - 1)
        return false;
    VEXO_LOG(krb5cacheops::logger(), Logger::DEBUG, "%s is kiv ccache.", name.c_str());
    return true;
}

}  // namespace vexo
