// AES-128-CCM and AES-128-CMAC refusals and tamper checks, and Base64
// against the base64 tool.
#include <gtest/gtest.h>

#include <krb5.h>

#include <functional>
#include <string>

#include "crypto/kcrypt.h"
#include "runtime/error_util.h"
#include "tests/crypto/unit/crypto_reference.h"

namespace {

using cryptotest::unhex;

// Seals and opens messages with AES-128-CCM under one fixed key, nonce and header, and checks that
// tampering and bad parameters raise a KCryptException without touching the output string.
// Encryption yields the ciphertext with the tag behind it, and the decryption tests take that
// joined string apart or alter it. The refusal table also covers CMAC signing with a short key.
// The last test compares Base64Encode with the base64 command, which must be installed.
const std::string kCcmKey = unhex("404142434445464748494a4b4c4d4e4f");
// 12 bytes, within the 7 to 13 that CCM allows; the refusals below use 6 and 14, just outside.
const std::string kCcmNonce = unhex("101112131415161718191a1b");
const std::string kCcmAad = "header";

// Returns the ciphertext followed by a 16-byte tag, so the result is 16 bytes longer than the
// plaintext.
std::string ccmSealed(const std::string& plain)
{
    std::string out;
    vexo::KCrypt::aes128CcmEncrypt(plain, out, kCcmKey, kCcmNonce, 16, kCcmAad);
    return out;
}

// CCM's tag covers the ciphertext and the header, so a change to either, or to the tag itself,
// must fail the whole decryption.
TEST(KCryptAes, ChangedCiphertextOrTagFailsTheDecryption)
{
    const std::string sealed = ccmSealed("a message for SMB 3");
    ASSERT_EQ(sealed.size(), 19u + 16u);
    // With 19 bytes of ciphertext and 16 of tag, these are the first and last byte of each part: 0
    // and 18, then 19 and 34.
    for (const size_t at : {size_t{0}, size_t{18}, size_t{19}, sealed.size() - 1}) {
        SCOPED_TRACE(at);
        std::string changed = sealed;
        // Flipping the lowest bit always changes the byte, which writing a fixed value might not.
        changed[at] = static_cast<char>(changed[at] ^ 1);
        std::string plain = "untouched";
        const vexo::KCryptException e = cryptotest::raised<vexo::KCryptException>(
            [&] { vexo::KCrypt::aes128CcmDecrypt(changed, plain, kCcmKey, kCcmNonce, 16, kCcmAad); });
        EXPECT_STREQ(e.what(), "KCrypt::aes128CcmDecrypt - Decrypt failed");
        EXPECT_EQ(e.rc(), static_cast<int>(KRB5_CRYPTO_INTERNAL));
        // Plaintext that failed the tag check must not reach the caller, so the old contents have
        // to remain.
        EXPECT_EQ(plain, "untouched");
    }
    std::string plain;
    EXPECT_THROW(vexo::KCrypt::aes128CcmDecrypt(sealed, plain, kCcmKey, kCcmNonce, 16, "other header"),
                 vexo::KCryptException);
    // The unaltered input opens with the same parameters, which ties the failures above to the
    // changes made.
    vexo::KCrypt::aes128CcmDecrypt(sealed, plain, kCcmKey, kCcmNonce, 16, kCcmAad);
    EXPECT_EQ(plain, "a message for SMB 3");
}

// 16 bytes, the tag alone, is the shortest input that decryption accepts; Refusals tries 15. The
// "x" shows that success replaces the old output even when the plaintext is empty.
TEST(KCryptAes, EmptyPlaintextSealsTheHeaderOnly)
{
    const std::string sealed = ccmSealed("");
    EXPECT_EQ(sealed.size(), 16u);
    std::string plain = "x";
    vexo::KCrypt::aes128CcmDecrypt(sealed, plain, kCcmKey, kCcmNonce, 16, kCcmAad);
    EXPECT_EQ(plain, "");
}

TEST(KCryptAes, Refusals)
{
    const std::string shortKey(15, 'k');
    // Sealed with kCcmAad, while the rows pass an empty header. That does not matter, as each row
    // must be refused for its parameters before the tag is compared.
    const std::string sealed = ccmSealed("abc");
    // Shared by all rows through the lambdas' reference captures, so it must outlive the table.
    std::string out = "untouched";
    // The exact message, the krb5 code and the call that must raise both. Tag lengths 5 and 3 are
    // refused because CCM allows only even lengths from 4 to 16.
    struct {
        const char* expected;
        int code;
        std::function<void()> call;
    } const rows[] = {
        {"KCrypt::aes128CcmEncrypt - Invalid key length", KRB5_BAD_KEYSIZE,
         [&] { vexo::KCrypt::aes128CcmEncrypt("abc", out, shortKey, kCcmNonce, 16, ""); }},
        {"KCrypt::aes128CcmEncrypt - Bad key length", KRB5_BAD_KEYSIZE,
         [&] { vexo::KCrypt::aes128CcmDecrypt(sealed, out, shortKey, kCcmNonce, 16, ""); }},
        {"KCrypt::aes128CmacSign - Invalid key length", KRB5_BAD_KEYSIZE,
         [&] { vexo::KCrypt::aes128CmacSign("abc", out, shortKey); }},
        {"KCrypt::aes128CcmEncrypt - Bad input length", KRB5_BAD_MSIZE,
         [&] { vexo::KCrypt::aes128CcmDecrypt(std::string(15, 'x'), out, kCcmKey, kCcmNonce, 16, ""); }},
        {"KCrypt::aes128CcmEncrypt - nonce length set failed", KRB5_CRYPTO_INTERNAL,
         [&] { vexo::KCrypt::aes128CcmEncrypt("abc", out, kCcmKey, std::string(6, 'n'), 16, ""); }},
        {"KCrypt::aes128CcmEncrypt - nonce length set failed", KRB5_CRYPTO_INTERNAL,
         [&] { vexo::KCrypt::aes128CcmEncrypt("abc", out, kCcmKey, std::string(14, 'n'), 16, ""); }},
        {"KCrypt::aes128CcmDecrypt - Nonce length set failed", KRB5_CRYPTO_INTERNAL,
         [&] { vexo::KCrypt::aes128CcmDecrypt(sealed, out, kCcmKey, std::string(14, 'n'), 16, ""); }},
        {"KCrypt::aes128CcmEncrypt - Tag length set failed", KRB5_CRYPTO_INTERNAL,
         [&] { vexo::KCrypt::aes128CcmEncrypt("abc", out, kCcmKey, kCcmNonce, 5, ""); }},
        {"KCrypt::aes128CcmDecrypt - Tag set failed", KRB5_CRYPTO_INTERNAL,
         [&] { vexo::KCrypt::aes128CcmDecrypt(sealed, out, kCcmKey, kCcmNonce, 3, ""); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        const vexo::KCryptException e = cryptotest::raised<vexo::KCryptException>(row.call);
        EXPECT_STREQ(e.what(), row.expected);
        EXPECT_EQ(e.rc(), row.code);
        EXPECT_EQ(out, "untouched");
    }
}

TEST(KCryptBase64, HundredBytesAreOneLineAsTheBase64ToolWritesThem)
{
    std::string data;
    for (int i = 0; i < 100; ++i) {
        // The cast keeps the low 8 bits, so the data includes bytes above 127: i = 18 gives 129.
        data.push_back(static_cast<char>(i * 7 + 3));
    }
    const std::string text = vexo::Base64Encode(data.data(), data.size());
    // 100 bytes make 34 groups of three, the last one padded, and 34 times 4 is 136.
    EXPECT_EQ(text.size(), 136u);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // -w0 stops the tool from wrapping its lines, which it does at 76 characters by default.
    EXPECT_EQ(text, vexo::test::runTool({"base64", "-w0"}, data, false).output);
}

}  // namespace
