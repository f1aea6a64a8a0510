// Message protection: DES against published vectors and OpenSSL, XXH64
// signatures over the golden frame, and the protected blob's codes.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/pelkit/lrpc2_blob.h"
#include "lib/pelkit/lrpc2_des.h"
#include "lib/pelkit/lrpc2_frame.h"
#include "lib/pelkit/lrpc2_sign.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace {

std::vector<unsigned char> unhex(const std::string& text)
{
    std::vector<unsigned char> out;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hexString(const unsigned char* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

TEST(Lrpc2Des, PublishedVectors)
{
    auto key = unhex("0123456789abcdef");
    const unsigned char zeroIv[8] = {0};
    unsigned char out[24];
    ASSERT_EQ(LRPC2DesCbcEncrypt(reinterpret_cast<const unsigned char*>("Now is t"), out, 8, key.data(), zeroIv), 0);
    EXPECT_EQ(hexString(out, 8), "3fa40e8a984d4815");
    auto iv = unhex("1234567890abcdef");
    const char* text = "Now is the time for all ";
    ASSERT_EQ(LRPC2DesCbcEncrypt(reinterpret_cast<const unsigned char*>(text), out, 24, key.data(), iv.data()), 0);
    EXPECT_EQ(hexString(out, 24), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    unsigned char back[24];
    ASSERT_EQ(LRPC2DesCbcDecrypt(out, back, 24, key.data(), iv.data()), 0);
    EXPECT_EQ(0, std::memcmp(back, text, 24));
}

TEST(Lrpc2Des, KeyScheduleRefusesBadParityAndWeakKeys)
{
    unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xee}; // last byte even parity
    LRPC2DesSchedule ks;
    EXPECT_EQ(LRPC2DesKeySchedule(key, &ks), -1);
    LRPC2DesSetOddParity(key);
    EXPECT_EQ(key[7], 0xef);
    EXPECT_EQ(LRPC2DesKeySchedule(key, &ks), 0);
    const char* weak[] = {"0101010101010101", "FEFEFEFEFEFEFEFE", "1F1F1F1F0E0E0E0E", "E0E0E0E0F1F1F1F1",
                          "01FE01FE01FE01FE", "FE01FE01FE01FE01", "1FE01FE00EF10EF1", "E01FE01FF10EF10E",
                          "01E001E001F101F1", "E001E001F101F101", "1FFE1FFE0EFE0EFE", "FE1FFE1FFE0EFE0E",
                          "011F011F010E010E", "1F011F010E010E01", "E0FEE0FEF1FEF1FE", "FEE0FEE0FEF1FEF1"};
    unsigned char in[8] = {0}, out[8], iv[8] = {0};
    for (const char* w : weak) {
        auto k = unhex(w);
        EXPECT_EQ(LRPC2DesKeySchedule(k.data(), &ks), -2) << w;
        EXPECT_EQ(LRPC2DesCbcEncrypt(in, out, 8, k.data(), iv), -1) << w;
    }
}

TEST(Lrpc2Des, BuiltinKeysAreUsable)
{
    for (int i = 0; i < 16; i++) {
        unsigned char* key = nullptr;
        ASSERT_EQ(LRPC2KeyByIndex(&key, i), 0);
        LRPC2DesSchedule ks;
        EXPECT_EQ(LRPC2DesKeySchedule(key, &ks), 0) << i;
        LRPC2CipherMethodsFor(1)->releaseKey(key);
    }
    unsigned char* key = nullptr;
    EXPECT_EQ(LRPC2KeyByIndex(&key, 16), -1);
}

// OpenSSL's legacy DES-CBC from a private library context.
class OpenSslDes {
public:
    OpenSslDes()
    {
        ctx_ = OSSL_LIB_CTX_new();
        legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
        base_ = OSSL_PROVIDER_load(ctx_, "default");
        cipher_ = EVP_CIPHER_fetch(ctx_, "DES-CBC", nullptr);
    }
    ~OpenSslDes()
    {
        EVP_CIPHER_free(cipher_);
        if (base_)
            OSSL_PROVIDER_unload(base_);
        if (legacy_)
            OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(ctx_);
    }
    bool ok() const { return cipher_ != nullptr; }
    std::vector<unsigned char> encrypt(const unsigned char* key, const unsigned char* iv,
                                       const std::vector<unsigned char>& padded)
    {
        std::vector<unsigned char> out(padded.size() + 8);
        EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_EncryptInit_ex2(c, cipher_, key, iv, nullptr);
        EVP_CIPHER_CTX_set_padding(c, 0);
        EVP_EncryptUpdate(c, out.data(), &n, padded.data(), static_cast<int>(padded.size()));
        EVP_EncryptFinal_ex(c, out.data() + n, &m);
        EVP_CIPHER_CTX_free(c);
        out.resize(static_cast<size_t>(n + m));
        return out;
    }

private:
    OSSL_LIB_CTX* ctx_ = nullptr;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* base_ = nullptr;
    EVP_CIPHER* cipher_ = nullptr;
};

TEST(Lrpc2Des, MatchesOpenSslOnRandomInputs)
{
    OpenSslDes ossl;
    if (!ossl.ok())
        GTEST_SKIP() << "OpenSSL legacy provider not available";
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; round++) {
        unsigned char key[8], iv[8];
        for (auto& b : key)
            b = static_cast<unsigned char>(rng());
        for (auto& b : iv)
            b = static_cast<unsigned char>(rng());
        LRPC2DesSetOddParity(key);
        LRPC2DesSchedule ks;
        if (LRPC2DesKeySchedule(key, &ks) != 0)
            continue;
        size_t length = 1 + rng() % 200;
        std::vector<unsigned char> data(length);
        for (auto& b : data)
            b = static_cast<unsigned char>(rng());
        std::vector<unsigned char> padded = data;
        padded.resize((length + 7) / 8 * 8, 0);
        std::vector<unsigned char> ours(padded.size());
        ASSERT_EQ(LRPC2DesCbcEncrypt(data.data(), ours.data(), length, key, iv), 0);
        EXPECT_EQ(ours, ossl.encrypt(key, iv, padded)) << round;
        std::vector<unsigned char> back(length);
        ASSERT_EQ(LRPC2DesCbcDecrypt(ours.data(), back.data(), length, key, iv), 0);
        EXPECT_EQ(back, data) << round;
    }
}

TEST(Lrpc2Sign, Xxh64OfEmptyInputAndRefusedArguments)
{
    EXPECT_EQ(XXH64("", 0, 0), 0xef46db3751d8e999ull);
    uint64_t sig = 0;
    const unsigned char one = 0;
    EXPECT_EQ(LRPC2Signature(&one, 0, nullptr, 0, 0, 0, &sig), 427);
    EXPECT_EQ(LRPC2Signature(nullptr, 1, nullptr, 0, 0, 0, &sig), 427);
    EXPECT_EQ(LRPC2Signature(&one, 1, nullptr, 0, 0, 0, nullptr), 427);
    // The trailer hashes as if it followed the bytes.
    uint64_t joined = 0, split = 0;
    ASSERT_EQ(LRPC2Signature("abcdef", 6, nullptr, 0, 1, 2, &joined), 0);
    ASSERT_EQ(LRPC2Signature("abc", 3, "def", 3, 1, 2, &split), 0);
    EXPECT_EQ(joined, split);
    EXPECT_EQ(joined, XXH64("abcdef", 6, (2ull << 32) | 1));
}

const char* kGolden = "1280cdab 3000 05000000 92100000 00000000 07000000 00f15365 00000000 0100 71ff3cad 182d7a00 "
                      "00000000 0f000000 dc05 04 05000000 616c696365 01 00 00";

LRPC2HeaderImage imageOf(const std::vector<unsigned char>& frame)
{
    LRPC2HeaderImage h;
    std::memset(&h, 0, sizeof(h));
    LRPC2ReadHeaderV5(frame.data(), &h);
    h.frame = frame.data();
    return h;
}

TEST(Lrpc2Sign, GoldenFrameVerifies)
{
    auto frame = unhex(kGolden);
    ASSERT_EQ(frame.size(), 63u);
    LRPC2HeaderImage h = imageOf(frame);
    uint64_t sig = 0;
    ASSERT_EQ(LRPC2SignHeader(&h, &sig), 0);
    EXPECT_EQ(sig, 0x007a2d18ad3cff71ull);
    EXPECT_EQ(LRPC2VerifyHeader(&h), 0);
    EXPECT_EQ(h.signatureLow, 0xad3cff71u); // restored after the computation
}

TEST(Lrpc2Sign, AnyBitFlipIsRefused)
{
    auto golden = unhex(kGolden);
    for (size_t byte = 0; byte < golden.size(); byte++) {
        if (byte >= 32 && byte < 40)
            continue; // the signature words themselves
        if (byte >= 44 && byte < 48)
            continue; // body length: changes what is hashed, covered by the body flips
        for (int bit = 0; bit < 8; bit++) {
            auto frame = golden;
            frame[byte] ^= static_cast<unsigned char>(1u << bit);
            LRPC2HeaderImage h = imageOf(frame);
            EXPECT_EQ(LRPC2VerifyHeader(&h), 425) << byte << ":" << bit;
        }
    }
    auto frame = golden;
    LRPC2HeaderImage h = imageOf(frame);
    h.sequence = 8;
    EXPECT_EQ(LRPC2VerifyHeader(&h), 425);
    h.frame = nullptr;
    EXPECT_EQ(LRPC2VerifyHeader(&h), 412);
}

// ---- protected blobs ----

struct Msg {
    LRPC2Msg* m;
    explicit Msg(int id) { m = LRPC2MsgNew(id, LRPC2MessageTable(), 0, nullptr); }
    ~Msg() { LRPC2MsgFree(m); }
};

// Builds a message with one protected field and returns its field bytes
// (blob value only).
std::vector<unsigned char> protectedBlob(const std::vector<unsigned char>& data)
{
    Msg msg(10);
    EXPECT_EQ(LRPC2MsgAddProtectedBlob(msg.m, data.data(), data.size(), nullptr), 0);
    EXPECT_EQ(LRPC2MsgFinalize(msg.m), 0);
    unsigned char* bytes;
    size_t size;
    LRPC2MsgGetBytes(msg.m, &bytes, &size);
    uint32_t length;
    std::memcpy(&length, bytes + 3, 4);
    return std::vector<unsigned char>(bytes + 7, bytes + 7 + length);
}

// A complete message carrying `blob` as its protected field.
LRPC2Msg* withBlob(const std::vector<unsigned char>& blob)
{
    std::vector<unsigned char> body = {0x0a, 0x00, 0x09};
    uint32_t n = static_cast<uint32_t>(blob.size());
    body.insert(body.end(), reinterpret_cast<unsigned char*>(&n), reinterpret_cast<unsigned char*>(&n) + 4);
    body.insert(body.end(), blob.begin(), blob.end());
    body.push_back(0);
    return LRPC2MsgFromBytes(body.data(), body.size(), 1, LRPC2MessageTable(), 0, nullptr);
}

int readBlob(const std::vector<unsigned char>& blob, std::vector<unsigned char>* out,
             const LRPC2KeyOptions* options = nullptr)
{
    LRPC2Msg* m = withBlob(blob);
    if (m == nullptr)
        return -1;
    void* data = nullptr;
    size_t length = 0;
    int rc = LRPC2MsgGetProtectedBlob(m, &data, &length, options);
    if (rc == 0 && out != nullptr)
        out->assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
    std::free(data);
    LRPC2MsgFree(m);
    return rc;
}

TEST(Lrpc2Blob, PaddingAndRoundTrip)
{
    struct Case {
        size_t length;
        uint16_t pad;
    };
    for (Case c : {Case{1, 7}, Case{8, 0}, Case{9, 7}, Case{65528, 0}}) {
        std::vector<unsigned char> data(c.length);
        for (size_t i = 0; i < c.length; i++)
            data[i] = static_cast<unsigned char>(i * 7);
        auto blob = protectedBlob(data);
        ASSERT_EQ(blob.size(), 2 + 8 + 8 + c.length + c.pad) << c.length;
        uint16_t ivLength, pad, padded;
        std::memcpy(&ivLength, blob.data(), 2);
        std::memcpy(&pad, blob.data() + 14, 2);
        std::memcpy(&padded, blob.data() + 16, 2);
        EXPECT_EQ(ivLength, 8);
        EXPECT_EQ(blob[10], 1); // DES-CBC
        EXPECT_EQ(pad, c.pad);
        EXPECT_EQ(padded, c.length + c.pad);
        std::vector<unsigned char> back;
        ASSERT_EQ(readBlob(blob, &back), 0);
        EXPECT_EQ(back, data);
    }
}

TEST(Lrpc2Blob, RefusedSizesLeaveTheMessageUnchanged)
{
    Msg msg(10);
    std::vector<unsigned char> big(65529, 1);
    EXPECT_EQ(LRPC2MsgAddProtectedBlob(msg.m, big.data(), 0, nullptr), 207);
    EXPECT_EQ(LRPC2MsgAddProtectedBlob(msg.m, nullptr, 4, nullptr), 207);
    EXPECT_EQ(LRPC2MsgAddProtectedBlob(msg.m, big.data(), big.size(), nullptr), 207);
    LRPC2KeyOptions other = {2, nullptr, nullptr};
    EXPECT_EQ(LRPC2MsgAddProtectedBlob(msg.m, big.data(), 8, &other), 205);
    EXPECT_EQ(LRPC2MsgAddInt(msg.m, 1), 0); // still Building
    EXPECT_EQ(LRPC2MsgFinalize(msg.m), 0);
    EXPECT_EQ(LRPC2MsgAddProtectedBlob(msg.m, big.data(), 8, nullptr), 203);
}

TEST(Lrpc2Blob, MalformedBlobs)
{
    std::vector<unsigned char> data(8, 0x42);
    auto good = protectedBlob(data);
    struct Case {
        const char* what;
        void (*spoil)(std::vector<unsigned char>&);
        int code;
    };
    const Case cases[] = {
        {"padding equals padded length", [](std::vector<unsigned char>& b) { b[14] = 8; b[15] = 0; }, 207},
        {"padded length past the blob", [](std::vector<unsigned char>& b) { b[16] = 16; }, 203},
        {"iv length past the blob", [](std::vector<unsigned char>& b) { b[0] = 0xff; }, 203},
        {"cut short", [](std::vector<unsigned char>& b) { b.resize(12); }, 203},
        {"cipher type 2", [](std::vector<unsigned char>& b) { b[10] = 2; }, 205},
        {"key index 16", [](std::vector<unsigned char>& b) { b[12] = 16; }, 206},
    };
    for (const Case& c : cases) {
        auto blob = good;
        c.spoil(blob);
        EXPECT_EQ(readBlob(blob, nullptr), c.code) << c.what;
    }
    auto blob = good;
    blob[10] = 2;
    LRPC2KeyOptions des = {1, nullptr, nullptr};
    EXPECT_EQ(readBlob(blob, nullptr, &des), 206);
}

int gReleases = 0;
unsigned char gKey[8];

int provideKey(unsigned char** key)
{
    *key = static_cast<unsigned char*>(std::malloc(8));
    std::memcpy(*key, gKey, 8);
    return 0;
}

void releaseKey(unsigned char* key)
{
    gReleases++;
    std::free(key);
}

TEST(Lrpc2Blob, CallerKeysAndBadKeys)
{
    LRPC2KeyOptions options = {1, provideKey, releaseKey};
    std::memcpy(gKey, unhex("0123456789abcdef").data(), 8);
    gReleases = 0;
    Msg msg(10);
    const char* secret = "caller key";
    ASSERT_EQ(LRPC2MsgAddProtectedBlob(msg.m, secret, std::strlen(secret), &options), 0);
    ASSERT_EQ(LRPC2MsgFinalize(msg.m), 0);
    EXPECT_EQ(gReleases, 1);
    void* data = nullptr;
    size_t length = 0;
    ASSERT_EQ(LRPC2MsgGetProtectedBlob(msg.m, &data, &length, &options), 0);
    EXPECT_EQ(gReleases, 2);
    ASSERT_EQ(length, std::strlen(secret));
    EXPECT_EQ(0, std::memcmp(data, secret, length));
    std::free(data);

    // A key without odd parity and a weak key fail with 206.
    for (const char* k : {"0123456789abcdee", "0101010101010101", "E0FEE0FEF1FEF1FE"}) {
        std::memcpy(gKey, unhex(k).data(), 8);
        Msg bad(10);
        EXPECT_EQ(LRPC2MsgAddProtectedBlob(bad.m, secret, 4, &options), 206) << k;
        EXPECT_EQ(LRPC2MsgFinalize(bad.m), 207) << k;
    }
}

TEST(Lrpc2Session, ErrorNames)
{
    EXPECT_STREQ(LRPC2SessionErrorName(401), "Socket path does not exist");
    EXPECT_STREQ(LRPC2SessionErrorName(428), "Will retry");
    EXPECT_STREQ(LRPC2SessionErrorName(425), "Access denied");
    EXPECT_EQ(LRPC2SessionErrorName(429), nullptr);
    EXPECT_EQ(LRPC2SessionErrorName(400), nullptr);
}

}  // namespace

// Test sources may be compiled together as one unit: the macro ends here.
#undef XXH_INLINE_ALL
