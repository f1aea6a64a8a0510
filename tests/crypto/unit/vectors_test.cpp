// Published test vectors for every primitive of the unit, in one table:
// RFC 1320/1321, FIPS 180, RFC 2202, RFC 4231, RFC 6229, the classic DES
// example, RFC 4493, RFC 3610 and SP 800-38C (both also decrypted back),
// RFC 4648.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/kcrypt.h"
#include "tests/crypto/unit/crypto_reference.h"

namespace {

using cryptotest::hex;
using cryptotest::unhex;

struct VectorCase {
    const char* name;
    std::function<std::string()> compute;
    const char* expected;  // hex, or the text itself for Base64
};

std::string hmacMd5(const std::string& key, const std::string& data)
{
    vexo::HMacMD5 mac(key, 23, 100);
    return hex(mac.hash(data.data(), data.size()));
}

std::string hmacSha1Hex(const std::string& key, const std::string& data)
{
    std::string out;
    vexo::hmacSha1(key, data, out);
    return hex(out);
}

std::string hmacSha256Hex(const std::string& key, const std::string& data)
{
    std::string out;
    vexo::hmacSha256(key, data, out);
    return hex(out);
}

std::string cmacHex(const std::string& message)
{
    std::string mac;
    vexo::KCrypt::aes128CmacSign(unhex(message), mac, unhex("2b7e151628aed2a6abf7158809cf4f3c"));
    return hex(mac);
}

std::string counting(int from, int to)
{
    std::string out;
    for (int i = from; i < to; ++i) {
        out.push_back(static_cast<char>(i));
    }
    return out;
}

// CCM encryption, checked to decrypt back to the plaintext.
std::string ccmHex(const std::string& key, const std::string& nonce, const std::string& aad, const std::string& plain,
                   size_t tag)
{
    std::string sealed;
    vexo::KCrypt::aes128CcmEncrypt(plain, sealed, key, nonce, tag, aad);
    std::string opened;
    vexo::KCrypt::aes128CcmDecrypt(sealed, opened, key, nonce, tag, aad);
    EXPECT_EQ(opened, plain);
    return hex(sealed);
}

std::string rfc3610(const char* nonce, int packetLength)
{
    const std::string packet = counting(0, packetLength);
    return ccmHex(counting(0xc0, 0xd0), unhex(nonce), packet.substr(0, 8), packet.substr(8), 8);
}

std::string sp80038c(const char* nonce, int aadLength, const char* plain, size_t tag)
{
    return ccmHex(unhex("404142434445464748494a4b4c4d4e4f"), unhex(nonce), counting(0, aadLength), unhex(plain), tag);
}

const std::string kAbc = "abc";
const std::string kJefe = "Jefe";
const std::string kNothing = "what do ya want for nothing?";
const std::string kHiThere = "Hi There";

TEST(LegacyCryptoVectors, PublishedVectors)
{
    const std::vector<VectorCase> cases = {
        {"MD4 abc", [] { return hex(vexo::md4Hash(kAbc.data(), 3, 0)); }, "a448017aaf21d8525fc10ae87aa6729d"},
        {"MD5 abc", [] { return hex(vexo::md5Hash(kAbc.data(), 3, 0)); }, "900150983cd24fb0d6963f7d28e17f72"},
        {"MD5 abc in pieces", [] { return hex(vexo::md5HashBuffers({{"a", 1}, {"", 0}, {"bc", 2}})); },
         "900150983cd24fb0d6963f7d28e17f72"},
        {"SHA-1 abc",
         [] {
             std::string out;
             vexo::sha1Hash(kAbc, out);
             return hex(out);
         },
         "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"SHA-256 abc",
         [] {
             std::string out;
             vexo::sha256Hash(kAbc, out);
             return hex(out);
         },
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"HMAC-MD5 RFC 2202 1", [] { return hmacMd5(std::string(16, '\x0b'), kHiThere); },
         "9294727a3638bb1c13f48ef8158bfc9d"},
        {"HMAC-MD5 RFC 2202 2", [] { return hmacMd5(kJefe, kNothing); }, "750c783e6ab0b503eaa86e310a5db738"},
        {"HMAC-MD5 RFC 2202 3", [] { return hmacMd5(std::string(16, '\xaa'), std::string(50, '\xdd')); },
         "56be34521d144c88dbb8c733f0e8b3f6"},
        {"HMAC-SHA1 RFC 2202 1", [] { return hmacSha1Hex(std::string(20, '\x0b'), kHiThere); },
         "b617318655057264e28bc0b6fb378c8ef146be00"},
        {"HMAC-SHA1 RFC 2202 2", [] { return hmacSha1Hex(kJefe, kNothing); },
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {"HMAC-SHA1 RFC 2202 3", [] { return hmacSha1Hex(std::string(20, '\xaa'), std::string(50, '\xdd')); },
         "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {"HMAC-SHA256 RFC 4231 1", [] { return hmacSha256Hex(std::string(20, '\x0b'), kHiThere); },
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"HMAC-SHA256 RFC 4231 2", [] { return hmacSha256Hex(kJefe, kNothing); },
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"RC4 RFC 6229 key 0102030405 offset 0",
         [] {
             std::string stream(16, '\0');
             vexo::Arc4 rc4(unhex("0102030405"));
             rc4.crypt(stream.data(), stream.size());
             return hex(stream);
         },
         "b2396305f03dc027ccc3524a0a1118a8"},
        {"DES key 0123456789abcdef, \"Now is t\"",
         [] {
             // The seven bytes whose spread with parity is 0123456789abcdef.
             const std::string key7 = unhex("00451338957377");
             unsigned char out[8];
             vexo::DesEncrypt7(cryptotest::bytes(key7), reinterpret_cast<const unsigned char*>("Now is t"), out, 8);
             return hex(out, 8);
         },
         "3fa40e8a984d4815"},
        {"AES-CMAC RFC 4493 1", [] { return cmacHex(""); }, "bb1d6929e95937287fa37d129b756746"},
        {"AES-CMAC RFC 4493 2", [] { return cmacHex("6bc1bee22e409f96e93d7e117393172a"); },
         "070a16b46b4d4144f79bdd9dd04a287c"},
        {"AES-CMAC RFC 4493 3",
         [] {
             return cmacHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411");
         },
         "dfa66747de9ae63030ca32611497c827"},
        {"AES-CMAC RFC 4493 4",
         [] {
             return cmacHex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc"
                            "1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
         },
         "51f0bebf7e3b9d92fc49741779363cfe"},
        {"AES-CCM RFC 3610 1", [] { return rfc3610("00000003020100a0a1a2a3a4a5", 31); },
         "588c979a61c663d2f066d0c2c0f989806d5f6b61dac38417e8d12cfdf926e0"},
        {"AES-CCM RFC 3610 2", [] { return rfc3610("00000004030201a0a1a2a3a4a5", 32); },
         "72c91a36e135f8cf291ca894085c87e3cc15c439c9e43a3ba091d56e10400916"},
        {"AES-CCM RFC 3610 3", [] { return rfc3610("00000005040302a0a1a2a3a4a5", 33); },
         "51b1e5f44a197d1da46b0f8e2d282ae871e838bb64da8596574adaa76fbd9fb0c5"},
        {"AES-CCM SP 800-38C 1", [] { return sp80038c("10111213141516", 8, "20212223", 4); }, "7162015b4dac255d"},
        {"AES-CCM SP 800-38C 2",
         [] { return sp80038c("1011121314151617", 16, "202122232425262728292a2b2c2d2e2f", 6); },
         "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd"},
        {"AES-CCM SP 800-38C 3",
         [] {
             return sp80038c("101112131415161718191a1b", 20, "202122232425262728292a2b2c2d2e2f3031323334353637", 8);
         },
         "e3b201a9f5b71a7a9b1ceaeccd97e70b6176aad9a4428aa5484392fbc1b09951"},
        {"Base64 \"\"", [] { return vexo::Base64Encode("", 0); }, ""},
        {"Base64 f", [] { return vexo::Base64Encode("f", 1); }, "Zg=="},
        {"Base64 fo", [] { return vexo::Base64Encode("fo", 2); }, "Zm8="},
        {"Base64 foo", [] { return vexo::Base64Encode("foo", 3); }, "Zm9v"},
        {"Base64 foob", [] { return vexo::Base64Encode("foob", 4); }, "Zm9vYg=="},
        {"Base64 fooba", [] { return vexo::Base64Encode("fooba", 5); }, "Zm9vYmE="},
        {"Base64 foobar", [] { return vexo::Base64Encode("foobar", 6); }, "Zm9vYmFy"},
    };
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.compute(), c.expected);
    }
}

}  // namespace
