// fuzz-depends: vexo_crypto
// Arbitrary bytes through KCrypt::decrypt with the length prefix: as the
// cipher text of a bare-RC4 object (every text decrypts, so the prefix is
// what is tested), as that of an "aes256-cts" object, and as an
// "aes256-cts" plaintext encrypted without the prefix and read back with
// it. Only the unit's own exceptions may leave, and what is handed out
// lies inside the decrypted bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "crypto/kcrypt.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"

namespace {

vexo::KCrypt& rawRc4()
{
    static vexo::KCrypt crypt(23, std::string(16, 'k'), 100);
    return crypt;
}

vexo::KCrypt& aes()
{
    static vexo::KCrypt crypt("aes256-cts", std::string(32, 'k'), 7);
    return crypt;
}

void readBack(vexo::KCrypt& crypt, const unsigned char* cipher, size_t length, size_t plainLimit, bool inPlace)
{
    unsigned char* data = nullptr;
    size_t dataLength = 0;
    crypt.decrypt(cipher, length, &data, &dataLength, true, inPlace);
    if (data == nullptr || dataLength + 4 > plainLimit) {
        std::abort();
    }
    vexo::memFree(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const unsigned mode = bytes[0];
    const bool inPlace = (mode & 4) != 0;
    const unsigned char* body = bytes + 1;
    const size_t length = size - 1;
    try {
        switch (mode & 3) {
        case 0:
            readBack(rawRc4(), body, length, length, inPlace);
            break;
        case 1:
            readBack(aes(), body, length, length, inPlace);
            break;
        default: {
            unsigned char* cipher = nullptr;
            size_t cipherLength = 0;
            aes().encrypt(body, length, &cipher, &cipherLength, false);
            const std::string sealed(reinterpret_cast<const char*>(cipher), cipherLength);
            vexo::memFree(cipher);
            readBack(aes(), reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size(),
                     (length + 7) & ~size_t{7}, inPlace);
            break;
        }
        }
    } catch (const vexo::KCryptException&) {
    } catch (const KerberosException&) {
    } catch (const vexo::FipsNonCompliantException&) {
    }
    return 0;
}
