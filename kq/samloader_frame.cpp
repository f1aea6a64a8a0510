// The loader's frame: opening a zone's store, the cache-operation choice of
// a section, the binding lookup and the classic zone's enable flag.
#include "kq/samloader.h"

#include <cstdio>

#include "agent/adagent.h"
#include "binding/dnhelpers.h"
#include "cache/adcachebind.h"
#include "kq/samloader_log.h"
#include "kq/samparser.h"
#include "objecthelper/sam_hooks.h"
#include "runtime/error_util.h"
#include "runtime/safe_util.h"
#include "runtime/setting.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace sam {

uint32_t commandSequence = 0;

const LoggerPtr& loaderLogger()
{
    static const LoggerPtr logger = getLogger("sam.loader");
    return logger;
}

std::string firstValueOrEmpty(ADObject& object, const char* name)
{
    if (!object.attributeExists(name, true))
        return "";
    return object[name];
}

ADCacheBinding* GetDomainBinding(const std::string& domain)
{
    ADAgent* agent = ADAgent::instance(false, false);
    if (agent == nullptr)
        throw BadDataException(__FILE__, __LINE__, "unable to find agent", 0);
    return agent->getBinding(domain);
}

int StoreTest()
{
    const std::string zoneDN = loadSettingOrDefault("zonename", "");
    if (zoneDN.empty())
        return -1;
    try {
        ADObject application = OpenStore(zoneDN, kOpsDefault, 1);
        bool enabled = false;
        ParseClassicApplicationData(firstValueOrEmpty(application, "msDS-AzApplicationData"), enabled);
        return enabled ? 1 : 0;
    } catch (const std::exception& e) {
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "store of zone %s not enabled: %s", zoneDN.c_str(), e.what());
        return -1;
    }
}

bool IsStoreEnabled() { return StoreTest() == 1; }

}  // namespace sam

namespace {

using sam::loaderLogger;

std::string ctimeText(int64_t seconds)
{
    const time_t when = static_cast<time_t>(seconds);
    return ctimeString(&when);
}

}  // namespace

ADObject OpenStore(const std::string& zoneDN, CacheOps cacheOps, int level)
{
    ADCacheBinding* binding = sam::GetDomainBinding(dnToDomain(zoneDN));
    const std::string storeDN = buildChildDN(zoneDN, "Authorization", "cn");
    ADObject store = binding->fetch(storeDN, sam::getStoreAttrs(), "(objectclass=*)", cacheOps, false);
    if (isEmptyObject(store))
        throw NotFoundException(__FILE__, __LINE__, "Auth store not found", 0);

    long asgTime = 0, roleTime = 0, rightTime = 0;
    if (level == 1) {
        const std::string wbemPath = sam::firstValueOrEmpty(store, "wbemPath");
        const size_t colon = wbemPath.find(':');
        if (colon != std::string::npos) {
            long fileTime = 0;
            stringToLong(fileTime, wbemPath.substr(colon + 1));
            asgTime = roleTime = rightTime = sam::FileTimeToUnix(fileTime);
        }
    } else {
        sam::ParseStoreData(sam::firstValueOrEmpty(store, "msDS-AzApplicationData"), asgTime, roleTime, rightTime);
        asgTime = sam::FileTimeToUnix(asgTime);
        roleTime = sam::FileTimeToUnix(roleTime);
        rightTime = sam::FileTimeToUnix(rightTime);
    }

    ADObjectList found = binding->search("(msDS-AzApplicationName=SystemAuthorization)", storeDN,
                                         sam::getApplicationAttrs(), 1, 0, cacheOps, false, false);
    if (!found || found->empty())
    {
        char message[512];
        std::snprintf(message, sizeof message, "store not found for zone %s", zoneDN.c_str());
        throw NotFoundException(__FILE__, __LINE__, message, 0);
    }
    if (found->size() > 1)
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "multiple stores found");
    ADObject application = found->front();

    application["_asgTime"] = static_cast<int64_t>(asgTime);
    application["_roleTime"] = static_cast<int64_t>(roleTime);
    application["_rightTime"] = static_cast<int64_t>(rightTime);
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "store %s asgTime %s roleTime %s rightTime %s", storeDN.c_str(),
             ctimeText(asgTime).c_str(), ctimeText(roleTime).c_str(), ctimeText(rightTime).c_str());
    return application;
}

CacheOps DecideCacheops(ADObject& object, const std::list<std::string>& names, int64_t localTime, bool force)
{
    bool newer = false;
    for (const std::string& name : names) {
        int64_t value = 0;
        if (object.attributeExists(name, true))
            value = object[name].toInt64();
        if (localTime < value) {
            VEXO_LOG(loaderLogger(), Logger::DEBUG, "Attribute %s contains newer timestamp.", name.c_str());
            newer = true;
            break;
        }
    }
    const std::string joined = joinComma(names);
    if (!newer && !force) {
        VEXO_LOG(loaderLogger(), Logger::DEBUG, "reading from cache %s", joined.c_str());
        return sam::kOpsFromCache;
    }
    VEXO_LOG(loaderLogger(), Logger::DEBUG, "Refreshing %s", joined.c_str());
    return sam::kOpsRefresh;
}

}  // namespace vexo
