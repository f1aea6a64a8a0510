// Profile variables: "%{name}" and "%{u:attribute}" in a user's home
// directory, GECOS text and login shell, resolved from the configuration,
// the zones (nearest first), the configured defaults and three built-in
// names. Channel "base.zonehier.user".
#include <climits>

#include "adobject/entry_value.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/local_accounts.h"
#include "runtime/log.h"
#include "runtime/osutil.h"
#include "runtime/properties.h"

namespace vexo {

namespace {

// Replaces variables in profile text from left to right. expandUserProfile picks the fields,
// expandText finds an opening and its closing brace, and the value comes from the user's own
// attributes or from expandProfileVariable, which stops at the first source with a non-empty
// answer. A value is checked before it is put into the text. A plain variable that cannot be
// resolved, or a refused value, ends the work with NotFoundException, and fields expanded before
// that keep their new text.
LoggerPtr profileLogger() { return getLogger("base.zonehier.user"); }

constexpr const char* kVariableOpening = "%{";
// Starts with the plain opening, so both searches find %{u: at the same place; expandText relies
// on this to tell the forms apart.
constexpr const char* kAttributeOpening = "%{u:";
// The variable's name is appended: %{site} reads nss.runtime.var.site first and
// nss.runtime.defaultvalue.var.site after the zones.
constexpr const char* kVariableKey = "nss.runtime.var.";
constexpr const char* kDefaultKey = "nss.runtime.defaultvalue.var.";
constexpr uint32_t kPrivateGroupMarker = 0x80000000u;
constexpr std::size_t kGroupNameRoom = 1024;

// The exception type matters: applyAfterExtensionRules catches NotFoundException and strips the
// identity. [[noreturn]] lets functions that return a value end with this call.
[[noreturn]] void partialProfile(const char* why) { throw NotFoundException(__FILE__, __LINE__, why, 0); }

// Which inserted values a profile field refuses.
enum class Field { Other, HomeDirectory };

// A value that would break the passwd line, or (in a home directory) a
// user's own attribute that would leave the zone's directory.
bool unsafeValue(const std::string& value, bool userAttribute, Field field)
{
    // The length 3 is needed: without it the set would end at the NUL, and NUL would not be looked
    // for.
    if (value.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
        return true;
    // In /home/%{u:name} a value of .. would give /home/.., and a slash would add a path step.
    // Values from the configuration and the zones may hold slashes.
    return userAttribute && field == Field::HomeDirectory &&
           (value.find('/') != std::string::npos || value == "." || value == "..");
}

std::string userAttribute(ADObject& user, const std::string& name)
{
    // The name map is built with the user list.
    (void)UserObjectHelper::attrList();
    return entryValue(user, UserObjectHelper::mapAttrName(name).c_str());
}

std::string expandText(ZoneHierarchy& hierarchy, ADObject& user, const std::string& text, CacheOps& cacheOps,
                       Field field)
{
    const LoggerPtr logger = profileLogger();
    const std::string variableOpening = kVariableOpening;
    const std::string attributeOpening = kAttributeOpening;
    std::string result = text;
    std::size_t scan = 0;
    for (;;) {
        VEXO_LOG(logger, Logger::TRACE, "Expansion candidate string: '%s'", result.c_str());
        const std::size_t variable = result.find(variableOpening, scan);
        const std::size_t attribute = result.find(attributeOpening, scan);
        if (variable == std::string::npos && attribute == std::string::npos)
            break;
        // npos is the largest size, so min picks whichever opening exists. For %{u:mail} both
        // positions are equal and the attribute form wins.
        const std::size_t start = std::min(variable, attribute);
        const bool isAttribute = attribute == start;
        const std::string& opening = isAttribute ? attributeOpening : variableOpening;
        const std::size_t close = result.find('}', start + opening.size());
        // An opening without a brace is not an error: the rest of the text stays as written.
        if (close == std::string::npos) {
            VEXO_LOG(logger, Logger::DEBUG, "Invalid Profile Variable %s, not end with '}'.", result.c_str());
            break;
        }
        const std::string written = result.substr(start, close + 1 - start);
        // For %{u:mail} the inner length is 9 - 4 - 1 = 4, which leaves mail.
        const std::string value =
            isAttribute ? userAttribute(user, written.substr(opening.size(), written.size() - opening.size() - 1))
                        : hierarchy.expandProfileVariable(user, written, variableOpening, cacheOps);
        if (unsafeValue(value, isAttribute, field)) {
            VEXO_LOG(logger, Logger::WARN,
                     "Profile Variable %s of user %s has an unsafe value, therefore this user has a partial profile",
                     written.c_str(), entryValue(user, "_UnixName").c_str());
            partialProfile("unsafe profile value");
        }
        result.replace(start, written.size(), value);
        // Continues behind the inserted value, so a value that holds %{ is not expanded again and
        // cannot loop. In /home/%{user} with amy, start is 6 and the next scan begins at 9.
        scan = start + value.size();
    }
    return result;
}

// "pgroup": the name of the user's primary group.
std::string primaryGroupName(ADObject& user, const std::string& variable, CacheOps& cacheOps)
{
    const uint32_t gid = user.attributeExists("_Gid", true) ? user["_Gid"].toUInt() : 0;
    // The marker is not a real group number to look up, so the group takes the user's name.
    if (gid == kPrivateGroupMarker)
        return entryValue(user, "_UnixName");
    ADObject group = GroupObjectHelper::findGroupByGID(gid, false, cacheOps);
    if (group && !group.attributeExists("_negativeResponse", false)) {
        const std::string name = entryValue(group, "_UnixName");
        if (!name.empty())
            return name;
    }
    // Asked when the agent gives no usable name. The buffer is zeroed and its first character
    // tested, so an empty answer does not count as a name.
    char name[kGroupNameRoom] = {};
    if (groupNameByGid(static_cast<gid_t>(gid), name, sizeof name) == 0 && name[0] != '\0')
        return name;
    VEXO_LOG(profileLogger(), Logger::INFO,
             "Profile Variable %s, pgroup name not found for gid %d, therefore this user has a partial profile",
             variable.c_str(), static_cast<int>(gid));
    partialProfile("primary group name not found");
}

}  // namespace

void ZoneHierarchy::expandUserProfile(ADObject& user, CacheOps& cacheOps)
{
    const std::string category = user.getCategory();
    if ((category != "Person" && category != "LocalUser") || !hierarchical)
        return;
    // A field the zone does not give stays absent.
    if (user.attributeExists("_HomeDirectory", false))
        user["_HomeDirectory"] =
            expandText(*this, user, entryValue(user, "_HomeDirectory"), cacheOps, Field::HomeDirectory);
    // A missing GECOS becomes empty, while one that expands to nothing becomes a single space,
    // which keeps the two cases apart.
    if (!user.attributeExists("_GECOS", false)) {
        user["_GECOS"] = std::string();
    } else {
        const std::string gecos = doExpansion(user, entryValue(user, "_GECOS"), cacheOps);
        user["_GECOS"] = gecos.empty() ? std::string(" ") : gecos;
    }
    if (user.attributeExists("_LoginShell", false))
        user["_LoginShell"] = doExpansion(user, entryValue(user, "_LoginShell"), cacheOps);
}

// Field::Other lets a user's attribute bring slashes into GECOS and shell; the home directory must
// go to expandText directly for the stricter check.
std::string ZoneHierarchy::doExpansion(ADObject& user, const std::string& text, CacheOps& cacheOps)
{
    return expandText(*this, user, text, cacheOps, Field::Other);
}

std::string ZoneHierarchy::expandProfileVariable(ADObject& user, const std::string& variable,
                                                 const std::string& opening, CacheOps& cacheOps)
{
    const LoggerPtr logger = profileLogger();
    // %{user} has 7 characters and gives 7 - 2 - 1 = 4. Input shorter than the opening plus a
    // brace gives 0, since the unsigned subtraction would wrap around.
    const std::size_t inner = variable.size() >= opening.size() + 1 ? variable.size() - opening.size() - 1 : 0;
    const std::string name = variable.substr(std::min(opening.size(), variable.size()), inner);
    std::string value = Props().get(kVariableKey + name, "");
    if (!value.empty())
        return value;
    const int last = getZoneLevel();
    for (int level = 0; level <= last; ++level) {
        const std::shared_ptr<ExtSchema> schema = levelSchema(level);
        if (!schema)
            continue;
        try {
            ADObject zone = schema->getMyZoneObject();
            value = schema->fetchCramValue(zone, "%" + name);
        } catch (const std::exception& error) {
            VEXO_LOG(logger, Logger::WARN,
                     "Failed to get zone object at depth %d:%s! Skipping searching remaining zones depth.", level,
                     error.what());
            // One failing zone ends the walk, yet the configured default and the built-in names
            // below are still tried.
            break;
        }
        if (!value.empty()) {
            VEXO_LOG(logger, Logger::DEBUG, "Variable %s, expanded to %s from zone depth %d", variable.c_str(),
                     value.c_str(), level);
            return value;
        }
    }
    value = Props().get(kDefaultKey + name, "");
    if (!value.empty())
        return value;
    const std::string unixName = entryValue(user, "_UnixName");
    if (name == "user" && !unixName.empty())
        return unixName;
    if (name == "host")
        return shortHostName();
    // Left out for a marked user without a Unix name, since primaryGroupName would then return an
    // empty string.
    if (name == "pgroup" &&
        (!unixName.empty() || !user.attributeExists("_Gid", true) || user["_Gid"].toUInt() != kPrivateGroupMarker))
        return primaryGroupName(user, variable, cacheOps);
    VEXO_LOG(logger, Logger::WARN,
             "Profile Variable %s, not found for user %s, therefore this user has a partial profile",
             variable.c_str(), unixName.c_str());
    partialProfile("undefined profile variable");
}

}  // namespace vexo
