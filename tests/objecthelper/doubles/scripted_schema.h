// A zone schema that answers from a queue and logs its calls. Tests put it
// at a level of the zone hierarchy (ZoneHierarchy::instance().levels).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "adobject/adobject.h"
#include "adobject/entry_value.h"
#include "objecthelper/extschema.h"

namespace vexo::test {

class ScriptedSchema : public ExtSchema {
public:
    struct Call {
        std::string op;
        std::string dn;
        int flags;
        const Binding* binding;
    };

    // The next answer of add, update or fetchExtension.
    void answer(ADObject object) { m_answers.push_back([object] { return object; }); }
    // The next add, update or fetchExtension raises what make throws.
    void raise(std::function<ADObject()> make) { m_answers.push_back(std::move(make)); }

    ADObject addExtendedObject(ADObject object, Binding& binding, int flags) override
    {
        return next("add", object, binding, flags);
    }
    ADObject updateExtendedObject(ADObject object, Binding& binding, int flags) override
    {
        return next("update", object, binding, flags);
    }
    void removeExtendedObject(ADObject object, Binding& binding) override
    {
        calls.push_back({"remove", entryValue(object, "_dn"), 0, &binding});
    }
    ADObject fetchExtension(ADObject object, Binding& binding, CacheOps& cacheOps) override
    {
        return next("fetch", object, binding, static_cast<int>(cacheOps));
    }
    std::string getType() override { return "SCRIPTED"; }

    std::vector<Call> calls;

private:
    ADObject next(const char* op, ADObject& object, Binding& binding, int flags)
    {
        calls.push_back({op, entryValue(object, "_dn"), flags, &binding});
        if (m_answers.empty())
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        const auto answer = m_answers.front();
        m_answers.pop_front();
        return answer();
    }

    std::deque<std::function<ADObject()>> m_answers;
};

}  // namespace vexo::test
