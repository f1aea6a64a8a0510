// The arithmetic of DCE-style wrap tokens over hand-made headers.
#include "krb5/gss_wrap_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/error_util.h"
#include "wire/netbuf.h"

namespace {

using vexo::NetBuf;

std::vector<uint8_t> bytesOf(const NetBuf& buf) { return std::vector<uint8_t>(buf.start(), buf.start() + buf.size()); }

std::vector<uint8_t> derLength(uint32_t n)
{
    NetBuf out;
    vexo::putDerLength(out, n);
    return bytesOf(out);
}

TEST(DceWrapHeader, SizesByProtocolKeyAndConfidentiality)
{
    struct Row {
        int protocol;
        int32_t enctype;
        bool conf;
        int size;
    } rows[] = {
        {0, 23, true, 45}, {0, 23, false, 37}, {0, 24, true, 45}, {0, 1, false, 37}, {0, 3, true, 45},
        {0, 8, true, 45},  {0, 17, true, 0},   {0, 18, false, 0}, {1, 18, true, 76}, {1, 17, false, 28},
        {2, 23, true, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(vexo::dceWrapHeaderSize(r.protocol, r.enctype, r.conf), r.size)
            << r.protocol << " " << r.enctype << " " << r.conf;
}

TEST(DceWrapHeader, TokenHeaderSizeCountsExtraLengthOctets)
{
    const uint8_t shortForm[] = {0x60, 0x2b, 0x06};
    const uint8_t one[] = {0x60, 0x81, 0xf3};
    const uint8_t two[] = {0x60, 0x82, 0x0b, 0xe3};
    const uint8_t three[] = {0x60, 0x83, 0x01, 0x11, 0x9b};
    const uint8_t notGss[] = {0x30, 0x2b, 0x06};
    EXPECT_EQ(vexo::rfc1964TokenHeaderSize(shortForm, sizeof shortForm, 45), 45);
    EXPECT_EQ(vexo::rfc1964TokenHeaderSize(one, sizeof one, 45), 46);
    EXPECT_EQ(vexo::rfc1964TokenHeaderSize(two, sizeof two, 45), 47);
    EXPECT_EQ(vexo::rfc1964TokenHeaderSize(three, sizeof three, 37), 40);
    EXPECT_EQ(vexo::rfc1964TokenHeaderSize(notGss, sizeof notGss, 45), 0);
    EXPECT_EQ(vexo::rfc1964TokenHeaderSize(nullptr, 0, 45), 0);
}

TEST(DceWrapHeader, DerLengthsInMinimalForm)
{
    EXPECT_EQ(derLength(0), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(derLength(127), (std::vector<uint8_t>{0x7f}));
    EXPECT_EQ(derLength(128), (std::vector<uint8_t>{0x81, 0x80}));
    EXPECT_EQ(derLength(255), (std::vector<uint8_t>{0x81, 0xff}));
    EXPECT_EQ(derLength(256), (std::vector<uint8_t>{0x82, 0x01, 0x00}));
    EXPECT_EQ(derLength(65535), (std::vector<uint8_t>{0x82, 0xff, 0xff}));
    EXPECT_EQ(derLength(65536), (std::vector<uint8_t>{0x83, 0x01, 0x00, 0x00}));
    EXPECT_EQ(derLength(16777216), (std::vector<uint8_t>{0x84, 0x01, 0x00, 0x00, 0x00}));
}

// An RFC 1964 header as the split leaves it (tag, d - 2, d - 2 bytes), or
// with a long-form length of its own; the data linked behind it.
struct Joined {
    std::vector<uint8_t> token;
};

Joined join(const std::vector<uint8_t>& lengthField, int d, size_t dataSize, bool rfc1964)
{
    NetBuf header;
    if (rfc1964) {
        header.putUint8(0x60);
        header.putData(lengthField.data(), lengthField.size());
        for (int i = 0; i < d - 2; ++i)
            header.putUint8(static_cast<uint8_t>(0xa0 + i));
    } else {
        for (int i = 0; i < d; ++i)
            header.putUint8(static_cast<uint8_t>(0xa0 + i));
    }
    NetBuf data;
    for (size_t i = 0; i < dataSize; ++i)
        data.putUint8(static_cast<uint8_t>(i));
    header.link(&data);
    NetBuf token;
    vexo::joinDceWrapToken(header, d, rfc1964, token);
    header.unlink();
    return Joined{bytesOf(token)};
}

TEST(DceWrapHeader, JoinRewritesTheRfc1964LengthOverHeaderAndData)
{
    struct Row {
        size_t dataSize;
        std::vector<uint8_t> ownLength;  // the header's own length field
        std::vector<uint8_t> expected;   // the joined token's length field
    } rows[] = {
        {10, {0x2b}, {0x35}},
        {84, {0x2b}, {0x7f}},
        {85, {0x2b}, {0x81, 0x80}},
        {3000, {0x2b}, {0x82, 0x0b, 0xe3}},
        {70000, {0x2b}, {0x83, 0x01, 0x11, 0x9b}},
        {10, {0x81, 0x2b}, {0x35}},
        {10, {0x82, 0x00, 0x2b}, {0x35}},
        {10, {0x83, 0x00, 0x00, 0x2b}, {0x35}},
    };
    for (const Row& r : rows) {
        const Joined j = join(r.ownLength, 45, r.dataSize, true);
        std::vector<uint8_t> expected{0x60};
        expected.insert(expected.end(), r.expected.begin(), r.expected.end());
        for (int i = 0; i < 43; ++i)
            expected.push_back(static_cast<uint8_t>(0xa0 + i));
        for (size_t i = 0; i < r.dataSize; ++i)
            expected.push_back(static_cast<uint8_t>(i));
        EXPECT_EQ(j.token, expected) << r.dataSize << " " << r.ownLength.size();
    }
}

TEST(DceWrapHeader, JoinOfAnRfc4121HeaderIsHeaderThenData)
{
    const Joined j = join({}, 28, 5, false);
    ASSERT_EQ(j.token.size(), 33u);
    EXPECT_EQ(j.token[0], 0xa0);
    EXPECT_EQ(j.token[27], 0xa0 + 27);
    EXPECT_EQ(j.token[28], 0);
    EXPECT_EQ(j.token[32], 4);
}

TEST(DceWrapHeader, AShortHeaderFailsAsTheBufferDoes)
{
    NetBuf header;
    header.putUint8(0x60);
    header.putUint8(0x2b);
    header.putUint8(0x01);
    NetBuf data;
    data.putUint8(1);
    header.link(&data);
    NetBuf token;
    EXPECT_THROW(vexo::joinDceWrapToken(header, 45, true, token), vexo::NetBufException);
    header.unlink();
}

}  // namespace
