// fuzz-depends: vexo_schema
// An SFU zone's object is written by anyone allowed to edit the zone: its
// packed "description" values carry the NIS domain and the attribute
// mapping that later go into every search filter the zone builds. Each
// input line is one packed value of the zone object, read through
// loadMappedAttributes from a scripted zone read. Only ZoneBadMapException
// (a partial or unusable mapping) and the SystemException of a zone without
// a NIS domain may leave, and every filter built afterwards keeps its
// parentheses balanced.
#include "runtime/error_util.h"
#include "schema/sfuschema.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

using namespace vexo;

class ScriptedZone : public SFUSchema {
public:
    ScriptedZone() : SFUSchema(9, "SFU_3_0", "CN=z,CN=Zones,DC=vexolab,DC=test", 1) {}
    ADObject getZoneObject(Binding*, CacheOps&) override { return getMyZoneObject(); }
    ADObject getMyZoneObject() override
    {
        ADObject read = zone.clone();
        applyZoneExtension(read);
        return read;
    }
    ADObject zone{std::string("CN=z,CN=Zones,DC=vexolab,DC=test")};
};

// Balanced outside escapes ("\" takes the next byte), never below zero.
void checkBalanced(const std::string& filter)
{
    int depth = 0;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        if (filter[i] == '\\') {
            ++i;
        } else if (filter[i] == '(') {
            ++depth;
        } else if (filter[i] == ')' && --depth < 0) {
            std::abort();
        }
    }
    if (depth != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ScriptedZone schema;
    schema.zone["_objectCategory"] = "_zone";
    schema.zone["displayName"] = "$VexoZoneVersion9";
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    for (std::string line; std::getline(text, line);)
        schema.zone["description"].add(line);
    try {
        (void)schema.loadMappedAttributes(nullptr);
    } catch (const ZoneBadMapException&) {
        return 0;
    } catch (const SystemException&) {
        return 0;
    }
    for (const char* category : {"Person", "Group"}) {
        checkBalanced(schema.getUnixIdFilter(static_cast<uint32_t>(size), category, nullptr));
        checkBalanced(schema.getUnixNameFilter("n(a)me*", category, nullptr));
    }
    checkBalanced(schema.getEnumerationFilter(DS_USER));
    checkBalanced(schema.getEnumerationFilter(DS_GROUP));
    for (const char* filter : {"(&(objectClass=group)(cn=x))", "(&(objectCategory=person)(uid=x))"}) {
        std::string changed = filter;
        DSObjectType type = DS_ANY;
        schema.getCategoryFromFilter(changed, type);
        checkBalanced(changed);
    }
    return 0;
}
