// Canonical names ("example.com/Users/Smith") and distinguished names,
// resolved through the caller's directory binding. None of these raises on
// its own: an empty result means "not found". DEBUG lines go to
// "util.adnames".
#pragma once

#include "binding/binding.h"

#include <string>

namespace vexo {

// Splits at the first unescaped '/' past position 0: name is the last
// component (escapes kept, a final '/' ignored), domainDN the DC= form of
// the first.
void parseCanonicalName(const std::string& canonical, std::string& name, std::string& domainDN);

// One read of the domain object, then one subtree search by name; the first
// object whose DN converts back to the canonical name (ignoring case) wins.
// The category goes into the filter as given: callers pass names from their
// own tables, never outside text.
std::string dnFromCanonical(const std::string& canonical, Binding& binding, Binding::AttrList attrs,
                            const std::string& category);

// A DN-like text (with "OU=" or "CN=") is upper-cased, completed with
// domainDN when it lacks "DC=", and checked with one read; anything else is
// taken for a canonical name.
std::string dnFromName(const std::string& name, Binding& binding, const std::string& domainDN);

// The attribute lists the two conversions above fetch with, which the
// object helpers (a layer above) own: the union of every category's list
// and the minimal list. The helpers install them when the program starts;
// until then (null) every attribute is fetched.
using CanonicalAttrList = Binding::AttrList (*)();
void setCanonicalAttrLists(CanonicalAttrList all, CanonicalAttrList minimal) noexcept;

}  // namespace vexo
