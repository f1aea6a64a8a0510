// The raw routes (RC4 and DES from OpenSSL's legacy provider, plain
// HMAC-MD5, the SHA-2 checksum types) against the OpenSSL command line and
// MIT's own krb5_c_* calls; and what still goes to MIT.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "crypto/kcrypt.h"
#include "crypto/rawcrypto.h"
#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"
#include "tests/crypto/unit/crypto_reference.h"

namespace {

using cryptotest::bytes;
using cryptotest::hex;
using cryptotest::unhex;

const std::string kRawKey16 = unhex("000102030405060708090a0b0c0d0e0f");

std::string rawChecksum(krb5_cksumtype type, const krb5_keyblock* key, krb5_keyusage usage, const std::string& data)
{
    krb5_data input = cryptotest::dataOf(data);
    krb5_checksum sum{};
    const krb5_error_code code = vexo::rawMakeChecksum(nullptr, type, key, usage, &input, &sum);
    EXPECT_EQ(code, 0) << type;
    if (code != 0) {
        return std::string();
    }
    std::string out(reinterpret_cast<const char*>(sum.contents), sum.length);
    krb5_free_checksum_contents(nullptr, &sum);
    return out;
}

std::string mitChecksum(krb5_cksumtype type, const krb5_keyblock* key, krb5_keyusage usage, const std::string& data)
{
    cryptotest::MitContext context;
    krb5_data input = cryptotest::dataOf(data);
    krb5_checksum sum{};
    EXPECT_EQ(krb5_c_make_checksum(context.get(), type, key, usage, &input, &sum), 0) << type;
    std::string out(reinterpret_cast<const char*>(sum.contents), sum.length);
    krb5_free_checksum_contents(context.get(), &sum);
    return out;
}

TEST(RawCryptoArc4, KeystreamContinuesAcrossCalls)
{
    const std::string plain = "0123456789";
    std::string once = plain;
    vexo::Arc4(kRawKey16).crypt(once.data(), once.size());
    std::string twice = plain;
    vexo::Arc4 split(kRawKey16);
    split.crypt(twice.data(), 4);
    split.crypt(twice.data() + 4, 6);
    EXPECT_EQ(hex(twice), hex(once));
    EXPECT_EQ(once, cryptotest::opensslEnc("rc4", kRawKey16, plain));
    for (std::string cipher : std::vector<std::string>{once, twice}) {
        vexo::Arc4 reader(kRawKey16);
        reader.crypt(cipher.data(), cipher.size());
        EXPECT_EQ(cipher, plain);
    }
}

TEST(RawCryptoArc4, SetKeyStartsANewKeystream)
{
    vexo::Arc4 rc4(kRawKey16);
    std::string first(8, '\0');
    rc4.crypt(first.data(), first.size());
    rc4.setKey(kRawKey16);
    std::string again(8, '\0');
    rc4.crypt(again.data(), again.size());
    EXPECT_EQ(hex(again), hex(first));
}

TEST(RawCryptoArc4, WithoutAKeyCryptFails)
{
    vexo::Arc4 rc4;
    char buffer[4] = {1, 2, 3, 4};
    const KerberosException e = cryptotest::raised<KerberosException>([&] { rc4.crypt(buffer, sizeof buffer); });
    EXPECT_STREQ(e.what(), "Arc4::crypt - unable to encrypt/decrypt data using arc4");
    EXPECT_EQ(buffer[3], 4);
    EXPECT_THROW(rc4.setKey(""), KerberosException);
}

// RC4 comes from a library context of our own: the process's default
// context still has none.
TEST(RawCryptoArc4, ProcessDefaultOpenSslContextIsUntouched)
{
    std::string data = "x";
    vexo::Arc4(kRawKey16).crypt(data.data(), data.size());
    EVP_CIPHER* rc4 = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    EXPECT_EQ(rc4, nullptr);
    EVP_CIPHER_free(rc4);
}

TEST(RawCryptoKCrypt, Rc4WithRawUsageIsBareRc4)
{
    vexo::KCrypt crypt(23, kRawKey16, 100);
    const std::string data = "thirteen byte";
    struct {
        bool prefix;
        std::string padded;
    } const rows[] = {
        {true, std::string("\x0d\0\0\0", 4) + data + std::string(7, '\0')},
        {false, data + std::string(3, '\0')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.prefix);
        unsigned char* cipher = nullptr;
        size_t length = 0;
        crypt.encrypt(data.data(), data.size(), &cipher, &length, row.prefix);
        const std::string sealed(reinterpret_cast<const char*>(cipher), length);
        vexo::memFree(cipher);
        EXPECT_EQ(length, row.padded.size());
        EXPECT_EQ(hex(sealed), hex(cryptotest::opensslEnc("rc4", kRawKey16, row.padded)));
        unsigned char* plain = nullptr;
        size_t plainLength = 0;
        crypt.decrypt(sealed.data(), sealed.size(), &plain, &plainLength, row.prefix);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(plain), plainLength), row.prefix ? data : row.padded);
        vexo::memFree(plain);
    }
}

