// The rules every extended object goes through, in order; a rejected object
// is stripped of its Unix identity and the remaining rules are skipped.
// Channel "base.zonehier".
#include "adobject/entry_value.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/overrides.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/log.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo {

namespace {

// Decides whether an extended object keeps its Unix name, UID and GID. postExtendObject is the
// guarded entry: it runs applyAfterExtensionRules on the object in place and answers a standard
// exception by removing identity and access attributes together. The rules themselves reject more
// quietly, by removing the identity and returning. Their order matters, since later checks read
// what profile expansion and overrides have left on the object.
LoggerPtr postLogger() { return getLogger("base.zonehier"); }

// Must stay equal to the constant used by profile expansion, which reads the marker before it is
// replaced here.
constexpr uint32_t kPrivateGroupMarker = 0x80000000u;

const char* const kUnixIdentity[] = {"_UnixName", "_Gid", "_Uid"};
const char* const kZoneAccess[] = {"_ZoneVisible", "_SysRights", "_SysRightsAcquired", "_SysRightsFromUserGroups"};

void strip(ADObject& object)
{
    for (const char* name : kUnixIdentity)
        object.removeAttribute(name);
}

bool isTrue(ADObject& object, const char* name)
{
    return object.attributeExists(name, true) && object[name].toBool();
}

}  // namespace

void ZoneHierarchy::stripZoneIdentity(ADObject& object, const char* reason)
{
    VEXO_LOG(postLogger(), Logger::WARN, "Failed to complete the zone profile of %s, its Unix identity is removed: %s",
             entryValue(object, "_dn").c_str(), reason);
    // An exception can come when access attributes are already on the object, so they go together
    // with the identity.
    strip(object);
    for (const char* name : kZoneAccess)
        object.removeAttribute(name);
}

void ZoneHierarchy::postExtendObject(ADObject& object, CacheOps& cacheOps)
{
    if (isEmptyObject(object))
        return;
    // A rule that cannot answer (the authorization store among them) must
    // not leave an identity whose access nobody decided.
    try {
        applyAfterExtensionRules(object, cacheOps);
    } catch (const std::exception& error) {
        stripZoneIdentity(object, error.what());
    }
}

void ZoneHierarchy::applyAfterExtensionRules(ADObject& object, CacheOps& cacheOps)
{
    const LoggerPtr logger = postLogger();
    const std::string category = object.getCategory();
    try {
        // Expansion comes first because %{pgroup} needs the marker still in _Gid to answer with
        // the user's own name. Afterwards a marked user with _Uid 10001 gets _Gid 10001, and one
        // without a _Uid gets 0.
        expandUserProfile(object, cacheOps);
        if (hierarchical && object.attributeExists("_Gid", true) && object["_Gid"].toUInt() == kPrivateGroupMarker)
            object["_Gid"] = object.attributeExists("_Uid", true) ? object["_Uid"].toUInt() : 0U;
    } catch (const NotFoundException&) {
        // An undefined variable or an unknown primary group costs the user the whole identity, not
        // one field.
        strip(object);
        return;
    }
    ExtSchema::squashRoot(object);
    if ((category == "Person" && !ApplyUserOverrides(object)) ||
        (category == "Group" && !ApplyGroupOverrides(object))) {
        strip(object);
        return;
    }
    // Tests the name as the overrides have left it; with no level 1 schema the check is skipped.
    if (const std::shared_ptr<ExtSchema> schema = levelSchema(1)) {
        if (schema->ignoreUnixName(entryValue(object, "_UnixName"), getDSObjectType(category))) {
            strip(object);
            return;
        }
    }
    if (object.attributeExists("_UnixName", true) && (category == "Person" || category == "Computer")) {
        // Sets bit 0 and clears bit 1 on a copy, so 6 becomes 5 and the caller's cacheOps stays as
        // it was.
        CacheOps visibility = static_cast<CacheOps>((static_cast<uint32_t>(cacheOps) | 1U) & ~2U);
        VEXO_LOG(logger, Logger::DEBUG, "postExtendObject: checking isUserVisible(%s), cacheops %x ",
                 entryValue(object, "_UnixName").c_str(), static_cast<unsigned>(visibility));
        if (!updateUserAccess(object, visibility)) {
            VEXO_LOG(logger, Logger::DEBUG, "User %s is not visible in this zone", entryValue(object, "_dn").c_str());
            strip(object);
            return;
        }
    }
    if (isTrue(object, "_Foreign")) {
        HelperAgent* agent = helperAgent();
        const std::string dn = entryValue(object, "_dn");
        // The domain from the DN is put in upper case, so agentDomain() has to be upper case too
        // for a match.
        if (agent != nullptr && toUpper(dnToDomain(dn)) == agent->agentDomain()) {
            object.removeAttribute("_Foreign");
            object.removeAttribute("_Upn");
            VEXO_LOG(logger, Logger::DEBUG, "Foreign user has been moved to this domain %s", dn.c_str());
        }
    }
    const std::string parentLink = entryValue(object, "_ParentLink");
    if (!parentLink.empty()) {
        const std::string sid = object.getSID().toString();
        // An empty link is left alone; one that differs is replaced by the current SID on the
        // object in hand.
        if (parentLink != sid) {
            VEXO_LOG(logger, Logger::DEBUG, "Warning: User %s zone object is connected to old SID: %s",
                     entryValue(object, "_dn").c_str(), parentLink.c_str());
            object["_ParentLink"] = sid;
        }
    }
}

}  // namespace vexo
