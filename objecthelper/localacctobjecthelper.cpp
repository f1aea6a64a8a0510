#include "objecthelper/localacctobjecthelper.h"

#include <cctype>
#include <stdexcept>

#include "adobject/entry_value.h"
#include "crypto/kcrypt.h"
#include "net/netclock.h"
#include "objecthelper/extattr.h"
#include "objecthelper/helper_agent.h"
#include "runtime/log.h"
#include "runtime/setting.h"
#include "wire/dn.h"

namespace vexo {

namespace {

LoggerPtr localAcctLogger() { return getLogger("base.objecthelper.localacct"); }

std::atomic<time_t> localAcctExpiredTime{0};

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    const int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower >= 'a' && lower <= 'f')
        return lower - 'a' + 10;
    return -1;
}

// "{8-4-4-4-12}" into its 16 bytes in text order.
GuidBytes parseUuid(const std::string& text)
{
    static const char* const shape = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
    const std::string form(shape);
    if (text.size() != form.size())
        throw std::runtime_error("invalid uuid string");
    GuidBytes bytes{};
    int nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (form[i] != 'x') {
            if (text[i] != form[i])
                throw std::runtime_error("invalid uuid string");
            continue;
        }
        const int digit = hexDigit(text[i]);
        if (digit < 0)
            throw std::runtime_error("invalid uuid string");
        bytes.b[nibble / 2] = static_cast<uint8_t>(bytes.b[nibble / 2] | (digit << (nibble % 2 == 0 ? 4 : 0)));
        ++nibble;
    }
    return bytes;
}

// An attribute the object has with a value; "_Members" counts without one.
bool present(ADObject& object, const std::string& name)
{
    return object.attributeExists(name, name != "_Members");
}

ADObject newEmptyObject()
{
    ADObject object;
    object.setAcquired(static_cast<int64_t>(netNow()));
    return object;
}

// The table's attributes the target lacks, from the source.
bool mergeTable(const ExtAttrTable& table, ADObject& target, ADObject& source, const char* message, bool before)
{
    const LoggerPtr logger = localAcctLogger();
    bool complete = true;
    for (const std::string& name : table.cacheNames()) {
        const bool sourceHas = source.attributeExists(name, true);
        if (before && sourceHas)
            VEXO_LOG(logger, Logger::DEBUG, message, name.c_str());
        if (!target.attributeExists(name, true)) {
            if (sourceHas)
                target[name] = source[name].m_values;
            else
                complete = false;
        }
        if (!before)
            VEXO_LOG(logger, Logger::DEBUG, message, name.c_str());
    }
    return complete;
}

void removeTable(const ExtAttrTable& table, ADObject& object)
{
    for (const std::string& name : table.cacheNames())
        object.removeAttribute(name);
}

}  // namespace

LocalAccountObjectHelper::LocalAccountObjectHelper(const std::string& category, const std::string& namespaceText)
    : ObjectHelper(category), m_namespace(parseUuid(namespaceText))
{
}

int LocalAccountObjectHelper::getExpirationTime() { return expireAgeWithSuffix(".local"); }

int LocalAccountObjectHelper::getRefreshTime() { return refreshAgeWithSuffix(".local"); }

bool LocalAccountObjectHelper::mergeInheritableAttrs(ADObject& object, ADObject& farther)
{
    const LoggerPtr logger = localAcctLogger();
    const char* const* inheritable = getInheritableAttrs();
    if (logger && logger->isLevelEnabled(Logger::TRACE)) {
        const int depth = farther.attributeExists("_depth", true) ? farther["_depth"].toInt() : -1;
        for (const char* const* name = inheritable; *name != nullptr; ++name) {
            if (farther.attributeExists(*name, true) && !present(object, *name))
                VEXO_LOG(logger, Logger::TRACE, "Taking %s (%s) from depth %d", *name,
                         farther[*name].m_values.front().c_str(), depth);
        }
    }
    bool complete = true;
    for (const char* const* name = inheritable; *name != nullptr; ++name) {
        if (present(object, *name))
            continue;
        if (present(farther, *name))
            object[*name] = farther[*name].m_values;
        else
            complete = false;
    }
    const bool extended = mergeExtendedAttr(object, farther);
    return complete && extended;
}

bool LocalAccountObjectHelper::hasInheritableAttrs() { return true; }

void LocalAccountObjectHelper::removeInheritableAttrs(ADObject& object)
{
    for (const char* const* name = getRequiredAttrs(); *name != nullptr; ++name)
        object.removeAttribute(*name);
    object.removeAttribute("_GECOS");
    removeExtendedAttrs(object);
}

bool LocalAccountObjectHelper::hasRequiredAttrs(ADObject& object)
{
    for (const char* const* name = getRequiredAttrs(); *name != nullptr; ++name) {
        if (!object.attributeExists(*name, true))
            return false;
    }
    return true;
}

std::string LocalAccountObjectHelper::listMissingAttrs(ADObject& object)
{
    std::string missing;
    for (const char* const* name = getRequiredAttrs(); *name != nullptr; ++name) {
        if (!object.attributeExists(*name, true)) {
            missing += ' ';
            missing += *name;
        }
    }
    return missing;
}

