// DES with 7- and 14-byte keys and the LAN Manager hash. The cipher is the
// Kerberos layer's raw DES-CBC (crypto/rawcrypto.h); what is ours is the
// spreading of 7 key bytes over 8 with odd parity, and the LM layout.
#include <bit>
#include <climits>
#include <cstring>

#include "crypto/kcrypt.h"
#include "crypto/kcrypt_internal.h"
#include "crypto/rawcrypto.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"

namespace vexo {

namespace {

const size_t LM_PASSWORD_MAX = 14;
// The LM hash encrypts this constant under each half of the password.
const unsigned char LM_CONSTANT[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
// LM_CONSTANT under the all-zero key: the half of an empty part.
const unsigned char LM_EMPTY_HALF[8] = {0xaa, 0xd3, 0xb4, 0x35, 0xb5, 0x14, 0x04, 0xee};

// Seven bits of key a byte, the low bit then set for odd parity.
void spreadKey(const unsigned char* k, unsigned char* b)
{
    b[0] = static_cast<unsigned char>(k[0] & 0xFE);
    b[1] = static_cast<unsigned char>((((k[0] & 0x01) << 6) | (k[1] >> 2)) << 1);
    b[2] = static_cast<unsigned char>((((k[1] & 0x03) << 5) | (k[2] >> 3)) << 1);
    b[3] = static_cast<unsigned char>((((k[2] & 0x07) << 4) | (k[3] >> 4)) << 1);
    b[4] = static_cast<unsigned char>((((k[3] & 0x0F) << 3) | (k[4] >> 5)) << 1);
    b[5] = static_cast<unsigned char>((((k[4] & 0x1F) << 2) | (k[5] >> 6)) << 1);
    b[6] = static_cast<unsigned char>((((k[5] & 0x3F) << 1) | (k[6] >> 7)) << 1);
    b[7] = static_cast<unsigned char>(k[6] << 1);
    for (int i = 0; i < 8; ++i) {
        if (std::popcount(static_cast<unsigned>(b[i])) % 2 == 0) {
            b[i] |= 1;
        }
    }
}

}  // namespace

void DesEncrypt7(const unsigned char* key7, const unsigned char* input, unsigned char* output, size_t length)
{
    FipsCheckAlgorithm("DES");
    unsigned char key8[8];
    spreadKey(key7, key8);
    krb5_keyblock key{};
    key.magic = KV5M_KEYBLOCK;
    key.enctype = ENCTYPE_RAW_DES_CBC;
    key.length = sizeof key8;
    key.contents = key8;
    const krb5_data in = dataOf(input, length);
    krb5_enc_data out{};
    out.ciphertext = dataOf(output, length);
    // The raw route checks the length before it writes a byte.
    const krb5_error_code code = length > UINT_MAX ? KRB5_BAD_MSIZE : rawEncrypt(nullptr, &key, 0, nullptr, &in, &out);
    explicit_bzero(key8, sizeof key8);
    if (code != 0) {
        throw KerberosException(code, "DesEncrypt - krb5_c_encrypt failed", __FILE__, __LINE__);
    }
}

void DesEncrypt14(const unsigned char* key14, const unsigned char* input, unsigned char* output, size_t length)
{
    WipedBuffer middle(memAlloc(length != 0 ? length : 1), length);
    if (!middle) {
        throw KCryptException(__FILE__, __LINE__, "DesEncrypt14 - malloc intermediate encryption buffer failed", 0);
    }
    DesEncrypt7(key14, input, middle.get(), length);
    DesEncrypt7(key14 + 7, middle.get(), output, length);
}

bool lmHash(const std::string& password, unsigned char* out16)
{
    if (password.size() > LM_PASSWORD_MAX) {
        return false;
    }
    const Shredder upper(toUpper(password));
    unsigned char padded[LM_PASSWORD_MAX] = {};
    std::memcpy(padded, upper.data(), upper.size());
    unsigned char hash[16];
    try {
        if (password.empty()) {
            std::memcpy(hash, LM_EMPTY_HALF, 8);
        } else {
            DesEncrypt7(padded, LM_CONSTANT, hash, 8);
        }
        if (password.size() <= 7) {
            std::memcpy(hash + 8, LM_EMPTY_HALF, 8);
        } else {
            DesEncrypt7(padded + 7, LM_CONSTANT, hash + 8, 8);
        }
    } catch (...) {
        explicit_bzero(padded, sizeof padded);
        explicit_bzero(hash, sizeof hash);
        throw;
    }
    std::memcpy(out16, hash, sizeof hash);
    explicit_bzero(padded, sizeof padded);
    explicit_bzero(hash, sizeof hash);
    return true;
}

std::string lmHashText(const std::string& password)
{
    unsigned char hash[16];
    if (!lmHash(password, hash)) {
        return std::string();
    }
    std::string text(reinterpret_cast<const char*>(hash), sizeof hash);
    explicit_bzero(hash, sizeof hash);
    return text;
}

}  // namespace vexo
