// fuzz-depends: vexo_crypto
// Arbitrary input, nonce and tag length through KCrypt::aes128CcmDecrypt:
// byte 0 gives the nonce length (0-15), byte 1 the tag length (0-19),
// byte 2 the length of the additional data; then the nonce, the additional
// data and the input. Only the unit's own exceptions may leave, and a
// plaintext is never longer than the input less the tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/kcrypt.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size < 3) {
        return 0;
    }
    const size_t nonceLength = bytes[0] % 16;
    const size_t tagLength = bytes[1] % 20;
    const size_t aadLength = bytes[2];
    const char* rest = reinterpret_cast<const char*>(bytes + 3);
    const size_t restLength = size - 3;
    const size_t nonceTaken = nonceLength < restLength ? nonceLength : restLength;
    const std::string nonce(rest, nonceTaken);
    const size_t aadTaken = aadLength < restLength - nonceTaken ? aadLength : restLength - nonceTaken;
    const std::string aad(rest + nonceTaken, aadTaken);
    const std::string input(rest + nonceTaken + aadTaken, restLength - nonceTaken - aadTaken);
    const std::string key = "0123456789abcdef";
    try {
        std::string plain;
        vexo::KCrypt::aes128CcmDecrypt(input, plain, key, nonce, tagLength, aad);
        if (plain.size() + tagLength != input.size()) {
            std::abort();
        }
    } catch (const vexo::KCryptException&) {
    } catch (const KerberosException&) {
    } catch (const vexo::FipsNonCompliantException&) {
    }
    return 0;
}
