// Cryptographic helpers: encryption with a Kerberos encryption type
// (KCrypt), AES-128-CCM and AES-128-CMAC with explicit keys, Base64, and the
// older primitives that NTLM, SAMR, NETLOGON and SMB need (RC4, HMAC-MD5,
// MD4, MD5, SHA, DES, the LM, NT and NTLMv2 hashes, SAMR password records).
// Every cipher, hash and MAC is a library call; the raw key usages go
// through crypto/rawcrypto.h. Failures are exceptions: KCryptException,
// KerberosException or FipsNonCompliantException. Buffers handed out as
// pointers are released with memFree. Channel "lindra.util.kcrypt".
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>

#include "runtime/mlock_alloc.h"

struct _krb5_data;
typedef struct _krb5_data krb5_data;
struct _krb5_keyblock;
typedef struct _krb5_keyblock krb5_keyblock;

namespace vexo {

// The allocation functions of this unit (malloc, calloc, free): buffers it
// hands out and its keyblocks are made and released with them.
void* memAlloc(size_t size);
void* memCalloc(size_t count, size_t size);
void memFree(void* memory);

// One piece of a message that is hashed in several parts.
struct ConstBuffer {
    const void* data;
    size_t length;
};

// Encryption and decryption with a Kerberos encryption type and key usage.
// One object is not locked; different objects may be used in parallel.
class KCrypt {
public:
    // An empty key gives a random key of the type's size. Raises
    // FipsNonCompliantException or KCryptException.
    KCrypt(int encType, const std::string& key, int keyUsage);
    KCrypt(const std::string& encType, const std::string& key, int keyUsage);
    virtual ~KCrypt();
    KCrypt(const KCrypt&) = delete;
    KCrypt& operator=(const KCrypt&) = delete;

    // A name such as "aes256-cts" or "arcfour-hmac".
    void setEncType(const std::string& encType, const std::string& key);
    void setEncType(int encType, const std::string& key);

    int encType() const { return m_encType; }
    int keyUsage() const { return m_keyUsage; }

    // With lengthPrefix the plaintext is the length as 4 little-endian
    // bytes, the data and zeros up to a multiple of 8 ((length + 11) & ~7
    // bytes); without, the data and zeros up to a multiple of 8.
    // cipherState, when given, is carried from call to call (IV or
    // keystream). *cipher is a new buffer (memFree).
    void encrypt(const void* data, size_t length, unsigned char** cipher, size_t* cipherLength,
                 bool lengthPrefix = true, krb5_data* cipherState = nullptr);
    // The data as it is: no prefix, no padding, no state.
    void encrypt2(const void* data, size_t length, unsigned char** cipher, size_t* cipherLength);
    // With lengthPrefix the data are the bytes after the prefix; inPlace
    // hands out the working buffer (the data moved to its start), else a
    // buffer of exactly the data's length. *data is a new buffer (memFree).
    void decrypt(const void* cipher, size_t length, unsigned char** data, size_t* dataLength,
                 bool lengthPrefix = true, bool inPlace = false, krb5_data* cipherState = nullptr);
    // Type -200 ("aes128-cfb8-raw", AES-128 in 8-bit CFB mode, 16-byte key)
    // only: out becomes the length bytes of data encrypted (decrypted) from
    // the 16-byte iv, or from 16 zero bytes when iv is null; no confounder,
    // checksum or padding. Raises KCryptException for another type or an
    // IV of another size.
    void encrypt(const void* data, size_t length, std::string& out, const std::string* iv);
    void decrypt(const void* cipher, size_t length, std::string& out, const std::string* iv);
    // The text's bytes replaced by their encryption (decryption), with the
    // length prefix; the former bytes are zero-filled first.
    void encryptInPlace(std::string& text);
    void decryptInPlace(std::string& text);
    void encryptInPlace(SecretString& text);
    void decryptInPlace(SecretString& text);

    // AES-128-CCM: output is the ciphertext followed by the tag.
    static void aes128CcmEncrypt(const std::string& plaintext, std::string& output, const std::string& key,
                                 const std::string& nonce, size_t tagLength, const std::string& additionalData);
    // input is the ciphertext followed by the tag; the tag is checked.
    static void aes128CcmDecrypt(const std::string& input, std::string& plaintext, const std::string& key,
                                 const std::string& nonce, size_t tagLength, const std::string& additionalData);
    // The same over byte ranges, without copies: out has room for length
    // bytes, the tag for tagLength. A failed open leaves no plaintext.
    static void aes128CcmSeal(const unsigned char* plaintext, size_t length, unsigned char* out, unsigned char* tag,
                              size_t tagLength, const std::string& key, const std::string& nonce,
                              const unsigned char* additionalData, size_t additionalLength);
    static void aes128CcmOpen(const unsigned char* ciphertext, size_t length, const unsigned char* tag,
                              size_t tagLength, unsigned char* out, const std::string& key, const std::string& nonce,
                              const unsigned char* additionalData, size_t additionalLength);
    // The 16-byte AES-128-CMAC of the data.
    static void aes128CmacSign(const std::string& data, std::string& mac, const std::string& key);
    static void aes128CmacSign(const unsigned char* data, size_t length, std::string& mac, const std::string& key);

    // The setting followed by the digest of password + setting (MD5 for an
    // MD5-crypt setting, SHA-256 for a SHA-256-crypt one, else MD4), raw
    // when printable, else as hex.
    static std::string unixCrypt(const std::string& password, const std::string& setting);

