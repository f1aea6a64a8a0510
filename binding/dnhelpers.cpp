// Parent of a distinguished name.
#include "binding/dnhelpers.h"

#include "runtime/ulkexcept.h"
#include "wire/dn.h"

std::string getParentDN(const std::string& dn)
{
    // A comma in the first position ends no RDN.
    for (std::size_t comma = dn.find(',', 1); comma != std::string::npos; comma = dn.find(',', comma + 1)) {
        if (!vexo::isEscapedAt(dn, comma))
            return dn.substr(comma + 1);
    }
    throw BaseException(__FILE__, __LINE__, "bad DN", 1);
}
