// The command-line tool's agent of the administrator's binding to the
// lab's dc1, made in the calling (child) process; no zone.
#pragma once

#include <memory>
#include <string>

#include "agent/adagent.h"
#include "binding/adbinding.h"
#include "runtime/properties.h"
#include "tests/support/lab.h"

namespace vexo::test {

inline std::unique_ptr<ADAgent> labCliAgent(const Lab& lab, const std::string& admin)
{
    KerberosContext context;
    auto tool = std::make_shared<ADBinding>(lab.domain(), admin, &context, false, "", "");
    tool->connect("", "", false);
    // No zone: without a zone GUID the hierarchy would take the default
    // schema.
    Props().put("agentrix.default.schema", "NULL");
    CreateCLIAgent(tool, "", "", "NULL", admin);
    return std::unique_ptr<ADAgent>(ADAgent::instance(false, false));
}

}  // namespace vexo::test
