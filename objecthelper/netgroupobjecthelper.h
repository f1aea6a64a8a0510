// The helper of the netgroup map ("NisNetgroup" entries). A netgroup object
// carries cache attributes computed from its entry: "_ngrName" (its name,
// the key of the "ngrname" index), "_ngrTriples" (its own triples),
// "_ngrMemberGroups" (member netgroups), "_ngrADGroups" (directory groups
// named "group@domain") and "_ngrAllTriples" (own and members' triples).
// A directory group named by an entry is represented by a netgroup of its
// own, built in the cache from the group's members ("_FakeObject").
// Channel "base.objecthelper.netgroup".
#pragma once

#include <list>
#include <memory>
#include <string>

#include "objecthelper/nismapobjecthelper.h"

namespace vexo {

class GuidIndex;

class NetgroupObjectHelper : public NisMapHelperOf<NetgroupObjectHelper> {
public:
    static constexpr const char* OBJECT_CLASS = "NisNetgroup";
    static constexpr const char* MAP_NAME = "netgroup";
    static constexpr int EXTENSION_TYPE = 7;
    static constexpr bool CASE_SENSITIVE = true;
    static constexpr const char* CUSTOM_CATEGORY = "netgroup";

    NetgroupObjectHelper();
    ~NetgroupObjectHelper() override;

    // The map's preparation; "_ngrAllTriples" dropped when the object has
    // member netgroups; a changed name clears the cached copy's key and
    // the indexed flag, else the flag is carried over.
    void prepare(ADObject& fresh, ADObject& cached, const CacheOps& cacheOps) override;
    using ObjectHelper::clearIndexes;
    // "_ngrName" -> GUID in "ngrname"; nothing without a name.
    void index(ADObject& object) override;
    void clearIndexes(ADObject& object) override;
    void clearAllIndexes() override;
    // "NetgroupObjectHelper nameIndex:%d\n" on standard output.
    void printIndexSizes() override;

    // The netgroup of a name: the index and the cache first (0x1; an
    // expired netgroup of a directory group is rebuilt, or dropped when no
    // entry names its group any more; exactly 83 asks nothing else), then
    // the joined zone's entries, the name compared byte for byte. With 0x1
    // and 0x2 a name the zone's search answered cleanly without gets a
    // negative entry; a failed search leaves none. Never raises for a
    // failed search.
    ADObject findNetgroupByName(const std::string& name, const CacheOps& cacheOps);
    // The entries named name ("" any) that hold the triple (case ignored);
    // an empty list while the directory cannot be reached, other failures
    // raised.
    ADObjectList findNetgroupsByTriple(const std::string& name, const std::string& triple, const CacheOps& cacheOps);

    // The "ngrname" index, opened on first use and kept to exit.
    GuidIndex& nameIndex();
};

// "(" host "," user "," domain ")", the fields as given.
std::string makeTriple(const std::string& host, const std::string& user, const std::string& domain);
// The first triple of text into host, user and domain (an empty field
// leaves its output as passed). False, with a DEBUG line naming the field
// that failed, for a badly written triple.
bool parseTriple(const std::string& text, std::string& host, std::string& user, std::string& domain);
// The netgroup name of a directory-group reference: lower case, the first
// "@" replaced by "agentrix.netgroup.at.replacement" ("-at-"), every other
// character outside [.-_a-z0-9] turned into "_".
std::string sanitizeNetgroupName(const std::string& name);
// Appends the group's member users as "(-,user,)" and then its computers as
// "(host,-,)" to triples, in member order; the computers are read first
// when the group has no "_Computers".
void groupToTriples(ADObject& group, ADAttribute& triples);

// The netgroup of a directory group (a "group@domain" reference), stored
// and indexed when there is an agent and cacheOps has 0x2.
// NotFoundException (1) "No such group %s" when there is no such group.
ADObject makeNetgroup(const std::string& reference, const CacheOps& cacheOps);
// Lists the netgroups of the entry's "_ngrADGroups" among its
// "_ngrMemberGroups" (sorted, unique), building those not cached; a group
// that cannot be made is logged and left out.
void createADNetgroups(ADObject& entry, const CacheOps& cacheOps);
// Fills the netgroup's "_ngrAllTriples" with its own triples and those of
// its member netgroups, recursively; visited (DNs, never shortened) stops
// cycles. Written to the object cache with 0x2.
void expandTriples(ADObject& netgroup, std::list<std::string>& visited, const CacheOps& cacheOps);

}  // namespace vexo
