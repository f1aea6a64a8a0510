// The names SFU zones read: the zone object's keywords with the cache
// attributes they load into, the configuration key that forces the msSFU30
// names, the setting that keeps the NIS domain, and the zone types.
#pragma once

#include <cstdint>

namespace vexo {

struct SFUZoneRow {
    const char* cacheName;
    const char* keyword;
    bool multiValued;
};

// The zone object's mapping keywords, then its search bases and alternate
// domains (both multi-valued).
inline constexpr SFUZoneRow SFU_ZONE_ROWS[] = {
    {"_MapUserName", "MapUserName", false},
    {"_MapUserId", "MapUserId", false},
    {"_MapUserGid", "MapUserGid", false},
    {"_MapLoginShell", "MapLoginShell", false},
    {"_MapGecos", "MapGecos", false},
    {"_MapHomeDirectory", "MapHomeDirectory", false},
    {"_MapGroupName", "MapGroupName", false},
    {"_MapGroupId", "MapGroupId", false},
    {"_MapNisDomain", "MapNisDomain", false},
    {"_zoneBase", "searchBase", true},
    {"_alternateDomains", "alternateDomain", true},
};

inline constexpr const char* SFU_NIS_DOMAIN_ATTRIBUTE = "msSFU30NisDomain";
inline constexpr const char* SFU_FORCE_MSSFU30_KEY = "agentrix.sfu.schema.force.mssfu30";
inline constexpr const char* SFU_DOMAIN_SETTING = "sfudomain";
inline constexpr const char* SFU_LOGGER = "base.schema.sfu";
inline constexpr int32_t SFU_HIERARCHICAL_ZONE_TYPE = 36;
inline constexpr int32_t SFU_CLASSIC_ZONE_TYPE = 29;

}  // namespace vexo