bool LocalAccountObjectHelper::expired(ADObject& object, const CacheOps& cacheOps)
{
    const int expireAge = getExpirationTime();
    const int refreshAge = getRefreshTime();
    if (ObjectHelper::expired(object, expireAge, refreshAge, cacheOps))
        return true;
    const time_t cutoff = localAcctExpiredTime.load(std::memory_order_relaxed);
    if (cutoff == 0)
        return false;
    checkNullObject(object);
    if (object.getAcquired() >= static_cast<int64_t>(cutoff))
        return false;
    VEXO_LOG(localAcctLogger(), Logger::TRACE, "Must refresh local account object: %s",
             entryValue(object, "_dn").c_str());
    return true;
}

ADObject LocalAccountObjectHelper::addExtendedObject(ADObject&, Binding&) { return newEmptyObject(); }

ADObject LocalAccountObjectHelper::updateExtendedObject(ADObject&, Binding&) { return newEmptyObject(); }

void LocalAccountObjectHelper::removeExtendedObject(ADObject&, Binding&) {}

ADObject LocalAccountObjectHelper::getVEXOData(ADObject&, Binding&) { return newEmptyObject(); }

Guid LocalAccountObjectHelper::generateGuid(const std::string& name)
{
    std::string input(reinterpret_cast<const char*>(m_namespace.b), sizeof(m_namespace.b));
    input += name;
    std::string digest;
    sha1Hash(input, digest);
    GuidBytes bytes{};
    for (std::size_t i = 0; i < sizeof(bytes.b) && i < digest.size(); ++i)
        bytes.b[i] = static_cast<uint8_t>(digest[i]);
    bytes.b[6] = static_cast<uint8_t>((bytes.b[6] & 0x0F) | 0x50);
    bytes.b[8] = static_cast<uint8_t>((bytes.b[8] & 0x3F) | 0x80);
    const Guid guid(bytes);
    VEXO_LOG(localAcctLogger(), Logger::TRACE, "uuid %s for %s:%s", guid.toString().c_str(), category().c_str(),
             name.c_str());
    return guid;
}

void LocalAccountObjectHelper::makeLocalAccountObject(ADObject& object)
{
    HelperAgent* agent = helperAgent();
    const std::string domainDN = domainToDN(agent != nullptr ? agent->agentDomain() : std::string());
    const Guid guid = generateGuid(entryValue(object, "_UnixName"));
    checkNullObject(object);
    object.setGuid(guid);
    object["_dn"] = "CN=VORANTIS LOCAL ACCOUNT,CN=" + category() + "," + domainDN;
    object["_objectCategory"] = category();
    object["_FakeObject"] = true;
    object["_server"] = "localhost";
}

LocalUserObjectHelper::LocalUserObjectHelper()
    : LocalAccountObjectHelper("LocalUser", "{cc64c168-b907-5b04-8a5b-b8f7fdb7216c}")
{
}

LocalUserObjectHelper::~LocalUserObjectHelper() = default;

LocalUserObjectHelper& LocalUserObjectHelper::instance() { return helperSingleton<LocalUserObjectHelper>(); }

const char* const* LocalUserObjectHelper::getRequiredAttrs()
{
    static const char* const names[] = {"_UnixName", "_Uid", "_Gid", "_HomeDirectory", "_LoginShell", "_State",
                                        nullptr};
    return names;
}

const char* const* LocalUserObjectHelper::getInheritableAttrs()
{
    static const char* const names[] = {"_UnixName", "_Uid",   "_Gid", "_HomeDirectory", "_LoginShell",
                                        "_GECOS",    "_State", nullptr};
    return names;
}

bool LocalUserObjectHelper::mergeExtendedAttr(ADObject& target, ADObject& source)
{
    const bool aix = mergeTable(aixUserAttrTable(), target, source, "merged aix user extended attr %s", false);
    const bool hpux = mergeTable(hpuxUserAttrTable(), target, source, "merged hpux user extended attr %s", false);
    return aix && hpux;
}

void LocalUserObjectHelper::removeExtendedAttrs(ADObject& object)
{
    removeTable(aixUserAttrTable(), object);
    removeTable(hpuxUserAttrTable(), object);
}

LocalGroupObjectHelper::LocalGroupObjectHelper()
    : LocalAccountObjectHelper("LocalGroup", "{9ae722cc-2fb6-556f-8f04-c4731d5f7475}")
{
}

LocalGroupObjectHelper::~LocalGroupObjectHelper() = default;

LocalGroupObjectHelper& LocalGroupObjectHelper::instance() { return helperSingleton<LocalGroupObjectHelper>(); }

const char* const* LocalGroupObjectHelper::getRequiredAttrs()
{
    static const char* const names[] = {"_UnixName", "_Gid", "_State", nullptr};
    return names;
}

const char* const* LocalGroupObjectHelper::getInheritableAttrs()
{
    static const char* const names[] = {"_UnixName", "_Gid", "_Members", "_State", nullptr};
    return names;
}

bool LocalGroupObjectHelper::mergeExtendedAttr(ADObject& target, ADObject& source)
{
    return mergeTable(aixGroupAttrTable(), target, source, "merging aix group extended attr %s", true);
}

void LocalGroupObjectHelper::removeExtendedAttrs(ADObject& object) { removeTable(aixGroupAttrTable(), object); }

void SetAllLocalAcctExpired(time_t when)
{
    char text[64] = {};
    ctime_r(&when, text);
    VEXO_LOG(localAcctLogger(), Logger::DEBUG, "Setting local account cache expired %s", text);
    localAcctExpiredTime.store(when, std::memory_order_relaxed);
    saveSetting("local.account.expired", "expired");
}

time_t localAcctExpiredCutoff() noexcept { return localAcctExpiredTime.load(std::memory_order_relaxed); }

}  // namespace vexo
