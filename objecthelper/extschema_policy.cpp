// Root squashing and the ignore lists: the policy applied to Unix names
// from the directory before the name service and login see them. Each
// call reads the configuration anew.
#include <array>
#include <cstdlib>
#include <memory>
#include <unordered_set>

#include "adobject/entry_value.h"
#include "objecthelper/extschema.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using objecthelper_detail::schemaLogger;

bool squashingOn()
{
    const std::string word = toLower(Props().get("nss.squash.root", ""));
    return !(word == "false" || word == "no" || word == "0");
}

// An empty or missing value gives -2; other text its leading number (0
// when it has none).
int nobodyId(const char* key)
{
    const std::string text = Props().get(key, "");
    return text.empty() ? -2 : static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Present (even empty): its value; missing: "nobody".
std::string nobodyName()
{
    static const std::string absent("\x01");
    const std::string value = Props().get("nss.nobody.user", absent);
    return value == absent ? std::string("nobody") : value;
}

// Present with a value whose first value reads as 0.
bool isZero(ADObject& object, const char* name)
{
    return object.attributeExists(name, true) && object[name].toInt() == 0;
}

// The three ignore lists, each with the names of the list last read as a
// hash set: an unchanged list (the same list object from the property
// store) is not searched name by name again.
enum IgnoreList { NSS_USERS = 0, PAM_USERS = 1, NSS_GROUPS = 2 };

struct ListNames {
    std::shared_ptr<const ValueList> list;
    std::unordered_set<std::string> names;
};

bool listHolds(IgnoreList which, const char* key, const char* def, const std::string& name)
{
    const auto list = Props().getValueList(key, def);
    if (!list || list->empty())
        return false;
    thread_local std::array<ListNames, 3> known;
    ListNames& names = known[which];
    if (names.list != list) {
        names.names = std::unordered_set<std::string>(list->begin(), list->end());
        names.list = list;
    }
    return names.names.count(name) != 0;
}

void squashUser(ADObject& object)
{
    const std::string name = entryValue(object, "_UnixName");
    if (name != "root" && !isZero(object, "_Uid") && !isZero(object, "_Gid"))
        return;
    VEXO_LOG(schemaLogger(), Logger::DEBUG, "Squashed AD user \"%s\" because it name was root or its uid or gid were 0",
             name.c_str());
    object["_Uid"] = nobodyId("nss.nobody.uid");
    object["_Gid"] = nobodyId("nss.nobody.gid");
    object["_UnixName"] = nobodyName();
}

}  // namespace

void ExtSchema::squashRoot(ADObject& object)
{
    if (!squashingOn())
        return;
    const std::string category = object.getCategory();
    if (category == "Person") {
        squashUser(object);
    } else if (category == "Group") {
        const std::string name = entryValue(object, "_UnixName");
        if (!isZero(object, "_Gid") && name != "root" && name != "wheel")
            return;
        object["_Gid"] = nobodyId("nss.nobody.gid");
        object["_UnixName"] = nobodyName();
    } else if (category == "Computer" &&
               (object.attributeExists("_Uid", false) || object.attributeExists("_UnixName", false))) {
        // A computer account extended as a user is served as a Unix user.
        squashUser(object);
    }
}

bool ExtSchema::ignoreUnixName(const std::string& name, DSObjectType kind)
{
    HelperAgent* agent = helperAgent();
    if (agent == nullptr || !agent->agentIsDaemon())
        return false;
    if (kind == DS_USER) {
        if (listHolds(NSS_USERS, "nss.user.ignore", "file:/etc/tolvenor/user.ignore", name)) {
            VEXO_LOG(schemaLogger(), Logger::DEBUG, "ExtSchema: NSS ignoring %s '%s'", "user", name.c_str());
            return true;
        }
        if (listHolds(PAM_USERS, "pam.ignore.users", "file:/etc/tolvenor/user.ignore", name)) {
            VEXO_LOG(schemaLogger(), Logger::DEBUG, "ExtSchema: PAM ignoring %s '%s'", "user", name.c_str());
            return true;
        }
        return false;
    }
    if (kind == DS_GROUP && listHolds(NSS_GROUPS, "nss.group.ignore", "file:/etc/tolvenor/group.ignore", name)) {
        VEXO_LOG(schemaLogger(), Logger::DEBUG, "ExtSchema: NSS ignoring %s '%s'", "group", name.c_str());
        return true;
    }
    return false;
}

}  // namespace vexo
