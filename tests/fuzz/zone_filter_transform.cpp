// fuzz-depends: vexo_schema
// Name-service search filters reach the zone search from any client of the
// cache. The first byte picks the zone: below 0x80 a version 5 or 6
// standard zone, a version 7 RFC 2307 zone or an SFU zone (by its value
// modulo 4); from 0x80 an auto zone, with
// "auto.schema.search.map.unixname.to.cn" off when bit 0x40 is set (the
// account-name rewrite) and on otherwise (the standard zone's rewrite), and
// the call made for the hosts map when bit 0x20 is set. The first line is
// the attribute asked about, the second the filter, the third the requested
// attribute names (comma-separated), for the SFU zone the fourth its NIS
// domain (read from its zone object); the filter goes through the zone
// search transformation and, on its own, through the filter's object type.
// Only the LDAPExceptions those document may leave: -7, 16 and 21. An auto
// zone answers false for a NIS map and writes nothing, and its account-name
// rewrite of a Unix-name search of users or groups always names the account
// name.
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "runtime/ulkexcept.h"
#include "schema/autoschema.h"
#include "schema/kivschema.h"
#include "schema/kivschemar2.h"
#include "schema/sfuschema.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vexo;

// An SFU zone whose zone object carries the NIS domain the input gives.
class SfuZone : public SFUSchema {
public:
    SfuZone() : SFUSchema(9, "SFU_3_0", "CN=z,CN=Zones,DC=vexolab,DC=test", 1) {}
    ADObject getMyZoneObject() override
    {
        ADObject read = zone.clone();
        applyZoneExtension(read);
        return read;
    }
    void setNisDomain(const std::string& domain)
    {
        zone = ADObject(std::string("CN=z,CN=Zones,DC=vexolab,DC=test"));
        zone["_objectCategory"] = "_zone";
        zone["displayName"] = "$VexoZoneVersion9";
        zone["description"].add("nisdomain:" + domain);
        // A zone object without a NIS domain is refused by the load (the
        // schema keeps the domain it had).
        try {
            (void)loadMappedAttributes(nullptr);
        } catch (const SystemException&) {
        }
    }
    ADObject zone{std::string("CN=z,CN=Zones,DC=vexolab,DC=test")};
};

void allowedOnly(const LDAPException& error)
{
    if (error.rc() != -7 && error.rc() != 16 && error.rc() != 21)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KIVSchema v5(5, "Dynamic_Schema_2_0", "", 1);
    static KIVSchema v6(6, "Dynamic_Schema_2_0", "", 1);
    static KIVSchemaR2 r2(7, "", 1);
    static SfuZone sfu;
    static AutoSchema autoZone;
    if (size == 0)
        return 0;
    KIVSchema* const schemas[] = {&v5, &v6, &r2, &sfu};
    const bool isAuto = (data[0] & 0x80) != 0;
    const bool accountNames = isAuto && (data[0] & 0x40) != 0;
    const bool hostsMap = isAuto && (data[0] & 0x20) != 0;
    KIVSchema& schema = isAuto ? autoZone : *schemas[data[0] % 4];
    if (isAuto)
        Props().put("auto.schema.search.map.unixname.to.cn", accountNames ? "false" : "true");
    std::istringstream text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::string attribute;
    std::string filter;
    std::string requestedText;
    std::getline(text, attribute);
    std::getline(text, filter);
    std::getline(text, requestedText);
    std::vector<std::string> requested;
    std::istringstream names(requestedText);
    for (std::string name; std::getline(names, name, ',');)
        requested.push_back(name);
    if (&schema == &sfu) {
        std::string nisDomain;
        std::getline(text, nisDomain);
        sfu.setNisDomain(nisDomain);
    }
    std::vector<const char*> list;
    for (const std::string& name : requested)
        list.push_back(name.c_str());
    list.push_back(nullptr);

    try {
        const std::string untouched = "\x01untouched";
        std::string out = untouched;
        std::string matched = untouched;
        std::string comparison;
        int32_t value = 0;
        DSObjectType type = hostsMap ? DS_HOST : DS_ANY;
        bool map = false;
        bool iterate = false;
        const bool zoneSearch = schema.transformSchemaSearchFilter(
            attribute, "", filter, requestedText.empty() ? nullptr : list.data(), out, matched, value, comparison,
            type, map, iterate);
        if (hostsMap && (zoneSearch || out != untouched || matched != untouched || type != DS_HOST))
            std::abort();
        if (accountNames && zoneSearch && attribute == "_UnixName" && (type == DS_USER || type == DS_GROUP) &&
            out.find("sAMAccountName") == std::string::npos)
            std::abort();
    } catch (const LDAPException& error) {
        allowedOnly(error);
    }
    try {
        std::string rewritten = filter;
        DSObjectType type = DS_ANY;
        schema.getCategoryFromFilter(rewritten, type);
    } catch (const LDAPException& error) {
        allowedOnly(error);
    }
    return 0;
}
