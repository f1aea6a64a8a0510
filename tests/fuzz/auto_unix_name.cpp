// fuzz-depends: vexo_schema
// Auto-zone Unix names are made from account names anyone with rights on
// an account may set, under an administrator's disallowed set, substitute
// and maximum: whatever they are, the name ends, never exceeds the maximum
// and holds no disallowed character unless the substitute in force brings
// it. Input: one byte maximum (-1 to 62), one byte format, one byte split
// between the disallowed set and the substitute, then the texts and the
// account name.
#include "adobject/adobject.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"
#include "schema/autoschema.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    if (size < 3)
        return 0;
    const int maximum = static_cast<int>(data[0] % 64) - 1;
    const char* const formats[] = {"SAM", "NTLM", "UPN", ""};
    const char* format = formats[data[1] % 4];
    const std::string rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const std::size_t cut1 = std::min<std::size_t>(data[2] % 16, rest.size());
    const std::size_t cut2 = std::min<std::size_t>(cut1 + (data[2] >> 4), rest.size());
    const std::string disallowed = rest.substr(0, cut1);
    const std::string substitute = rest.substr(cut1, cut2 - cut1);
    const std::string sam = rest.substr(cut2);

    Props().put("auto.schema.max.unix.name.length", std::to_string(maximum));
    Props().put("auto.schema.name.format", format);
    Props().put("auto.schema.unix.name.disallow.chars", disallowed);
    Props().put("auto.schema.substitute.chars", substitute);

    static AutoSchema* schema = new AutoSchema();
    ADObject user(std::string("CN=x,DC=vexo,DC=test"));
    user["_objectCategory"] = "Person";
    user["sAMAccountName"] = sam;
    std::string name;
    try {
        name = schema->genUnixName(user);
    } catch (const VEXOException&) {
        // An empty account name has no value to read.
        if (!sam.empty())
            __builtin_trap();
        return 0;
    }
    if (maximum >= 0 && name.size() > static_cast<std::size_t>(maximum))
        __builtin_trap();
    const std::string forbidden = AutoSchema::getDisallowedChars();
    const std::string inForce = substitute.find_first_of(forbidden) == std::string::npos ? substitute : "_";
    for (char c : name) {
        if (forbidden.find(c) != std::string::npos && inForce.find(c) == std::string::npos)
            __builtin_trap();
    }
    return 0;
}
