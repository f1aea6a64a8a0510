// The GSSAPI client's pure parts: property strings, mechanism lists, result
// texts, the security-layer choice and the reassembly of security-layer
// packets around a pass-through unwrap.
#include "binding/ldapext/sasl/seclayer.h"
#include "binding/ldapext/sasl/secprops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace lx::sasl;

TEST(LdapextSaslProps, LaterPropertyStringReplacesTheList)
{
    SecProps props;
    ASSERT_EQ(ldap_pvt_sasl_secprops(
                  "GSSAPI_CRED_CACHE_NAME=FILE:/tmp/cc,GSSAPI_KIV_TARGET_NAME=ldap/dc1.vexolab.test@VEXOLAB.TEST",
                  &props),
              0);
    ASSERT_NE(props.property(PROP_CRED_CACHE), nullptr);
    EXPECT_EQ(*props.property(PROP_CRED_CACHE), "FILE:/tmp/cc");
    ASSERT_NE(props.property("gssapi_kiv_target_name"), nullptr);
    EXPECT_EQ(*props.property(PROP_TARGET_NAME), "ldap/dc1.vexolab.test@VEXOLAB.TEST");

    ASSERT_EQ(ldap_pvt_sasl_secprops("gssapi_cred_cache_name=FILE:/tmp/other", &props), 0);
    ASSERT_EQ(props.properties.size(), 1u);
    EXPECT_EQ(*props.property(PROP_CRED_CACHE), "FILE:/tmp/other");
    EXPECT_EQ(props.property(PROP_TARGET_NAME), nullptr);
    // A string without properties leaves them.
    ASSERT_EQ(ldap_pvt_sasl_secprops("noplain", &props), 0);
    EXPECT_EQ(props.properties.size(), 1u);
}

TEST(LdapextSaslProps, Table)
{
    struct Row {
        const char* text;
        int rc;
        int level;
        std::uint32_t flags;
        std::uint32_t maxBuf;
    };
    const SecProps defaults;
    const Row rows[] = {
        {"ssflevel=REQUIRED", 0, 2, defaults.securityFlags, defaults.maxBufSize},
        {"ssflevel=require", 0, 1, defaults.securityFlags, defaults.maxBufSize},
        {"ssflevel=disabled", 0, 0, defaults.securityFlags, defaults.maxBufSize},
        {"SSFLEVEL=SignOnly", 0, 3, defaults.securityFlags, defaults.maxBufSize},
        {"ssflevel=", 0, 1, defaults.securityFlags, defaults.maxBufSize},
        {"noplain,none,noanonymous", 0, 1, 16, defaults.maxBufSize},
        {"nodict,noactive,passcred,forwardsec", 0, 1, 4 | 2 | 32 | 8, defaults.maxBufSize},
        {"maxbufsize=65536", 0, 1, defaults.securityFlags, 65536},
        {"maxbufsize=0x10", -12, 1, defaults.securityFlags, defaults.maxBufSize},
        {"noplainx", -12, 1, defaults.securityFlags, defaults.maxBufSize},
        {"ssflevel=disabled,bogus", -12, 1, defaults.securityFlags, defaults.maxBufSize},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        SecProps props;
        EXPECT_EQ(ldap_pvt_sasl_secprops(row.text, &props), row.rc);
        EXPECT_EQ(props.ssfLevel, row.level);
        EXPECT_EQ(props.securityFlags, row.flags);
        EXPECT_EQ(props.maxBufSize, row.maxBuf);
    }
    SecProps props;
    EXPECT_EQ(ldap_pvt_sasl_secprops(nullptr, &props), -9);
    EXPECT_EQ(ldap_pvt_sasl_secprops("none", nullptr), -9);
    // Properties stored before a bad item stay.
    EXPECT_EQ(ldap_pvt_sasl_secprops("GSSAPI_CRED_CACHE_NAME=FILE:/x,maxbufsize=0x10", &props), -12);
    ASSERT_NE(props.property(PROP_CRED_CACHE), nullptr);
    EXPECT_EQ(*props.property(PROP_CRED_CACHE), "FILE:/x");
}

TEST(LdapextSaslProps, MechanismLists)
{
    EXPECT_TRUE(listsGssapi("PLAIN GSS-SPNEGO gssapi"));
    EXPECT_TRUE(listsGssapi("GSSAPI"));
    EXPECT_FALSE(listsGssapi("PLAIN EXTERNAL"));
    EXPECT_FALSE(listsGssapi("GSS-SPNEGO"));
    EXPECT_FALSE(listsGssapi(""));
    EXPECT_FALSE(listsGssapi(nullptr));
}

TEST(LdapextSaslProps, ErrorTexts)
{
    const char* language = nullptr;
    EXPECT_STREQ(sasl_errstring(2, nullptr, &language), "needs user interaction");
    EXPECT_STREQ(language, "en-us");
    EXPECT_STREQ(sasl_errstring(0, nullptr, nullptr), "successful result");
    EXPECT_STREQ(sasl_errstring(-1, nullptr, nullptr), "generic failure");
    EXPECT_STREQ(sasl_errstring(-24, nullptr, nullptr), "remote authentication server unavailable");
    EXPECT_STREQ(sasl_errstring(-25, nullptr, nullptr), "undefined error!");
    EXPECT_STREQ(sasl_errstring(-29, nullptr, nullptr), "authentication method is not supported by server.");
    EXPECT_STREQ(sasl_errstring(3, nullptr, nullptr), "undefined error!");
    EXPECT_STREQ(sasl_errstring(-30, nullptr, nullptr), "undefined error!");
    int known = 0;
    for (int code = 2; code >= -29; --code)
        known += std::string(sasl_errstring(code, nullptr, nullptr)) != "undefined error!" ? 1 : 0;
    EXPECT_EQ(known, 31);
    EXPECT_EQ(errdetail(-1, "GSSAPI Error: x"), "SASL(-1): generic failure: GSSAPI Error: x");
}

