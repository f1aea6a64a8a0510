// The NT, LM and NTLMv2 password hashes against MS-NLMP 4.2.2.1, MIT's own
// arcfour string-to-key and the OpenSSL command line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/kcrypt.h"
#include "tests/crypto/unit/crypto_reference.h"

namespace {

using cryptotest::hex;
using cryptotest::unhex;

// MIT's arcfour-hmac key of a password: the NT hash.
std::string mitArcfourKey(const std::string& password)
{
    cryptotest::MitContext context;
    krb5_data pw = cryptotest::dataOf(password);
    krb5_data salt{};
    krb5_keyblock key{};
    EXPECT_EQ(krb5_c_string_to_key(context.get(), ENCTYPE_ARCFOUR_HMAC, &pw, &salt, &key), 0);
    std::string out(reinterpret_cast<const char*>(key.contents), key.length);
    krb5_free_keyblock_contents(context.get(), &key);
    return out;
}

TEST(LegacyCryptoNtlm, NtPasswordHash)
{
    struct {
        const char* password;
        const char* expected;
    } const rows[] = {
        {"Password", "a4f49c406510bdcab6824ee7c30fd852"},
        {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},  // MD4 of nothing
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.password);
        const std::string hash = vexo::ntPasswordHash(row.password);
        EXPECT_EQ(hex(hash), row.expected);
        EXPECT_EQ(hash, mitArcfourKey(row.password));
    }
    // Beyond ASCII: UTF-8 in, UTF-16LE hashed, as MIT does it.
    EXPECT_EQ(vexo::ntPasswordHash("p\xc3\xa4ssw\xc3\xb6rd"), mitArcfourKey("p\xc3\xa4ssw\xc3\xb6rd"));
}

TEST(LegacyCryptoNtlm, LmHash)
{
    struct {
        const char* password;
        const char* expected;
    } const rows[] = {
        {"Password", "e52cac67419a9a224a3b108f3fa6cb6d"},
        {"", "aad3b435b51404eeaad3b435b51404ee"},
        {"PASSWOR", "e52cac67419a9a22aad3b435b51404ee"},  // seven bytes: an empty second half
        {"password", "e52cac67419a9a224a3b108f3fa6cb6d"},  // upper-cased first
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.password);
        unsigned char out[16];
        ASSERT_TRUE(vexo::lmHash(row.password, out));
        EXPECT_EQ(hex(out, 16), row.expected);
        EXPECT_EQ(hex(vexo::lmHashText(row.password)), row.expected);
    }
}

TEST(LegacyCryptoNtlm, LmHashRefusesMoreThanFourteenBytes)
{
    unsigned char out[16];
    std::memset(out, 0x5a, sizeof out);
    EXPECT_FALSE(vexo::lmHash("ABCDEFGHIJKLMNO", out));
    EXPECT_EQ(hex(out, 16), "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a");
    EXPECT_EQ(vexo::lmHashText("ABCDEFGHIJKLMNO"), "");
    EXPECT_TRUE(vexo::lmHash("ABCDEFGHIJKLMN", out));
}

// The second half of a 7-byte password is the empty half; the first is
// DES of the LM constant under the spread password, as openssl computes it.
TEST(LegacyCryptoNtlm, LmHalvesAreDesOfTheConstant)
{
    const std::string password = "SECRET1";
    unsigned char out[16];
    ASSERT_TRUE(vexo::lmHash(password, out));
    unsigned char direct[8];
    vexo::DesEncrypt7(cryptotest::bytes(password), reinterpret_cast<const unsigned char*>("KGS!@#$%"), direct, 8);
    EXPECT_EQ(hex(out, 8), hex(direct, 8));
    EXPECT_EQ(hex(out + 8, 8), "aad3b435b51404ee");
}

TEST(LegacyCryptoNtlm, NtlmV2HashUpperCasesUserAndDomain)
{
    const std::string nt = vexo::ntPasswordHash("Password");
    const char* const expected = "f38efea48ada6afaa95ae44669e5634b";
    // HMAC-MD5 under the NT hash of UTF-16LE "USERDOMAIN", from openssl.
    const std::string utf16 = std::string("U\0S\0E\0R\0D\0O\0M\0A\0I\0N\0", 20);
    const std::string reference =
        cryptotest::openssl({"mac", "-digest", "MD5", "-macopt", "hexkey:" + hex(nt), "HMAC"}, utf16, false);
    EXPECT_EQ(reference.substr(0, 32), std::string("F38EFEA48ADA6AFAA95AE44669E5634B"));
    struct {
        const char* user;
        const char* domain;
    } const rows[] = {{"User", "Domain"}, {"user", "DOMAIN"}, {"USER", "domain"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.user) + "/" + row.domain);
        EXPECT_EQ(hex(vexo::ntlmV2Hash(nt, row.user, row.domain)), expected);
    }
}

}  // namespace
