#include <cstring>
#include <vector>

#include "crypto/kcrypt.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/fips.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const int USAGE_FIPS_EXEMPT = 101;

// The working copy of the input, zero-filled however the hash ends.
struct WipedCopy {
    std::vector<char> bytes;
    explicit WipedCopy(const void* data, size_t length)
        : bytes(static_cast<const char*>(data), static_cast<const char*>(data) + length)
    {
    }
    ~WipedCopy()
    {
        if (!bytes.empty()) {
            explicit_bzero(bytes.data(), bytes.size());
        }
    }
};

}  // namespace

std::string md4Hash(const void* data, size_t length, int usage)
{
    if (usage != USAGE_FIPS_EXEMPT) {
        FipsCheckAlgorithm("MD4");
    }
    WipedCopy copy(length != 0 ? data : "", length);
    krb5_data input{};
    input.data = copy.bytes.data();
    input.length = static_cast<unsigned int>(copy.bytes.size());
    krb5_checksum digest{};
    const krb5_error_code code =
        krb5_c_make_checksum(nullptr, CKSUMTYPE_RSA_MD4, nullptr, static_cast<krb5_keyusage>(usage), &input, &digest);
    if (code != 0) {
        throw KerberosException(static_cast<int>(code), "NTLM password hash failed", __FILE__, __LINE__);
    }
    std::string out(reinterpret_cast<const char*>(digest.contents), digest.length);
    krb5_free_checksum_contents(nullptr, &digest);
    return out;
}

}  // namespace vexo
