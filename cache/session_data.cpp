// Enumeration sessions: the cursors, the cache walk over a helper's
// Unix-name index, the directory walk over the zone levels' schemas, and the
// session's table of paged-search states.
#include "cache/session_data.h"

#include "cache/cache_agent.h"
#include "cache/null_object.h"
#include "cache/pagesearchdata.h"
#include "cache/session_logger.h"
#include "cache/vexocache.h"
#include "cache/vexocache_internal.h"
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

#include <cstdio>
#include <ctime>

namespace vexo {

namespace {

using cache_detail::sessionLogger;

#define SESSION_LOG(level, ...) VEXO_LOG(sessionLogger(), (level), __VA_ARGS__)

using cache_detail::nullObject;

// "agentrix.iterate.private.groups", read at each use.
bool privateGroupsListed()
{
    const std::string value = toLower(Props().get("agentrix.iterate.private.groups", ""));
    return value == "true" || value == "yes" || value == "1";
}

bool isPrivateGroup(ADObject& group)
{
    return firstValue(group, "_dn").find("CN=AutoPrivateGroup,") != std::string::npos;
}

// Present, not a negative entry, and enabled in the zone.
bool usableUnixObject(ADObject& object)
{
    return !isEmptyObject(object) && !object.attributeExists("_negativeResponse", false) &&
           object.attributeExists("_UnixName", false);
}

}  // namespace

SessionCursor::SessionCursor() = default;

SessionCursor::~SessionCursor() = default;

void SessionCursor::releasePaged()
{
    pagedPosition.reset();
    pagedResults.reset();
}

SessionData::SessionData()
{
    const std::string source = toLower(Props().get("nss.alias.source", "nismaps"));
    if (source == "mail") {
        aliasSource = 1;
    } else if (source == "proxyaddresses" && hasEnumerationSource()) {
        const char* const* attrs = enumerationSource().userAttrList();
        for (std::size_t i = 0; attrs != nullptr && attrs[i] != nullptr; ++i) {
            if (toLower(attrs[i]) == "proxyaddresses")
                aliasSource = 2;
        }
    }
}

SessionData::~SessionData()
{
    for (LdapPagedSearchData*& state : pagedSearches) {
        delete state;
        state = nullptr;
    }
}

SessionCursor& SessionData::cursor(int type)
{
    if (type < 0 || type >= DS_OBJECT_TYPE_COUNT) {
        char text[64];
        std::snprintf(text, sizeof text, "Illegal DSObjectType value: %d", type);
        throw BaseException(__FILE__, __LINE__, text, 1);
    }
    return cursors[static_cast<std::size_t>(type)];
}

void SessionData::startList(int type, int startMode, const CacheOps& cacheOps)
{
    SessionCursor& c = cursor(type);
    c.releasePaged();
    c.domainIndex = 0;
    c.schemaComplete = false;
    c.returned = 0;
    c.started = true;
    c.ended = false;
    c.startMode = static_cast<uint8_t>(startMode);
    c.level = 0;
    c.fromCache = false;
    c.current = nullObject();
    c.cacheOps = cacheOps;
    m_walkComplete[static_cast<std::size_t>(type)] = false;
    if ((cacheOps & CACHE_OPS_READ) != 0)
        c.fromCache = checkCache(type);
    if (c.fromCache) {
        c.first = true;
        c.currentKey.clear();
    }
    c.lastLevel = enumerationSource().zoneLevelOf(nullptr);
}

bool SessionData::isListStarted(int type) { return cursor(type).started; }

bool SessionData::isListEnded(int type) { return cursor(type).ended; }

ADObject SessionData::nextItem(int type)
{
    SessionCursor& c = cursor(type);
    if (type == DS_GROUP && c.unfinishedGroup != 0) {
        SESSION_LOG(Logger::DEBUG, "nextItem returning unfinished group at %d", c.unfinishedGroup);
        return c.current;
    }
    if (!c.started)
        startList(type, 1, CACHE_OPS_DEFAULT);
    return c.fromCache ? nextFromCache(type, c) : nextFromDirectory(type, c);
}

ADObject SessionData::nextFromCache(int type, SessionCursor& c)
{
    SESSION_LOG(Logger::DEBUG, "Iterate cache for %s", categoryName(type));
    EnumerationSource& source = enumerationSource();
    const HelperKind kind = type == DS_GROUP ? HelperKind::Group : HelperKind::User;
    for (;;) {
        std::string key;
        ADObject item = nullObject();
        if (c.first) {
            item = source.indexFirst(kind, key);
            c.first = false;
        } else {
            item = source.indexNext(kind, c.currentKey, key);
        }
        if (isEmptyObject(item)) {
            endList(type);
            c.current = item;
            return item;
        }
        if (key == c.currentKey) {
            SESSION_LOG(Logger::ERROR, "%s", "current item == next item. Cache corruption?");
            c.current = nullObject();
            return c.current;
        }
        c.currentKey = key;
        if (type == DS_GROUP && !privateGroupsListed() && isPrivateGroup(item)) {
            SESSION_LOG(Logger::TRACE, "%s", "Skipping private group.");
            continue;
        }
        if (item.attributeExists("_negativeResponse", false))
            continue;
        if (item.attributeExists("_PartialUserInfo", true) && item["_PartialUserInfo"].toBool()) {
            SESSION_LOG(Logger::DEBUG, "SessionData::nextItem Fixing users %s ", firstValue(item, "_UnixName").c_str());
            source.setShell(item, false, c.cacheOps);
            CacheAgent* agent = cacheAgent();
            if (agent != nullptr && agent->agentDCCache() != nullptr)
                agent->agentDCCache()->update(item);
        }
        if (!item.attributeExists("_UnixName", false)) {
            SESSION_LOG(Logger::DEBUG, "SessionData::nextItem skip %s, because it has no unix name", key.c_str());
            continue;
        }
        const std::string category = item.getCategory();
        bool accepted = true;
        if (category == "Person")
            accepted = source.applyUserOverrides(item);
        else if (category == "Group")
            accepted = source.applyGroupOverrides(item);
        if (accepted) {
            EnumerationSchema* schema = source.schemaAt(1);
            accepted = schema == nullptr ||
                       !schema->ignoreUnixName(firstValue(item, "_UnixName"), getDSObjectType(category));
        }
        if (!accepted) {
            SESSION_LOG(Logger::DEBUG, "SessionData::nextItem skip %s, because it is ignored", key.c_str());
            continue;
        }
        SESSION_LOG(Logger::DEBUG, "SessionData::nextItem - session:%p, item:%s index: %s", static_cast<void*>(this),
                    firstValue(item, "_dn").c_str(), key.c_str());
        c.current = item;
        return item;
    }
}

ADObject SessionData::nextFromDirectory(int type, SessionCursor& c)
{
    EnumerationSource& source = enumerationSource();
    for (;;) {
        EnumerationSchema* schema = source.schemaAt(c.level);
        if (schema != nullptr) {
            ADObject item = nullObject();
            try {
                item = schema->nextItem(*this, static_cast<DSObjectType>(type));
            } catch (const VEXOException& error) {
                SESSION_LOG(Logger::INFO, "Aborting enumeration(%s) error '%s'", categoryName(type), error.what());
                c.current = nullObject();
                return c.current;
            }
            if (item) {
                c.current = item;
                return item;
            }
            // NIS maps are listed from one level only.
            if (type >= DS_NETGROUP && type <= DS_AUTOMOUNT_MAP)
                break;
        }
        if (c.level >= c.lastLevel)
            break;
        ++c.level;
    }
    m_walkComplete[static_cast<std::size_t>(type)] = true;
    endList(type);
    c.current = nullObject();
    return c.current;
}

ADObject SessionData::currentItem(int type)
{
    SessionCursor& c = cursor(type);
    if (c.fromCache) {
        if (c.currentKey.empty())
            (void)nextItem(type);
        SESSION_LOG(Logger::DEBUG, "currentItem %s", c.currentKey.c_str());
        return c.current;
    }
    if (!isEmptyObject(c.current))
        return c.current;
    SESSION_LOG(Logger::DEBUG, "Current %s object is null (restart).  Calling schema->currentItem", categoryName(type));
    EnumerationSchema* schema = enumerationSource().schemaAt(c.level);
    return schema != nullptr ? schema->currentItem(*this, static_cast<DSObjectType>(type)) : nullObject();
}

bool SessionData::currentUser(int type, ADObject& user)
{
    (void)cursor(type);
    for (;;) {
        if (isEmptyObject(user)) {
            try {
                user = currentItem(type);
            } catch (const NotFoundException&) {
                SESSION_LOG(Logger::INFO, "%s", "Skipping orphaned user");
                user = nextItem(type);
                if (isEmptyObject(user))
                    return false;
                continue;
            } catch (const std::exception&) {
                SESSION_LOG(Logger::DEBUG, "%s", "Skipping unavailable user");
                user = nextItem(type);
                if (isEmptyObject(user))
                    return false;
                continue;
            }
        }
        if (usableUnixObject(user))
            return true;
        SESSION_LOG(Logger::DEBUG, "%s", "Skipping non-unix user.");
        user = nextItem(type);
        if (isEmptyObject(user))
            return false;
    }
}

bool SessionData::currentGroup(ADObject& group)
{
    for (;;) {
        if (isEmptyObject(group)) {
            try {
                group = currentItem(DS_GROUP);
            } catch (const NotFoundException&) {
                SESSION_LOG(Logger::INFO, "%s", "Skipping orphaned group");
                group = nextItem(DS_GROUP);
                if (isEmptyObject(group))
                    return false;
                continue;
            } catch (const std::exception&) {
                SESSION_LOG(Logger::DEBUG, "%s", "Skipping unavailable group");
                group = nextItem(DS_GROUP);
                if (isEmptyObject(group))
                    return false;
                continue;
            }
            // No current group: moving on would skip the entry after it.
            if (isEmptyObject(group))
                return false;
        }
        if (!privateGroupsListed() && isPrivateGroup(group)) {
            SESSION_LOG(Logger::DEBUG, "%s", "Skipping private group.");
            group = nextItem(DS_GROUP);
            if (isEmptyObject(group))
                return false;
            continue;
        }
        if (usableUnixObject(group))
            return true;
        SESSION_LOG(Logger::DEBUG, "%s", "Skipping non-unix group.");
        group = nextItem(DS_GROUP);
        if (isEmptyObject(group))
            return false;
    }
}

void SessionData::endList(int type)
{
    SessionCursor& c = cursor(type);
    EnumerationSource& source = enumerationSource();
    EnumerationSchema* schema = source.schemaAt(c.level);
    if (schema != nullptr)
        schema->doEndList(*this, static_cast<DSObjectType>(type));
    c.ended = true;
    c.releasePaged();
    c.domainIndex = 0;
    c.schemaComplete = false;
    c.returned = 0;
    c.level = 0;
    // Only a walk that reached its end proves the list complete.
    const bool complete = m_walkComplete[static_cast<std::size_t>(type)];
    m_walkComplete[static_cast<std::size_t>(type)] = false;
    if (c.fromCache || (c.cacheOps & CACHE_OPS_WRITE) == 0 || !complete)
        return;
    CacheAgent* agent = cacheAgent();
    if (agent != nullptr && agent->isConnected())
        writeSearchMarkerWrapper(type);
    else
        SESSION_LOG(Logger::DEBUG, "SessionData::endList: Skip creating searchMarker for object(%s) since system is unhealthy",
                    categoryName(type));
}

int SessionData::addPagedSearch(LdapPagedSearchData* state)
{
    for (std::size_t slot = 0; slot < pagedSearches.size(); ++slot) {
        if (pagedSearches[slot] == nullptr) {
            pagedSearches[slot] = state;
            return static_cast<int>(slot);
        }
    }
    pagedSearches.push_back(state);
    return static_cast<int>(pagedSearches.size() - 1);
}

void SessionData::removePagedSearch(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= pagedSearches.size())
        return;
    delete pagedSearches[static_cast<std::size_t>(index)];
    pagedSearches[static_cast<std::size_t>(index)] = nullptr;
}

void SessionData::expirePagedSearches(int64_t maxIdleSeconds)
{
    const int64_t limit = static_cast<int64_t>(std::time(nullptr)) - maxIdleSeconds;
    for (std::size_t slot = 0; slot < pagedSearches.size(); ++slot) {
        LdapPagedSearchData* state = pagedSearches[slot];
        if (state != nullptr && static_cast<int64_t>(state->lastAccessTime()) < limit)
            removePagedSearch(static_cast<int>(slot));
    }
}

int SessionData::enumerationTypeOf(int type) const
{
    return type == DS_ALIAS && (aliasSource == 1 || aliasSource == 2) ? DS_USER_ALIAS : type;
}

}  // namespace vexo

#undef SESSION_LOG
