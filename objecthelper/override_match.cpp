#include "objecthelper/overrides.h"

#include "adobject/entry_value.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) { return toLower(a) == toLower(b); }

// An object an override renamed is still selected by the name it had before.
std::string matchingUnixName(ADObject& object, const LoggerPtr& logger)
{
    const std::string overridden = entryValue(object, "_OverriddenName");
    if (object.attributeExists("_UnixName", false) && !overridden.empty()) {
        VEXO_LOG(logger, Logger::DEBUG, "overridden name %s", overridden.c_str());
        return overridden;
    }
    return entryValue(object, "_UnixName");
}

}  // namespace

bool NssOverridingNameMatchesObj(const std::string& name, ADObject& object)
{
    const LoggerPtr logger = getLogger("daemon.override");
    const std::string unixName = matchingUnixName(object, logger);
    const std::string dn = entryValue(object, "_dn");
    const std::string sam = entryValue(object, "sAMAccountName");
    bool matches = name == unixName;
    if (!matches && object.getCategory() == "Person") {
        // The account's Windows Kerberos name: the account name with the realm.
        matches = !sam.empty() && sameIgnoringCase(name, sam + "@" + toUpper(dnToDomain(dn)));
    } else if (!matches) {
        matches = (!dn.empty() && sameIgnoringCase(name, canonicalFromDN(dn))) ||
                  (!sam.empty() && (sameIgnoringCase(name, sam) || sameIgnoringCase(name, sam + "@" + dnToDomain(dn))));
    }
    VEXO_LOG(logger, Logger::TRACE, "Checking if overriding name %s maches unix:%s AD:%s result:%s", name.c_str(),
             unixName.c_str(), dn.c_str(), matches ? "true" : "false");
    return matches;
}

}  // namespace vexo