    // The process-wide instance (null until set); released at exit.
    static KCrypt* instance();
    static void setInstance(std::unique_ptr<KCrypt> crypt);

private:
    void releaseKeyblock() noexcept;
    void encryptBytes(const unsigned char* plain, size_t size, unsigned char** cipher, size_t* cipherLength,
                      krb5_data* cipherState);
    void rawCfb8(bool encrypt, const void* data, size_t length, std::string& out, const std::string* iv);

    krb5_keyblock* m_keyblock = nullptr;
    int m_encType = 0;
    unsigned char* m_scratch = nullptr;
    size_t m_scratchLength = 0;
    int m_keyUsage = 0;
};

// The RFC 4648 Base64 text of the bytes, without line breaks. Raises
// KCryptException; the empty text when OpenSSL cannot make its BIOs.
std::string Base64Encode(const void* data, size_t length);

// RC4 whose keystream continues from one crypt call to the next.
class Arc4 {
public:
    Arc4();
    explicit Arc4(const std::string& key);
    virtual ~Arc4();
    Arc4(const Arc4&) = delete;
    Arc4& operator=(const Arc4&) = delete;

    // Starts a new keystream under the key.
    void setKey(const std::string& key);
    // Encrypts or decrypts the bytes in place.
    void crypt(void* buffer, size_t length);

private:
    void release() noexcept;

    krb5_keyblock* m_keyblock = nullptr;
    std::unique_ptr<krb5_data> m_state;
};

// HMAC-MD5 with a key of a Kerberos encryption type. With usage 100 or 101
// (the default is 100) it is plain HMAC-MD5 (RFC 2104); other usages give
// the Kerberos checksum of the type.
class HMacMD5 {
public:
    HMacMD5();
    HMacMD5(const std::string& key, int encryptionType, int usage);
    virtual ~HMacMD5();
    HMacMD5(const HMacMD5&) = delete;
    HMacMD5& operator=(const HMacMD5&) = delete;

    void setKey(const std::string& key, int encryptionType, int usage);
    // The 16-byte digest.
    std::string hash(const void* data, size_t length);
    // hash of the concatenation.
    std::string hashBuffers(std::initializer_list<ConstBuffer> buffers);

private:
    std::string m_key;
    int m_encType = 0;
    int m_usage = 100;
};

// The 16-byte MD4 digest of the bytes. Announced to the FIPS algorithm
// hook as "MD4" unless usage is 101 (the NT hash of a password). Raises
// KerberosException "NTLM password hash failed" with the library's code.
std::string md4Hash(const void* data, size_t length, int usage);
// The 16-byte MD5 digest; announced as "MD5 checksum" unless usage is 101.
std::string md5Hash(const void* data, size_t length, int usage);
std::string md5HashBuffers(std::initializer_list<ConstBuffer> buffers);
// MD4 of the password's UTF-16LE form (the NT one-way function).
std::string ntPasswordHash(const std::string& password);
// HMAC-MD5 under the NT hash of the upper-cased user name followed by the
// upper-cased domain, both UTF-16LE.
std::string ntlmV2Hash(const std::string& ntHash, const std::string& user, const std::string& domain);
void sha1Hash(const std::string& data, std::string& out);
void sha256Hash(const std::string& data, std::string& out);
void hmacSha1(const std::string& key, const std::string& data, std::string& out);
void hmacSha256(const std::string& key, const std::string& data, std::string& out);

// DES-CBC with a zero IV over length bytes (a multiple of 8) under the 7
// key bytes spread to 8 with odd parity.
void DesEncrypt7(const unsigned char* key7, const unsigned char* input, unsigned char* output, size_t length);
// DesEncrypt7 under key bytes 0-6, then under key bytes 7-13.
void DesEncrypt14(const unsigned char* key14, const unsigned char* input, unsigned char* output, size_t length);
// The LAN Manager hash; false (out untouched) for more than 14 bytes.
bool lmHash(const std::string& password, unsigned char* out16);
// The 16 bytes as a byte text, or "" when lmHash refuses the password.
std::string lmHashText(const std::string& password);

// Base of the SAMR password records.
class SamPwd {
public:
    virtual ~SamPwd();
    // Raises KerberosException "Password encryption failure: " + text with
    // the stored error code when it is not 0.
    virtual void check(const std::string& text);
    // The bytes as a text, or with hex their upper-case hex in reverse
    // byte order.
    virtual std::string toText(const unsigned char* bytes, size_t length, bool hex);

    int kind() const { return m_kind; }
    int errorCode() const { return m_errorCode; }

protected:
    explicit SamPwd(int kind) : m_kind(kind) {}

    int m_kind;
    int m_errorCode = 0;
};

// SAMPR_ENCRYPTED_USER_PASSWORD: random filler, the password (UTF-16LE)
// ending at byte 512, its length in bytes at 512-515; all RC4-encrypted
// with the session key. A password of more than 256 UTF-16 units raises
// KCryptException.
class SamPwdBuffer : public SamPwd {
public:
    static constexpr size_t SIZE = 516;
    static constexpr size_t MAX_UNITS = 256;

    SamPwdBuffer(const std::string& password, const std::string& sessionKey, int kind);
    ~SamPwdBuffer() override;

    const unsigned char* data() const { return m_buffer; }
    size_t size() const { return SIZE; }

private:
    unsigned char m_buffer[SIZE] = {};
};

// Two DES blocks: data bytes 0-7 under key bytes 0-6, 8-15 under 7-13.
class SamPwdVerifier : public SamPwd {
public:
    static constexpr size_t SIZE = 16;
    static constexpr int KIND = 4;

    SamPwdVerifier(const unsigned char* key14, const unsigned char* data16);
    ~SamPwdVerifier() override;

    const unsigned char* data() const { return m_buffer; }
    size_t size() const { return SIZE; }

private:
    unsigned char m_buffer[SIZE] = {};
};

}  // namespace vexo
