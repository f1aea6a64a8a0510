// Whether a user object is a usable Unix user, and the removal of its
// password data. Channel "base.objecthelper.user".
#include "objecthelper/helper_loggers.h"
#include "objecthelper/user_object_helper.h"
#include "runtime/log.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

using objecthelper_detail::userLogger;

void removeAll(ADObject& object, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        object.removeAttribute(name);
}

}  // namespace

bool UserObjectHelper::hasRequiredAttrs(ADObject& object)
{
    if (object.getCategory() == "Computer")
        return true;
    for (const char* const* name = unixAttrList(); *name != nullptr; ++name) {
        if (object.attributeExists(*name, true))
            continue;
        if (std::string(*name) != "_LoginShell")
            return false;
        const bool noLoginEmpty = Props().get("nss.shell.nologin", "/bin/false").empty();
        const bool visible =
            object.attributeExists("_ZoneVisible", true) && object["_ZoneVisible"].toInt() == 1;
        if (!noLoginEmpty || !visible || !object.attributeExists("_SysRights", true))
            return false;
        VEXO_LOG(userLogger(), Logger::DEBUG,
                 "User is visible in zone, but NoLogin shell is empty, thus assume the attribute exist.");
    }
    return true;
}

void UserObjectHelper::censor(ADObject& object)
{
    const LoggerPtr logger = userLogger();
    VEXO_LOG(logger, Logger::DEBUG, "censoring password data");
    object.removeAttribute("_passwordHash");
    if (Props().getBool("nss.passwd.info.hide", true)) {
        removeAll(object, {"_maxPwdAge", "_maxPwdAgeDisplay", "_minPwdAge", "_pwdChangeWarn", "pwdLastSet"});
    } else {
        VEXO_LOG(logger, Logger::TRACE,
                 "nss.passwd.info is set to false, thus not censoring PWCHG_ (MAX, MAX_DISPLAY, MIN, WARN, LAST)");
    }
    removeAll(object, {"userAccountControl", "msDS-User-Account-Control-Computed"});
    if (!Props().getBool("nss.passwd.hash", false))
        removeAll(object, {"_PwSync", "msSFU30Password", "unixUserPassword", "_AltPasswordHash"});
    if (!Props().getBool("smartcard.name.mapping", false))
        object.removeAttribute("altSecurityIdentities");
}

}  // namespace vexo
