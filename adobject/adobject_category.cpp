// The category an object helper dispatches on, and change comparisons
// between two versions of one entry.
#include <array>
#include <string_view>

#include "adobject/adobject.h"
#include "adobject/stringdict.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

struct ClassStoreRow {
    std::string_view marker;
    std::string_view path;
    std::string_view category;
};

// NIS map entries kept as class stores, tested in this order.
constexpr std::array<ClassStoreRow, 17> CLASS_STORE_ROWS = {{
    {"$VexoNetgroupVersion1", "cn=netgroup,cn=nismaps", "NisNetgroup"},
    {"$VexoProtocolVersion1", "cn=protocols,cn=nismaps", "IpProtocol"},
    {"$VexoRpcVersion1", "cn=rpc,cn=nismaps", "oncRpc"},
    {"$VexoHostVersion1", "cn=hosts,cn=nismaps", "ipHost"},
    {"$VexoEtherVersion1", "cn=ethers,cn=nismaps", "ieee802Device"},
    {"$VexoNetVersion1", "cn=networks,cn=nismaps", "ipNetwork"},
    {"$VexoAliasVersion1", "cn=aliases,cn=nismaps", "nisMailAlias"},
    {"$VexoServiceVersion1", "cn=services,cn=nismaps", "ipService"},
    {"$VexoAuUserVersion1", "cn=audit_user,cn=nismaps", "SolarisAuditUser"},
    {"$VexoProfAttrVersion1", "cn=prof_attr,cn=nismaps", "SolarisProfAttr"},
    {"$VexoExecAttrVersion1", "cn=exec_attr,cn=nismaps", "SolarisExecAttr"},
    {"$VexoAuthAttrVersion1", "cn=auth_attr,cn=nismaps", "SolarisAuthAttr"},
    {"$VexoUserAttrVersion1", "cn=user_attr,cn=nismaps", "SolarisUserAttr"},
    {"$VexoBootparamsVersion1", "cn=bootparams,cn=nismaps", "BootableDevice"},
    {"$VexoPrinterVersion1", "cn=printers,cn=nismaps", "sunPrinter"},
    {"$VexoProjectVersion1", "cn=project,cn=nismaps", "SolarisProject"},
    {"$VexoNetmaskVersion1", "cn=netmasks,cn=nismaps", "IpNetmask"},
}};

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// True unless both texts are present and equal.
bool usnTextChanged(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a != b; }

std::string classStoreCategory(const std::string& display, const std::string& dn) {
    for (const ClassStoreRow& row : CLASS_STORE_ROWS)
        if (display == row.marker || contains(dn, row.path)) return std::string(row.category);
    if (display == "$VexoAutomountVersion1" || (contains(dn, "cn=nismaps") && contains(dn, "cn=auto")))
        return "automount";
    return "Class-Store";
}

std::string decideCategory(ADObject& object, const std::string& c, const std::string& dn) {
    const std::string display = getStringAttr(object, "displayName", "");
    if (c == "Container" || c == "Organizational-Unit") {
        if (contains(display, "$VexoZoneVersion") || contains(display, "$VexoComputerZoneVersion")) return "_zone";
        if (contains(display, "$VexoAutomountMapVersion")) return "automountMap";
        if (contains(dn, "cn=nismaps") && dn.starts_with("cn=auto")) return "automountMap";
        return "Container";
    }
    if (startsWith(c, "ms-DS-Az-", true, false)) {
        std::string trimmed = trim(c);
        std::string rest = trimmed.size() > 9 ? trimmed.substr(9) : std::string();
        std::string out = "msDS-Az";
        for (char ch : rest)
            if (ch != '-') out += ch;
        // The dictionary holds the directory's spelling of these classes.
        int known = currentDictLower.find(toLower(out));
        return known >= 0 ? currentDict.at(known) : out;
    }
    if (c == "Service-Connection-Point") {
        if (contains(display, "$VexoLocalUserVersion")) return "LocalUser";
        if (contains(display, "$VexoLocalGroupVersion")) return "LocalGroup";
        return "Service-Connection-Point";
    }
    if (c == "Class-Store") return classStoreCategory(display, dn);
    return c;
}

}  // namespace

std::string ADObject::getCategory() {
    // Asked for on every decision about an object: once worked out, the
    // entry is found under the dictionary's own spelling of the name, so
    // one look-up answers.
    const ADAttributeMap& attributes = impl().m_attributes;
    const auto known = attributes.find("_objectCategory");
    if (known != attributes.end() && !known->second.empty()) return known->second.m_values.front();
    if (attributeExists("_objectCategory", true)) return (*this)["_objectCategory"].m_values.front();
    if (!attributeExists("objectCategory", true)) return {};
    const std::string oc = (*this)["objectCategory"].m_values.front();
    std::size_t cn = oc.find("CN=");
    if (cn == std::string::npos) return {};
    std::size_t comma = oc.find(',', cn);
    if (comma == std::string::npos) return {};
    const std::string c = oc.substr(cn + 3, comma - cn - 3);
    const std::string dn = toLower((*this)["_dn"]);
    std::string category = decideCategory(*this, c, dn);
    if (!category.empty()) (*this)["_objectCategory"] = category;
    return category;
}

bool ADObject::usnChanged(ADObject other) {
    checkNullObject(*this);
    if (isEmptyObject(other)) return true;
    return usnTextChanged(getStringAttr(*this, "uSNChanged", ""), getStringAttr(other, "uSNChanged", ""));
}

bool ADObject::attributeEquals(ADObject other, const std::string& name, bool neither) {
    checkNullObject(*this);
    bool present = attributeExists(name, true);
    if (!present) {
        checkNullObject(other);
        present = other.attributeExists(name, true);
    }
    if (!present) return neither;
    checkNullObject(other);
    return getStringAttr(*this, name, "") == getStringAttr(other, name, "");
}

bool ADObject::extendedUsnChanged(ADObject extension, bool byGuid) {
    checkNullObject(*this);
    if (isEmptyObject(extension)) return true;
    if (byGuid) {
        const std::string key = "_extendedObjUSN" + guidToHex(extension.getGuid().bytes());
        return usnTextChanged(getStringAttr(*this, key, ""), getStringAttr(extension, "uSNChanged", ""));
    }
    if (!extension.attributeExists("_ObjectExtended", true)) return false;
    const ADValues applied = extension["_ObjectExtended"].m_values;
    for (const std::string& id : applied) {
        const std::string key = "_extendedObjUSN" + id;
        if (usnTextChanged(getStringAttr(extension, key, ""), getStringAttr(*this, key, ""))) return true;
    }
    return false;
}

}  // namespace vexo
