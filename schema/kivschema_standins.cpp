// The standard zone's answers to two small slots: it keeps extension
// objects apart from their targets and defines zone local accounts.
#include "schema/kivschema.h"

namespace vexo {

bool KIVSchema::supportsExtensionObjects() { return true; }

bool KIVSchema::supportsLocalAccounts() { return true; }

}  // namespace vexo
