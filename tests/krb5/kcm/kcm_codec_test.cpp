// The KCM record codec: every encoding item byte for byte, the reader's
// limits, UUID sequences and the request buffer's growth.
#include "krb5/krb5ext/kcm_codec.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/krb5/kcm/crafted_creds.h"

namespace {

using namespace vexo::kcm;

Bytes hex(const std::string& text)
{
    Bytes out;
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

struct Ctx {
    krb5_context context = nullptr;
    Ctx() { krb5_init_context(&context); }
    ~Ctx() { krb5_free_context(context); }
};

TEST(KcmWriter, IntegersNamesAndDataTable)
{
    struct Case {
        const char* what;
        std::function<krb5_error_code(Writer&)> write;
        const char* expected;
    } cases[] = {
        {"header", [](Writer& w) { return w.header(OP_STORE); }, "02 00 00 06"},
        {"int8", [](Writer& w) { return w.int8(0xfe); }, "fe"},
        {"int16", [](Writer& w) { return w.int16(0x1234); }, "12 34"},
        {"int32", [](Writer& w) { return w.int32(0xdeadbeef); }, "de ad be ef"},
        {"name", [](Writer& w) { return w.name("1000:5"); }, "31 30 30 30 3a 35 00"},
        {"empty name", [](Writer& w) { return w.name(""); }, "00"},
        {"data", [](Writer& w) { return w.data(Bytes{1, 2, 3}); }, "00 00 00 03 01 02 03"},
        {"empty data", [](Writer& w) { return w.data(Bytes{}); }, "00 00 00 00"},
    };
    for (const auto& c : cases) {
        Writer w;
        ASSERT_EQ(c.write(w), 0) << c.what;
        EXPECT_EQ(w.toBytes(), hex(c.expected)) << c.what;
    }
}

TEST(KcmWriter, PrincipalKeyTimesAndListsByteForByte)
{
    Ctx ctx;
    krb5_principal p = nullptr;
    ASSERT_EQ(krb5_build_principal(ctx.context, &p, 2, "EX", "a", "bc", nullptr), 0);
    p->type = KRB5_NT_PRINCIPAL;
    Writer w;
    ASSERT_EQ(w.principal(p), 0);
    EXPECT_EQ(w.toBytes(), hex("00000001 00000002 00000002 4558 00000001 61 00000002 6263"));
    krb5_free_principal(ctx.context, p);

    krb5_octet keyBytes[3] = {9, 8, 7};
    krb5_keyblock key{};
    key.enctype = 18;
    key.length = 3;
    key.contents = keyBytes;
    Writer k;
    ASSERT_EQ(k.keyblock(key), 0);
    EXPECT_EQ(k.toBytes(), hex("0012 00000003 090807"));

    krb5_ticket_times times{1, 2, 3, 4};
    Writer t;
    ASSERT_EQ(t.times(times), 0);
    EXPECT_EQ(t.toBytes(), hex("00000001 00000002 00000003 00000004"));

    krb5_octet a1[4] = {127, 0, 0, 1};
    krb5_octet a2[2] = {0xaa, 0xbb};
    krb5_address addr1{KV5M_ADDRESS, ADDRTYPE_INET, 4, a1};
    krb5_address addr2{KV5M_ADDRESS, 20, 2, a2};
    krb5_address* addrs[] = {&addr1, &addr2, nullptr};
    Writer a;
    ASSERT_EQ(a.addresses(addrs), 0);
    EXPECT_EQ(a.toBytes(), hex("00000002 0002 00000004 7f000001 0014 00000002 aabb"));
    Writer none;
    ASSERT_EQ(none.addresses(nullptr), 0);
    EXPECT_EQ(none.toBytes(), hex("00000000"));

    krb5_octet ad[1] = {0x55};
    krb5_authdata element{KV5M_AUTHDATA, 1, 1, ad};
    krb5_authdata* list[] = {&element, nullptr};
    Writer d;
    ASSERT_EQ(d.authdata(list), 0);
    EXPECT_EQ(d.toBytes(), hex("00000001 0001 00000001 55"));
}

TEST(KcmWriter, FieldWithLengthButNoBytesIsInvalid)
{
    krb5_data broken{};
    broken.length = 4;
    broken.data = nullptr;
    Writer w;
    EXPECT_EQ(w.data(broken), EINVAL);
    krb5_keyblock key{};
    key.enctype = 18;
    key.length = 16;
    EXPECT_EQ(w.keyblock(key), EINVAL);
}

TEST(KcmCodec, CredentialRoundTripsThroughReader)
{
    Ctx ctx;
    vexo::test::CraftedCreds c(ctx.context, "alice", "EX.TEST", 2000000000);
    Writer w;
    ASSERT_EQ(w.creds(c.creds), 0);
    Bytes bytes = w.toBytes();
    Reader r(bytes);
    Creds out;
    ASSERT_EQ(r.creds(out), 0);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(std::string(out.client.components[0].begin(), out.client.components[0].end()), "alice");
    EXPECT_EQ(out.server.components.size(), 2u);
    EXPECT_EQ(out.key.type, 18);
    EXPECT_EQ(out.key.contents.size(), 32u);
    EXPECT_EQ(out.endtime, 2000000000);
    EXPECT_EQ(out.ticketFlags, TKT_FLG_INITIAL | TKT_FLG_FORWARDABLE);
    EXPECT_EQ(std::string(out.ticket.begin(), out.ticket.end()), "crafted-ticket-bytes");
    EXPECT_TRUE(out.secondTicket.empty());
}

TEST(KcmCodec, TaggedCredentialWritesOnlyMaskedFields)
{
    Ctx ctx;
    krb5_creds match{};
    krb5_principal server = nullptr;
    ASSERT_EQ(krb5_build_principal(ctx.context, &server, 2, "EX", "s", nullptr), 0);
    match.server = server;
    Writer w;
    ASSERT_EQ(w.taggedCreds(match), 0);
    // mask 0x02, the server, times, is_skey, ticket flags: nothing else.
    EXPECT_EQ(w.toBytes(), hex("00000002 00000001 00000001 00000002 4558 00000001 73"
                               "00000000 00000000 00000000 00000000 00 00000000"));
    Bytes bytes = w.toBytes();
    Reader r(bytes);
    Creds out;
    int32_t mask = 0;
    ASSERT_EQ(r.taggedCreds(out, mask), 0);
    EXPECT_EQ(mask, TAG_SERVER);
    EXPECT_TRUE(out.hasServer);
    EXPECT_FALSE(out.hasClient);
    krb5_free_principal(ctx.context, server);

    vexo::test::CraftedCreds full(ctx.context, "alice", "EX", 100);
    Writer all;
    ASSERT_EQ(all.taggedCreds(full.creds), 0);
    Bytes allBytes = all.toBytes();
    Reader ra(allBytes);
    Creds back;
    ASSERT_EQ(ra.taggedCreds(back, mask), 0);
    EXPECT_EQ(mask, TAG_CLIENT | TAG_SERVER | TAG_KEYBLOCK | TAG_TICKET);
    EXPECT_EQ(ra.remaining(), 0u);
}

TEST(KcmReader, LimitsAndEarlyEndsTable)
{
    struct Case {
        const char* what;
        const char* bytes;
        std::function<krb5_error_code(Reader&)> read;
        krb5_error_code expected;
    } cases[] = {
        {"int32 cut", "0000 00", [](Reader& r) { uint32_t v; return r.int32(v); }, ERR_SHORT},
        {"name without zero", "3130", [](Reader& r) { std::string s; return r.name(s); }, ERR_SHORT},
        {"data beyond reply", "00000005 0102", [](Reader& r) { Bytes b; return r.data(b); }, ERR_SHORT},
        {"data at the limit+1", "20000000", [](Reader& r) { Bytes b; return r.data(b); }, ERR_TOO_BIG},
        {"data 0xffffffff", "ffffffff", [](Reader& r) { Bytes b; return r.data(b); }, ERR_TOO_BIG},
        {"negative components", "00000001 ffffffff",
         [](Reader& r) { Principal p; return r.principal(p); }, EINVAL},
        {"components beyond limit", "00000001 7fffffff",
         [](Reader& r) { Principal p; return r.principal(p); }, ERR_TOO_BIG},
        {"addresses beyond limit", "7fffffff", [](Reader& r) { std::vector<Typed> l; return r.typedList(l); },
         ERR_TOO_BIG},
        {"negative address count", "80000000", [](Reader& r) { std::vector<Typed> l; return r.typedList(l); },
         EINVAL},
        {"component count more than bytes", "00000001 00000003 00000000 00000000",
         [](Reader& r) { Principal p; return r.principal(p); }, ERR_SHORT},
    };
    for (const auto& c : cases) {
        Bytes b = hex(c.bytes);
        Reader r(b);
        EXPECT_EQ(c.read(r), c.expected) << c.what;
    }
}

TEST(KcmReader, UuidSequencesOf0_32And33Bytes)
{
    std::vector<Uuid> list;
    Reader empty(nullptr, 0);
    EXPECT_EQ(empty.uuidSequence(list), 0);
    EXPECT_TRUE(list.empty());

    Bytes two(32);
    for (size_t i = 0; i < two.size(); ++i)
        two[i] = static_cast<uint8_t>(i);
    Reader r2(two);
    ASSERT_EQ(r2.uuidSequence(list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1][0], 16);

    Bytes cut(33, 1);
    Reader r3(cut);
    EXPECT_EQ(r3.uuidSequence(list), EINVAL);
}

TEST(KcmWriter, BufferStartsAt1024DoublesBelow4096ThenTakesTheNeed)
{
    Writer w;
    EXPECT_EQ(w.capacity(), 1024u);
    Bytes chunk(1100, 7);
    ASSERT_EQ(w.bytes(chunk.data(), chunk.size()), 0);
    EXPECT_EQ(w.capacity(), 2200u);
    ASSERT_EQ(w.bytes(chunk.data(), chunk.size()), 0);  // need 2200: fits
    EXPECT_EQ(w.capacity(), 2200u);
    ASSERT_EQ(w.bytes(chunk.data(), 10), 0);  // need 2210, twice is 4420 >= 4096
    EXPECT_EQ(w.capacity(), 2210u);
    EXPECT_EQ(w.size(), 2210u);
}

TEST(KcmReply, StatusAndPayloadSplit)
{
    int32_t status = 0;
    size_t offset = 0;
    EXPECT_FALSE(splitReply(hex("000000"), status, offset));
    ASSERT_TRUE(splitReply(hex("96c73a8b 01"), status, offset));
    EXPECT_EQ(status, static_cast<int32_t>(0x96c73a8b));
    EXPECT_EQ(offset, 4u);
}

}  // namespace
