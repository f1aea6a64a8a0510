// What the membership tests share: the groups agent with a healthy token
// binding to VEXO.TEST (and one to OTHER.TEST), started; a lookup schema at
// level 1; the channel's records captured; users and groups by SID.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "objecthelper/usergroupsoh.h"
#include "runtime/timequeue.h"
#include "tests/cache/support/cache_objects.h"
#include "tests/objecthelper/doubles/groups_agent.h"
#include "tests/objecthelper/doubles/lookup_schema.h"
#include "tests/objecthelper/doubles/scripted_overrides.h"
#include "tests/objecthelper/user_unit/user_fixture.h"

namespace vexo::test {

inline constexpr const char* DOMAIN_SID = "S-1-5-21-1-2-3";

inline std::string sidOf(int rid) { return std::string(DOMAIN_SID) + "-" + std::to_string(rid); }

struct GroupsScope {
    GroupsScope()
    {
        scriptedOverrides().reset();
        agent.setDCBinding(&binding);
        agent.cacheBinding = &binding;
        agent.started = true;
        agent.bindings["VEXO.TEST"] = &binding;
        agent.bindings["OTHER.TEST"] = &other;
    }
    ~GroupsScope() { scriptedOverrides().reset(); }

    // A group the agent finds by its SID.
    ADObject group(int rid, const char* category = "Group")
    {
        ADObject object = userWith({{"_dn", "CN=g,DC=vexo,DC=test"}}, category);
        object.setSID(sidOf(rid));
        object.setGuid(Guid(guidHex(0x40, static_cast<unsigned char>(rid))));
        agent.bySid[sidOf(rid)] = object;
        return object;
    }

    HelperDouble helpers;
    GroupsAgent agent;
    TokenBinding binding{&agent};
    TokenBinding other{&agent};
    std::shared_ptr<LookupSchema> schema = std::make_shared<LookupSchema>();
    LevelOne level{schema};
    RecordCapture capture{"base.objecthelper.user.groups", Logger::TRACE};
};

inline ADObject domainUser(const char* dn = "CN=alice,DC=vexo,DC=test")
{
    ADObject user = userWith({{"_dn", dn}, {"sAMAccountName", "alice"}});
    user.setGuid(Guid(guidHex(0x10, 1)));
    return user;
}

inline std::vector<std::string> values(ADObject& object, const char* name)
{
    if (!object.attributeExists(name, false))
        return {};
    return {object[name].m_values.begin(), object[name].m_values.end()};
}

}  // namespace vexo::test

namespace vexo::test {

// The time queue "bg-SECOND", registered while this lives; the tasks posted
// stay queued (nothing runs them) and are read in place.
class RefreshQueue : public TimeQueue {
public:
    RefreshQueue() : TimeQueue("bg-SECOND", 0)
    {
        Lock lock(gQueues.mutex());
        gQueues["bg-SECOND"] = this;
    }
    ~RefreshQueue() override
    {
        Lock lock(gQueues.mutex());
        gQueues.erase("bg-SECOND");
    }
    RefreshQueue(const RefreshQueue&) = delete;
    RefreshQueue& operator=(const RefreshQueue&) = delete;

    std::vector<std::string> ids()
    {
        Lock lock(m_mutex);
        std::vector<std::string> out;
        for (const QueueAblePtr& task : m_tasks)
            out.push_back(task->getID());
        return out;
    }
};

}  // namespace vexo::test
