// AES-128-CCM and AES-128-CMAC with explicit keys (SMB 3), through
// OpenSSL's EVP interface.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <climits>
#include <cstring>

#include "crypto/kcrypt.h"
#include "crypto/kcrypt_internal.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"

namespace vexo {

namespace {

const size_t AES128_KEY_LENGTH = 16;
const size_t CMAC_LENGTH = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};

const unsigned char* textBytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A length that OpenSSL's int arguments can carry; larger ones fail the
// step that takes them.
int intLength(size_t length) { return length > INT_MAX ? -1 : static_cast<int>(length); }

// Raises the step's failure after clearing what OpenSSL queued for it.
[[noreturn]] void failStep(const char* file, int line, const char* message, int code)
{
    ERR_clear_error();
    throw KCryptException(file, line, message, code);
}

#define KCRYPT_STEP(ok, message)                                                            \
    do {                                                                                    \
        if (!(ok))                                                                          \
            failStep(__FILE__, __LINE__, message, static_cast<int>(KRB5_CRYPTO_INTERNAL));  \
    } while (0)

// Fetched once: an implicit fetch on every message costs more than a small
// message's cipher work.
const EVP_CIPHER* aes128Ccm()
{
    static const EVP_CIPHER* const cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-128-CCM", nullptr);
        return fetched != nullptr ? fetched : EVP_aes_128_ccm();
    }();
    return cipher;
}

// Fetched once, as the cipher above; null when the provider has none.
EVP_MAC* cmacAlgorithm()
{
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
    return mac;
}

void requireCcmAllowed()
{
    if (!FipsCipherAllowed("aes-128-ccm")) {
        throw FipsNonCompliantException(__FILE__, __LINE__, "encryption aes-128-ccm is not allowed in FIPS mode", 1);
    }
}

}  // namespace

void KCrypt::aes128CcmEncrypt(const std::string& plaintext, std::string& output, const std::string& key,
                              const std::string& nonce, size_t tagLength, const std::string& additionalData)
{
    const size_t size = plaintext.size() + tagLength;
    WipedBuffer out(memCalloc(size != 0 ? size : 1, 1), size);
    if (!out) {
        failStep(__FILE__, __LINE__, "KCrypt::aes128CcmEncrypt - malloc failed", ALLOCATION_FAILED);
    }
    aes128CcmSeal(textBytes(plaintext), plaintext.size(), out.get(), out.get() + plaintext.size(), tagLength, key,
                  nonce, textBytes(additionalData), additionalData.size());
    output.assign(reinterpret_cast<const char*>(out.get()), size);
}

void KCrypt::aes128CcmSeal(const unsigned char* plaintext, size_t length, unsigned char* out, unsigned char* tag,
                           size_t tagLength, const std::string& key, const std::string& nonce,
                           const unsigned char* additionalData, size_t additionalLength)
{
    requireCcmAllowed();
    if (key.size() != AES128_KEY_LENGTH) {
        failStep(__FILE__, __LINE__, "KCrypt::aes128CcmEncrypt - Invalid key length",
                 static_cast<int>(KRB5_BAD_KEYSIZE));
    }
    const int plainLength = intLength(length);
    const int tagSize = intLength(tagLength);
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    KCRYPT_STEP(context, "KCrypt::aes128CcmEncrypt - Allocating memory for cipher context failed");
    KCRYPT_STEP(EVP_EncryptInit_ex(context.get(), aes128Ccm(), nullptr, nullptr, nullptr) == 1,
                "KCrypt::aes128CcmEncrypt - EncryptInit failed");
    KCRYPT_STEP(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_CCM_SET_IVLEN, intLength(nonce.size()), nullptr) == 1,
                "KCrypt::aes128CcmEncrypt - nonce length set failed");
    KCRYPT_STEP(tagSize >= 0 && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_CCM_SET_TAG, tagSize, nullptr) == 1,
                "KCrypt::aes128CcmEncrypt - Tag length set failed");
    KCRYPT_STEP(EVP_EncryptInit_ex(context.get(), nullptr, nullptr, textBytes(key), textBytes(nonce)) == 1,
                "KCrypt::aes128CcmEncrypt - Key/nonce set failed");
    int written = 0;
    KCRYPT_STEP(plainLength >= 0 && EVP_EncryptUpdate(context.get(), nullptr, &written, nullptr, plainLength) == 1,
                "KCrypt::aes128CcmEncrypt - Input data length set failed");
    if (additionalLength != 0) {
        KCRYPT_STEP(EVP_EncryptUpdate(context.get(), nullptr, &written, additionalData, intLength(additionalLength)) == 1,
                    "KCrypt::aes128CcmEncrypt - AAD set failed");
    }
    KCRYPT_STEP(EVP_EncryptUpdate(context.get(), out, &written, plaintext, plainLength) == 1,
                "KCrypt::aes128CcmEncrypt - Encrypt failed");
    KCRYPT_STEP(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_CCM_GET_TAG, tagSize, tag) == 1,
                "KCrypt::aes128CcmEncrypt - Get tag failed");
}

