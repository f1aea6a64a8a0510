// Enumeration sessions: one caller's walks over all users, groups or NIS-map
// entries, one cursor per DSObjectType. A users' or groups' list comes from
// the cache (the helper's Unix-name index, no directory traffic) when the
// cache is known to hold it complete (checkCache), else from the directory,
// zone level by zone level, through the schemas. The population of the
// cache and the cache-populated markers are here too.
//
// A session is used by one thread at a time. Channel "agentrix.session";
// population "agentrix.session.populate".
#pragma once

#include "adobject/adobject.h"
#include "cache/cacheops.h"
#include "cache/enumeration_source.h"
#include "runtime/runqueue.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexo {

class LdapPagedSearchData;
class PagedObjectListImpl;
using PagedObjectList = boost::shared_ptr<PagedObjectListImpl>;

// The state of one list of a session.
struct SessionCursor {
    SessionCursor();
    ~SessionCursor();
    SessionCursor(const SessionCursor&) = delete;
    SessionCursor& operator=(const SessionCursor&) = delete;
    // Drops the schema walk's paged state.
    void releasePaged();

    int32_t level = 0;
    int32_t lastLevel = -1;
    bool started = false;
    bool ended = false;
    bool fromCache = false;
    std::string currentKey;
    int32_t unfinishedGroup = 0;
    bool schemaComplete = false;
    bool schemaEnded = false;
    int32_t domainIndex = 0;
    ADObject current;
    CacheOps cacheOps = CACHE_OPS_DEFAULT;
    // The schema walk's paged search of the current domain and its position
    // in the current page (owned; null when none).
    std::unique_ptr<PagedObjectList> pagedResults;
    std::unique_ptr<ADObjectListImpl::iterator> pagedPosition;
    uint8_t startMode = 0;
    bool first = true;
    int32_t returned = 0;
};

class SessionData {
public:
    SessionData();
    virtual ~SessionData();
    SessionData(const SessionData&) = delete;
    SessionData& operator=(const SessionData&) = delete;

    // Every per-type operation raises BaseException "Illegal DSObjectType
    // value: %d" (code 1) for a type outside 0-27.
    void startList(int type, int startMode, const CacheOps& cacheOps);
    bool isListStarted(int type);
    bool isListEnded(int type);
    // The next item; the empty handle at the end, after an abort or on a
    // corrupt index.
    ADObject nextItem(int type);
    ADObject currentItem(int type);
    // Makes user the first acceptable user at or after the current one;
    // false when the list ran out.
    bool currentUser(int type, ADObject& user);
    // The same for groups, with the private-group rule. An empty group is
    // answered false without moving.
    bool currentGroup(ADObject& group);
    // Ends the list; after a complete directory walk with 0x2 writes the
    // cache-populated marker.
    void endList(int type);

    // The paged-search states of the session's schemas (owned).
    int addPagedSearch(LdapPagedSearchData* state);
    void removePagedSearch(int index);
    // Removes every state last used strictly before now - maxIdleSeconds.
    void expirePagedSearches(int64_t maxIdleSeconds);

    // 7 for 14 when mail aliases come from the users' attributes.
    int enumerationTypeOf(int type) const;

    // The cursor of a type (checked).
    SessionCursor& cursor(int type);

    std::array<SessionCursor, DS_OBJECT_TYPE_COUNT> cursors;
    std::vector<LdapPagedSearchData*> pagedSearches;
    int32_t aliasSource = 0;

private:
    ADObject nextFromCache(int type, SessionCursor& cursor);
    ADObject nextFromDirectory(int type, SessionCursor& cursor);
    // The directory walk of a type reached its end (and not a caller's
    // early endList).
    std::array<bool, DS_OBJECT_TYPE_COUNT> m_walkComplete{};
};

// --- Cache-populated markers and population (session_data_populate.cpp).
enum MarkerStatus : int { MARKER_VALID = 0, MARKER_EXPIRED = 1, MARKER_MISSING = 2 };
// "Marker VALID", "Marker EXPIRED", "Marker DOES NOT EXIST".
const char* markerStatusText(int status);
int checkSearchMarker(int type);
void writeSearchMarker(int type, bool modified);
void writeSearchMarkerWrapper(int type);
bool checkCache(int type);
bool populateCache(int type);
bool ScheduleBGIterationTask(int type, int delaySeconds);

// The background refresh of one type's cached list.
class IterationRefresh : public RandomDelayQueueAble {
public:
    IterationRefresh(int type, time_t due);
    void run() override;
    bool isDeDupable() override;
    // "IterationRefresh:" + the cache category.
    std::string getID() override;

    int32_t type;
    std::string category;
    std::string id;
};

}  // namespace vexo
