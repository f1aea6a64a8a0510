// fuzz-depends: vexo_binding
// Arbitrary text through every DN helper and extractAttributeValue: only
// their own exceptions may leave them.
#include "binding/dnhelpers.h"
#include "binding/ldapbind.h"
#include "runtime/error_util.h"

#include <cstdint>
#include <string>

namespace {

template <typename Call>
void guarded(Call call)
{
    try {
        call();
    } catch (const VEXOException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The first line, when there is one, is a second argument.
    const std::size_t newline = text.find('\n');
    const std::string first = text.substr(0, newline);
    const std::string rest = newline == std::string::npos ? std::string() : text.substr(newline + 1);

    guarded([&] { getRDN(text); });
    buildChildDN(rest, first, "CN");
    domainToLowerCaseDN(text);
    domainToUpperCaseDN(text);
    guarded([&] { getDNFromExtendedDN(text); });
    stripExtendedDNPrefix(text);
    guarded([&] { getGuidFromExtendedDN(text); });
    guarded([&] { makeGuidDN(text); });
    guarded([&] { getDomainFromDN(text); });
    guarded([&] { getParentDN(text); });
    for (const char* type : {"user", "Group", "Person", "Computer", "other"}) {
        buildSearchByNameFilter(type, first, rest);
        buildSearchByNameFilter(type, "sIDHistory", text);
    }
    guarded([&] { extractAttributeValue(first, rest); });
    guarded([&] { extractAttributeValue("cn", text); });
    return 0;
}
