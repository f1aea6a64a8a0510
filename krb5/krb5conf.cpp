#include "krb5/krb5conf.h"

extern "C" {
#include <et/com_err.h>
}
#include <krb5.h>

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <utility>

#include "krb5/krb5_defaults.h"
#include "krb5/krb5conf_log.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/names_keys.h"
#include "runtime/properties.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

const char KRB5CONF_CHANNEL[] = "base.kerberos.krb5conf";

bool isAes(int32_t type)
{
    return type == ENCTYPE_AES128_CTS_HMAC_SHA1_96 || type == ENCTYPE_AES256_CTS_HMAC_SHA1_96;
}

struct LevelQuery {
    std::mutex mutex;
    DomainLevelPreW2K8Query query;
};

LevelQuery& levelQuery()
{
    static LevelQuery state;
    return state;
}

// An unknown level (no query registered) counts as 2008 or above.
bool domainLevelIsPreW2K8(const std::string& domain)
{
    DomainLevelPreW2K8Query query;
    {
        std::lock_guard<std::mutex> guard(levelQuery().mutex);
        query = levelQuery().query;
    }
    return query ? query(domain) : false;
}

}  // namespace

const LoggerPtr& krb5confLogger()
{
    static thread_local LoggerPtr l = getLogger(KRB5CONF_CHANNEL);
    return l;
}

bool krb5ConfExists()
{
    const std::string path = Props().getRaw(PN::AGENTRIX_KRB5_CONF_FILE, DEFAULT_KRB5_CONF);
    const bool exists = access(path.c_str(), F_OK) == 0;
    VEXO_LOG(krb5confLogger(), Logger::DEBUG, "%s %s.", path.c_str(), exists ? "exists" : "does NOT exists");
    return exists;
}

DomainLevelPreW2K8Query setDomainLevelPreW2K8Query(DomainLevelPreW2K8Query query)
{
    std::lock_guard<std::mutex> guard(levelQuery().mutex);
    std::swap(levelQuery().query, query);
    return query;
}

int getKrb5EncList(int32_t* enctypes, int n, const std::string& targetDomain)
{
    bool noAes = domainLevelIsPreW2K8(targetDomain);
    if (!noAes) {
        const std::string local = loadSettingOrDefault("domain", "");
        if (!local.empty() && toUpper(local) != toUpper(targetDomain) && domainLevelIsPreW2K8(local)) {
            VEXO_LOG(krb5confLogger(), Logger::DEBUG,
                     "No AES encryption: Target domain '%s' is W2K8 domain functional level but local domain %s is "
                     "not.",
                     targetDomain.c_str(), local.c_str());
            noAes = true;
        }
    }
    int count = readKrb5EncListFromConf(enctypes, n, true);
    if (noAes) {
        int kept = 0;
        for (int i = 0; i < count; ++i) {
            if (isAes(enctypes[i])) {
                VEXO_LOG(krb5confLogger(), Logger::TRACE, "Skipping AES enctypes -> target or local domain is pre-W2K8");
                continue;
            }
            enctypes[kept++] = enctypes[i];
        }
        count = kept;
        enctypes[count] = 0;
    }
    if (count > 0) {
        return count;
    }
    if (FipsModeEnabled()) {
        VEXO_LOG(krb5confLogger(), Logger::WARN,
                 "FIPS mode enabled, No valid encryption types found.Only domains that support AES is allowed.");
        char message[512];
        snprintf(message, sizeof message,
                 "FIPS mode enabled, no valid enctypes found for domain %s. Only domains that support AES is allowed",
                 targetDomain.c_str());
        throw FipsNonCompliantException(__FILE__, __LINE__, message, 2);
    }
    VEXO_LOG(krb5confLogger(), Logger::ERROR,
             "No valid encryption types found in tolvenor.conf.Please check the "
             "'agentrix.krb5.tkt.encryption.types' setting. ");
    throw ConfFileException(__FILE__, __LINE__, "No valid encryption types found in tolvenor.conf", 0);
}

bool machineSupportAESOnly()
{
    auto names = Props().getValueList(PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES, DEFAULT_ENCTYPES);
    for (const std::string& name : *names) {
        krb5_enctype type = 0;
        if (krb5_string_to_enctype(const_cast<char*>(name.c_str()), &type) != 0) {
            VEXO_LOG(krb5confLogger(), Logger::WARN, "Cannot map string '%s' to an enctype.Please check the spelling.",
                     name.c_str());
            continue;
        }
        if (FipsEncTypeAllowed(type) && !isAes(type)) {
            return false;
        }
    }
    return true;
}

bool useWin7OsVersionPrefix()
{
    const std::string value = Props().getRaw(PN::AGENTRIX_OS_VERSION_USE_WIN7PREFIX, "");
    const bool aesOnly = machineSupportAESOnly();
    if (value.empty()) {
        return true;
    }
    // Leading digits only; text without any reads as 0.
    long number = 0;
    for (char c : value) {
        if (c < '0' || c > '9' || number > 1000000) {
            break;
        }
        number = number * 10 + (c - '0');
    }
    return aesOnly || number == 2 || (number == 1 && FipsModeEnabled());
}

int readKrb5EncListFromConf(int32_t* enctypes, int n, bool fipsFilter, bool warnUnknown)
{
    if (enctypes == nullptr || n < 1) {
        return 0;
    }
    int count = 0;
    if (n > 1) {
        auto names = Props().getValueList(PN::AGENTRIX_KRB5_TKT_ENCRYPTION_TYPES, DEFAULT_ENCTYPES);
        for (const std::string& name : *names) {
            if (count >= n - 1) {
                break;
            }
            krb5_enctype type = 0;
            if (krb5_string_to_enctype(const_cast<char*>(name.c_str()), &type) != 0) {
                if (warnUnknown) {
                    VEXO_LOG(krb5confLogger(), Logger::WARN,
                             "Cannot map string '%s' to an enctype.Please check the spelling.", name.c_str());
                }
                continue;
            }
            if (fipsFilter && !FipsEncTypeAllowed(type)) {
                VEXO_LOG(krb5confLogger(), Logger::DEBUG, "Enctype '%s' is not allowed in FIPS mode - ignored.",
                         name.c_str());
                continue;
            }
            enctypes[count++] = type;
        }
    }
    enctypes[count] = 0;
    return count;
}

}  // namespace vexo
