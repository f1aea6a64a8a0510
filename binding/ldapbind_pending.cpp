// The LDAPBinding operations that no caller reaches yet: the TCP connect and
// bind, the result waiter, listings, modifications, paging and ranged reads.
// Each fails with the library's "not supported" code, naming the operation.
#include "binding/ldapbind.h"

#include <ldap.h>

namespace {

[[noreturn]] void notSupported(const char* operation)
{
    throw LDAPException(__FILE__, __LINE__, ldapErrorMessage(nullptr, LDAP_NOT_SUPPORTED, operation),
                        LDAP_NOT_SUPPORTED);
}

}  // namespace

void LDAPBinding::connectToServer(const std::string& /*server*/)
{
    notSupported("connectToServer");
}

void LDAPBinding::simpleBind(const char* /*user*/, const char* /*password*/)
{
    notSupported("simpleBind");
}

void LDAPBinding::waitResult(int /*msgid*/, vexo::ADObject& /*entry*/, const char* /*operation*/)
{
    notSupported("waitResult");
}

vexo::ADObjectList LDAPBinding::children(vexo::ADObject /*parent*/, AttrList /*attrs*/)
{
    notSupported("children");
}

void LDAPBinding::add(vexo::ADObject /*entry*/)
{
    notSupported("add");
}

void LDAPBinding::rename(vexo::ADObject /*entry*/, const std::string& /*newName*/)
{
    notSupported("rename");
}

void LDAPBinding::update(vexo::ADObject /*entry*/, int /*operation*/)
{
    notSupported("update");
}

void LDAPBinding::remove(vexo::ADObject /*entry*/, bool /*treeDelete*/)
{
    notSupported("remove");
}

void LDAPBinding::move(vexo::ADObject /*entry*/, const std::string& /*newParent*/)
{
    notSupported("move");
}

void LDAPBinding::doPagedSearch(boost::shared_ptr<vexo::PagedObjectListImpl> /*list*/, int /*pageSize*/)
{
    notSupported("doPagedSearch");
}

void LDAPBinding::doPagedSearch(vexo::PagedObjectListImpl& /*list*/, int /*pageSize*/)
{
    notSupported("doPagedSearch");
}

boost::shared_ptr<vexo::PagedObjectListImpl> LDAPBinding::pagedSearch(int /*pageSize*/, const std::string& /*filter*/,
                                                                      const std::string& /*base*/, AttrList /*attrs*/,
                                                                      bool /*keepExtendedDN*/)
{
    notSupported("pagedSearch");
}

boost::shared_ptr<vexo::PagedObjectListImpl> LDAPBinding::pagedSearch(int /*pageSize*/, const std::string& /*filter*/,
                                                                      const std::string& /*base*/, AttrList /*attrs*/,
                                                                      int /*scope*/, int /*sizeLimit*/,
                                                                      bool /*keepExtendedDN*/)
{
    notSupported("pagedSearch");
}

void LDAPBinding::getAttributeValues(vexo::ADObject& /*object*/, const std::string& /*name*/,
                                     bool /*keepExtendedDN*/)
{
    notSupported("getAttributeValues");
}
