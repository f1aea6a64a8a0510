// Doubles of the checks the domain driver calls. Each records its name (with
// the count for the controller walk) and then runs the hook set for it; the
// two flag checks answer what the test chose.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexo::test {

struct DomainCheckDoubles {
    std::vector<std::string> calls;  // "checkDomainControllers(3)" for the walk
    std::map<std::string, std::function<void()>> hooks;
    bool controllersInDns = true;     // findDomainControllers
    bool workingController = true;    // checkOperationalDcs
    // checkGcForTrusts: the trusted-domain objects (cn, trustAttributes;
    // a negative value: no such attribute) each domain's search returns.
    std::map<std::string, std::vector<std::pair<std::string, long>>> trusts;
};

// The doubles' process-wide state; reset by each test.
DomainCheckDoubles& domainDoubles();

}  // namespace vexo::test
