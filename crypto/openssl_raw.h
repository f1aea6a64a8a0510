// The plain algorithms behind the raw routes of rawcrypto.h, from OpenSSL 3.
// RC4 and DES live only in OpenSSL's legacy provider; they are fetched from
// a library context of this component's own (providers "legacy" and
// "default", made on first use), so the process's default context is never
// changed. Failures come back as Kerberos error codes: KRB5_BAD_ENCTYPE when
// the legacy provider is missing, KRB5_BAD_KEYSIZE or KRB5_BAD_MSIZE for
// arguments the algorithm cannot take, KRB5_CRYPTO_INTERNAL otherwise.
#pragma once

#include <cstddef>
#include <memory>

#include <krb5.h>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace vexo::ossl {

// An RC4 keystream that continues across apply calls.
class Rc4Stream {
public:
    static krb5_error_code create(const unsigned char* key, size_t keyLength, std::unique_ptr<Rc4Stream>& out);
    ~Rc4Stream();
    Rc4Stream(const Rc4Stream&) = delete;
    Rc4Stream& operator=(const Rc4Stream&) = delete;

    // in and out may be the same buffer.
    krb5_error_code apply(const unsigned char* in, unsigned char* out, size_t length);

private:
    explicit Rc4Stream(EVP_CIPHER_CTX* context) : m_context(context) {}
    EVP_CIPHER_CTX* m_context;
};

// DES-CBC without padding over length bytes (a multiple of 8) under an
// 8-byte key; iv (8 bytes) is read and replaced by the chaining value for
// a next call.
krb5_error_code desCbc(bool encrypt, const unsigned char* key, unsigned char* iv, const unsigned char* in,
                       unsigned char* out, size_t length);

// AES-128 in 8-bit CFB mode over length bytes (any length) under a
// 16-byte key from the 16-byte iv; in and out may be the same buffer.
krb5_error_code aes128Cfb8(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                           unsigned char* out, size_t length);

// HMAC with the named digest ("MD5", "SHA1", "SHA256"); out has room for
// 64 bytes, outLength receives the MAC's size.
krb5_error_code hmac(const char* digest, const unsigned char* key, size_t keyLength, const unsigned char* data,
                     size_t length, unsigned char* out, size_t* outLength);

// The named digest of the data; out has room for 64 bytes.
krb5_error_code digest(const char* name, const unsigned char* data, size_t length, unsigned char* out,
                       size_t* outLength);

}  // namespace vexo::ossl