TEST(RawCryptoKCrypt, Rc4CipherStateCarriesTheKeystream)
{
    vexo::KCrypt crypt(23, kRawKey16, 100);
    const krb5_keyblock key = cryptotest::keyOf(kRawKey16, 23);
    krb5_data state{};
    ASSERT_EQ(vexo::rawInitState(nullptr, &key, 100, &state), 0);
    std::string sealed;
    for (const char* part : {"01234567", "89abcdef"}) {
        unsigned char* cipher = nullptr;
        size_t length = 0;
        crypt.encrypt(part, 8, &cipher, &length, false, &state);
        sealed.append(reinterpret_cast<const char*>(cipher), length);
        vexo::memFree(cipher);
    }
    EXPECT_EQ(vexo::rawFreeState(nullptr, &key, &state), 0);
    EXPECT_EQ(state.data, nullptr);
    EXPECT_EQ(hex(sealed), hex(cryptotest::opensslEnc("rc4", kRawKey16, "0123456789abcdef")));
}

TEST(RawCryptoRouting, ForeignCipherStateForRawRc4IsRefused)
{
    const krb5_keyblock key = cryptotest::keyOf(kRawKey16, 23);
    char iv[16] = {};
    krb5_data state{KV5M_DATA, sizeof iv, iv};
    const std::string plain = "abcdefgh";
    krb5_data input = cryptotest::dataOf(plain);
    char out[8];
    krb5_enc_data output{};
    output.ciphertext = {KV5M_DATA, sizeof out, out};
    EXPECT_EQ(vexo::rawEncrypt(nullptr, &key, 100, &state, &input, &output), EINVAL);
}

TEST(RawCryptoRouting, RawUsageWithOtherEncryptionTypesIsRefused)
{
    for (const krb5_enctype type : {ENCTYPE_AES256_CTS_HMAC_SHA1_96, ENCTYPE_AES128_CTS_HMAC_SHA1_96, 1, 3}) {
        SCOPED_TRACE(type);
        size_t length = 0;
        EXPECT_EQ(vexo::rawEncryptLength(nullptr, type, 100, 8, &length), KRB5_BAD_ENCTYPE);
        const krb5_keyblock key = cryptotest::keyOf(std::string(32, 'k'), type);
        krb5_data state{};
        EXPECT_EQ(vexo::rawInitState(nullptr, &key, 100, &state), KRB5_BAD_ENCTYPE);
    }
    vexo::KCrypt aes("aes256-cts", std::string(32, 'k'), 100);
    unsigned char* cipher = nullptr;
    size_t length = 0;
    const vexo::KCryptException e =
        cryptotest::raised<vexo::KCryptException>([&] { aes.encrypt("abc", 3, &cipher, &length); });
    EXPECT_STREQ(e.what(), "KCrypt::encrypt - krb5_c_encrypt_length (size=8)");
    EXPECT_EQ(e.rc(), static_cast<int>(KRB5_BAD_ENCTYPE));
    EXPECT_EQ(cipher, nullptr);
}

// Spread with odd parity, then plain DES (one block) or DES-CBC with a zero
// IV, as openssl computes them under the spread key.
TEST(RawCryptoDes, DesEncrypt7EqualsOpensslUnderTheSpreadKey)
{
    struct {
        const char* key7;
        const char* spread;  // parity bits shown
    } const rows[] = {
        {"00451338957377", "0123456789abcdef"},
        {"00000000000000", "0101010101010101"},
        {"ffffffffffffff", "fefefefefefefefe"},
        {"53454352455431", "52a2516b252a5162"},  // "SECRET1"
    };
    const std::string plain = "sixteen bytes!!!";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key7);
        const std::string key7 = unhex(row.key7);
        unsigned char block[8];
        vexo::DesEncrypt7(bytes(key7), bytes(plain), block, 8);
        EXPECT_EQ(hex(block, 8), hex(cryptotest::opensslEnc("des-ecb", unhex(row.spread), plain.substr(0, 8))));
        unsigned char chained[16];
        vexo::DesEncrypt7(bytes(key7), bytes(plain), chained, 16);
        EXPECT_EQ(hex(chained, 16), hex(cryptotest::opensslEnc("des-cbc", unhex(row.spread), plain)));
    }
}

TEST(RawCryptoDes, LengthNotAMultipleOfEightFailsWithoutWriting)
{
    const std::string key7 = unhex("00451338957377");
    unsigned char out[12];
    std::memset(out, 0x77, sizeof out);
    const KerberosException e = cryptotest::raised<KerberosException>(
        [&] { vexo::DesEncrypt7(bytes(key7), reinterpret_cast<const unsigned char*>("twelve bytes"), out, 12); });
    EXPECT_STREQ(e.what(), "DesEncrypt - krb5_c_encrypt failed");
    EXPECT_EQ(e.rc(), static_cast<int>(KRB5_BAD_MSIZE));
    EXPECT_EQ(hex(out, 12), "777777777777777777777777");
}

