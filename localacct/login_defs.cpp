#include "localacct/login_defs.h"

#include <sstream>

#include "localacct/account_lines.h"
#include "runtime/config_file.h"
#include "runtime/log.h"

namespace vexo::localacct {

SystemIdLimits readSystemIdLimits(const std::string& loginDefs)
{
    SystemIdLimits limits;
    const ConfigFileText text = readConfigFile(loginDefs);
    if (!text.ok()) {
        VEXO_LOG(getLogger("base.lah"), Logger::DEBUG, "Cannot read %s (%s), system accounts end below %llu",
                 loginDefs.c_str(), text.reason().c_str(), kDefaultIdMin);
        return limits;
    }
    std::istringstream in(text.content);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value) || key[0] == '#')
            continue;
        unsigned long long id = 0;
        if (!parseAccountId(value, id))
            continue;
        if (key == "UID_MIN")
            limits.uidMin = id;
        else if (key == "GID_MIN")
            limits.gidMin = id;
    }
    return limits;
}

bool isSystemId(const std::string& idText, unsigned long long min)
{
    unsigned long long id = 0;
    return parseAccountId(idText, id) && (id < min || id == kOverflowId);
}

StrictKeep strictKeeps(const std::string& idText, unsigned long long min)
{
    unsigned long long id = 0;
    if (localacct::parseAccountId(idText, id) && id == 0)
        return StrictKeep::IdZero;
    return isSystemId(idText, min) ? StrictKeep::SystemId : StrictKeep::No;
}

}  // namespace vexo::localacct
