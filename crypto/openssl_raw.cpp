#include "crypto/openssl_raw.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <climits>
#include <cstring>

namespace vexo::ossl {

namespace {

// OpenSSL's update calls take an int length.
const size_t MAX_CHUNK = size_t{1} << 30;

// The library context of this component, with the legacy provider for RC4
// and DES. Released at exit, before OpenSSL's own clean-up (registered
// earlier, so run later).
class Library {
public:
    Library()
    {
        m_context = OSSL_LIB_CTX_new();
        if (m_context != nullptr) {
            m_default = OSSL_PROVIDER_load(m_context, "default");
            m_legacy = OSSL_PROVIDER_load(m_context, "legacy");
            if (m_legacy != nullptr) {
                m_rc4 = EVP_CIPHER_fetch(m_context, "RC4", nullptr);
                m_des = EVP_CIPHER_fetch(m_context, "DES-CBC", nullptr);
            }
        }
        // A host without the legacy provider leaves failures in the
        // thread's queue; only the calls that need it fail.
        ERR_clear_error();
    }
    ~Library()
    {
        EVP_CIPHER_free(m_rc4);
        EVP_CIPHER_free(m_des);
        if (m_legacy != nullptr) {
            OSSL_PROVIDER_unload(m_legacy);
        }
        if (m_default != nullptr) {
            OSSL_PROVIDER_unload(m_default);
        }
        OSSL_LIB_CTX_free(m_context);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    OSSL_LIB_CTX* context() const { return m_context; }
    const EVP_CIPHER* rc4() const { return m_rc4; }
    const EVP_CIPHER* des() const { return m_des; }

private:
    OSSL_LIB_CTX* m_context = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    OSSL_PROVIDER* m_legacy = nullptr;
    EVP_CIPHER* m_rc4 = nullptr;
    EVP_CIPHER* m_des = nullptr;
};

const Library& library()
{
    static const Library instance;
    return instance;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

krb5_error_code update(EVP_CIPHER_CTX* context, const unsigned char* in, unsigned char* out, size_t length)
{
    for (size_t done = 0; done < length;) {
        const size_t chunk = length - done < MAX_CHUNK ? length - done : MAX_CHUNK;
        int written = 0;
        if (EVP_CipherUpdate(context, out + done, &written, in + done, static_cast<int>(chunk)) != 1 ||
            static_cast<size_t>(written) != chunk) {
            ERR_clear_error();
            return KRB5_CRYPTO_INTERNAL;
        }
        done += chunk;
    }
    return 0;
}

// Stands in for a null pointer of an empty input.
const unsigned char NO_BYTES[1] = {0};

const unsigned char* orEmpty(const unsigned char* bytes) { return bytes != nullptr ? bytes : NO_BYTES; }

}  // namespace

krb5_error_code Rc4Stream::create(const unsigned char* key, size_t keyLength, std::unique_ptr<Rc4Stream>& out)
{
    const Library& lib = library();
    if (lib.rc4() == nullptr) {
        return KRB5_BAD_ENCTYPE;
    }
    if (key == nullptr || keyLength == 0 || keyLength > INT_MAX) {
        return KRB5_BAD_KEYSIZE;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex2(context.get(), lib.rc4(), nullptr, nullptr, 1, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(keyLength)) != 1 ||
        EVP_CipherInit_ex2(context.get(), nullptr, key, nullptr, 1, nullptr) != 1) {
        ERR_clear_error();
        return KRB5_CRYPTO_INTERNAL;
    }
    out.reset(new Rc4Stream(context.release()));
    return 0;
}

Rc4Stream::~Rc4Stream() { EVP_CIPHER_CTX_free(m_context); }

krb5_error_code Rc4Stream::apply(const unsigned char* in, unsigned char* out, size_t length)
{
    return update(m_context, in, out, length);
}

krb5_error_code desCbc(bool encrypt, const unsigned char* key, unsigned char* iv, const unsigned char* in,
                       unsigned char* out, size_t length)
{
    const Library& lib = library();
    if (lib.des() == nullptr) {
        return KRB5_BAD_ENCTYPE;
    }
    if (length % 8 != 0) {
        return KRB5_BAD_MSIZE;
    }
    if (length == 0) {
        return 0;
    }
    // The chaining value for a next call: the last cipher block, which
    // in-place decryption is about to overwrite.
    unsigned char next[8] = {};
    if (!encrypt) {
        std::memcpy(next, in + length - 8, sizeof next);
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex2(context.get(), lib.des(), key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        ERR_clear_error();
        return KRB5_CRYPTO_INTERNAL;
    }
    const krb5_error_code code = update(context.get(), in, out, length);
    if (code != 0) {
        return code;
    }
    if (encrypt) {
        std::memcpy(next, out + length - 8, sizeof next);
    }
    std::memcpy(iv, next, sizeof next);
    return 0;
}

krb5_error_code aes128Cfb8(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                           unsigned char* out, size_t length)
{
    if (key == nullptr || iv == nullptr) {
        return KRB5_BAD_KEYSIZE;
    }
    if (length == 0) {
        return 0;
    }
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(library().context(), "AES-128-CFB8", nullptr);
    if (cipher == nullptr) {
        ERR_clear_error();
        return KRB5_BAD_ENCTYPE;
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    const bool ready = context && EVP_CipherInit_ex2(context.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) == 1;
    EVP_CIPHER_free(cipher);
    if (!ready) {
        ERR_clear_error();
        return KRB5_CRYPTO_INTERNAL;
    }
    return update(context.get(), in, out, length);
}

krb5_error_code hmac(const char* digest, const unsigned char* key, size_t keyLength, const unsigned char* data,
                     size_t length, unsigned char* out, size_t* outLength)
{
    if (EVP_Q_mac(library().context(), "HMAC", nullptr, digest, nullptr, orEmpty(key), keyLength, orEmpty(data),
                  length, out, EVP_MAX_MD_SIZE, outLength) == nullptr) {
        ERR_clear_error();
        return KRB5_CRYPTO_INTERNAL;
    }
    return 0;
}

krb5_error_code digest(const char* name, const unsigned char* data, size_t length, unsigned char* out,
                       size_t* outLength)
{
    if (EVP_Q_digest(library().context(), name, nullptr, orEmpty(data), length, out, outLength) != 1) {
        ERR_clear_error();
        return KRB5_CRYPTO_INTERNAL;
    }
    return 0;
}

}  // namespace vexo::ossl
