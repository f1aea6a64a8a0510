// Small helpers on distinguished names for the bindings and their callers.
// They work on text only (bytes as they come), keep no state and do no I/O.
// Every BaseException here carries code 1.
#pragma once

#include "adobject/adobject.h"

#include <string>

// The first RDN with its attribute type, as the LDAP library prints it
// ("CN=Ann" of "CN=Ann,OU=Staff,DC=x"). BaseException "bad DN <dn>" when
// the DN does not parse or is empty.
std::string getRDN(const std::string& dn);
// attribute=value,parentDN; nothing is escaped (callers pass escaped values).
std::string buildChildDN(const std::string& parentDN, const std::string& value, const std::string& attribute);
// A new object for the child of parent (its "_dn").
vexo::ADObject buildChildDN(vexo::ADObject parent, const std::string& value, const std::string& attribute);
// "dc=" form, labels keep their case ("Corp.Example.com" gives
// "dc=Corp,dc=Example,dc=com").
std::string domainToLowerCaseDN(const std::string& domain);
// "DC=" form with upper-cased labels.
std::string domainToUpperCaseDN(const std::string& domain);
// The plain DN behind "<...>;" prefixes; a text that does not begin with "<"
// or has no ";" comes back unchanged. BaseException "bad extended DN" when
// an extended DN lacks ">;".
std::string getDNFromExtendedDN(const std::string& dn);
// The text after the last ">;", or the text unchanged; never fails.
std::string stripExtendedDNPrefix(const std::string& dn);
// "<GUID=...>" of an extended DN; other texts unchanged. BaseException "bad
// extended DN" when an extended DN has no GUID part.
std::string getGuidFromExtendedDN(const std::string& dn);
// "<GUID=" + 32 lower-case hex digits + ">" from 32 hex digits or a GUID
// extended DN (BadDataException when it is neither).
std::string makeGuidDN(const std::string& text);
// The dotted domain of a DN, upper case (as dnToDomain); empty when the DN
// has no domain components.
std::string getDomainFromDN(const std::string& dn);

// The DN of the parent: the text after the first comma that ends the first
// RDN, that is a comma neither in the first position nor escaped with a
// backslash (an escaped backslash before it does not escape it). It may be
// empty ("CN=a," gives ""). BaseException "bad DN" (1) when there is none.
std::string getParentDN(const std::string& dn);

// The filter that finds an object of type by attribute=value; value is
// escaped for the filter. For "sIDHistory" a value made only of "\XX"
// escapes (a binary SID already in filter form) goes in as it is.
std::string buildSearchByNameFilter(const std::string& type, const std::string& attribute,
                                    const std::string& value);
