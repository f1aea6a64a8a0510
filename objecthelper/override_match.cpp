#include "objecthelper/helper_loggers.h"
#include "objecthelper/overrides.h"

#include "adobject/entry_value.h"
#include "krb5/aduser.h"
#include "objecthelper/nss_utils.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

bool sameIgnoringCase(const std::string& a, const std::string& b) { return toLower(a) == toLower(b); }

using objecthelper_detail::overrideLogger;

bool badEntry(const std::string& entry)
{
    VEXO_LOG(overrideLogger(), Logger::WARN, "Bad override entry %s", entry.c_str());
    return false;
}

}  // namespace

// An object an override renamed is still selected by the name it had before.
std::string overrideSelectionName(ADObject& object)
{
    const std::string overridden = entryValue(object, "_OverriddenName");
    if (object.attributeExists("_UnixName", false) && !overridden.empty()) {
        VEXO_LOG(overrideLogger(), Logger::DEBUG, "overridden name %s", overridden.c_str());
        return overridden;
    }
    return entryValue(object, "_UnixName");
}

bool NssOverridingNameMatchesObj(const std::string& name, ADObject& object)
{
    const LoggerPtr logger = overrideLogger();
    const std::string unixName = overrideSelectionName(object);
    const std::string dn = entryValue(object, "_dn");
    const std::string sam = entryValue(object, "sAMAccountName");
    bool matches = name == unixName;
    if (!matches && object.getCategory() == "Person") {
        // A user without a directory name has no Windows Kerberos name.
        matches = !dn.empty() && sameIgnoringCase(name, getWinKerberosName(object));
    } else if (!matches) {
        matches = (!dn.empty() && sameIgnoringCase(name, canonicalFromDN(dn))) ||
                  (!sam.empty() && (sameIgnoringCase(name, sam) || sameIgnoringCase(name, sam + "@" + dnToDomain(dn))));
    }
    VEXO_LOG(logger, Logger::TRACE, "Checking if overriding name %s maches unix:%s AD:%s result:%s", name.c_str(),
             unixName.c_str(), dn.c_str(), matches ? "true" : "false");
    return matches;
}

bool MatchEntry(const std::string& entry, ADObject& object)
{
    const LoggerPtr logger = overrideLogger();
    const std::string unixName = overrideSelectionName(object);
    VEXO_LOG(logger, Logger::TRACE, "matching name %s", unixName.c_str());
    if (entry.size() < 2)
        return badEntry(entry);
    const std::string selector = entry.substr(1, entry.find(':', 1) - 1);
    bool matches = false;
    if (entry[1] == ':') {
        matches = true;
    } else if (entry[1] == '@') {
        const std::string group = selector.substr(1);
        if (object.getCategory() != "Person" || group.empty())
            return badEntry(entry);
        try {
            matches = IsUserInGroup({group}, object, GROUP_NAMES_EITHER,
                                    Props().getBool("nss.passwd.override.primary_group_only", false));
        } catch (const VEXOException& e) {
            VEXO_LOG(logger, Logger::DEBUG, "Error while matching override entry %s: %s", entry.c_str(), e.what());
            matches = false;
        }
    } else {
        matches = NssOverridingNameMatchesObj(selector, object);
    }
    if (matches)
        VEXO_LOG(logger, Logger::DEBUG, "%s matches override entry %s", unixName.c_str(), entry.c_str());
    else
        VEXO_LOG(logger, Logger::TRACE, "%s does not match override entry %s", unixName.c_str(), entry.c_str());
    return matches;
}

}  // namespace vexo
