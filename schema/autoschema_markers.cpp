// The auto zone's scope markers: cache-only objects holding the sorted SID
// texts found inside the zone (users, groups, and the security groups whose
// members are admitted). Each records the list values it was built from
// and when: a marker built from other values, or older than the ".search"
// expiry, counts as absent, so a changed list is never answered by an old
// marker. Decisions keep a marker's list decoded in memory and read the
// record again only when the cache's stamp of it changed.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "adobject/entry_value.h"
#include "net/netclock.h"
#include "objecthelper/autozone_helpers.h"
#include "objecthelper/group_object_helper.h"
#include "objecthelper/objecthelper.h"
#include "runtime/no_destructor.h"
#include "runtime/properties.h"
#include "schema/autoschema.h"
#include "schema/autoschema_markers.h"
#include "schema/autoschema_internal.h"

namespace vexo {

namespace {

const char* const MARKER_DN = "CN=SearchMark,CN=VORANTIS MARKER,localhost";
const char* const MARKER_CATEGORY = "CN=AutoZoneGroup,CN=Schema,CN=Configuration,localhost";
const char* const SOURCE_ATTR = "_scopeListSource";
const char* const BUILT_ATTR = "_scopeMarkerBuilt";

struct MarkerRow {
    int kind;
    const char* key;
    // The lists whose values the marker's content depends on.
    std::vector<const char*> sources;
};

const MarkerRow* markerRow(int kind)
{
    static const MarkerRow rows[] = {
        {AutoSchema::USER_SCOPE, "(AutoZoneUserScope=*)", {"auto.schema.allow.users", "auto.schema.allow.groups"}},
        {AutoSchema::GROUP_SCOPE, "(AutoZoneGroupScope=*)", {"auto.schema.groups"}},
        {AutoSchema::USER_GROUP_SCOPE, "(AutoZoneUserGroupScope=*)", {"auto.schema.allow.groups"}},
    };
    for (const MarkerRow& row : rows) {
        if (row.kind == kind)
            return &row;
    }
    return nullptr;
}

std::string sourceText(const MarkerRow& row)
{
    std::string text;
    for (const char* key : row.sources)
        text += std::string(key) + "=" + Props().getRaw(key, "") + "\n";
    return text;
}

// The latest moment a marker built at built still counts (the ".search"
// expiry; no limit without one).
int64_t deadline(int64_t built)
{
    const int expiry = autozone::helpers() != nullptr ? autozone::helpers()->markerExpiry() : 0;
    return expiry <= 0 ? std::numeric_limits<int64_t>::max() : built + expiry;
}

// Built from the current list values and not older than the ".search"
// expiry.
bool isCurrent(ADObject& marker, const MarkerRow& row)
{
    if (!marker.attributeExists(BUILT_ATTR, true) || entryValue(marker, SOURCE_ATTR) != sourceText(row))
        return false;
    return static_cast<int64_t>(netNow()) <= deadline(marker[BUILT_ATTR].toInt64());
}

Guid markerGuid(const MarkerRow& row)
{
    // Without the agent's cache there is no marker index either.
    if (!autozone::hasCache())
        return Guid();
    return autozone::helpers()->markerGuid(row.key);
}

// A SID's bytes folded eight at a time.
uint64_t hashOf(const char* bytes, std::size_t length)
{
    uint64_t hash = length;
    for (std::size_t at = 0; at < length; at += 8) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + at, std::min<std::size_t>(8, length - at));
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ULL;
    }
    return hash ^ (hash >> 29);
}

// A marker's SIDs in binary form, one after the other in one buffer, and an
// open-addressing table over them (offset + 1 by the bytes' hash, 0 free,
// at most half full): a look-up is a probe or two and one comparison.
class KeptSids {
public:
    // The marker's SID texts (those that parse as SIDs count, each once).
    explicit KeptSids(const ADValues& texts)
    {
        std::size_t size = 16;
        while (size < 2 * texts.size())
            size *= 2;
        m_slots.assign(size, 0);
        for (const std::string& text : texts) {
            const SID sid(text);
            const std::string& binary = sid.getBinary();
            if (binary.empty())
                continue;
            uint32_t& slot = m_slots[slotOf(binary)];
            if (slot != 0)
                continue;
            slot = static_cast<uint32_t>(m_pool.size() + 1);
            m_pool.push_back(static_cast<char>(binary.size()));
            m_pool += binary;
        }
    }

    bool empty() const noexcept { return m_pool.empty(); }

