// fuzz-depends: vexo_schema
// Packed key:value lists come from extension objects and zone objects,
// which anyone allowed to edit a zone writes. The first byte picks the
// target's kind, each further line is one packed value: through
// fetchCramValue, loadAttributes, loadTargetAttributes, the zone-id map and
// a parent link read over a binding that answers nothing. Nothing may
// leave but the exceptions the loaders document (none for these tables).
#include "binding/adbinding.h"
#include "runtime/error_util.h"
#include "schema/kivschema.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vexo;

class SilentBinding : public ADBinding {
public:
    SilentBinding() : ADBinding("VEXOLAB.TEST", "FILE:/nonexistent/fuzz.cache", nullptr, false, "dc1", "") {}
    void connect(const std::string&, const std::string&, bool) override {}
    bool isConnected() override { return true; }
    ADObject fetch(const std::string&, AttrList, const std::string&, bool) override
    {
        return ADObject(static_cast<ADObjectImpl*>(nullptr));
    }
};

class FuzzSchema : public KIVSchema {
public:
    FuzzSchema() : KIVSchema(6, "Dynamic_Schema_2_0", "CN=z,CN=Zones,DC=vexolab,DC=test", 1) {}
    std::unique_ptr<ADBinding> makeDomainBinding(const std::string&, ADBind&) override
    {
        return std::make_unique<SilentBinding>();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const categories[] = {"Person", "Group", "Computer", "_zone", "LocalGroup"};
    static FuzzSchema schema;
    static SilentBinding binding;
    if (size == 0)
        return 0;
    const std::string category = categories[data[0] % 5];
    std::vector<std::string> lines;
    std::istringstream text(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);

    ADObject extension("CN=e,CN=Users,CN=z,CN=Zones,DC=vexolab,DC=test");
    extension["_objectCategory"] = category == "_zone" ? "_zone" : "";
    extension["displayName"] = category == "Group" ? "$VexoGroupVersion4" : "$VexoUserVersion4";
    ADObject target("CN=t,OU=vexo,DC=vexolab,DC=test");
    target["_objectCategory"] = category;
    for (const std::string& line : lines) {
        extension[category == "_zone" ? "description" : "keywords"].add(line);
        target["postalAddress"].add(line);
    }
    if (!lines.empty()) {
        (void)schema.fetchCramValue(extension, lines.front().substr(0, lines.front().find(':')));
        target["_ParentLink"] = lines.front();
    }
    if (category == "_zone") {
        schema.applyExtension(extension, extension);
        (void)schema.getZoneDomainIdMap(extension);
    } else {
        schema.applyExtension(extension, target);
        schema.loadTargetAttributes(target);
    }
    CacheOps ops = 0;
    (void)schema.getParentZoneObject(binding, target, ops);
    return 0;
}
