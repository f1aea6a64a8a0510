// The raw AES-128-CFB8 encryption type (-200): NIST SP 800-38A's CFB8-AES128
// vectors, the openssl tool's answer for a zero IV, and the refusals.
#include <gtest/gtest.h>

#include <krb5.h>

#include <cstdlib>
#include <random>
#include <string>

#include "crypto/kcrypt.h"
#include "runtime/error_util.h"
#include "tests/crypto/unit/crypto_reference.h"
#include "tests/support/netenv.h"

namespace {

using cryptotest::unhex;

// Runs encryption type -200 of KCrypt against fixed vectors and against the openssl command, in
// both directions, and checks what it refuses. CFB8 works byte by byte with feedback from the
// ciphertext, so the output is as long as the input and needs no padding. The IV is passed by
// pointer on each call, and a null pointer stands for sixteen zero bytes.
const std::string kKey = unhex("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kIv = unhex("000102030405060708090a0b0c0d0e0f");
const std::string kPlain = unhex("6bc1bee22e409f96e93d7e117393172aae2d");
const std::string kCipher = unhex("3b79424c9c0dd436bace9e0ed4586a4f32b9");

// Comparing hex keeps failure messages readable for binary data. The loop variable is unsigned
// because a negative char would index outside the digits; 0x9c gives '9' and then 'c'.
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// One object serves both directions: the decryption starts again from the IV it is given, not from
// where the encryption stopped, and replaces the contents of out.
TEST(KCryptAesCfb8, Sp800_38aVectorsBothWays)
{
    vexo::KCrypt crypt(-200, kKey, 0);
    std::string out;
    crypt.encrypt(kPlain.data(), kPlain.size(), out, &kIv);
    EXPECT_EQ(hexOf(out), hexOf(kCipher));
    // Decrypts the published ciphertext instead of out, so this direction is checked independently
    // of the encryption.
    crypt.decrypt(kCipher.data(), kCipher.size(), out, &kIv);
    EXPECT_EQ(hexOf(out), hexOf(kPlain));
    // By name, and every prefix is the prefix of the stream.
    vexo::KCrypt named("aes128-cfb8-raw", kKey, 0);
    EXPECT_EQ(named.encType(), -200);
    // 0 must empty out, which still holds 18 bytes, and 17 goes one byte past an AES block.
    for (size_t n : {size_t{0}, size_t{1}, size_t{8}, size_t{17}}) {
        named.encrypt(kPlain.data(), n, out, &kIv);
        EXPECT_EQ(hexOf(out), hexOf(kCipher.substr(0, n))) << n;
    }
}

TEST(KCryptAesCfb8, ZeroIvAgreesWithTheOpensslTool)
{
    const char* seed = std::getenv("VEXO_TEST_SEED");
    // Without the variable the seed is 87, so runs repeat. Key and data come from one generator,
    // so the order of the two loops is part of what a seed reproduces.
    std::mt19937 random(seed != nullptr ? static_cast<unsigned>(std::strtoul(seed, nullptr, 10)) : 87u);
    // 33 bytes are two blocks and one more byte, a length that a padding mode would not preserve.
    for (size_t length : {size_t{8}, size_t{33}}) {
        std::string key(16, '\0'), data(length, '\0');
        for (char& c : key)
            c = static_cast<char>(random());
        for (char& c : data)
            c = static_cast<char>(random());
        const auto run = vexo::test::runTool({"openssl", "enc", "-aes-128-cfb8", "-nopad", "-K", hexOf(key), "-iv",
                                              std::string(32, '0')},
                                             data, false);
        ASSERT_EQ(run.exitCode, 0) << run.output;
        vexo::KCrypt crypt(-200, key, 0);
        std::string out;
        crypt.encrypt(data.data(), data.size(), out, nullptr);
        EXPECT_EQ(hexOf(out), hexOf(run.output));
        std::string back;
        crypt.decrypt(out.data(), out.size(), back, nullptr);
        EXPECT_EQ(back, data);
    }
}

TEST(KCryptAesCfb8, Refusals)
{
    // The key length is checked by the constructor, before any data is seen.
    EXPECT_THROW(vexo::KCrypt(-200, std::string(15, 'k'), 0), vexo::KCryptException);
    vexo::KCrypt crypt(-200, kKey, 0);
    std::string out = "untouched";
    const std::string shortIv(8, '\0');
    // A given IV must be a full block; 8 bytes are refused, not filled up with zeros, and out
    // keeps its contents.
    EXPECT_THROW(crypt.encrypt(kPlain.data(), kPlain.size(), out, &shortIv), vexo::KCryptException);
    EXPECT_EQ(out, "untouched");
    vexo::KCrypt rc4(23, std::string(16, 'k'), 100);
    // The overload that fills a std::string refuses type 23 even with a valid 16-byte key and no
    // IV.
    EXPECT_THROW(rc4.encrypt(kPlain.data(), kPlain.size(), out, nullptr), vexo::KCryptException);
    // A random key of the type's size.
    vexo::KCrypt random(-200, "", 0);
    random.encrypt(kPlain.data(), kPlain.size(), out, nullptr);
    EXPECT_EQ(out.size(), kPlain.size());
    EXPECT_NE(out, kCipher);
}

}  // namespace
