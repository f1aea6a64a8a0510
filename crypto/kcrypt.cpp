// KCrypt: encryption with a Kerberos encryption type, the unit's shared
// Kerberos context and process-wide instance, its allocator, unixCrypt.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/kcrypt.h"
#include "crypto/kcrypt_internal.h"
#include "crypto/rawcrypto.h"
#include "krb5/krb5ext/krb5ext.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/log.h"
#include "runtime/random_util.h"
#include "runtime/safe_util.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"

namespace vexo {

namespace {

// The plaintext of one call stays below what the 32-bit length prefix and
// the library's lengths can express.
const size_t MAX_PLAINTEXT = INT32_MAX - 16;

// The unit's Kerberos context and instance slot, released at exit (the
// instance first).
struct Shared {
    std::mutex mutex;
    std::atomic<KerberosContext*> context{nullptr};
    std::unique_ptr<KerberosContext> contextOwner;
    std::unique_ptr<KCrypt> instance;

    ~Shared()
    {
        instance.reset();
        context.store(nullptr);
        contextOwner.reset();
    }
};

Shared& shared()
{
    static Shared state;
    return state;
}

size_t atLeastOne(size_t size) { return size != 0 ? size : 1; }

[[noreturn]] void fail(const char* file, int line, const std::string& message, int code)
{
    throw KCryptException(file, line, message, code);
}

}  // namespace

void* memAlloc(size_t size) { return std::malloc(size); }

void* memCalloc(size_t count, size_t size) { return std::calloc(count, size); }

void memFree(void* memory) { std::free(memory); }

WipedBuffer::~WipedBuffer()
{
    if (m_memory != nullptr) {
        explicit_bzero(m_memory, m_size);
        memFree(m_memory);
    }
}

void wipeString(std::string& text) noexcept
{
    if (!text.empty()) {
        explicit_bzero(text.data(), text.size());
    }
}

KerberosContext& kcryptContext()
{
    Shared& s = shared();
    KerberosContext* context = s.context.load(std::memory_order_acquire);
    if (context == nullptr) {
        std::lock_guard<std::mutex> guard(s.mutex);
        context = s.context.load(std::memory_order_relaxed);
        if (context == nullptr) {
            s.contextOwner = std::make_unique<KerberosContext>();
            context = s.contextOwner.get();
            s.context.store(context, std::memory_order_release);
        }
    }
    return *context;
}

KCrypt::KCrypt(int encType, const std::string& key, int keyUsage) : m_keyUsage(keyUsage)
{
    setEncType(encType, key);
}

KCrypt::KCrypt(const std::string& encType, const std::string& key, int keyUsage) : m_keyUsage(keyUsage)
{
    setEncType(encType, key);
}

KCrypt::~KCrypt()
{
    try {
        releaseKeyblock();
        if (m_scratch != nullptr) {
            explicit_bzero(m_scratch, m_scratchLength);
            memFree(m_scratch);
        }
    } catch (const std::exception& e) {
        VEXO_LOG(getLogger(KCRYPT_CHANNEL), Logger::DEBUG, "exception when destructing KCrypt: %s", e.what());
    }
}

void KCrypt::releaseKeyblock() noexcept
{
    if (m_keyblock != nullptr) {
        krb5_free_keyblock_with_deallocator(nullptr, m_keyblock, &memFree);
        m_keyblock = nullptr;
    }
}

void KCrypt::setEncType(const std::string& encType, const std::string& key)
{
    VEXO_LOG(getLogger(KCRYPT_CHANNEL), Logger::DEBUG, "KCrypt::setEncType Encryption type = %s\n", encType.c_str());
    if (encType == "aes128-cfb8-raw") {
        setEncType(ENCTYPE_RAW_AES128_CFB8, key);
        return;
    }
    krb5_enctype number = 0;
    const krb5_error_code code = krb5_string_to_enctype(const_cast<char*>(encType.c_str()), &number);
    if (code != 0) {
        fail(__FILE__, __LINE__,
              stringPrintf("KCrypt::setEncType - krb5_string_to_enctype failed (encType=%s)", encType.c_str()),
              code);
    }
    setEncType(number, key);
}

void KCrypt::setEncType(int encType, const std::string& key)
{
    if (!FipsEncTypeAllowed(encType)) {
        throw FipsNonCompliantException(__FILE__, __LINE__,
                                        stringPrintf("encryption type %d is not allowed in FIPS mode", encType), 1);
    }
    if (encType == ENCTYPE_RAW_AES128_CFB8 && !key.empty() && key.size() != AES128_CFB8_KEY_SIZE) {
        fail(__FILE__, __LINE__,
             stringPrintf("KCrypt::setEncType - bad key size %zu for aes128-cfb8-raw", key.size()),
             static_cast<int>(KRB5_BAD_KEYSIZE));
    }
    m_encType = encType;
    releaseKeyblock();
    ContextClone context;
    krb5_keyblock* keyblock = nullptr;
    krb5_error_code code =
        krb5_init_keyblock_with_allocator(context.get(), encType, key.size(), &keyblock, &memAlloc, &memFree);
    if (code != 0) {
        fail(__FILE__, __LINE__, stringPrintf("KCrypt::setEncType - krb5_init_keyblock failed (encType=%d)", encType),
              code);
    }
    if (!key.empty()) {
        std::memcpy(keyblock->contents, key.data(), key.size());
    } else if (encType == ENCTYPE_RAW_AES128_CFB8) {
        // The library knows no key generator for this type.
        krb5_free_keyblock_with_deallocator(context.get(), keyblock, &memFree);
        keyblock = nullptr;
        code = krb5_init_keyblock_with_allocator(context.get(), encType, AES128_CFB8_KEY_SIZE, &keyblock, &memAlloc,
                                                 &memFree);
        if (code != 0) {
            fail(__FILE__, __LINE__,
                 stringPrintf("KCrypt::setEncType - krb5_init_keyblock failed (encType=%d)", encType), code);
        }
        Generate(keyblock->contents, AES128_CFB8_KEY_SIZE);
    } else {
        code = krb5_c_make_random_key(context.get(), encType, keyblock);
        if (code != 0) {
            krb5_free_keyblock_with_deallocator(context.get(), keyblock, &memFree);
            fail(__FILE__, __LINE__,
                  stringPrintf("KCrypt::setEncType - krb5_c_make_random_key failed (encType=%d)", encType), code);
        }
    }
    m_keyblock = keyblock;
}

void KCrypt::encrypt(const void* data, size_t length, unsigned char** cipher, size_t* cipherLength,
                     bool lengthPrefix, krb5_data* cipherState)
{
    if (data == nullptr || cipher == nullptr || cipherLength == nullptr) {
        fail(__FILE__, __LINE__, "KCrypt::encrypt - null pointer", 0);
    }
    const size_t padded = lengthPrefix ? ((length + 11) & ~size_t{7}) : ((length + 7) & ~size_t{7});
    if (length > MAX_PLAINTEXT) {
        fail(__FILE__, __LINE__,
              stringPrintf("KCrypt::encrypt - krb5_c_encrypt_length (size=%d)", static_cast<int>(padded)),
              static_cast<int>(KRB5_BAD_MSIZE));
    }
    WipedBuffer clear(memCalloc(atLeastOne(padded), 1), padded);
    if (!clear) {
        fail(__FILE__, __LINE__, "KCrypt::encrypt - malloc clrbuf failed", 0);
    }
    size_t offset = 0;
    if (lengthPrefix) {
        putLE32(clear.get(), static_cast<uint32_t>(length));
        offset = 4;
    }
    std::memcpy(clear.get() + offset, data, length);
    encryptBytes(clear.get(), padded, cipher, cipherLength, cipherState);
}

void KCrypt::encrypt2(const void* data, size_t length, unsigned char** cipher, size_t* cipherLength)
{
    if (data == nullptr || cipher == nullptr || cipherLength == nullptr) {
        fail(__FILE__, __LINE__, "KCrypt::encrypt2 - null pointer", 0);
    }
    if (length > MAX_PLAINTEXT) {
        fail(__FILE__, __LINE__,
              stringPrintf("KCrypt::encrypt - krb5_c_encrypt_length (size=%d)", static_cast<int>(length)),
              static_cast<int>(KRB5_BAD_MSIZE));
    }
    encryptBytes(static_cast<const unsigned char*>(data), length, cipher, cipherLength, nullptr);
}

void KCrypt::encryptBytes(const unsigned char* plain, size_t size, unsigned char** cipher, size_t* cipherLength,
                          krb5_data* cipherState)
{
    ContextClone context;
    size_t encryptedSize = 0;
    krb5_error_code code = rawEncryptLength(context.get(), m_encType, m_keyUsage, size, &encryptedSize);
    if (code != 0) {
        fail(__FILE__, __LINE__,
              stringPrintf("KCrypt::encrypt - krb5_c_encrypt_length (size=%d)", static_cast<int>(size)), code);
    }
    WipedBuffer out(memAlloc(atLeastOne(encryptedSize)), encryptedSize);
    if (!out) {
        fail(__FILE__, __LINE__, "KCrypt::encrypt - malloc encbuf failed", 0);
    }
    const krb5_data input = dataOf(plain, size);
    krb5_enc_data output{};
    output.ciphertext = dataOf(out.get(), encryptedSize);
    code = rawEncrypt(context.get(), m_keyblock, static_cast<krb5_keyusage>(m_keyUsage), cipherState, &input,
                      &output);
    if (code != 0) {
        fail(__FILE__, __LINE__, "KCrypt::encrypt - krb5_c_encrypt failed", code);
    }
    *cipherLength = output.ciphertext.length;
    *cipher = out.release();
}

void KCrypt::decrypt(const void* cipher, size_t length, unsigned char** data, size_t* dataLength, bool lengthPrefix,
                     bool inPlace, krb5_data* cipherState)
{
    if (cipher == nullptr || data == nullptr || dataLength == nullptr) {
        fail(__FILE__, __LINE__, "KCrypt::decrypt - null pointer", 0);
    }
    if (length > UINT_MAX) {
        fail(__FILE__, __LINE__, "KCrypt::decrypt - krb5_c_decrypt failed", static_cast<int>(KRB5_BAD_MSIZE));
    }
    WipedBuffer work(memAlloc(atLeastOne(length)), length);
    if (!work) {
        fail(__FILE__, __LINE__, "KCrypt::decrypt - malloc failed", 0);
    }
    ContextClone context;
    krb5_enc_data input{};
    input.magic = KV5M_ENC_DATA;
    input.enctype = m_encType;
    input.ciphertext = dataOf(cipher, length);
    krb5_data output = dataOf(work.get(), length);
    const krb5_error_code code =
        rawDecrypt(context.get(), m_keyblock, static_cast<krb5_keyusage>(m_keyUsage), cipherState, &input, &output);
    if (code != 0) {
        fail(__FILE__, __LINE__, "KCrypt::decrypt - krb5_c_decrypt failed", code);
    }
    if (!lengthPrefix) {
        *dataLength = output.length;
        *data = work.release();
        return;
    }
    // The prefix comes from outside (a file, a peer): checked in 64 bits,
    // and never read past the decrypted bytes.
    const int64_t decrypted = output.length;
    const int64_t realSize = decrypted >= 4 ? static_cast<int32_t>(getLE32(work.get())) : 0;
    if (decrypted < 4 || realSize < 0 || realSize > decrypted - 4) {
        fail(__FILE__, __LINE__,
              stringPrintf("KCrypt::decrypt - recovered size is wrong (realsize=%d out.length=%d)",
                           static_cast<int>(realSize), static_cast<int>(decrypted)),
              0);
    }
    const size_t size = static_cast<size_t>(realSize);
    if (inPlace) {
        std::memmove(work.get(), work.get() + 4, size);
        explicit_bzero(work.get() + size, static_cast<size_t>(decrypted) - size);
        *dataLength = size;
        *data = work.release();
        return;
    }
    auto* result = static_cast<unsigned char*>(memAlloc(atLeastOne(size)));
    if (result == nullptr) {
        fail(__FILE__, __LINE__, "KCrypt::decrypt - malloc failed", 0);
    }
    std::memcpy(result, work.get() + 4, size);
    *dataLength = size;
    *data = result;
}

void KCrypt::encrypt(const void* data, size_t length, std::string& out, const std::string* iv)
{
    rawCfb8(true, data, length, out, iv);
}

void KCrypt::decrypt(const void* cipher, size_t length, std::string& out, const std::string* iv)
{
    rawCfb8(false, cipher, length, out, iv);
}

void KCrypt::rawCfb8(bool encrypting, const void* data, size_t length, std::string& out, const std::string* iv)
{
    if (m_encType != ENCTYPE_RAW_AES128_CFB8) {
        fail(__FILE__, __LINE__,
             stringPrintf("KCrypt - encryption type %d has no raw IV form", m_encType),
             static_cast<int>(KRB5_BAD_ENCTYPE));
    }
    if (data == nullptr && length != 0) {
        fail(__FILE__, __LINE__, "KCrypt - null pointer", 0);
    }
    if (iv != nullptr && iv->size() != 16) {
        fail(__FILE__, __LINE__, stringPrintf("KCrypt - bad IV size %zu", iv->size()),
             static_cast<int>(KRB5_BAD_MSIZE));
    }
    std::string ivCopy = iv != nullptr ? *iv : std::string(16, '\0');
    krb5_data state = dataOf(ivCopy.data(), ivCopy.size());
    std::string result(length, '\0');
    const krb5_data input = dataOf(data, length);
    ContextClone context;
    krb5_error_code code = 0;
    if (encrypting) {
        krb5_enc_data output{};
        output.ciphertext = dataOf(result.data(), result.size());
        code = rawEncrypt(context.get(), m_keyblock, static_cast<krb5_keyusage>(m_keyUsage), &state, &input, &output);
    } else {
        krb5_enc_data encrypted{};
        encrypted.magic = KV5M_ENC_DATA;
        encrypted.enctype = m_encType;
        encrypted.ciphertext = input;
        krb5_data output = dataOf(result.data(), result.size());
        code = rawDecrypt(context.get(), m_keyblock, static_cast<krb5_keyusage>(m_keyUsage), &state, &encrypted,
                          &output);
    }
    wipeString(ivCopy);
    if (code != 0) {
        wipeString(result);
        fail(__FILE__, __LINE__,
             encrypting ? "KCrypt::encrypt - krb5_c_encrypt failed" : "KCrypt::decrypt - krb5_c_decrypt failed", code);
    }
    wipeString(out);
    out.swap(result);
}

void KCrypt::encryptInPlace(std::string& text)
{
    unsigned char* cipher = nullptr;
    size_t cipherLength = 0;
    encrypt(text.data(), text.size(), &cipher, &cipherLength, true, nullptr);
    WipedBuffer result(cipher, cipherLength);
    wipeString(text);
    text.assign(reinterpret_cast<const char*>(result.get()), result.size());
}

void KCrypt::decryptInPlace(std::string& text)
{
    unsigned char* plain = nullptr;
    size_t plainLength = 0;
    decrypt(text.data(), text.size(), &plain, &plainLength, true, false, nullptr);
    WipedBuffer result(plain, plainLength);
    wipeString(text);
    text.assign(reinterpret_cast<const char*>(result.get()), result.size());
}

void KCrypt::encryptInPlace(SecretString& text)
{
    unsigned char* cipher = nullptr;
    size_t cipherLength = 0;
    encrypt(text.data(), text.size(), &cipher, &cipherLength, true, nullptr);
    WipedBuffer result(cipher, cipherLength);
    wipeSecret(text);
    text.assign(reinterpret_cast<const char*>(result.get()), result.size());
}

void KCrypt::decryptInPlace(SecretString& text)
{
    unsigned char* plain = nullptr;
    size_t plainLength = 0;
    decrypt(text.data(), text.size(), &plain, &plainLength, true, false, nullptr);
    WipedBuffer result(plain, plainLength);
    wipeSecret(text);
    text.assign(reinterpret_cast<const char*>(result.get()), result.size());
}

std::string KCrypt::unixCrypt(const std::string& password, const std::string& setting)
{
    const int scheme = cryptHashType(setting);
    const krb5_cksumtype type = scheme == CRYPT_MD5      ? CKSUMTYPE_RSA_MD5
                                : scheme == CRYPT_SHA256 ? CKSUMTYPE_RAW_SHA256
                                                         : CKSUMTYPE_RSA_MD4;
    const krb5_keyusage usage = FipsChecksumTypeAllowed(type) ? KEYUSAGE_RAW : KEYUSAGE_RAW_FIPS_EXEMPT;
    std::string joined;
    joined.reserve(password.size() + setting.size());
    joined.append(password).append(setting);
    const Shredder work(std::move(joined));
    const krb5_data input = dataOf(work.data(), work.size());
    ContextClone context;
    krb5_checksum digest{};
    const krb5_error_code code = rawMakeChecksum(context.get(), type, nullptr, usage, &input, &digest);
    if (code != 0) {
        fail(__FILE__, __LINE__, "KCrypt::unixCrypt - krb5_c_make_checksum", code);
    }
    const std::string value(reinterpret_cast<const char*>(digest.contents), digest.length);
    krb5_free_checksum_contents(context.get(), &digest);
    return setting + printableOrHex(value);
}

KCrypt* KCrypt::instance()
{
    Shared& s = shared();
    std::lock_guard<std::mutex> guard(s.mutex);
    return s.instance.get();
}

void KCrypt::setInstance(std::unique_ptr<KCrypt> crypt)
{
    Shared& s = shared();
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.instance.swap(crypt);
    }
}

}  // namespace vexo
