// ADBinding: the directory operations (reconnect first, writable check for
// writes), removeSubtree and teardown.
// (Skeleton: filled in by the operations work.)
#include "binding/adbinding.h"

ADBinding::~ADBinding()
{
    releasePassword();
}

vexo::ADObject ADBinding::fetch(const std::string& dn, AttrList attrs, const std::string& filter, bool keepExtendedDN)
{
    vexo::Lock lock(mutex());
    if (!isConnected())
        connect("", "", false);
    return LDAPBinding::fetch(dn, attrs, filter, keepExtendedDN);
}

vexo::ADObjectList ADBinding::search(const std::string& filter, const std::string& base, AttrList attrs, int scope,
                                     int sizeLimit, bool keepExtendedDN, bool paged)
{
    vexo::Lock lock(mutex());
    if (!isConnected())
        connect("", "", false);
    return LDAPBinding::search(filter, base, attrs, scope, sizeLimit, keepExtendedDN, paged);
}

vexo::ADObjectList ADBinding::children(vexo::ADObject parent, AttrList attrs)
{
    vexo::Lock lock(mutex());
    if (!isConnected())
        connect("", "", false);
    return LDAPBinding::children(parent, attrs);
}

void ADBinding::getAttributeValues(vexo::ADObject& object, const std::string& name, bool keepExtendedDN)
{
    LDAPBinding::getAttributeValues(object, name, keepExtendedDN);
}

void ADBinding::add(vexo::ADObject entry)
{
    LDAPBinding::add(entry);
}

void ADBinding::rename(vexo::ADObject entry, const std::string& newName)
{
    LDAPBinding::rename(entry, newName);
}

void ADBinding::update(vexo::ADObject entry, int operation)
{
    LDAPBinding::update(entry, operation);
}

void ADBinding::remove(vexo::ADObject entry, bool treeDelete)
{
    LDAPBinding::remove(entry, treeDelete);
}

void ADBinding::move(vexo::ADObject entry, const std::string& newParent)
{
    LDAPBinding::move(entry, newParent);
}

void ADBinding::removeSubtree(vexo::ADObject /*entry*/, bool /*disableBase*/)
{
}
