// The trusted domains' walk of --xdomain: an authenticated binding to the
// domain operand, a search for its trusted-domain objects (global catalog
// first, a domain controller when the catalog cannot be reached), and one
// domain test set per trusted domain, following forest-transitive trusts
// into the trusted forests.
#pragma once

#include <map>
#include <string>

#include "adobject/adobject.h"

namespace vexo {

// Upper-cased domain name -> the name; the domains a walk has reached.
using VisitedDomains = std::map<std::string, std::string>;

// Makes the trust binding (once per process) and walks the trusts of the
// domain operand; test "TRUST" only when the binding cannot be made.
void prepareTrustBinding();

// The walk from the domain operand: saves the operand's settings, visits
// every reachable trusted domain once, then puts the settings back.
void walkTrustedDomains();

// One step of the walk: the trusted domains of domain, depth first.
void findTrustedDomains(const std::string& domain, VisitedDomains& visited);

// The trusted-domain objects of domain into out; false when no server of
// the domain could be searched.
bool checkGcForTrusts(const std::string& domain, const std::string& base, const std::string& filter,
                      const char* const* attrs, ADObjectList& out);

// The domain test set for one trusted domain.
void trustDomainDiagnostics(const std::string& name);

}  // namespace vexo