TEST(LdapextSaslLayer, ChoiceTable)
{
    const unsigned expected[4][8] = {
        {0, 1, 0, 1, 0, 1, 0, 1},
        {0, 1, 2, 2, 4, 4, 6, 6},
        {0, 0, 0, 0, 4, 4, 6, 6},
        {0, 0, 2, 2, 0, 0, 2, 2},
    };
    for (int level = 0; level < 4; ++level) {
        for (unsigned offer = 0; offer < 8; ++offer)
            EXPECT_EQ(chooseLayer(level, offer), expected[level][offer]) << level << " " << offer;
    }
    // Only the offer's three low bits count.
    EXPECT_EQ(chooseLayer(1, 0xf8 | 4), 4u);
}

TEST(LdapextSaslLayer, Negotiation)
{
    const unsigned char offer7[] = {7, 0x01, 0x00, 0x00};
    LayerOutcome out;
    const WrapSizeLimit limit = [](std::uint32_t serverMax) { return serverMax - 36; };
    ASSERT_EQ(negotiateLayer(1, offer7, sizeof(offer7), 65536, limit, out), 0);
    EXPECT_EQ(out.reply, (std::array<unsigned char, 4>{6, 0x01, 0x00, 0x00}));
    EXPECT_EQ(out.ssf, 56);
    EXPECT_TRUE(out.confidential);
    EXPECT_EQ(out.maxOutput, 65500u);

    ASSERT_EQ(negotiateLayer(3, offer7, sizeof(offer7), 100000000, limit, out), 0);
    EXPECT_EQ(out.reply, (std::array<unsigned char, 4>{2, 0xff, 0xff, 0xff}));
    EXPECT_EQ(out.ssf, 1);
    EXPECT_FALSE(out.confidential);

    ASSERT_EQ(negotiateLayer(0, offer7, sizeof(offer7), 65536, limit, out), 0);
    EXPECT_EQ(out.reply[0], 1);
    EXPECT_EQ(out.ssf, 0);

    const unsigned char offer6[] = {6, 0, 0x10, 0};
    const unsigned char offer4[] = {4, 0, 0x10, 0};
    EXPECT_EQ(negotiateLayer(0, offer6, 4, 65536, limit, out), -29);
    EXPECT_EQ(negotiateLayer(3, offer4, 4, 65536, limit, out), -29);
    EXPECT_EQ(negotiateLayer(2, offer6 + 0, 3, 65536, limit, out), -1);  // an offer of 3 bytes

    EXPECT_EQ(correctedMaxOutput(65536, 65500), 65500u);
    EXPECT_EQ(correctedMaxOutput(1000, 1024), 976u);
}

// The wrap token is the data itself.
int passThrough(const unsigned char* token, std::size_t length, std::vector<unsigned char>& out)
{
    out.insert(out.end(), token, token + length);
    return 0;
}

std::string framed(const std::string& data)
{
    const auto n = static_cast<std::uint32_t>(data.size());
    std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                    static_cast<char>(n)};
    return out + data;
}

int feed(PacketDecoder& decoder, const std::string& bytes, std::string& output)
{
    const unsigned char* out = nullptr;
    std::size_t length = 0;
    const int rc = decoder.decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), passThrough,
                                  &out, &length);
    output = out == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(out), length);
    return rc;
}

TEST(LdapextSaslLayer, ReassemblyOverSeveralReads)
{
    PacketDecoder decoder(65536);
    const std::string wire = framed("hello, layer") + framed("second");
    std::string out;
    EXPECT_EQ(feed(decoder, wire.substr(0, 2), out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(feed(decoder, wire.substr(2, 7), out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(feed(decoder, wire.substr(9, 7), out), 0);
    EXPECT_EQ(out, "hello, layer");
    EXPECT_EQ(feed(decoder, wire.substr(16), out), 0);
    EXPECT_EQ(out, "second");
    // Two whole packets in one read come out appended.
    EXPECT_EQ(feed(decoder, framed("a") + framed("b"), out), 0);
    EXPECT_EQ(out, "ab");
}

TEST(LdapextSaslLayer, PacketLengthRules)
{
    std::string out;
    PacketDecoder zero(65536);
    EXPECT_EQ(feed(zero, std::string(4, '\0'), out), -1);

    PacketDecoder grows(65536);
    EXPECT_EQ(feed(grows, std::string("\x00\x01\x86\xa0", 4) + "xyz", out), 0);  // 100000
    EXPECT_EQ(grows.capacity(), 200000u);

    PacketDecoder small(65536);
    EXPECT_EQ(feed(small, std::string("\x00\xff\xff\xff", 4), out), -3);  // 16777215
    PacketDecoder largest(MAX_LAYER_BUFFER);
    EXPECT_EQ(feed(largest, std::string("\x00\xff\xff\xff", 4) + "abc", out), 0);
    EXPECT_EQ(largest.capacity(), MAX_LAYER_BUFFER);

    PacketDecoder failing(65536);
    const Unwrap refuse = [](const unsigned char*, std::size_t, std::vector<unsigned char>&) { return -1; };
    const unsigned char* o = nullptr;
    std::size_t n = 0;
    const std::string packet = framed("x");
    EXPECT_EQ(failing.decode(reinterpret_cast<const unsigned char*>(packet.data()), packet.size(), refuse, &o, &n), -1);
}

}  // namespace