void KCrypt::aes128CcmDecrypt(const std::string& input, std::string& plaintext, const std::string& key,
                              const std::string& nonce, size_t tagLength, const std::string& additionalData)
{
    requireCcmAllowed();
    if (key.size() == AES128_KEY_LENGTH && input.size() < tagLength) {
        failStep(__FILE__, __LINE__, "KCrypt::aes128CcmEncrypt - Bad input length", static_cast<int>(KRB5_BAD_MSIZE));
    }
    const size_t cipherSize = input.size() >= tagLength ? input.size() - tagLength : 0;
    WipedBuffer out(memCalloc(cipherSize != 0 ? cipherSize : 1, 1), cipherSize);
    if (!out) {
        failStep(__FILE__, __LINE__, "KCrypt::aes128CcmEncrypt - malloc failed", ALLOCATION_FAILED);
    }
    aes128CcmOpen(textBytes(input), cipherSize, textBytes(input) + cipherSize, tagLength, out.get(), key, nonce,
                  textBytes(additionalData), additionalData.size());
    plaintext.assign(reinterpret_cast<const char*>(out.get()), cipherSize);
}

void KCrypt::aes128CcmOpen(const unsigned char* ciphertext, size_t length, const unsigned char* tag, size_t tagLength,
                           unsigned char* out, const std::string& key, const std::string& nonce,
                           const unsigned char* additionalData, size_t additionalLength)
{
    requireCcmAllowed();
    if (key.size() != AES128_KEY_LENGTH) {
        failStep(__FILE__, __LINE__, "KCrypt::aes128CcmEncrypt - Bad key length", static_cast<int>(KRB5_BAD_KEYSIZE));
    }
    const int cipherLength = intLength(length);
    const int tagSize = intLength(tagLength);
    // OpenSSL's control call takes the expected tag through a pointer to
    // non-const bytes: it gets a copy.
    unsigned char expectedTag[EVP_MAX_MD_SIZE];
    KCRYPT_STEP(tagLength <= sizeof(expectedTag), "KCrypt::aes128CcmDecrypt - Tag set failed");
    std::memcpy(expectedTag, tag, tagLength);
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    KCRYPT_STEP(context, "KCrypt::aes128CcmDecrypt - Allocating memory for cipher context failed");
    KCRYPT_STEP(EVP_DecryptInit_ex(context.get(), aes128Ccm(), nullptr, nullptr, nullptr) == 1,
                "KCrypt::aes128CcmDecrypt - DecrypInit failed");
    KCRYPT_STEP(EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_CCM_SET_IVLEN, intLength(nonce.size()), nullptr) == 1,
                "KCrypt::aes128CcmDecrypt - Nonce length set failed");
    KCRYPT_STEP(tagSize >= 0 && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_CCM_SET_TAG, tagSize, expectedTag) == 1,
                "KCrypt::aes128CcmDecrypt - Tag set failed");
    KCRYPT_STEP(EVP_DecryptInit_ex(context.get(), nullptr, nullptr, textBytes(key), textBytes(nonce)) == 1,
                "KCrypt::aes128CcmDecrypt - Key/Nonce set failed");
    int written = 0;
    KCRYPT_STEP(cipherLength >= 0 && EVP_DecryptUpdate(context.get(), nullptr, &written, nullptr, cipherLength) == 1,
                "KCrypt::aes128CcmDecrypt - Input data length set failed");
    if (additionalLength != 0) {
        KCRYPT_STEP(EVP_DecryptUpdate(context.get(), nullptr, &written, additionalData, intLength(additionalLength)) == 1,
                    "KCrypt::aes128CcmDecrypt - AAD set failed");
    }
    // Fails when the tag does not match; OpenSSL then leaves no plaintext.
    unsigned char none = 0;
    KCRYPT_STEP(EVP_DecryptUpdate(context.get(), length != 0 ? out : &none, &written, ciphertext, cipherLength) == 1,
                "KCrypt::aes128CcmDecrypt - Decrypt failed");
}

void KCrypt::aes128CmacSign(const std::string& data, std::string& mac, const std::string& key)
{
    aes128CmacSign(textBytes(data), data.size(), mac, key);
}

void KCrypt::aes128CmacSign(const unsigned char* data, size_t length, std::string& mac, const std::string& key)
{
    if (!FipsMacAllowed("aes-128-cmac")) {
        throw FipsNonCompliantException(__FILE__, __LINE__, "checksum type aes-128-cmac is not allowed in FIPS mode",
                                        1);
    }
    if (key.size() != AES128_KEY_LENGTH) {
        failStep(__FILE__, __LINE__, "KCrypt::aes128CmacSign - Invalid key length", static_cast<int>(KRB5_BAD_KEYSIZE));
    }
    EVP_MAC* const cmac = cmacAlgorithm();
    KCRYPT_STEP(cmac, "KCrypt::aes128CmacSign - Create EVP method context failed");
    const std::unique_ptr<EVP_MAC_CTX, MacContextFree> context(EVP_MAC_CTX_new(cmac));
    KCRYPT_STEP(context, "KCrypt::aes128CmacSign - Create key generation context failed");
    char cipher[] = "AES-128-CBC";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                                 OSSL_PARAM_construct_end()};
    KCRYPT_STEP(EVP_MAC_init(context.get(), textBytes(key), key.size(), params) == 1,
                "KCrypt::aes128CmacSign - Set key for EVP method context failed");
    KCRYPT_STEP(EVP_MAC_update(context.get(), data, length) == 1, "KCrypt::aes128CmacSign - Set input data failed");
    unsigned char value[CMAC_LENGTH];
    size_t macLength = 0;
    KCRYPT_STEP(EVP_MAC_final(context.get(), value, &macLength, sizeof value) == 1 && macLength == CMAC_LENGTH,
                "KCrypt::aes128CmacSign - Generate signature failed");
    mac.assign(reinterpret_cast<const char*>(value), macLength);
}

#undef KCRYPT_STEP

}  // namespace vexo
