// The registry of subsystem health: each subsystem that the agent watches
// (machine authentication, its password, SMB, user password checks) is
// either healthy or carries the last problem recorded for it. Channel
// "util.health".
#pragma once

#include <exception>
#include <string>

namespace vexo {

// The subsystems' names.
extern const std::string HEALTH_HOST;
extern const std::string HEALTH_SMB;
extern const std::string HEALTH_HOST_PWD;
extern const std::string HEALTH_HOST_AUTH;
extern const std::string HEALTH_PWD_VERIFY;

// Records a problem of the subsystem: WARN "%s: Subsystem health problem
// Operation: %s Reason: %s" (name, operation, the exception's text).
void SetSubSystemHealth(const std::string& name, const std::exception& error, const std::string& operation);
// Marks the subsystem healthy; INFO "%s: Subsystem health restored" when it
// had a problem.
void ResetSubSystemHealth(const std::string& name);
// Whether the subsystem has no recorded problem; problem receives the text
// of the last one.
bool isSubSystemHealthy(const std::string& name, std::string* problem = nullptr);

}  // namespace vexo
