// LDAPBinding's writes: add, update, rename, move and remove, each sent
// asynchronously and then waited for with waitResult, which turns time-outs,
// referrals and error results into exceptions.
#include "binding/dnhelpers.h"
#include "binding/ldapbind.h"
#include "binding/ldaputil.h"

#include "runtime/log.h"
#include "runtime/string_util.h"
#include "wire/dn.h"
#include "binding/bind_logging.h"
#include "binding/entry_util.h"

#include <lber.h>
#include <ldap.h>

#include <vector>

namespace {

constexpr const char* kTreeDeleteOid = "1.2.840.113556.1.4.805";

// The modification list of one request: every value a counted byte string,
// the arrays sized once so that no pointer into them moves.
class ModList {
public:
    explicit ModList(std::size_t capacity) : m_capacity(capacity)
    {
        m_mods.reserve(capacity);
        m_values.reserve(capacity);
        m_valuePointers.reserve(capacity);
        m_array.reserve(capacity + 1);
    }
    ModList(const ModList&) = delete;
    ModList& operator=(const ModList&) = delete;

    bool full() const noexcept { return m_mods.size() >= m_capacity; }
    bool empty() const noexcept { return m_mods.empty(); }

    void add(int operation, const std::string& name, const vexo::ADAttribute& attribute)
    {
        std::vector<struct berval>& values = m_values.emplace_back();
        values.reserve(attribute.size());
        for (const std::string& value : attribute.m_values) {
            struct berval bv {};
            bv.bv_len = value.size();
            bv.bv_val = const_cast<char*>(value.data());
            values.push_back(bv);
        }
        std::vector<struct berval*>& pointers = m_valuePointers.emplace_back();
        pointers.reserve(values.size() + 1);
        for (struct berval& bv : values)
            pointers.push_back(&bv);
        pointers.push_back(nullptr);
        LDAPMod& mod = m_mods.emplace_back();
        mod.mod_op = operation | LDAP_MOD_BVALUES;
        mod.mod_type = const_cast<char*>(name.c_str());
        mod.mod_bvalues = pointers.data();
    }

    // The null-terminated array; valid while the entry and this list live.
    LDAPMod** get()
    {
        m_array.clear();
        for (LDAPMod& mod : m_mods)
            m_array.push_back(&mod);
        m_array.push_back(nullptr);
        return m_array.data();
    }

private:
    std::size_t m_capacity;
    std::vector<LDAPMod> m_mods;
    std::vector<std::vector<struct berval>> m_values;
    std::vector<std::vector<struct berval*>> m_valuePointers;
    std::vector<LDAPMod*> m_array;
};

bool diagEnabled(const vexo::LoggerPtr& logger)
{
    return logger && logger->isLevelEnabled(vexo::Logger::DIAG);
}

// Where a new relative name's value would make the server read another DN
// or a multi-valued RDN: an unescaped ",", "+" or ";", or a leading "#".
bool changesTheDN(const std::string& rdn)
{
    const std::size_t equals = rdn.find('=');
    const std::size_t start = equals == std::string::npos ? 0 : equals + 1;
    if (start < rdn.size() && rdn[start] == '#')
        return true;
    for (std::size_t i = start; i < rdn.size(); ++i) {
        const char c = rdn[i];
        if ((c == ',' || c == '+' || c == ';') && !vexo::isEscapedAt(rdn, i))
            return true;
    }
    return false;
}

}  // namespace

void LDAPBinding::add(vexo::ADObject entry)
{
    vexo::checkNullObject(entry);
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    vexo::Lock lock(m_mutex);
    entry.deserialize();
    const std::string dn = vexo::getStringAttr(entry, "_dn", "");
    LDAP* ld = m_ld;
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(nullptr, LDAP_SERVER_DOWN, "add %s", dn.c_str()),
                            LDAP_SERVER_DOWN);
    if (diagEnabled(logger)) {
        const std::string host = vexo::bind::hostName(ld);
        VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "%s add dn=\"%s\"", host.c_str(), dn.c_str());
    }

    const vexo::ADAttributeMap& attributes = entry.attributes();
    ModList mods(attributes.size());
    for (const auto& [name, attribute] : attributes) {
        if (!vexo::bind::isInternal(name) && !attribute.empty())
            mods.add(LDAP_MOD_ADD, name, attribute);
    }
    LDAPControl* noControls[] = {nullptr};
    int msgid = 0;
    const int rc = ldap_add_ext(ld, dn.c_str(), mods.get(), noControls, nullptr, &msgid);
    if (rc != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(ld, rc, "add %s", dn.c_str()), rc);
    waitResult(msgid, entry, "ldap_add_ext");
    vexo::bind::clearDirty(entry);
}

