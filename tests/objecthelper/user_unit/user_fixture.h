// What the user helper's unit tests share: caching switched off for the
// whole program (no index file is opened outside a sandbox), a caching
// binding whose health and answers the test sets, an agent installed for
// the test, the shifted clock, and users built from attribute lists.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "cache/nocachemode.h"
#include "discovery/netstate.h"
#include "net/netclock.h"
#include "objecthelper/objecthelper.h"
#include "objecthelper/user_object_helper.h"
#include "objecthelper/zonehier.h"
#include "runtime/ulkexcept.h"
#include "tests/cache/support/helper_double.h"
#include "tests/objecthelper/doubles/scripted_access.h"
#include "tests/objecthelper/doubles/scripted_schema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/objecthelper/doubles/scripted_cache_binding.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {

// The unit tests never read or write an index file.
class NoIndexFiles : public ::testing::Environment {
public:
    void SetUp() override { NoCacheMode::set(); }
};

// An agent with a healthy scripted binding to VEXO.TEST (NTLM name VEXOLAB),
// installed for the test's life.
struct AgentScope {
    AgentScope() : agent(nullptr), binding(&agent)
    {
        agent.setDCBinding(&binding);
        agent.started = true;
        agent.bindings["VEXO.TEST"] = &binding;
        agent.ntlmNames["VEXO.TEST"] = "VEXOLAB";
    }
    // The caching binding asks for registered helpers when it is made.
    HelperDouble helpers;
    TestHelperAgent agent;
    ScriptedCacheBinding binding;
};

// Shifts netNow() for a scope.
class ClockShift {
public:
    explicit ClockShift(time_t seconds) : m_old(netClockOffset()) { setNetClockOffset(m_old + seconds); }
    ~ClockShift() { setNetClockOffset(m_old); }
    ClockShift(const ClockShift&) = delete;
    ClockShift& operator=(const ClockShift&) = delete;

private:
    time_t m_old;
};

// Puts a schema at level 1 of the hierarchy for a scope.
class LevelOne {
public:
    explicit LevelOne(std::shared_ptr<ExtSchema> schema)
    {
        ZoneHierarchy& zones = ZoneHierarchy::instance();
        Lock lock(zones.hierarchyMutex);
        m_saved = zones.levels;
        zones.levels = {ZoneLevel{}, ZoneLevel{ADObject(static_cast<ADObjectImpl*>(nullptr)), std::move(schema)}};
    }
    ~LevelOne()
    {
        ZoneHierarchy& zones = ZoneHierarchy::instance();
        Lock lock(zones.hierarchyMutex);
        zones.levels = m_saved;
    }
    LevelOne(const LevelOne&) = delete;
    LevelOne& operator=(const LevelOne&) = delete;

private:
    std::vector<ZoneLevel> m_saved;
};

using Attrs = std::vector<std::pair<const char*, const char*>>;

inline ADObject userWith(const Attrs& attrs, const char* category = "Person")
{
    ADObject user;
    // The category as the object model settles it (its first reading needs
    // "_dn").
    if (category != nullptr)
        user["_objectCategory"] = category;
    for (const auto& [name, value] : attrs)
        user[name] = value;
    return user;
}

inline std::string valueOf(ADObject& object, const char* name) { return entryValue(object, name); }

inline ADObject noObject() { return ADObject(static_cast<ADObjectImpl*>(nullptr)); }

}  // namespace vexo::test
