// The in-memory directories behind ADBinding: one per domain and service
// (domain controllers, global catalog), installed by tests, read under one
// process-wide lock. Internal to the binding component.
#pragma once

#include "binding/binding.h"

#include <string>
#include <vector>

namespace vexo::memdir {

void install(const std::string& domain, bool gc, const std::vector<ADObject>& entries);
void installFailure(const std::string& domain, bool gc, int ldapCode);
void remove(const std::string& domain, bool gc);
void removeAll();

// Each raises the failure installed for the service, or LDAPException -1
// (server down) when nothing is installed for it; context names the
// operation in the message ("fetch <dn>").
void checkReachable(const std::string& domain, bool gc, const std::string& context);
// A copy of the entry at dn reduced to attrs (null: all; "1.1": none), the
// null handle when it does not match filter; LDAPException 32 when absent.
ADObject fetch(const std::string& domain, bool gc, const std::string& dn, Binding::AttrList attrs,
               const std::string& filter);
// Copies of the matching entries in installation order.
ADObjectList search(const std::string& domain, bool gc, const std::string& filter, const std::string& base,
                    Binding::AttrList attrs, int scope, int sizeLimit);

}  // namespace vexo::memdir
