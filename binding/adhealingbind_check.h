// The self-healing binding's check of a write whose second attempt was
// refused: the first attempt timed out or lost its server, so its answer
// was lost but the server may have applied it; the retry then meets "already
// exists" or "no such object". One read on the same binding tells whether
// the change is in place. A check that cannot decide answers false, and the
// refusal is reported as it came.
#pragma once

#include "binding/adbinding.h"

#include <string>

namespace vexo::healing {

// add refused with 68: the entry exists with every value sent. When it
// does, the entry's attributes are no longer dirty, as after an add.
bool addApplied(ADBinding& binding, ADObject& entry, const LDAPException& refusal);
// rename or move refused with 32 or 68: newDN exists and oldDN does not.
bool dnChangeApplied(ADBinding& binding, const std::string& oldDN, const std::string& newDN,
                     const LDAPException& refusal);
// remove refused with 32: nothing to check.
bool removeApplied(const LDAPException& refusal);
// update refused with 20 (a value to add exists) or 16 (a value to delete
// is missing): every dirty attribute reads as the update leaves it (values
// added present, values deleted absent, a whole-attribute delete gone,
// replaced values equal). An update that only replaces is never checked.
// When it holds, the dirty flags are cleared, as after an update.
bool updateApplied(ADBinding& binding, ADObject& entry, int operation, const LDAPException& refusal);

// The DN that rename gives dn with newName ("CN=" put in front unless it
// starts with "cn=" or "ou="), and the one that move to newParent gives;
// "" for a DN that does not parse.
std::string renamedDN(const std::string& dn, const std::string& newName);
std::string movedDN(const std::string& dn, const std::string& newParent);

}  // namespace vexo::healing
