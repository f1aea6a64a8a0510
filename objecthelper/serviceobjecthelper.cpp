#include "objecthelper/serviceobjecthelper.h"

#include "runtime/log.h"

namespace vexo {

namespace {

LoggerPtr serviceLogger() { return getLogger("base.objecthelper.service"); }

}  // namespace

ADObject ServiceObjectHelper::findServiceByPort(int port, const std::string& protocol, const CacheOps& cacheOps)
{
    return findNSSObjectByKeyValue(std::string(),
                                   NssKeyValues{{"_servicePort", std::to_string(port)}, {"_serviceProto", protocol}},
                                   cacheOps);
}

ADObject ServiceObjectHelper::findServiceByName(const std::string& name, const std::string& protocol,
                                                const CacheOps& cacheOps)
{
    ADObject found(static_cast<ADObjectImpl*>(nullptr));
    if (protocol.empty()) {
        found = findNSSObjectByAttr(name, "_serviceProto", "tcp", cacheOps);
        if (!found)
            found = findNSSObjectByAttr(name, "_serviceProto", "udp", cacheOps);
    } else {
        found = findNSSObjectByAttr(name, "_serviceProto", protocol, cacheOps);
    }
    if (!isEmptyObject(found))
        return found;
    VEXO_LOG(serviceLogger(), Logger::DEBUG, "name '%s' not found in attr '%s'. Try in attr '%s' ...", name.c_str(),
             "_serviceName", "_serviceAliases");
    return findNSSObjectByKeyValue(std::string(),
                                   NssKeyValues{{"_serviceAliases", name}, {"_serviceProto", protocol}}, cacheOps);
}

}  // namespace vexo
