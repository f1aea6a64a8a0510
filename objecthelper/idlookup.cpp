#include "objecthelper/idlookup.h"

#include "cache/vexocache.h"
#include "objecthelper/guidindex.h"
#include "objecthelper/helper_agent.h"
#include "objecthelper/helper_loggers.h"
#include "objecthelper/no_object.h"
#include "runtime/log.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

using objecthelper_detail::userLogger;

using objecthelper_detail::noObject;

// The object of guid in the agent's directory cache when it has content.
ADObject cachedObject(const Guid& guid)
{
    HelperAgent* agent = helperAgent();
    VexoCache* cache = agent != nullptr ? agent->agentDCCache() : nullptr;
    if (cache == nullptr)
        return noObject();
    ADObject object = cache->fetch(guid);
    if (isEmptyObject(object))
        return noObject();
    return object;
}

}  // namespace

IDLookUp::~IDLookUp() = default;

Guid IDLookUp::indexOfId(uint32_t id) { return idIndex().get(toDecimalString(id)); }

ADObject IDLookUp::getFirstById(std::string& keyOut) { return getFirst(idIndex(), keyOut, false); }

ADObject IDLookUp::getNextById(const std::string& key, std::string& keyOut)
{
    return getNext(idIndex(), key, keyOut, false);
}

ADObject IDLookUp::getFirstByName(std::string& keyOut) { return getFirst(nameIndex(), keyOut, true); }

ADObject IDLookUp::getNextByName(const std::string& key, std::string& keyOut)
{
    return getNext(nameIndex(), key, keyOut, true);
}

ADObject IDLookUp::getFirst(GuidIndex& index, std::string& keyOut, bool unixOnly)
{
    // A walk reads the agent's cache: without one there is nothing to walk.
    if (helperAgent() == nullptr)
        return noObject();
    bool atEnd = false;
    const Guid guid = index.first(keyOut, atEnd);
    if (guid.isNull()) {
        if (atEnd)
            return noObject();
        VEXO_LOG(userLogger(), Logger::DEBUG, "No guid found in index cache for user/group name %s", keyOut.c_str());
        const std::string key = keyOut;
        return getNext(index, key, keyOut, unixOnly);
    }
    if (unixOnly && !isUnixNameKey(keyOut)) {
        VEXO_LOG(userLogger(), Logger::TRACE, "Skip non-Unix name for user/group %s", keyOut.c_str());
        const std::string key = keyOut;
        return getNext(index, key, keyOut, unixOnly);
    }
    ADObject object = cachedObject(guid);
    if (object)
        return object;
    VEXO_LOG(userLogger(), Logger::DEBUG, "guid %s not found in cache for user name %s",
             guidToHex(guid.bytes()).c_str(), keyOut.c_str());
    const std::string key = keyOut;
    return getNext(index, key, keyOut, unixOnly);
}

ADObject IDLookUp::getNext(GuidIndex& index, const std::string& key, std::string& keyOut, bool unixOnly)
{
    if (helperAgent() == nullptr)
        return noObject();
    std::string current = key;
    for (;;) {
        bool atEnd = false;
        const Guid guid = index.next(current, keyOut, atEnd);
        if (guid.isNull()) {
            if (atEnd)
                return noObject();
            VEXO_LOG(userLogger(), Logger::DEBUG, "No guid found in index cache for user/group name %s",
                     keyOut.c_str());
            current = keyOut;
            continue;
        }
        if (unixOnly && !isUnixNameKey(keyOut)) {
            VEXO_LOG(userLogger(), Logger::TRACE, "Skip non-Unix name for user/group %s", keyOut.c_str());
            current = keyOut;
            continue;
        }
        ADObject object = cachedObject(guid);
        if (object)
            return object;
        VEXO_LOG(userLogger(), Logger::DEBUG, "guid %s not found in cache for user/group name %s",
                 guidToHex(guid.bytes()).c_str(), keyOut.c_str());
        current = keyOut;
    }
}

}  // namespace vexo
