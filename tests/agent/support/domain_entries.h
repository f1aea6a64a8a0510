// Domain-information entries and forest trust information values for the
// agent's tests, and the agent fixture with its joined domain, both main
// bindings scripted and start-up completed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "adobject/adobject.h"
#include "tests/agent/support/agent_fixture.h"

namespace vexo::test {

inline constexpr const char* kJoinedSid = "S-1-5-21-100-200-300";
inline constexpr const char* kTrustSid = "S-1-5-21-700-800-900";
inline constexpr const char* kGcServer = "gc1.vexo.test";

// An entry as trust discovery leaves it.
inline ADObject domainEntry(const std::string& dn, const std::string& category, const std::string& cn,
                            const std::string& sid, int attributes, int direction, int type)
{
    ADObject entry;
    entry["_dn"] = dn;
    entry["objectCategory"] = "CN=" + category + ",CN=Schema,CN=Configuration,DC=vexo,DC=test";
    entry["cn"] = cn;
    if (!sid.empty())
        entry.setSID(sid);
    entry["trustAttributes"] = attributes;
    entry["trustDirection"] = direction;
    entry["trustType"] = type;
    return entry;
}

// A forest trust information value holding the top-level names, each
// record as a trusted forest's controller writes it.
inline std::string forestTrustInfo(std::initializer_list<std::string> names)
{
    const auto word = [](std::uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    };
    std::string value = word(1) + word(static_cast<std::uint32_t>(names.size()));
    for (const std::string& name : names) {
        value += word(static_cast<std::uint32_t>(17 + name.size())) + std::string(12, '\0') + std::string(1, '\0');
        value += word(static_cast<std::uint32_t>(name.size())) + name;
    }
    return value;
}

// The agent joined to VEXO.TEST (forest VEXO.TEST), both main bindings over
// the scripted directory (the global catalog's server gc1.vexo.test) and
// start-up completed.
class JoinedAgent : public AgentFixture {
protected:
    void SetUp() override
    {
        AgentFixture::SetUp();
        ADAgent& made = agent();
        made.domain = "VEXO.TEST";
        made.forest = "VEXO.TEST";
        made.domainSid = SID(std::string(kJoinedSid));
        made.dcBinding = scripted("VEXO.TEST");
        made.gcBinding = scripted("$", kGcServer);
        made.started = true;
    }
    void add(const ADObject& entry) { agent().domainInfo->push_back(entry); }
    // The joined domain's and a two-way forest trust's entries.
    void addJoinedAndTrust()
    {
        add(domainEntry("DC=vexo,DC=test", "Domain-DNS", "VEXO.TEST", kJoinedSid, 0x20, 3, 2));
        ADObject trust = domainEntry("CN=trust.test,CN=System,DC=vexo,DC=test", "Trusted-Domain", "TRUST.TEST",
                                     kTrustSid, 0x8, 3, 2);
        trust["_Foreign"] = "TRUE";
        trust["flatName"] = "TRUST";
        add(trust);
    }
};

}  // namespace vexo::test
