// fuzz-depends: vexo_schema
// Netgroup texts come from the directory (entry texts any zone
// administrator writes) and from name-service callers (filters any local
// program sends). On arbitrary text: parseTriple never raises and yields
// fields without their separators; sanitizeNetgroupName keeps only the
// allowed characters; getFilterValue raises nothing but LDAPException 21;
// the entry parser (directory groups off, so nothing is looked up) raises
// nothing and leaves sorted unique lists of well-formed triples and
// non-empty member names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "adobject/adobject.h"
#include "schema/kivschema.h"
#include "objecthelper/netgroupobjecthelper.h"
#include "objecthelper/nssfilter.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool sortedUnique(vexo::ADObject& entry, const char* name)
{
    if (!entry.attributeExists(name, false))
        return true;
    const vexo::ADValues& values = entry[name].m_values;
    const std::string* previous = nullptr;
    for (const std::string& value : values) {
        if (value.empty() || (previous != nullptr && !(*previous < value)))
            return false;
        previous = &value;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    static const bool configured = [] {
        Props().put("agentrix.parse.netgroup", "no");
        return true;
    }();
    (void)configured;
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::string host;
    std::string user;
    std::string domain;
    if (parseTriple(text, host, user, domain)) {
        check(host.find_first_of(" \t,") == std::string::npos);
        check(user.find_first_of(" \t,") == std::string::npos);
        check(domain.find_first_of(" \t)") == std::string::npos);
    }

    const std::string name = sanitizeNetgroupName(text);
    check(name.find_first_not_of(".-_abcdefghijklmnopqrstuvwxyz1234567890") == std::string::npos);
    check(name.size() == text.size() + (text.find('@') != std::string::npos ? 3 : 0));

    try {
        const std::string value = getFilterValue("_ngrTriples", text);
        check(value.find(')') == std::string::npos);
    } catch (const LDAPException& e) {
        check(e.rc() == 21);
    }

    ADObject entry("CN=ngr-f,CN=netgroup,CN=NisMaps,CN=z,DC=x");
    entry["_ngrName"] = "f";
    entry["adminDescription"] = text;
    KIVSchema::parseNetgroup(entry);
    check(!entry.attributeExists("_ngrADGroups", false));
    check(sortedUnique(entry, "_ngrTriples") && sortedUnique(entry, "_ngrMemberGroups"));
    if (entry.attributeExists("_ngrTriples", false)) {
        for (const std::string& triple : entry["_ngrTriples"].m_values) {
            std::string h;
            std::string u;
            std::string d;
            check(parseTriple(triple, h, u, d) && makeTriple(h, u, d) == triple);
        }
    }
    return 0;
}
