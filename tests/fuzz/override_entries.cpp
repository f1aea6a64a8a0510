// fuzz-depends: vexo
// Override lines and object attributes: the input's first line is a Unix
// name, the rest are override entries. Each entry goes through the field
// splitters and the selector test; the list through both reverse lookups
// and, as the passwd and the group list of a daemon agent, through the two
// applications. The member list stays sorted, and no uid or gid is written
// that no field of the list spells as a usable id.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "adobject/entry_value.h"
#include "objecthelper/overrides.h"
#include "runtime/log_destination.h"
#include "runtime/properties.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"

namespace {

void quiet(int, const char*) {}

vexo::ADObject object(const std::string& name, const char* category)
{
    vexo::ADObject made("CN=" + std::string("fuzz") + ",CN=Users,DC=vexo,DC=test");
    made["_objectCategory"] = category;
    made["sAMAccountName"] = "fuzz";
    made["_UnixName"] = name;
    made["_Uid"] = "1000";
    made["_Gid"] = "100";
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quietLog = (vexo::setMessageWriter(&quiet), true);
    (void)quietLog;
    static vexo::test::TestHelperAgent agent(nullptr);
    agent.daemon = true;

    const std::string input(reinterpret_cast<const char*>(data), size);
    if (input.find('\0') != std::string::npos)
        return 0;
    std::size_t at = input.find('\n');
    const std::string name = input.substr(0, at);
    auto entries = std::make_shared<vexo::ValueList>();
    std::set<uint32_t> spelled;
    while (at != std::string::npos) {
        const std::size_t next = input.find('\n', at + 1);
        std::string entry = input.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        at = next;
        if (entry.empty())
            continue;
        std::string line = entry;
        std::size_t before = line.size() + 1;
        while (!line.empty()) {
            const std::string field = vexo::popOverrideField(line);
            uint32_t id = 0;
            if (vexo::overrideIdValue(field, id))
                spelled.insert(id);
            if (line.size() >= before)
                __builtin_trap();
            before = line.size();
        }
        line = entry;
        char action = 0;
        std::string selector, newName, password;
        uint32_t id = 0;
        const int count = vexo::parseOverrideIdFields(line, action, selector, newName, password, id);
        if (count < 0 || count > 5)
            __builtin_trap();
        vexo::ADObject user = object(name, "Person");
        (void)vexo::MatchEntry(entry, user);
        entries->push_back(entry);
    }
    const vexo::OverrideList list = entries;
    (void)vexo::OverrideAlias(list, name);
    (void)vexo::OverrideAlias(list, static_cast<uint32_t>(name.size()));

    vexo::Props().setProperty("nss.passwd.override", *entries, false);
    vexo::Props().setProperty("nss.group.override", *entries, false);
    vexo::ADObject user = object(name, "Person");
    (void)vexo::ApplyUserOverrides(user);
    vexo::ADObject group = object(name, "Group");
    (void)vexo::ApplyGroupOverrides(group);
    for (vexo::ADObject* changed : {&user, &group}) {
        for (const char* attr : {"_Uid", "_Gid"}) {
            const std::string value = vexo::entryValue(*changed, attr);
            if (value == "1000" || value == "100")
                continue;
            const uint32_t written = static_cast<uint32_t>(std::stol(value));
            if (spelled.count(written) == 0)
                __builtin_trap();
        }
    }
    if (group.attributeExists("_Members", true)) {
        const vexo::ADValues& members = group["_Members"].m_values;
        if (!std::is_sorted(members.begin(), members.end()))
            __builtin_trap();
    }
    return 0;
}