    bool has(const SID& sid) const { return m_slots[slotOf(sid.getBinary())] != 0; }

private:
    // The binary's slot, or the free slot where it would go.
    std::size_t slotOf(const std::string& binary) const
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = hashOf(binary.data(), binary.size()) & mask;
        for (; m_slots[at] != 0; at = (at + 1) & mask) {
            const char* entry = m_pool.data() + m_slots[at] - 1;
            if (static_cast<unsigned char>(entry[0]) == binary.size() &&
                std::memcmp(entry + 1, binary.data(), binary.size()) == 0)
                break;
        }
        return at;
    }

    // Each SID as its length byte and its bytes.
    std::string m_pool;
    std::vector<uint32_t> m_slots;
};

// A marker decoded once: the record stamp it was read under, what it was
// read as, and the judgement of its list values and age under one revision
// of the configuration. Never changed once made.
struct KeptMarker {
    Guid guid;
    uint64_t stamp = 0;
    bool present = false;
    std::string source;
    int64_t built = 0;
    bool populated = false;
    std::shared_ptr<const KeptSids> sids;
    uint64_t revision = 0;
    bool sameSource = false;
    int64_t until = 0;
};

// Judges the kept marker against the configuration as it stands (the
// revision read first: a change meanwhile makes the next call judge again).
void judge(KeptMarker& kept, const MarkerRow& row)
{
    kept.revision = Props().revision();
    kept.sameSource = kept.present && kept.source == sourceText(row);
    kept.until = deadline(kept.built);
}

autozone::MarkerAnswer answer(const KeptMarker& kept, const SID& sid)
{
    using autozone::MarkerAnswer;
    if (!kept.sameSource || kept.sids->empty() || static_cast<int64_t>(netNow()) > kept.until)
        return MarkerAnswer::None;
    if (kept.sids->has(sid))
        return MarkerAnswer::Listed;
    return kept.populated ? MarkerAnswer::Outside : MarkerAnswer::Unknown;
}

// The kept marker of a kind and the cache's stamp epoch it was last checked
// under.
struct KeptSlot {
    std::mutex mutex;
    std::shared_ptr<const KeptMarker> kept;
    uint64_t epoch = 0;
};

KeptSlot& keptSlot(int kind)
{
    // One per kind (markerRow has checked it).
    static NoDestructor<KeptSlot> slots[3];
    return *slots[kind - AutoSchema::USER_SCOPE];
}

// The slot's marker brought up to date: kept when its record's stamp is
// unchanged (judged again when the configuration changed), else read and
// decoded again. The stamp is taken before the read: a write meanwhile
// gives the record a newer one, so the copy is read again next time.
std::shared_ptr<const KeptMarker> refreshed(KeptSlot& slot, const MarkerRow& row, uint64_t epoch)
{
    std::shared_ptr<const KeptMarker> kept;
    {
        std::lock_guard<std::mutex> guard(slot.mutex);
        kept = slot.kept;
    }
    AutoZoneHelpers* helpers = autozone::helpers();
    std::shared_ptr<KeptMarker> fresh;
    if (kept && kept->stamp != 0 && helpers->markerStamp(kept->guid) == kept->stamp) {
        fresh = std::make_shared<KeptMarker>(*kept);
    } else {
        fresh = std::make_shared<KeptMarker>();
        fresh->guid = markerGuid(row);
        fresh->stamp = helpers->markerStamp(fresh->guid);
        ADObject cached = autozone::cachedObject(fresh->guid);
        fresh->present = !isEmptyObject(cached) && cached.attributeExists(BUILT_ATTR, true);
        if (fresh->present) {
            fresh->source = entryValue(cached, SOURCE_ATTR);
            fresh->built = cached[BUILT_ATTR].toInt64();
            fresh->populated = autozone::isPopulated(cached);
        }
        static const ADValues noValues;
        const bool listed = fresh->present && cached.attributeExists("_searchSidList", true);
        fresh->sids = std::make_shared<KeptSids>(listed ? cached["_searchSidList"].m_values : noValues);
    }
    judge(*fresh, row);
    std::lock_guard<std::mutex> guard(slot.mutex);
    slot.kept = fresh;
    slot.epoch = epoch;
    return fresh;
}

}  // namespace

Mutex& scopeMarkerMutex()
{
    static NoDestructor<Mutex> mutex;
    return *mutex;
}

