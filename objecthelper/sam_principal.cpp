// The key under which the authorization store records a user or group.
#include <string>

#include "adobject/adobject.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/sam_hooks.h"
#include "runtime/string_util.h"

namespace vexo::sam {

std::string GetPrincipalDN(ADObject& object)
{
    HelperAgent* agent = helperAgent();
    if (agent != nullptr && agent->isForeignSID(object.getSID()))
        return toLower("cn=" + object.getSID().toString());
    return toLower(std::string(object["_dn"]));
}

}  // namespace vexo::sam
