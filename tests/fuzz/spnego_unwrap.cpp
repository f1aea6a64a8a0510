// fuzz-depends: vexo_krb5
// SPNEGO tokens arrive from SMB servers, RPC peers and clients. The first
// byte picks the accepted mechanisms (Kerberos, NTLMSSP or both), the rest is
// the token. A decoder either raises BaseException or returns a range that
// lies inside the token.
#include "krb5/spnego.h"
#include "runtime/ulkexcept.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void checkInside(const std::vector<uint8_t>& token, int len, const unsigned char* at)
{
    if (len < 0 || len > static_cast<int>(token.size()))
        std::abort();
    if (len > 0 && (at < token.data() || at + len > token.data() + token.size()))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const unsigned mask = data[0] % 3 + 1;
    // An exact-size copy, so reads past the token show as overflows.
    const std::vector<uint8_t> token(data + 1, data + size);
    const int len = static_cast<int>(token.size());
    const unsigned char* at = nullptr;
    int outLen = 0;
    try {
        vexo::spnegoUnWrap(len, token.data(), &outLen, &at, mask);
        checkInside(token, outLen, at);
    } catch (const BaseException&) {
    }
    at = nullptr;
    outLen = 0;
    try {
        vexo::UnWrap(len, token.data(), &outLen, &at);
        if (at == nullptr)
            std::abort();
        checkInside(token, outLen, at);
    } catch (const BaseException&) {
    }
    return 0;
}
