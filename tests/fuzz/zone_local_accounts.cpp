// fuzz-depends: vexo_localacct
// Bytes as the zone's local accounts: sections separated by 0x1E: a
// local-account container's description, then up to eight zone objects,
// fields separated by 0x1F ("u" name uid gid gecos home shell state, or
// "g" name gid state member...). The objects are stored in an object cache
// of the process's own under the search markers, read back by both
// loaders into fresh maps and sorted by state; every record the filters
// let through is a passwd line of seven fields or a group line of four.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/dbstore.h"
#include "cache/nocachemode.h"
#include "cache/vexocache.h"
#include "localacct/handler.h"
#include "objecthelper/ad_object_helper.h"
#include "objecthelper/local_accounts.h"
#include "objecthelper/localacctobjecthelper.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"

namespace {

using Handler = vexo::LocalAccountHandler;

void discardZoneRecord(int, const char*) {}

// The cache and agent of the process, in a directory of its own.
struct ZoneWorld {
    ZoneWorld()
    {
        vexo::setMessageWriter(&discardZoneRecord);
        vexo::Props().put("audittrail.targets", "0");
        vexo::Props().put("agentrix.cache.disable", "false");
        char dir[] = "/tmp/zone-local-accounts.XXXXXX";
        const char* made = ::mkdtemp(dir);
        path = made != nullptr ? made : "/tmp";
        vexo::NoCacheMode::reset();
        cache.setObjectHelper(&vexo::ADObjectHelper::instance());
        cache.open(path + "/zone.cache", 1);
        agent.dcCache = &cache;
        agent.cacheBinding = &binding;
        agent.started = true;
    }
    std::string path;
    vexo::DBStore store;
    vexo::VexoCache cache{&store};
    vexo::test::TestHelperAgent agent{nullptr};
    vexo::test::ScriptedCacheBinding binding{&agent};
};

ZoneWorld& world()
{
    static ZoneWorld* const shared = [] {
        auto* made = new ZoneWorld();
        std::atexit([] { std::filesystem::remove_all(world().path); });
        return made;
    }();
    return *shared;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return parts;
        start = at + 1;
    }
}

std::size_t fieldCount(const std::string& line) { return split(line, ':').size(); }

void set(vexo::ADObject& object, const char* name, const std::vector<std::string>& fields, std::size_t index)
{
    if (index < fields.size() && !fields[index].empty())
        object[name] = fields[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ZoneWorld& zone = world();
    const std::vector<std::string> sections =
        split(std::string(reinterpret_cast<const char*>(data), size), '\x1e');
    vexo::ADObject container("CN=LocalUsers,CN=zone,DC=vexo,DC=test");
    container["description"] = sections.front();
    int64_t lastUpdate = 0;
    vexo::ParseContainerParam(container, lastUpdate);

    std::vector<vexo::ADObject> users, groups;
    for (std::size_t i = 1; i < sections.size() && i <= 8; ++i) {
        const std::vector<std::string> fields = split(sections[i], '\x1f');
        vexo::ADObject object;
        if (fields[0] == "u" && fields.size() >= 2) {
            set(object, "_UnixName", fields, 1);
            set(object, "_Uid", fields, 2);
            set(object, "_Gid", fields, 3);
            set(object, "_GECOS", fields, 4);
            set(object, "_HomeDirectory", fields, 5);
            set(object, "_LoginShell", fields, 6);
            set(object, "_State", fields, 7);
            vexo::LocalUserObjectHelper::instance().makeLocalAccountObject(object);
            zone.cache.store(object);
            users.push_back(object);
        } else if (fields[0] == "g" && fields.size() >= 2) {
            set(object, "_UnixName", fields, 1);
            set(object, "_Gid", fields, 2);
            set(object, "_State", fields, 3);
            for (std::size_t m = 4; m < fields.size(); ++m)
                object["_Members"].add(fields[m]);
            vexo::LocalGroupObjectHelper::instance().makeLocalAccountObject(object);
            zone.cache.store(object);
            groups.push_back(object);
        }
    }
    vexo::updateSearchMarker(vexo::LocalUserObjectHelper::instance(), users, vexo::DS_LOCAL_USER, false);
    vexo::updateSearchMarker(vexo::LocalGroupObjectHelper::instance(), groups, vexo::DS_LOCAL_GROUP, false);

    static Handler handler(vexo::AccountFilePaths{zone.path + "/passwd", zone.path + "/shadow", zone.path + "/group"});
    Handler::UserMap usersByName, usersByUid;
    Handler::GroupMap groupsByName, groupsByGid;
    vexo::LocalRoleAssignments assignments;
    assignments.allLocals = true;
    handler.addGroups2Maps(groupsByName, groupsByGid);
    handler.addUsers2Maps(usersByName, usersByUid, groupsByName, groupsByGid, assignments);
    handler.setLocalUserGroups(usersByName, usersByUid, groupsByName, groupsByGid);

    Handler::UserSet enabled, removed, disabled;
    handler.filterManagedUserProfiles(usersByName, {}, enabled, removed, disabled);
    for (const Handler::UserSet* set : {&enabled, &removed, &disabled}) {
        for (const Handler::LocalUserPtr& user : *set) {
            if (fieldCount(user->line()) != 7 || user->line().find('\n') != std::string::npos)
                __builtin_trap();
        }
    }
    Handler::GroupSet enabledGroups, removedGroups;
    handler.filterManagedGroupProfiles(groupsByName, {}, enabledGroups, removedGroups);
    for (const Handler::GroupSet* set : {&enabledGroups, &removedGroups}) {
        for (const Handler::LocalGroupPtr& group : *set) {
            if (fieldCount(group->line()) != 4 || group->line().find('\n') != std::string::npos)
                __builtin_trap();
        }
    }
    return 0;
}
