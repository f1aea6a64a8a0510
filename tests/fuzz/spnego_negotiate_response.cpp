// fuzz-depends: vexo_krb5
// The security blob of an SMB negotiate response comes from the server
// before any authentication. Decoding either raises BaseException or
// appends identifiers of at most 64 bytes and a hint.
#include "krb5/spnego.h"
#include "runtime/ulkexcept.h"
#include "wire/oid.h"

#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> blob(data, data + size);
    std::list<vexo::Oid> mechanisms;
    std::string hint;
    try {
        vexo::spnegoUnwrapSMBNegotiateResponse(static_cast<int>(blob.size()), blob.data(), mechanisms, hint);
        for (const vexo::Oid& oid : mechanisms)
            if (oid.length() > vexo::Oid::kMaxLength)
                std::abort();
    } catch (const BaseException&) {
        if (!mechanisms.empty() || !hint.empty())
            std::abort();  // a refused blob leaves the caller's values alone
    }
    return 0;
}
