// The textual half of an auto-zone identity: the Unix name from the account
// name, the primary gid, the home directory and the login shell.
#include <cstdlib>

#include "adnames/ntlm_separators.h"
#include "adobject/entry_value.h"
#include "krb5/aduser.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/helper_agent.h"
#include "runtime/local_accounts.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "schema/autoschema.h"
#include "schema/autoschema_internal.h"
#include "wire/dn.h"

namespace vexo {

namespace {

// Derives the Unix side of a directory account and writes it into the same object: name, login
// shell, home directory and primary gid. The name is built in the configured format, lowered,
// cleared of disallowed characters and cut to length; the home directory is then filled in from a
// pattern that may hold that name. The primary gid comes from the user's own uid, a fixed setting
// or the directory's primary group, tried in that order. A home pattern that names the primary
// group reads "_Gid" from the object, so setPrimaryGid has to run before updateExtUserAttrs.
const char* const USER_PLACEHOLDER = "%{user}";
const char* const PGROUP_PLACEHOLDER = "%{pgroup}";
// Tab, line feed, blank and the punctuation a Unix name may not hold.
const char BUILT_IN_DISALLOWED[] = "\t\n /\\><?|\"'`[]{},:;~!@#$%^&*()=";
constexpr uint32_t DEFAULT_NOBODY_GID = 65534;
// Kept apart from the nobody gid: "nss.nobody.gid" changes the fallback for missing attributes,
// but not the gid given for a malformed fixed setting.
constexpr uint32_t INVALID_FIXED_GID = 65534;
constexpr CacheOps GROUP_LOOKUP_OPS = 7;

// An empty text passes, so a caller that needs a number must test for emptiness itself, as
// setPrimaryGid does.
bool digitsOnly(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Later occurrences stay as they are: a pattern with the same placeholder twice keeps the second
// one literally.
void replaceFirst(std::string& text, const std::string& word, const std::string& by)
{
    const std::size_t at = text.find(word);
    if (at != std::string::npos)
        text.replace(at, word.size(), by);
}

}  // namespace

std::string AutoSchema::getDisallowedChars()
{
    std::string chars = Props().getValue("auto.schema.unix.name.disallow.chars");
    if (chars.empty())
        chars = Props().getValue("auto.schema.homedir.illegal_chars");
    // The length is given without the closing NUL, so the NUL does not become a disallowed
    // character.
    if (chars.empty())
        chars.assign(BUILT_IN_DISALLOWED, sizeof BUILT_IN_DISALLOWED - 1);
    return chars;
}

std::string AutoSchema::getSamName(ADObject& object) { return object["sAMAccountName"]; }

// Without an agent the domain part is empty and the name starts with the separator.
std::string AutoSchema::getNtlmName(ADObject& object)
{
    const std::string domain = dnToDomain(object["_dn"]);
    HelperAgent* agent = helperAgent();
    const std::string ntlmDomain = agent != nullptr ? agent->ntlmDomainOf(domain) : std::string();
    return ntlmDomain + getNtlmSeparator() + getSamName(object);
}

// With the defaults and no disallowed list configured, the account "John Smith" becomes "john
// smith" and then "john_smith".
std::string AutoSchema::genUnixName(ADObject& object)
{
    const LoggerPtr logger = autozone::logger();
    const std::string format = toUpper(Props().get("auto.schema.name.format", "SAM"));
    std::string raw;
    if (format == "NTLM")
        raw = getNtlmName(object);
    else if (format == "SAM")
        raw = getSamName(object);
    else
        raw = getWinKerberosName(object);
    // Lowering comes before the substitution, so a substitute holding capitals keeps them.
    if (Props().getBool("auto.schema.name.lower", true))
        raw = toLower(raw);

    const std::string disallowed = getDisallowedChars();
    std::string substitute = Props().get("auto.schema.substitute.chars", "_");
    // A substitute sharing even one character with the disallowed set is replaced as a whole, not
    // cleaned character by character.
    if (substitute.find_first_of(disallowed) != std::string::npos) {
        VEXO_LOG(logger, Logger::WARN,
                 "The substitute_chars: %s should not contain any character at unix_name_disallow_chars: %s",
                 substitute.c_str(), disallowed.c_str());
        substitute = "_";
    }
    // One pass: a substitute put in is not looked at again, so a
    // substitute that is itself disallowed still ends.
    std::string name;
    name.reserve(raw.size());
    for (char c : raw) {
        if (disallowed.find(c) != std::string::npos)
            name += substitute;
        else
            name += c;
    }

    const std::string maxText = Props().getValue("auto.schema.max.unix.name.length");
    // Measured after the substitution, because a substitute of several characters can lengthen the
    // name. A negative maximum switches the limit off, and no setting means 33 bytes.
    const long maximum = maxText.empty() ? 33 : std::strtol(maxText.c_str(), nullptr, 10);
    if (maximum >= 0 && name.size() > static_cast<std::size_t>(maximum)) {
        VEXO_LOG(logger, Logger::DEBUG, "Length of unixname \"%s\" is longer than allowable size, trimming unixname.",
                 name.c_str());
        name.resize(static_cast<std::size_t>(maximum));
    }
    return name;
}

// The first source that applies wins: private group, fixed gid, then "primaryGroupID" read
// according to the id scheme.
void AutoSchema::setPrimaryGid(ADObject& user)
{
    const LoggerPtr logger = autozone::logger();
    const uint32_t fallback = autozone::unsignedKey("nss.nobody.gid", DEFAULT_NOBODY_GID);
    const std::string fixed = trim(Props().getValue("auto.schema.primary.gid"));
    if (Props().getBool("auto.schema.private.group", true)) {
        // A private group has the user's own number: "_Uid" 70001 gives "_Gid" 70001. "_Uid" must
        // therefore be set already, or the nobody gid is used.
        const uint32_t gid = user.attributeExists("_Uid", true) ? user["_Uid"].toUInt() : fallback;
        user["_Gid"] = static_cast<unsigned>(gid);
        VEXO_LOG(logger, Logger::TRACE, "Use auto.schema.private.group, pgid: %d", static_cast<int>(gid));
        return;
    }
    // An empty setting passes this test and, like "-1", means that no gid is fixed. Texts such as
    // "12a" or "-5" end here with 65534 and never reach the directory's primary group.
    if (fixed != "-1" && !digitsOnly(fixed)) {
        VEXO_LOG(logger, Logger::DEBUG, "auto.schema.primary.gid contains invalid gid (%s), use default value (%d)",
                 fixed.c_str(), static_cast<int>(INVALID_FIXED_GID));
        user["_Gid"] = static_cast<unsigned>(INVALID_FIXED_GID);
        return;
    }
    if (!fixed.empty() && fixed != "-1") {
        const unsigned long long value = std::strtoull(fixed.c_str(), nullptr, 0);
        uint32_t gid = static_cast<uint32_t>(value);
        // The test uses the 64-bit value, since the cast has already dropped the high bits:
        // 5000000000 would turn into 705032704, and is set to 4294967295 instead.
        if (value > 4294967295ULL) {
            VEXO_LOG(logger, Logger::DEBUG,
                     "auto.schema.primary.gid overflow, use UINT_MAX(%d) instead,            original value is %s",
                     -1, fixed.c_str());
            gid = 4294967295U;
        }
        user["_Gid"] = static_cast<unsigned>(gid);
        VEXO_LOG(logger, Logger::TRACE, "Use specified primary gid, pgid: %d", static_cast<int>(gid));
        return;
    }
    if (!user.attributeExists("primaryGroupID", true)) {
        user["_Gid"] = static_cast<unsigned>(fallback);
        return;
    }
    const uint32_t primary = user["primaryGroupID"].toUInt();
    switch (getIdScheme()) {
    case IdScheme::Rid:
        user["_Gid"] = static_cast<unsigned>(composeId(getObjectDomainPrefix(user), primary));
        break;
    case IdScheme::Guid:
        // This scheme cannot compute the gid from the RID; it has to be read from the group
        // object, and "_Gid" stays untouched when that fails.
        setApplePrimaryGid(user);
        break;
    case IdScheme::Sequential:
        user["_Gid"] = static_cast<unsigned>(primary);
        break;
    }
}

void AutoSchema::setApplePrimaryGid(ADObject& user)
{
    const LoggerPtr logger = autozone::logger();
    SID groupSid = getDomainSid(getObjectDomainPrefix(user));
    if (!user.attributeExists("primaryGroupID", true)) {
        VEXO_LOG(logger, Logger::DEBUG, "Primary GID attribute is not available in user %s",
                 entryValue(user, "_dn").c_str());
        return;
    }
    HelperAgent* agent = helperAgent();
    ADObject group = autozone::none();
    if (!groupSid.isNull()) {
        // A primary group is stored as a bare RID, so its SID is formed from the SID of the user's
        // domain. A null domain SID skips the lookup.
        groupSid.setRid(user["primaryGroupID"].toUInt());
        if (agent != nullptr)
            group = agent->find(groupSid, GroupObjectHelper::attrList(), GROUP_LOOKUP_OPS);
    }
    // The group's gid is taken over only from a real group that already has one; otherwise the
    // user is left as it was and the failure is just logged.
    if (!isEmptyObject(group) && group.attributeExists("_Gid", true) && group.getCategory() == "Group") {
        user["_Gid"] = group["_Gid"].m_values;
        VEXO_LOG(logger, Logger::DEBUG, "obj[VEXO_GID]: %d", user["_Gid"].toInt());
        return;
    }
    // The log names the group by DN if an object was found but could not be used, else by the SID
    // searched for, else by nothing.
    const std::string named = !isEmptyObject(group) ? entryValue(group, "_dn") : groupSid.isNull() ? std::string()
                                                                                                  : groupSid.toString();
    VEXO_LOG(logger, Logger::DEBUG, "Couldn't found the group %s in the domain ", named.c_str());
}

// With the default pattern and the name "jdoe" the home directory is "/home/jdoe". With private
// groups, "/home/%{pgroup}/%{user}" gives "/home/jdoe/jdoe".
void AutoSchema::updateExtUserAttrs(ADObject& user)
{
    const LoggerPtr logger = autozone::logger();
    const std::string name = genUnixName(user);
    user["_UnixName"] = name;
    const std::string shell = Props().get("auto.schema.shell", "/bin/bash");
    user["_LoginShell"] = shell;
    std::string home = Props().get("auto.schema.homedir", std::string("/home/") + USER_PLACEHOLDER);
    replaceFirst(home, USER_PLACEHOLDER, name);
    if (home.find(PGROUP_PLACEHOLDER) != std::string::npos) {
        std::string groupName;
        // A missing "_Gid" is looked up as gid 0.
        const uint32_t gid = user.attributeExists("_Gid", true) ? user["_Gid"].toUInt() : 0;
        if (Props().getBool("auto.schema.private.group", true)) {
            groupName = name;
        } else {
            AutoZoneHelpers* helpers = autozone::helpers();
            ADObject group =
                helpers != nullptr ? helpers->findGroupByGID(gid, GROUP_LOOKUP_OPS) : autozone::none();
            // A cached record of a failed lookup is an object too, so it has to be told apart from
            // a real group here.
            if (group && !group.attributeExists("_negativeResponse", false))
                groupName = entryValue(group, "_UnixName");
            // The zone's groups come first; the local accounts are asked only when they give no
            // name.
            if (groupName.empty()) {
                char buffer[1024];
                if (groupNameByGid(static_cast<gid_t>(gid), buffer, sizeof buffer) == 0)
                    groupName = buffer;
            }
            if (groupName.empty()) {
                VEXO_LOG(logger, Logger::INFO,
                         "AutoSchema::updateExtUserAttrs: Cannot locate primary group name. User name=%s, GID=%d.",
                         name.c_str(), static_cast<int>(gid));
            }
        }
        // An unresolved group empties the whole path, so that no directory with a literal
        // placeholder in it is handed out.
        if (groupName.empty())
            home.clear();
        else
            replaceFirst(home, PGROUP_PLACEHOLDER, groupName);
    }
    user["_HomeDirectory"] = home;
    if (user.attributeExists("_Uid", true)) {
        VEXO_LOG(logger, Logger::DEBUG, "updateExtUserAttrs - obj:%p uid=%u name=%s shell=%s homedir=%s",
                 static_cast<void*>(user.get()), user["_Uid"].toUInt(), name.c_str(), shell.c_str(), home.c_str());
    } else {
        VEXO_LOG(logger, Logger::DEBUG, "updateExtUserAttrs - obj:%p uid=(null) name=%s shell=%s homedir=%s",
                 static_cast<void*>(user.get()), name.c_str(), shell.c_str(), home.c_str());
    }
}

}  // namespace vexo