void LDAPBinding::update(vexo::ADObject entry, int operation)
{
    vexo::checkNullObject(entry);
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    vexo::Lock lock(m_mutex);
    entry.deserialize();
    const std::string dn = vexo::getStringAttr(entry, "_dn", "");
    const vexo::ADAttributeMap& attributes = entry.attributes();
    int dirty = 0;
    for (const auto& [name, attribute] : attributes) {
        if (attribute.m_dirty)
            ++dirty;
    }
    LDAP* ld = m_ld;
    if (diagEnabled(logger)) {
        const std::string host = vexo::bind::hostName(ld);
        VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "%s update dn=\"%s\" %d dirty attributes",
                 host.c_str(), dn.c_str(), dirty);
    }
    if (dirty == 0)
        return;

    ModList mods(static_cast<std::size_t>(dirty));
    for (const auto& [name, attribute] : attributes) {
        if (!attribute.m_dirty)
            continue;
        if (vexo::bind::isInternal(name)) {
            VEXO_LOG(logger, vexo::Logger::DEBUG, "ignoring dirty KIV attribute %s", name.c_str());
            continue;
        }
        int code = operation;
        if (operation == -1)
            code = attribute.empty() ? LDAP_MOD_DELETE : LDAP_MOD_REPLACE;
        mods.add(code, name, attribute);
        if (diagEnabled(logger))
            VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "update attribute %s", name.c_str());
        if (mods.full())
            break;
    }
    // Only internal attributes were dirty: nothing to send, and they stay
    // dirty.
    if (mods.empty())
        return;
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(nullptr, LDAP_SERVER_DOWN, "ldap_modify_ext %s", dn.c_str()),
                            LDAP_SERVER_DOWN);
    int msgid = 0;
    const int rc = ldap_modify_ext(ld, dn.c_str(), mods.get(), nullptr, nullptr, &msgid);
    if (rc != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(ld, rc, "ldap_modify_ext %s", dn.c_str()), rc);
    waitResult(msgid, entry, "ldap_modify_ext");
    vexo::bind::clearDirty(entry);
}

void LDAPBinding::rename(vexo::ADObject entry, const std::string& newName)
{
    vexo::checkNullObject(entry);
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    vexo::Lock lock(m_mutex);
    const std::string dn = vexo::getStringAttr(entry, "_dn", "");
    const std::string prefix = vexo::toLower(newName.substr(0, 3));
    // Callers pass RDN text that is already escaped; it is not escaped again.
    const std::string rdn = prefix == "cn=" || prefix == "ou=" ? newName : "CN=" + newName;
    LDAP* ld = m_ld;
    if (diagEnabled(logger)) {
        const std::string host = vexo::bind::hostName(ld);
        VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "%s rename %s -> %s", host.c_str(), dn.c_str(),
                 rdn.c_str());
    }
    if (changesTheDN(rdn))
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(nullptr, LDAP_INVALID_DN_SYNTAX, "rename %s -> %s", dn.c_str(),
                                              rdn.c_str()),
                            LDAP_INVALID_DN_SYNTAX);
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(nullptr, LDAP_SERVER_DOWN, "rename %s -> %s", dn.c_str(), rdn.c_str()),
                            LDAP_SERVER_DOWN);
    int msgid = 0;
    const int rc = ldap_rename(ld, dn.c_str(), rdn.c_str(), nullptr, 1, nullptr, nullptr, &msgid);
    if (rc != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(ld, rc, "rename %s -> %s", dn.c_str(), rdn.c_str()), rc);
    waitResult(msgid, entry, "ldap_rename");
}

void LDAPBinding::move(vexo::ADObject entry, const std::string& newParent)
{
    vexo::checkNullObject(entry);
    vexo::Lock lock(m_mutex);
    const std::string dn = vexo::getStringAttr(entry, "_dn", "");
    const std::string rdn = getRDN(dn);
    LDAP* ld = m_ld;
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(nullptr, LDAP_SERVER_DOWN, "move %s to %s (rdn %s)", dn.c_str(),
                                              newParent.c_str(), rdn.c_str()),
                            LDAP_SERVER_DOWN);
    int msgid = 0;
    const int rc = ldap_rename(ld, dn.c_str(), rdn.c_str(), newParent.c_str(), 1, nullptr, nullptr, &msgid);
    if (rc != LDAP_SUCCESS)
        throw LDAPException(
            __FILE__, __LINE__,
            ldapErrorMessagef(ld, rc, "move %s to %s (rdn %s)", dn.c_str(), newParent.c_str(), rdn.c_str()), rc);
    waitResult(msgid, entry, "ldap_rename");
}

void LDAPBinding::remove(vexo::ADObject entry, bool treeDelete)
{
    vexo::checkNullObject(entry);
    const vexo::LoggerPtr logger = vexo::getLogger(vexo::bind::kLdapChannel);
    vexo::Lock lock(m_mutex);
    const std::string dn = vexo::getStringAttr(entry, "_dn", "");
    LDAP* ld = m_ld;
    if (diagEnabled(logger)) {
        const std::string host = vexo::bind::hostName(ld);
        VEXO_LOG(vexo::getDiagLogger(logger), vexo::Logger::DIAG, "%s remove dn=\"%s\"", host.c_str(), dn.c_str());
    }
    if (ld == nullptr)
        throw LDAPException(__FILE__, __LINE__,
                            ldapErrorMessagef(nullptr, LDAP_SERVER_DOWN, "remove %s", dn.c_str()), LDAP_SERVER_DOWN);
    LDAPControl treeDeleteControl {};
    treeDeleteControl.ldctl_oid = const_cast<char*>(kTreeDeleteOid);
    treeDeleteControl.ldctl_iscritical = 0;
    LDAPControl* controls[] = {&treeDeleteControl, nullptr};
    int msgid = 0;
    const int rc = ldap_delete_ext(ld, dn.c_str(), treeDelete ? controls : nullptr, nullptr, &msgid);
    if (rc != LDAP_SUCCESS)
        throw LDAPException(__FILE__, __LINE__, ldapErrorMessagef(ld, rc, "remove %s", dn.c_str()), rc);
    waitResult(msgid, entry, "ldap_delete_ext");
}
