// The joined domain as a lab session's agent knows it after start-up and
// trust discovery: its entry in the domain list with the SID read from the
// domain's root object, and the agent's own domain SID, so the domain's
// accounts are no foreign ones.
#pragma once

#include <stdexcept>
#include <string>

#include "agent/adagent.h"
#include "cache/adcachebind.h"
#include "runtime/string_util.h"
#include "wire/dn.h"

namespace vexo::test {

// Throws std::runtime_error when the SID cannot be read.
inline void knowJoinedDomain(ADAgent& agent, ADCacheBinding& binding, const std::string& domain)
{
    static const char* const sidOnly[] = {"objectSid", nullptr};
    ADObject root = binding.fetch(domainToDN(domain), sidOnly, "(objectclass=*)", false);
    if (!root || root.getSID().isNull())
        throw std::runtime_error("the domain's SID could not be read");
    agent.domainSid = root.getSID();
    ADObject joined;
    joined["cn"] = toUpper(domain);
    joined.setSID(agent.domainSid.toString());
    agent.domainInfo->push_back(joined);
}

}  // namespace vexo::test
