// Features that the product configuration switches on and off. Channel
// "util.feature".
#pragma once

namespace vexo {

// "microsoft.pam.privilege.escalation.enabled" reads "true", "yes" or "1"
// (case ignored); read afresh at every call.
bool msPamPrivEscalationFeatureEnabled();

}  // namespace vexo
