// Doubles of the checks the domain driver calls. Each records its name (with
// the count for the controller walk) and then runs the hook set for it; the
// two flag checks answer what the test chose.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vexo::test {

struct DomainCheckDoubles {
    std::vector<std::string> calls;  // "checkDomainControllers(3)" for the walk
    std::map<std::string, std::function<void()>> hooks;
    bool controllersInDns = true;     // findDomainControllers
    bool workingController = true;    // checkOperationalDcs
};

// The doubles' process-wide state; reset by each test.
DomainCheckDoubles& domainDoubles();

}  // namespace vexo::test
