/*
 * Computes digests, MACs, derived keys and AES-CCM transforms with OpenSSL's EVP interface, taking
 * and returning raw bytes in std::string. HMAC and CMAC share one helper, and the SMB 3.0 key set
 * is three runs of the KBKDF function over one normalised key. No state is kept between calls.
 * Errors raise std::runtime_error, except in the CCM open function, which reports every failure as
 * false.
 */
#include "tests/smb/support/openssl_oracle.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace vexo::test {

namespace {

// Only a view of the string's own buffer, so the string must outlive the use of the pointer.
const unsigned char* bytes(const std::string& text)
{
    return reinterpret_cast<const unsigned char*>(text.data());
}

// subalg: the digest of HMAC, the cipher of CMAC.
std::string mac(const char* name, const char* subalg, const std::string& key, const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    size_t outLength = 0;
    // The buffer has room for the largest digest, and outLength says how much was filled: 32 bytes
    // for HMAC-SHA256, 16 for AES CMAC.
    if (EVP_Q_mac(nullptr, name, nullptr, subalg, nullptr, key.data(), key.size(), bytes(data), data.size(), out,
                  sizeof(out), &outLength) == nullptr)
        throw std::runtime_error(std::string("EVP_Q_mac ") + name + " failed");
    return std::string(reinterpret_cast<const char*>(out), outLength);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::string opensslMd5(const std::string& data)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (EVP_Digest(data.data(), data.size(), out, &outLength, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("EVP_Digest MD5 failed");
    return std::string(reinterpret_cast<const char*>(out), outLength);
}

std::string opensslHmacSha256(const std::string& key, const std::string& data)
{
    return mac("HMAC", "SHA256", key, data);
}

std::string opensslCmac(const std::string& key16, const std::string& data)
{
    return mac("CMAC", "AES-128-CBC", key16, data);
}

std::string opensslKbkdf(const std::string& key16, const std::string& label, const std::string& context)
{
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "KBKDF", nullptr);
    if (kdf == nullptr)
        throw std::runtime_error("no KBKDF");
    // The context takes its own reference to the KDF, so the fetched one can be released right
    // after, before the null check further down.
    std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)> ctx(EVP_KDF_CTX_new(kdf), &EVP_KDF_CTX_free);
    EVP_KDF_free(kdf);
    // OSSL_PARAM holds non-const pointers and does not copy what they point at. These copies
    // supply writable memory and must stay alive until the derive call returns.
    std::string keyCopy = key16;
    std::string labelCopy = label;
    std::string contextCopy = context;
    char mode[] = "counter";
    char macName[] = "HMAC";
    char digest[] = "SHA256";
    // For KBKDF, OpenSSL takes the label as the salt parameter and the context as the info
    // parameter. A length of 0 on the text parameters means that OpenSSL measures the string
    // itself.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MODE, mode, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_MAC, macName, 0),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, keyCopy.data(), keyCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, labelCopy.data(), labelCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, contextCopy.data(), contextCopy.size()),
        OSSL_PARAM_construct_end(),
    };
    // The output size goes into the derivation as well as cutting the result, so changing it
    // changes the key bytes and not just their number.
    unsigned char out[16];
    if (!ctx || EVP_KDF_derive(ctx.get(), out, sizeof(out), params) != 1)
        throw std::runtime_error("KBKDF derive failed");
    return std::string(reinterpret_cast<const char*>(out), sizeof(out));
}

std::string opensslCcmSeal(const std::string& key16, const std::string& nonce11, const std::string& aad,
                           const std::string& plain)
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int n = 0;
    std::vector<unsigned char> out(plain.size() + 16);
    // CCM depends on this order: nonce and tag lengths before the key and nonce, then the total
    // plaintext length (null input and output), then the additional data (null output), then the
    // plaintext in one single update. The tag can be read only after that, and lands right behind
    // the ciphertext.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonce11.size()), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, 16, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key16), bytes(nonce11)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_GET_TAG, 16, out.data() + plain.size()) != 1)
        throw std::runtime_error("AES-128-CCM seal failed");
    return std::string(reinterpret_cast<const char*>(out.data()), out.size());
}

bool opensslCcmOpen(const std::string& key16, const std::string& nonce11, const std::string& aad,
                    const std::string& sealed, std::string& plain)
{
    // Anything shorter than the 16-byte tag cannot be a sealed message. Exactly 16 bytes is a tag
    // over an empty plaintext.
    if (sealed.size() < 16)
        return false;
    const std::size_t length = sealed.size() - 16;
    std::string tag = sealed.substr(length);
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int n = 0;
    // The spare byte keeps out.data() non-null for an empty plaintext; a null output pointer would
    // make OpenSSL take the update for additional data.
    std::vector<unsigned char> out(length + 1);
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_IVLEN, static_cast<int>(nonce11.size()), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_CCM_SET_TAG, 16, tag.data()) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key16), bytes(nonce11)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(length)) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), static_cast<int>(aad.size())) != 1)
        return false;
    // In CCM this one update both decrypts and checks the tag, so no final call follows. The
    // caller's plain is written only after it succeeds and keeps its old content otherwise.
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &n, bytes(sealed), static_cast<int>(length)) != 1)
        return false;
    plain.assign(reinterpret_cast<const char*>(out.data()), length);
    return true;
}

Smb3Keys opensslSmb3Keys(const std::string& sessionKey)
{
    std::string key16 = sessionKey.substr(0, 16);
    // substr has already cut a longer key; this fills a shorter one with zero bytes, so a 10-byte
    // key gets 6 of them.
    key16.resize(16, '\0');
    using namespace std::string_literals;
    // The s suffix keeps the NUL inside each label and context ("SmbSign\0"s is 8 bytes), where a
    // plain literal would stop before it. The space in "ServerIn " is part of the derivation input
    // too. The three results fill Smb3Keys by position.
    return Smb3Keys{opensslKbkdf(key16, "SMB2AESCMAC\0"s, "SmbSign\0"s),
                    opensslKbkdf(key16, "SMB2AESCCM\0"s, "ServerIn \0"s),
                    opensslKbkdf(key16, "SMB2AESCCM\0"s, "ServerOut\0"s)};
}

}  // namespace vexo::test
