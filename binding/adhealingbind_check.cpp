// The read-back check of a write that the self-healing binding's second
// attempt saw refused (see adhealingbind_check.h).
#include "binding/adhealingbind_check.h"

#include "binding/dnhelpers.h"
#include "runtime/string_util.h"
#include "binding/entry_util.h"

#include <ldap.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace vexo::healing {
namespace {

// The entry at dn with the attributes names (objectClass when none); the
// empty handle when the server has no such entry; nothing when the read
// failed otherwise.
std::optional<ADObject> readEntry(ADBinding& binding, const std::string& dn, const std::vector<std::string>& names)
{
    std::vector<const char*> attrs;
    for (const std::string& name : names)
        attrs.push_back(name.c_str());
    if (attrs.empty())
        attrs.push_back("objectClass");
    attrs.push_back(nullptr);
    try {
        return binding.fetch(dn, attrs.data(), "(objectClass=*)", false);
    } catch (const LDAPException& error) {
        if (error.rc() == LDAP_NO_SUCH_OBJECT)
            return ADObject(static_cast<ADObjectImpl*>(nullptr));
        return std::nullopt;
    }
}

bool holds(const ADValues& values, const std::string& value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

bool holdsAll(const ADValues& values, const ADValues& wanted)
{
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& v) { return holds(values, v); });
}

bool holdsNone(const ADValues& values, const ADValues& unwanted)
{
    return std::none_of(unwanted.begin(), unwanted.end(), [&](const std::string& v) { return holds(values, v); });
}

// What one attribute of an update asks for, as LDAPBinding::update sends it.
int effectiveOperation(int operation, const ADAttribute& attribute)
{
    if (operation == -1)
        return attribute.empty() ? LDAP_MOD_DELETE : LDAP_MOD_REPLACE;
    return operation;
}

bool attributeReads(const ADValues& present, int operation, const ADValues& sent)
{
    switch (operation) {
    case LDAP_MOD_ADD:
        return holdsAll(present, sent);
    case LDAP_MOD_DELETE:
        return sent.empty() ? present.empty() : holdsNone(present, sent);
    case LDAP_MOD_REPLACE:
        return present.size() == sent.size() && holdsAll(present, sent);
    default:
        return false;
    }
}

}  // namespace

bool addApplied(ADBinding& binding, ADObject& entry, const LDAPException& refusal)
{
    if (refusal.rc() != LDAP_ALREADY_EXISTS || !entry)
        return false;
    try {
        entry.deserialize();
        std::vector<std::string> names;
        for (const auto& [name, attribute] : entry.attributes()) {
            if (!vexo::bind::isInternal(name) && !attribute.empty())
                names.push_back(name);
        }
        std::optional<ADObject> found = readEntry(binding, getStringAttr(entry, "_dn", ""), names);
        if (!found || !*found)
            return false;
        for (const auto& [name, attribute] : entry.attributes()) {
            if (!vexo::bind::isInternal(name) && !holdsAll((*found)[name].m_values, attribute.m_values))
                return false;
        }
        vexo::bind::clearDirty(entry);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool dnChangeApplied(ADBinding& binding, const std::string& oldDN, const std::string& newDN,
                     const LDAPException& refusal)
{
    if ((refusal.rc() != LDAP_NO_SUCH_OBJECT && refusal.rc() != LDAP_ALREADY_EXISTS) || oldDN.empty()
        || newDN.empty())
        return false;
    try {
        const std::optional<ADObject> target = readEntry(binding, newDN, {});
        if (!target || !*target)
            return false;
        const std::optional<ADObject> source = readEntry(binding, oldDN, {});
        return source && !*source;
    } catch (const std::exception&) {
        return false;
    }
}

bool removeApplied(const LDAPException& refusal)
{
    return refusal.rc() == LDAP_NO_SUCH_OBJECT;
}

bool updateApplied(ADBinding& binding, ADObject& entry, int operation, const LDAPException& refusal)
{
    if ((refusal.rc() != LDAP_TYPE_OR_VALUE_EXISTS && refusal.rc() != LDAP_NO_SUCH_ATTRIBUTE) || !entry)
        return false;
    try {
        entry.deserialize();
        std::vector<std::string> names;
        bool onlyReplaces = true;
        for (const auto& [name, attribute] : entry.attributes()) {
            if (!attribute.m_dirty || vexo::bind::isInternal(name))
                continue;
            names.push_back(name);
            if (effectiveOperation(operation, attribute) != LDAP_MOD_REPLACE)
                onlyReplaces = false;
        }
        // A replace is idempotent: its retry cannot be refused for having
        // been applied.
        if (names.empty() || onlyReplaces)
            return false;
        std::optional<ADObject> found = readEntry(binding, getStringAttr(entry, "_dn", ""), names);
        if (!found || !*found)
            return false;
        for (const auto& [name, attribute] : entry.attributes()) {
            if (!attribute.m_dirty || vexo::bind::isInternal(name))
                continue;
            if (!attributeReads((*found)[name].m_values, effectiveOperation(operation, attribute),
                                attribute.m_values))
                return false;
        }
        vexo::bind::clearDirty(entry);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string renamedDN(const std::string& dn, const std::string& newName)
{
    try {
        const std::string prefix = toLower(newName.substr(0, 3));
        const std::string rdn = prefix == "cn=" || prefix == "ou=" ? newName : "CN=" + newName;
        return rdn + "," + getParentDN(dn);
    } catch (const std::exception&) {
        return "";
    }
}

std::string movedDN(const std::string& dn, const std::string& newParent)
{
    try {
        return getRDN(dn) + "," + newParent;
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace vexo::healing
