// The interface of every directory binding (LDAP, connectionless LDAP, AD),
// in the order of its virtual slots, which all subclasses share. It holds no
// data. Failures travel as LDAPException (base/ulkexcept.h) with the LDAP
// result code.
//
// Attribute lists are null-terminated arrays of attribute names.
#pragma once

#include "base/ulkexcept.h"
#include "lrpc/adobject.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace vexo {
class PagedObjectListImpl;
}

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