TEST(RawCryptoDes, DesEncrypt14IsDesEncrypt7Twice)
{
    const std::string key14 = unhex("00451338957377" "53454352455431");
    const std::string plain = "sixteen bytes!!!";
    unsigned char both[16];
    vexo::DesEncrypt14(bytes(key14), bytes(plain), both, 16);
    unsigned char first[16];
    unsigned char second[16];
    vexo::DesEncrypt7(bytes(key14), bytes(plain), first, 16);
    vexo::DesEncrypt7(bytes(key14) + 7, first, second, 16);
    EXPECT_EQ(hex(both, 16), hex(second, 16));
    const std::string reference = cryptotest::opensslEnc(
        "des-cbc", unhex("52a2516b252a5162"), cryptotest::opensslEnc("des-cbc", unhex("0123456789abcdef"), plain));
    EXPECT_EQ(hex(both, 16), hex(reference));
}

TEST(RawCryptoDes, SamPwdVerifierIsTwoDesBlocks)
{
    const std::string key14 = unhex("00451338957377" "53454352455431");
    const std::string data = unhex("a4f49c406510bdcab6824ee7c30fd852");
    const vexo::SamPwdVerifier verifier(bytes(key14), bytes(data));
    EXPECT_EQ(verifier.kind(), 4);
    EXPECT_EQ(verifier.errorCode(), 0);
    const std::string expected = cryptotest::opensslEnc("des-ecb", unhex("0123456789abcdef"), data.substr(0, 8)) +
                                 cryptotest::opensslEnc("des-ecb", unhex("52a2516b252a5162"), data.substr(8));
    EXPECT_EQ(hex(verifier.data(), verifier.size()), hex(expected));
}

TEST(RawCryptoHmacMd5, RawUsagesArePlainHmacOtherUsagesMitChecksums)
{
    const std::string key = "Jefe";
    const std::string data = "what do ya want for nothing?";
    for (const int usage : {100, 101}) {
        SCOPED_TRACE(usage);
        for (const int type : {23, 3}) {
            vexo::HMacMD5 mac(key, type, usage);
            EXPECT_EQ(hex(mac.hash(data.data(), data.size())), "750c783e6ab0b503eaa86e310a5db738");
        }
    }
    vexo::HMacMD5 byDefault;
    byDefault.setKey(key, 23, 100);
    EXPECT_EQ(hex(byDefault.hashBuffers({{data.data(), 4}, {data.data() + 4, data.size() - 4}})),
              "750c783e6ab0b503eaa86e310a5db738");

    const std::string arcfourKey = kRawKey16;
    vexo::HMacMD5 kerberos(arcfourKey, 23, 7);
    const krb5_keyblock keyblock = cryptotest::keyOf(arcfourKey, 23);
    EXPECT_EQ(hex(kerberos.hash(data.data(), data.size())), hex(mitChecksum(-138, &keyblock, 7, data)));
}

// A DES keyblock with a Kerberos usage reaches MIT's DES-keyed MD5, which
// Debian's MIT no longer has.
TEST(RawCryptoHmacMd5, DesKeyWithKerberosUsageFails)
{
    vexo::HMacMD5 mac(std::string(8, 'k'), 3, 7);
    const KerberosException e = cryptotest::raised<KerberosException>([&] { (void)mac.hash("abc", 3); });
    EXPECT_STREQ(e.what(), "HMAC-MD5 Hash failed");
    EXPECT_NE(e.rc(), 0);
}

TEST(RawCryptoRouting, ChecksumTypes)
{
    const std::string data = "abc";
    const std::string key = "Jefe";
    const krb5_keyblock keyblock = cryptotest::keyOf(key, 0);
    const auto opensslMac = [&](const char* digest) {
        const std::string text = cryptotest::openssl(
            {"mac", "-digest", digest, "-macopt", "hexkey:" + hex(key), "HMAC"}, data, false);
        return cryptotest::unhex(text.substr(0, text.find('\n')));
    };
    EXPECT_EQ(hex(rawChecksum(-202, nullptr, 0, data)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(rawChecksum(-200, &keyblock, 7, data)), hex(opensslMac("SHA256")));
    EXPECT_EQ(hex(rawChecksum(-201, &keyblock, 7, data)), hex(opensslMac("SHA1")));
    EXPECT_EQ(hex(rawChecksum(-138, &keyblock, 101, data)), hex(opensslMac("MD5")));
    // Unkeyed MIT types go to MIT whatever the usage.
    for (const krb5_cksumtype type : {CKSUMTYPE_RSA_MD4, CKSUMTYPE_RSA_MD5, CKSUMTYPE_NIST_SHA}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(hex(rawChecksum(type, nullptr, 100, data)), hex(mitChecksum(type, nullptr, 100, data)));
    }
    krb5_data input = cryptotest::dataOf(data);
    krb5_checksum sum{};
    EXPECT_EQ(vexo::rawMakeChecksum(nullptr, -200, nullptr, 100, &input, &sum), EINVAL);
}

}  // namespace