namespace autozone {

std::vector<std::string> sidList(ADObject& marker)
{
    if (!marker || !marker.attributeExists("_searchSidList", true))
        return {};
    const ADValues& values = marker["_searchSidList"].m_values;
    return std::vector<std::string>(values.begin(), values.end());
}

bool hasSids(ADObject& marker) { return marker && marker.attributeExists("_searchSidList", true); }

bool hasSid(ADObject& marker, const std::string& sid)
{
    if (!marker || !marker.attributeExists("_searchSidList", true))
        return false;
    const ADValues& values = marker["_searchSidList"].m_values;
    return std::binary_search(values.begin(), values.end(), sid);
}

bool isPopulated(ADObject& marker)
{
    return marker && marker.attributeExists("_searchSidListPopulated", true) &&
           marker["_searchSidListPopulated"].toBool();
}

void addSids(ADObject& marker, const std::vector<std::string>& sids)
{
    ADAttribute& list = marker["_searchSidList"];
    std::vector<std::string> all(list.m_values.begin(), list.m_values.end());
    all.insert(all.end(), sids.begin(), sids.end());
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    list = ADValues(all.begin(), all.end());
}

void clearSids(ADObject& marker)
{
    marker["_searchSidList"] = ADValues();
    marker["_searchSidListPopulated"] = false;
}

MarkerAnswer markerAnswer(int kind, const SID& sid)
{
    const MarkerRow* row = markerRow(kind);
    AutoZoneHelpers* zoneHelpers = helpers();
    if (row == nullptr || zoneHelpers == nullptr)
        return MarkerAnswer::None;
    // Both read before anything they guard: a change meanwhile shows at
    // the next call. No epoch: no cache.
    const uint64_t epoch = zoneHelpers->markerEpoch();
    if (epoch == 0)
        return MarkerAnswer::None;
    const uint64_t revision = Props().revision();
    KeptSlot& slot = keptSlot(kind);
    {
        std::lock_guard<std::mutex> guard(slot.mutex);
        if (slot.kept && slot.epoch == epoch && slot.kept->revision == revision)
            return answer(*slot.kept, sid);
    }
    const std::shared_ptr<const KeptMarker> kept = refreshed(slot, *row, epoch);
    return answer(*kept, sid);
}

ADObject cachedMarker(int kind)
{
    const MarkerRow* row = markerRow(kind);
    if (row == nullptr)
        return none();
    ADObject cached = cachedObject(markerGuid(*row));
    return isEmptyObject(cached) ? none() : cached;
}

}  // namespace autozone

ADObject AutoSchema::initMarkerObject(const Guid& guid, const std::string& key)
{
    ADObject marker{std::string(MARKER_DN)};
    AutoZoneHelpers* helpers = autozone::helpers();
    marker.setGuid(guid.isNull() && helpers != nullptr ? helpers->newGuid() : guid);
    marker["_server"] = "localhost";
    marker["objectCategory"] = MARKER_CATEGORY;
    marker["_AttrHash"] = static_cast<unsigned>(attrListId(GroupObjectHelper::userOrGroupAttrList()));
    marker["_vexoldapFilter"] = key;
    marker["_searchSidList"];
    VEXO_LOG(autozone::logger(), Logger::DEBUG, "New marker object for %s", key.c_str());
    return marker;
}

ADObject AutoSchema::getScopeMarker(int kind, bool create)
{
    const MarkerRow* row = markerRow(kind);
    if (row == nullptr)
        return autozone::none();
    const Guid guid = markerGuid(*row);
    ADObject cached = autozone::cachedObject(guid);
    if (!isEmptyObject(cached) && isCurrent(cached, *row))
        return cached;
    if (!create)
        return autozone::none();
    ADObject marker = initMarkerObject(guid, row->key);
    marker[SOURCE_ATTR] = sourceText(*row);
    marker[BUILT_ATTR] = static_cast<int64_t>(netNow());
    return marker;
}

ADObject AutoSchema::getScopeMarkerForCategory(const std::string& category, bool create)
{
    if (category == "Person")
        return getScopeMarker(USER_SCOPE, create);
    if (category == "Group")
        return getScopeMarker(GROUP_SCOPE, create);
    return autozone::none();
}

void AutoSchema::flushScopeMarkers()
{
    if (!autozone::hasCache())
        return;
    for (int kind : {USER_SCOPE, GROUP_SCOPE, USER_GROUP_SCOPE}) {
        ADObject marker = autozone::cachedMarker(kind);
        if (!marker)
            continue;
        VEXO_LOG(autozone::logger(), Logger::DEBUG, "Cleared all scope marker object cached for AutoZone %s",
                 kind == GROUP_SCOPE ? "Group" : "Person");
        autozone::helpers()->flush(marker);
    }
}

}  // namespace vexo
