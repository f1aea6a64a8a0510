// Small helpers on distinguished names for the bindings and their callers.
#pragma once

#include <string>

// The DN of the parent: the text after the first comma that ends the first
// RDN, that is a comma neither in the first position nor escaped with a
// backslash (an escaped backslash before it does not escape it). It may be
// empty ("CN=a," gives ""). BaseException "bad DN" (1) when there is none.
std::string getParentDN(const std::string& dn);
