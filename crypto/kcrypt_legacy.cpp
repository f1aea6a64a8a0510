// The older primitives over the Kerberos cryptography layer, called without
// a library context: RC4, HMAC-MD5, MD5, SHA-1/256 and their HMACs, and the
// NT and NTLMv2 password hashes.
#include <cerrno>
#include <climits>
#include <cstring>

#include "crypto/kcrypt.h"
#include "crypto/kcrypt_internal.h"
#include "crypto/rawcrypto.h"
#include "crypto/utf16le.h"
#include "runtime/error_util.h"
#include "runtime/fips.h"
#include "runtime/shredder.h"
#include "runtime/string_util.h"
#include "runtime/ulkexcept.h"
#include "wire/w2s.h"

namespace vexo {

namespace {

// A keyblock over the caller's key bytes (not owned).
krb5_keyblock keyView(const std::string& key, int encType)
{
    krb5_keyblock keyblock{};
    keyblock.magic = 0;
    keyblock.enctype = encType;
    keyblock.length = static_cast<unsigned int>(key.size());
    keyblock.contents = reinterpret_cast<krb5_octet*>(const_cast<char*>(key.data()));
    return keyblock;
}

// The checksum as a byte text; code receives the library's result.
std::string checksum(krb5_cksumtype type, const krb5_keyblock* key, krb5_keyusage usage, const void* bytes,
                     size_t length, krb5_error_code& code)
{
    if (length > UINT_MAX) {
        code = KRB5_BAD_MSIZE;
        return std::string();
    }
    const krb5_data input = dataOf(length != 0 ? bytes : "", length);
    krb5_checksum value{};
    code = rawMakeChecksum(nullptr, type, key, usage, &input, &value);
    if (code != 0) {
        return std::string();
    }
    std::string out(reinterpret_cast<const char*>(value.contents), value.length);
    krb5_free_checksum_contents(nullptr, &value);
    return out;
}

void requireChecksumAllowed(krb5_cksumtype type)
{
    if (!FipsChecksumTypeAllowed(type)) {
        throw FipsNonCompliantException(
            __FILE__, __LINE__, stringPrintf("checksum type %d is not allowed in FIPS mode", static_cast<int>(type)),
            1);
    }
}

// Hands a result to the caller's text; the former contents and the
// intermediate copy are wiped.
void deliver(std::string& out, std::string&& value)
{
    const Shredder held(std::move(value));
    wipeString(out);
    out.assign(held.data(), held.size());
}

// The SHA family: the FIPS rule, then the checksum of the data (keyed when
// a key is given) into out. A failure raises the message, followed by the
// library's text for the code when asked.
void digestInto(krb5_cksumtype type, const std::string* key, const std::string& data, std::string& out,
                const char* failure, bool withLibraryText)
{
    requireChecksumAllowed(type);
    krb5_keyblock keyblock{};
    if (key != nullptr) {
        keyblock = keyView(*key, 0);
    }
    krb5_error_code code = 0;
    std::string value =
        checksum(type, key != nullptr ? &keyblock : nullptr, KEYUSAGE_RAW, data.data(), data.size(), code);
    if (code != 0) {
        throw KerberosException(code, withLibraryText ? krb5ErrorText(code, failure) : std::string(failure), __FILE__,
                                __LINE__);
    }
    deliver(out, std::move(value));
}

// The pieces one after another, in a copy that is wiped.
Shredder joined(std::initializer_list<ConstBuffer> buffers)
{
    size_t total = 0;
    for (const ConstBuffer& b : buffers) {
        total += b.length;
    }
    std::string all;
    all.reserve(total);
    for (const ConstBuffer& b : buffers) {
        if (b.length != 0) {
            all.append(static_cast<const char*>(b.data), b.length);
        }
    }
    return Shredder(std::move(all));
}

}  // namespace

Arc4::Arc4() { FipsCheckAlgorithm("Arc4"); }

Arc4::Arc4(const std::string& key)
{
    FipsCheckAlgorithm("Arc4");
    setKey(key);
}

Arc4::~Arc4() { release(); }

void Arc4::release() noexcept
{
    if (m_state) {
        (void)rawFreeState(nullptr, m_keyblock, m_state.get());
        m_state.reset();
    }
    if (m_keyblock != nullptr) {
        krb5_free_keyblock(nullptr, m_keyblock);
        m_keyblock = nullptr;
    }
}

void Arc4::setKey(const std::string& key)
{
    release();
    krb5_keyblock* keyblock = nullptr;
    krb5_error_code code = krb5_init_keyblock(nullptr, ENCTYPE_ARCFOUR_HMAC, key.size(), &keyblock);
    if (code != 0) {
        throw KerberosException(code, "Arc4::setKey - unable to set the arc4 key", __FILE__, __LINE__);
    }
    if (!key.empty()) {
        std::memcpy(keyblock->contents, key.data(), key.size());
    }
    auto state = std::make_unique<krb5_data>();
    code = rawInitState(nullptr, keyblock, KEYUSAGE_RAW, state.get());
    if (code != 0) {
        krb5_free_keyblock(nullptr, keyblock);
        throw KerberosException(code, "Arc4::setKey - unable to set the arc4 key", __FILE__, __LINE__);
    }
    m_keyblock = keyblock;
    m_state = std::move(state);
}

void Arc4::crypt(void* buffer, size_t length)
{
    const char* const failed = "Arc4::crypt - unable to encrypt/decrypt data using arc4";
    if (m_keyblock == nullptr || buffer == nullptr || length > UINT_MAX) {
        throw KerberosException(EINVAL, failed, __FILE__, __LINE__);
    }
    WipedBuffer out(memAlloc(length != 0 ? length : 1), length);
    if (!out) {
        throw KerberosException(ENOMEM, failed, __FILE__, __LINE__);
    }
    krb5_enc_data input{};
    input.magic = KV5M_ENC_DATA;
    input.enctype = ENCTYPE_ARCFOUR_HMAC;
    input.ciphertext = dataOf(buffer, length);
    krb5_data output = dataOf(out.get(), length);
    const krb5_error_code code = rawDecrypt(nullptr, m_keyblock, KEYUSAGE_RAW, m_state.get(), &input, &output);
    if (code != 0) {
        throw KerberosException(code, failed, __FILE__, __LINE__);
    }
    std::memcpy(buffer, out.get(), length);
}

HMacMD5::HMacMD5() { FipsCheckAlgorithm("HMacMD5"); }

HMacMD5::HMacMD5(const std::string& key, int encryptionType, int usage)
{
    if (usage != static_cast<int>(KEYUSAGE_RAW_FIPS_EXEMPT)) {
        FipsCheckAlgorithm("HMacMD5");
    }
    setKey(key, encryptionType, usage);
}

HMacMD5::~HMacMD5() { wipeString(m_key); }

void HMacMD5::setKey(const std::string& key, int encryptionType, int usage)
{
    wipeString(m_key);
    m_key.assign(key);
    m_encType = encryptionType;
    m_usage = usage;
}

std::string HMacMD5::hash(const void* data, size_t length)
{
    // A DES key reaches the library's DES-keyed MD5 type.
    const krb5_cksumtype type = m_encType == ENCTYPE_DES_CBC_MD5 ? CKSUMTYPE_RSA_MD5_DES : CKSUMTYPE_HMAC_MD5_ARCFOUR;
    const krb5_keyblock key = keyView(m_key, m_encType);
    krb5_error_code code = 0;
    std::string digest = checksum(type, &key, static_cast<krb5_keyusage>(m_usage), data, length, code);
    if (code != 0) {
        throw KerberosException(code, "HMAC-MD5 Hash failed", __FILE__, __LINE__);
    }
    return digest;
}

std::string HMacMD5::hashBuffers(std::initializer_list<ConstBuffer> buffers)
{
    const Shredder message = joined(buffers);
    return hash(message.data(), message.size());
}

std::string md5Hash(const void* data, size_t length, int usage)
{
    if (usage != static_cast<int>(KEYUSAGE_RAW_FIPS_EXEMPT)) {
        FipsCheckAlgorithm("MD5 checksum");
    }
    krb5_error_code code = 0;
    std::string digest = checksum(CKSUMTYPE_RSA_MD5, nullptr, static_cast<krb5_keyusage>(usage), data, length, code);
    if (code != 0) {
        throw KerberosException(code, "MD5 Hash failed", __FILE__, __LINE__);
    }
    return digest;
}

std::string md5HashBuffers(std::initializer_list<ConstBuffer> buffers)
{
    const Shredder message = joined(buffers);
    return md5Hash(message.data(), message.size(), 0);
}

std::string ntPasswordHash(const std::string& password)
{
    const Shredder bytes(utf16le(password));
    return md4Hash(bytes.data(), bytes.size(), static_cast<int>(KEYUSAGE_RAW_FIPS_EXEMPT));
}

std::string ntlmV2Hash(const std::string& ntHash, const std::string& user, const std::string& domain)
{
    const UString userUnits = A2UString(user.c_str(), 0);
    const std::u16string upperUser = toUpperW(std::u16string(userUnits.begin(), userUnits.end()));
    const std::string message =
        utf16le(UString(upperUser.begin(), upperUser.end())) + utf16le(toUpper(domain));
    HMacMD5 mac(ntHash, ENCTYPE_ARCFOUR_HMAC, static_cast<int>(KEYUSAGE_RAW_FIPS_EXEMPT));
    return mac.hash(message.data(), message.size());
}

void sha1Hash(const std::string& data, std::string& out)
{
    digestInto(CKSUMTYPE_NIST_SHA, nullptr, data, out, "while generate SHA1 hash.", false);
}

void sha256Hash(const std::string& data, std::string& out)
{
    digestInto(CKSUMTYPE_RAW_SHA256, nullptr, data, out, "while generate SHA256 hash", true);
}

void hmacSha1(const std::string& key, const std::string& data, std::string& out)
{
    digestInto(CKSUMTYPE_RAW_HMAC_SHA1, &key, data, out, "while generating HMAC-SHA1 hash.", false);
}

void hmacSha256(const std::string& key, const std::string& data, std::string& out)
{
    digestInto(CKSUMTYPE_RAW_HMAC_SHA256, &key, data, out, "while generate HMAC-SHA256 session key.", false);
}

}  // namespace vexo
