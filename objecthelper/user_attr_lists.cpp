// The attributes asked for every user fetch, the map from lower-case names
// to their spelling in that list, and the Unix attribute list.
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "objecthelper/user_attr_keys.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/names_directory.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using objecthelper_detail::DEFAULT_GECOS;
using objecthelper_detail::GECOS_KEY;

constexpr std::size_t USER_LIST_RESERVE = 35;

// The names table's own entries: lists that take the same entry share it,
// so the union of all lists holds each name once.
const std::string* const USER_NAMES[] = {&AD_SAM_ACCOUNT_NAME,
                                         &AD_NAME,
                                         &AD_PRIMARY_GROUP_ID,
                                         &AD_USER_PRINCIPAL_NAME,
                                         &AD_SERVICE_PRINCIPAL_NAME,
                                         &AD_USER_WORKSTATIONS,
                                         &AD_USER_ACCNT_CONTROL,
                                         &AD_MS_DS_USER_ACCOUNT_CONTROL_COMPUTED,
                                         &AD_LOCKOUT_TIME,
                                         &AD_PWD_LAST_SET,
                                         &AD_ACCOUNT_EXPIRES,
                                         &AD_LOGON_HOURS,
                                         &AD_MS_DS_KEY_VERSION_NUMBER,
                                         &AD_HOME_DIRECTORY,
                                         &AD_HOME_DRIVE,
                                         &AD_MS_DS_RESULTANT_PSO,
                                         &AD_MS_DS_USER_PASSWORD_EXPIRY_TIME_COMPUTED};
const std::string* const CONTACT_NAMES[] = {&AD_MAIL, &AD_DEPARTMENT, &AD_DESCRIPTION,
                                            &AD_MOBILE, &AD_TITLE, &AD_TELEPHONE_NUMBER};

// The current list is the last one; lists handed out before a reset stay,
// unchanged, until exit.
struct UserLists {
    std::list<std::vector<const char*>> arrays;
    bool current = false;
    std::map<std::string, std::string> names;
    // The GECOS names read at the builds; a deque never moves its texts.
    std::deque<std::string> gecosNames;
};

UserLists& userLists()
{
    static NoDestructor<UserLists> lists;
    return *lists;
}

bool holdsIgnoringCase(const std::vector<const char*>& list, const std::string& name)
{
    const std::string lower = toLower(name);
    for (const char* entry : list) {
        if (toLower(entry) == lower)
            return true;
    }
    return false;
}

}  // namespace

const char* const* UserObjectHelper::attrList()
{
    {
        Lock lock(helperMutex());
        if (userLists().current)
            return userLists().arrays.back().data();
    }
    // The hierarchy's mutex is never taken under the object-helper mutex.
    std::vector<const char*> zoneNames;
    ZoneHierarchy::instance().addZoneAttributes("Person", zoneNames);

    Lock lock(helperMutex());
    UserLists& lists = userLists();
    if (lists.current)
        return lists.arrays.back().data();
    std::vector<const char*> names;
    names.reserve(USER_LIST_RESERVE);
    for (const char* const* base = baseAttrList(); *base != nullptr; ++base)
        names.push_back(*base);
    for (const std::string* name : USER_NAMES)
        names.push_back(name->c_str());
    names.insert(names.end(), zoneNames.begin(), zoneNames.end());
    names.push_back(AD_ALT_SECURITY_IDENTITIES.c_str());
    const std::string gecos = Props().get(GECOS_KEY, DEFAULT_GECOS);
    if (!holdsIgnoringCase(names, gecos)) {
        lists.gecosNames.push_back(gecos);
        names.push_back(lists.gecosNames.back().c_str());
    }
    for (const std::string* name : CONTACT_NAMES)
        names.push_back(name->c_str());
    addCustomAttributes(names, "user");
    lists.names.clear();
    for (const char* name : names)
        lists.names[toLower(name)] = name;
    names.push_back(nullptr);
    lists.arrays.push_back(std::move(names));
    lists.current = true;
    return lists.arrays.back().data();
}

const char* const* UserObjectHelper::unixAttrList()
{
    static const char* const UNIX_NAMES[] = {"_UnixName", "_HomeDirectory", "_LoginShell", "_Gid", "_Uid", nullptr};
    return UNIX_NAMES;
}

void UserObjectHelper::resetAttrLists()
{
    Lock lock(helperMutex());
    // A walker may still read the list: it is retired, never freed.
    userLists().current = false;
    userLists().names.clear();
}

std::string UserObjectHelper::mapAttrName(const std::string& name)
{
    Lock lock(helperMutex());
    const auto& names = userLists().names;
    const auto found = names.find(toLower(name));
    return found != names.end() ? found->second : name;
}

}  // namespace vexo
