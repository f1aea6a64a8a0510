// KCrypt with real Kerberos encryption types, read back by MIT's own
// krb5_c_decrypt; the length prefix and its checks; keys, names, the
// instance slot and unixCrypt.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "crypto/kcrypt.h"
#include "runtime/error_util.h"
#include "runtime/string_util.h"
#include "tests/crypto/unit/crypto_reference.h"

namespace {

using cryptotest::hex;
using cryptotest::unhex;

const std::string kAesKey = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

std::string sealWith(vexo::KCrypt& crypt, const std::string& data, bool prefix)
{
    unsigned char* cipher = nullptr;
    size_t length = 0;
    crypt.encrypt(data.data(), data.size(), &cipher, &length, prefix);
    std::string out(reinterpret_cast<const char*>(cipher), length);
    vexo::memFree(cipher);
    return out;
}

std::string openWith(vexo::KCrypt& crypt, const std::string& cipher, bool prefix, bool inPlace = false)
{
    unsigned char* data = nullptr;
    size_t length = 0;
    crypt.decrypt(cipher.data(), cipher.size(), &data, &length, prefix, inPlace);
    std::string out(reinterpret_cast<const char*>(data), length);
    vexo::memFree(data);
    return out;
}

// MIT's krb5_c_decrypt on our output, called directly.
std::string mitDecrypt(const std::string& key, krb5_keyusage usage, const std::string& cipher)
{
    cryptotest::MitContext context;
    const krb5_keyblock keyblock = cryptotest::keyOf(key, ENCTYPE_AES256_CTS_HMAC_SHA1_96);
    krb5_enc_data input{};
    input.enctype = ENCTYPE_AES256_CTS_HMAC_SHA1_96;
    input.ciphertext = cryptotest::dataOf(cipher);
    std::string plain(cipher.size(), '\0');
    krb5_data output = cryptotest::dataOf(plain);
    EXPECT_EQ(krb5_c_decrypt(context.get(), &keyblock, usage, nullptr, &input, &output), 0);
    plain.resize(output.length);
    return plain;
}

TEST(KCryptMit, Aes256WithAGivenKeyRoundTripsAndMitReadsIt)
{
    vexo::KCrypt crypt("aes256-cts", kAesKey, 7);
    EXPECT_EQ(crypt.encType(), ENCTYPE_AES256_CTS_HMAC_SHA1_96);
    EXPECT_EQ(crypt.keyUsage(), 7);
    const std::string data = "hello world";
    const std::string cipher = sealWith(crypt, data, true);
    EXPECT_EQ(hex(mitDecrypt(kAesKey, 7, cipher)), hex(std::string("\x0b\0\0\0", 4) + data + std::string(1, '\0')));
    EXPECT_EQ(openWith(crypt, cipher, true), data);
    EXPECT_EQ(openWith(crypt, cipher, true, true), data);
    EXPECT_EQ(openWith(crypt, cipher, false), std::string("\x0b\0\0\0", 4) + data + std::string(1, '\0'));
    // No prefix: zeros up to a multiple of 8; encrypt2: the data as it is.
    EXPECT_EQ(hex(mitDecrypt(kAesKey, 7, sealWith(crypt, data, false))), hex(data + std::string(5, '\0')));
    unsigned char* cipher2 = nullptr;
    size_t length2 = 0;
    crypt.encrypt2(data.data(), data.size(), &cipher2, &length2);
    EXPECT_EQ(mitDecrypt(kAesKey, 7, std::string(reinterpret_cast<const char*>(cipher2), length2)), data);
    vexo::memFree(cipher2);
}

TEST(KCryptMit, RandomKeysCannotReadEachOther)
{
    vexo::KCrypt one(ENCTYPE_AES256_CTS_HMAC_SHA1_96, "", 7);
    vexo::KCrypt other(ENCTYPE_AES256_CTS_HMAC_SHA1_96, "", 7);
    const std::string cipher = sealWith(one, "secret", true);
    EXPECT_EQ(openWith(one, cipher, true), "secret");
    unsigned char* untouched = reinterpret_cast<unsigned char*>(0x1);
    size_t length = 77;
    const vexo::KCryptException e = cryptotest::raised<vexo::KCryptException>(
        [&] { other.decrypt(cipher.data(), cipher.size(), &untouched, &length, true, false); });
    EXPECT_STREQ(e.what(), "KCrypt::decrypt - krb5_c_decrypt failed");
    EXPECT_EQ(e.rc(), static_cast<int>(KRB5KRB_AP_ERR_BAD_INTEGRITY));
    EXPECT_EQ(untouched, reinterpret_cast<unsigned char*>(0x1));
    EXPECT_EQ(length, 77u);
}

// What the decrypted prefix may say. The rows with a plaintext made by hand
// encrypt it without the prefix and decrypt it with the prefix.
TEST(KCryptPrefix, RecoveredSizeIsChecked)
{
    vexo::KCrypt aes("aes256-cts", kAesKey, 7);
    vexo::KCrypt rc4(23, unhex("000102030405060708090a0b0c0d0e0f"), 100);
    struct {
        const char* name;
        vexo::KCrypt* crypt;
        std::string plaintext;
        const char* error;  // null: decrypts to nothing
    } const rows[] = {
        {"prefix 0 in 8 bytes", &aes, std::string(8, '\0'), nullptr},
        {"prefix 5 in 8 bytes", &aes, std::string("\x05\0\0\0abcd", 8),
         "KCrypt::decrypt - recovered size is wrong (realsize=5 out.length=8)"},
        {"prefix 0x7FFFFFFF", &aes, std::string("\xff\xff\xff\x7f" "abcd", 8),
         "KCrypt::decrypt - recovered size is wrong (realsize=2147483647 out.length=8)"},
        {"prefix -1", &aes, std::string("\xff\xff\xff\xff" "abcd", 8),
         "KCrypt::decrypt - recovered size is wrong (realsize=-1 out.length=8)"},
        {"two bytes, no room for a prefix", &aes, "ab",
         "KCrypt::decrypt - recovered size is wrong (realsize=0 out.length=2)"},
        {"two bytes of bare RC4", &rc4, "ab", "KCrypt::decrypt - recovered size is wrong (realsize=0 out.length=2)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        unsigned char* sealed = nullptr;
        size_t sealedLength = 0;
        row.crypt->encrypt2(row.plaintext.data(), row.plaintext.size(), &sealed, &sealedLength);
        const std::string cipher(reinterpret_cast<const char*>(sealed), sealedLength);
        vexo::memFree(sealed);
        if (row.error == nullptr) {
            EXPECT_EQ(openWith(*row.crypt, cipher, true), "");
            continue;
        }
        for (const bool inPlace : {false, true}) {
            unsigned char* data = nullptr;
            size_t length = 0;
            const vexo::KCryptException e = cryptotest::raised<vexo::KCryptException>(
                [&] { row.crypt->decrypt(cipher.data(), cipher.size(), &data, &length, true, inPlace); });
            EXPECT_STREQ(e.what(), row.error);
            EXPECT_EQ(e.rc(), 0);
            EXPECT_EQ(data, nullptr);
        }
    }
}

TEST(KCryptPrefix, EmptyDataMakesAnEightBytePlaintext)
{
    vexo::KCrypt crypt("aes256-cts", kAesKey, 7);
    const std::string cipher = sealWith(crypt, "", true);
    EXPECT_EQ(hex(mitDecrypt(kAesKey, 7, cipher)), "0000000000000000");
    EXPECT_EQ(openWith(crypt, cipher, true), "");
}

TEST(KCrypt, InPlaceRoundTrip)
{
    vexo::KCrypt crypt("aes256-cts", "", 7);
    std::string text = "a cached secret";
    crypt.encryptInPlace(text);
    EXPECT_EQ(text.find("secret"), std::string::npos);
    EXPECT_EQ(text.size(), 24u + 28u);  // (15 + 11) & ~7, confounder and checksum
    crypt.decryptInPlace(text);
    EXPECT_EQ(text, "a cached secret");
}

TEST(KCrypt, MissingArgumentsAreRefused)
{
    vexo::KCrypt crypt("aes256-cts", kAesKey, 7);
    unsigned char* cipher = nullptr;
    size_t length = 0;
    struct {
        const char* expected;
        std::function<void()> call;
    } const rows[] = {
        {"KCrypt::encrypt - null pointer", [&] { crypt.encrypt(nullptr, 3, &cipher, &length); }},
        {"KCrypt::encrypt - null pointer", [&] { crypt.encrypt("abc", 3, nullptr, &length); }},
        {"KCrypt::encrypt - null pointer", [&] { crypt.encrypt("abc", 3, &cipher, nullptr); }},
        {"KCrypt::encrypt2 - null pointer", [&] { crypt.encrypt2(nullptr, 3, &cipher, &length); }},
        {"KCrypt::decrypt - null pointer", [&] { crypt.decrypt("abc", 3, nullptr, &length); }},
    };
    for (const auto& row : rows) {
        const vexo::KCryptException e = cryptotest::raised<vexo::KCryptException>(row.call);
        EXPECT_STREQ(e.what(), row.expected);
        EXPECT_EQ(e.rc(), 0);
    }
}

TEST(KCrypt, EncryptionTypeNamesAndKeys)
{
    cryptotest::KcryptRecords records;
    const vexo::KCryptException unknown =
        cryptotest::raised<vexo::KCryptException>([] { vexo::KCrypt("no-such-type", "", 7); });
    EXPECT_STREQ(unknown.what(), "KCrypt::setEncType - krb5_string_to_enctype failed (encType=no-such-type)");
    EXPECT_NE(unknown.rc(), 0);
    EXPECT_TRUE(records.has("KCrypt::setEncType Encryption type = no-such-type"));

    // Debian's MIT has no single-DES keys to make.
    const vexo::KCryptException noRandom =
        cryptotest::raised<vexo::KCryptException>([] { vexo::KCrypt(4, "", 0); });
    EXPECT_STREQ(noRandom.what(), "KCrypt::setEncType - krb5_c_make_random_key failed (encType=4)");
    EXPECT_EQ(noRandom.rc(), static_cast<int>(KRB5_BAD_ENCTYPE));

    // A new type and key replace the old ones.
    vexo::KCrypt crypt("aes256-cts", kAesKey, 7);
    crypt.setEncType("aes128-cts", kAesKey.substr(0, 16));
    EXPECT_EQ(crypt.encType(), ENCTYPE_AES128_CTS_HMAC_SHA1_96);
    EXPECT_EQ(openWith(crypt, sealWith(crypt, "x", true), true), "x");
}

TEST(KCrypt, InstanceSlot)
{
    EXPECT_EQ(vexo::KCrypt::instance(), nullptr);
    auto crypt = std::make_unique<vexo::KCrypt>("aes256-cts", "", 7);
    vexo::KCrypt* const made = crypt.get();
    vexo::KCrypt::setInstance(std::move(crypt));
    EXPECT_EQ(vexo::KCrypt::instance(), made);
    std::string text = "kept";
    vexo::KCrypt::instance()->encryptInPlace(text);
    vexo::KCrypt::instance()->decryptInPlace(text);
    EXPECT_EQ(text, "kept");
    vexo::KCrypt::setInstance(nullptr);
    EXPECT_EQ(vexo::KCrypt::instance(), nullptr);
}

// The setting, then the digest of password + setting from openssl dgst,
// raw when printable (never, for these) and else as hex.
TEST(KCryptUnixCrypt, DigestFollowsTheSettingsScheme)
{
    struct {
        const char* setting;
        const char* digest;
        bool legacy;
    } const rows[] = {
        {"$1$abcdefgh$", "-md5", false},
        {"$5$0123456789abcdef$", "-sha256", false},
        {"plain", "-md4", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.setting);
        const std::string message = std::string("pa55word") + row.setting;
        const std::string digest = cryptotest::openssl({"dgst", row.digest, "-binary"}, message, row.legacy);
        EXPECT_EQ(vexo::KCrypt::unixCrypt("pa55word", row.setting), row.setting + vexo::printableOrHex(digest));
    }
}

}  // namespace
