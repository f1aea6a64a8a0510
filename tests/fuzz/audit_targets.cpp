// fuzz-depends: vexo_audit
// Bytes as the three "audittrail." settings that choose where an event goes
// (the system-wide targets, a component's overrides and its targets;
// NUL-separated): each read as parseTargetsValue reads it and combined as
// the event writer combines them. The result keeps the system-wide bits
// outside the overrides.
#include "audit/audit_trail_internal.h"
#include "runtime/properties.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace vexo;
    std::vector<std::string> texts;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (std::size_t start = 0; texts.size() < 3;) {
        const std::size_t nul = input.find('\0', start);
        texts.push_back(input.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        start = nul == std::string::npos ? input.size() : nul + 1;
    }
    for (const std::string& text : texts)
        (void)parseTargetsValue(text);
    // A system-wide value is always set: the default would look for the
    // audit library.
    static const std::string kSyslog("2");
    Properties& props = Props();
    props.put("audittrail.targets", texts[0].empty() ? kSyslog : texts[0]);
    props.put("audittrail.Fuzz_Product.Fuzz.overrides", texts[1]);
    props.put("audittrail.Fuzz_Product.Fuzz.targets", texts[2]);
    const int result = GetComponentAuditTrailTargets("Fuzz Product", "Fuzz");
    const int systemTargets = parseTargetsValue(props.getValue("audittrail.targets"));
    const int overrides = texts[1].empty() ? 0 : parseTargetsValue(props.getValue("audittrail.Fuzz_Product.Fuzz.overrides"));
    if ((result & ~overrides) != (systemTargets & ~overrides))
        __builtin_trap();
    return 0;
}
