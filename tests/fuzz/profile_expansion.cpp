// fuzz-depends: vexo_objecthelper
// Profile texts come from zone administrators and the values of "%{u:...}"
// from users' own attributes: whatever they are, the expansion ends, reads
// nothing out of bounds and never scans an inserted value again (a value
// holding a variable would otherwise expand forever). Input: one byte
// splitting the rest into the profile text and the value of the user's
// "description".
#include "adobject/adobject.h"
#include "objecthelper/zonehier.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 1)
        return 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = std::min<std::size_t>(data[0], rest.size());
    const std::string text = rest.substr(0, cut);
    const std::string description = rest.substr(cut);

    // A fixed table: a value that is itself a variable must stay as it is.
    static const bool configured = [] {
        Props().put("nss.runtime.var.home", "/export/home");
        Props().put("nss.runtime.var.loop", "%{loop}");
        Props().put("nss.runtime.defaultvalue.var.shell", "%{u:description}");
        ZoneHierarchy::instance().hierarchical = true;
        return true;
    }();
    (void)configured;

    ADObject user(std::string("CN=jdoe,DC=vexo,DC=test"));
    user["_objectCategory"] = "Person";
    user["_UnixName"] = "jdoe";
    user["description"] = description;
    CacheOps ops = 0;
    std::string result;
    try {
        result = ZoneHierarchy::instance().doExpansion(user, text, ops);
    } catch (const NotFoundException&) {
        // An unknown variable or an unsafe value: a partial profile.
        return 0;
    }
    // Each variable (at least three bytes) gives at most the longest value.
    const std::size_t longest = std::max<std::size_t>(description.size(), 16);
    if (result.size() > text.size() + (text.size() / 3 + 1) * longest)
        __builtin_trap();
    return 0;
}
