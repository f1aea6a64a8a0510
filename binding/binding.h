// The interface of every directory binding (LDAP, connectionless LDAP, AD),
// in the order of its virtual slots, which all subclasses share. It holds no
// data. Failures travel as LDAPException, LDAPReferralException (code 10)
// and LDAPNoSuchObjectException (code 32) of runtime/ulkexcept.h, with the LDAP
// result code (negative: a library error such as -1 server down, -5 time-out).
//
// Attribute lists are null-terminated arrays of attribute names; scopes are
// 0 base, 1 one level, 2 subtree.
#pragma once

#include "runtime/ulkexcept.h"
#include "adobject/adobject.h"

#include <boost/shared_ptr.hpp>

#include <exception>
#include <string>

namespace vexo {
class PagedObjectListImpl;
class KerberosContext;
}

typedef struct ldap LDAP;

class Binding {
public:
    using AttrList = const char* const*;

    Binding() = default;
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    // The server this binding talks to; empty when none is set.
    virtual std::string getServer() = 0;
    // Base-scope read of dn with filter; the null handle when no entry came.
    virtual vexo::ADObject fetch(const std::string& dn, AttrList attrs, const std::string& filter,
                                 bool keepExtendedDN) = 0;
    // An empty base means the binding's default base.
    virtual vexo::ADObjectList search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                      int sizeLimit, bool keepExtendedDN, bool paged) = 0;
    virtual vexo::ADObjectList children(vexo::ADObject parent, AttrList attrs) = 0;
    virtual void add(vexo::ADObject entry) = 0;
    virtual void rename(vexo::ADObject entry, const std::string& newName) = 0;
    virtual void update(vexo::ADObject entry, int operation) = 0;
    virtual void remove(vexo::ADObject entry, bool treeDelete) = 0;
    virtual void doPagedSearch(boost::shared_ptr<vexo::PagedObjectListImpl> list, int pageSize) = 0;
    virtual void doPagedSearch(vexo::PagedObjectListImpl& list, int pageSize) = 0;
    virtual boost::shared_ptr<vexo::PagedObjectListImpl> pagedSearch(int pageSize, const std::string& filter,
                                                                     const std::string& base, AttrList attrs,
                                                                     bool keepExtendedDN) = 0;
    virtual bool isConnected() = 0;
    virtual ~Binding() = default;
};

// A binding that knows its Active Directory domain. Binding is a virtual base,
// so a class that is both an ADBind and an LDAPBinding is one Binding.
class ADBind : public virtual Binding {
public:
    virtual bool isGC() = 0;
    virtual std::string getDomain() = 0;
    virtual std::string getCacheName() = 0;
    // Owned by the binding only when the binding created it.
    virtual vexo::KerberosContext* getKerberosContext() = 0;
    virtual std::string getSite() = 0;
};

// The text of a failed LDAP call: context (cut at 511 characters), " : " and
// the library's text for code, then " : " and the server's diagnostic text
// and " matched " and the matched DN, each only when the handle holds one.
// ld may be null (no server texts then).
std::string ldapErrorMessage(LDAP* ld, int code, const std::string& context);
// The same with a printf context, formatted into 512 bytes.
std::string ldapErrorMessagef(LDAP* ld, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Whether a caught failure means that the directory server cannot be
// reached (DNS down, server down, time-out, connect error, busy,
// unavailable) rather than that the request was wrong. Null gives false.
bool isServerUnavailable(const std::exception* error);
