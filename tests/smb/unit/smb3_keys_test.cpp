// SMB 3.0 key derivation against OpenSSL's KBKDF, run as the openssl
// command line for each label pair: random session keys of 8 (padded), 16
// and 32 (cut) bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>

#include "smb/client/smb2packet.h"
#include "smb/client/smb3packet.h"
#include "tests/smb/support/smb_bytes.h"
#include "tests/support/netenv.h"
#include "tests/support/test_seed.h"

namespace {

using namespace std::string_literals;
using vexo::test::fromHex;
using vexo::test::toHex;

// `openssl kdf ... KBKDF` of the key, label and context (with their NULs).
std::string keysTestOpensslKbkdf(const std::string& key16, const std::string& label, const std::string& context)
{
    const auto result = vexo::test::runTool({"openssl", "kdf", "-keylen", "16", "-kdfopt", "mode:counter", "-kdfopt",
                                             "mac:HMAC", "-kdfopt", "digest:SHA256", "-kdfopt", "hexkey:" + toHex(key16),
                                             "-kdfopt", "hexsalt:" + toHex(label), "-kdfopt",
                                             "hexinfo:" + toHex(context), "KBKDF"},
                                            "", false);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return vexo::test::hexDigitsIn(result.output);
}

TEST(Smb3KeyDerivation, EachKeyIsOpensslsKbkdfOfItsLabelPair)
{
    const uint64_t seed = vexo::test::testSeed();
    SCOPED_TRACE(vexo::test::seedNote(seed));
    std::mt19937_64 random(seed);
    for (const std::size_t length : {8u, 16u, 32u}) {
        SCOPED_TRACE("session key of " + std::to_string(length) + " bytes");
        std::string sessionKey;
        for (std::size_t i = 0; i < length; ++i)
            sessionKey.push_back(static_cast<char>(random() & 0xFF));
        std::string key16 = sessionKey.substr(0, 16);
        key16.resize(16, '\0');

        vexo::Smb3Packet codec;
        // Earlier contents are replaced, whatever their size.
        std::string signing = "old signing key, longer than 16";
        std::string encryption = "x";
        std::string decryption;
        codec.deriveKeys(sessionKey, signing, encryption, decryption);
        EXPECT_EQ(toHex(signing), toHex(keysTestOpensslKbkdf(key16, "SMB2AESCMAC\0"s, "SmbSign\0"s)));
        EXPECT_EQ(toHex(encryption), toHex(keysTestOpensslKbkdf(key16, "SMB2AESCCM\0"s, "ServerIn \0"s)));
        EXPECT_EQ(toHex(decryption), toHex(keysTestOpensslKbkdf(key16, "SMB2AESCCM\0"s, "ServerOut\0"s)));
    }
}

TEST(Smb3KeyDerivation, Smb2KeepsTheSessionKeyForSigningAndNoOtherKey)
{
    vexo::Smb2Packet codec;
    std::string signing;
    std::string encryption = "kept";
    std::string decryption = "kept too";
    const std::string sessionKey = fromHex("0123456789abcdef0123456789abcdef01234567");
    codec.deriveKeys(sessionKey, signing, encryption, decryption);
    EXPECT_EQ(signing, sessionKey);
    EXPECT_EQ(encryption, "kept");
    EXPECT_EQ(decryption, "kept too");
}

}  // namespace
