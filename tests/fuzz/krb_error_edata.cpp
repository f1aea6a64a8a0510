// fuzz-depends: vexo_krb5
// The e-data of a KDC's error reply: METHOD-DATA and, inside it, the
// ETYPE-INFO and ETYPE-INFO2 lists and the PA-PW-SALT bytes an Active
// Directory KDC puts there. Every decoder also runs on the whole input.
// Whatever is accepted lies within the input: no value is longer than it.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "krb5/krb5ext/der_reader.h"

using namespace vexo::krb5ext;

namespace {

void checkEtypeInfo(const uint8_t* data, size_t size)
{
    std::vector<EtypeInfoEntry> entries;
    for (const bool second : {false, true}) {
        const bool ok = second ? decodeEtypeInfo2(data, size, entries) : decodeEtypeInfo(data, size, entries);
        if (!ok && !entries.empty()) {
            std::abort();
        }
        for (const auto& e : entries) {
            if (e.salt.size() > size || (!e.hasSalt && !e.salt.empty())) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<PaData> padata;
    if (decodeMethodData(data, size, padata)) {
        for (const auto& pa : padata) {
            if (pa.value.size() > size) {
                std::abort();
            }
            checkEtypeInfo(reinterpret_cast<const uint8_t*>(pa.value.data()), pa.value.size());
        }
    } else if (!padata.empty()) {
        std::abort();
    }
    checkEtypeInfo(data, size);
    return 0;
}
