// LRPC2 messages: the table, adds and gets with their codes, validation,
// the dump and the pattern matcher.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/pelkit/lrpc2_msg.h"
#include "tests/lrpc2/unit/lrpc2_free_watch.h"

namespace {

const LRPC2MessageTableDesc* table()
{
    return LRPC2MessageTable();
}

// Two lower-case digits per byte, high half first: 0xdc gives "dc".
std::string hex(const unsigned char* p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

std::string dump(const LRPC2Msg* m)
{
    // The dump is a malloc'd text owned by the caller, so it is copied and freed here.
    char* t = LRPC2MsgDump(m);
    std::string s = t ? t : "<null>";
    std::free(t);
    return s;
}

// Frees the message at the end of a test, also when an ASSERT leaves early. The member is open so
// that a test can free the message itself and set it to null.
struct MsgPtr {
    LRPC2Msg* m = nullptr;
    explicit MsgPtr(LRPC2Msg* p) : m(p) {}
    ~MsgPtr() { LRPC2MsgFree(m); }
    MsgPtr(const MsgPtr&) = delete;
    MsgPtr& operator=(const MsgPtr&) = delete;
    LRPC2Msg* get() const { return m; }
};

MsgPtr newMsg(int id, unsigned reserve = 0)
{
    // Starts at -1, so the 0 expected below must have been written by the call.
    int err = -1;
    LRPC2Msg* m = LRPC2MsgNew(id, table(), reserve, &err);
    EXPECT_EQ(err, 0);
    return MsgPtr(m);
}

// Complete message from raw body bytes (no reserve), or none.
LRPC2Msg* fromBody(const std::vector<unsigned char>& body, int* err)
{
    // The vector keeps its bytes and LRPC2MsgFree releases the message separately, so the message
    // must not take over the vector's memory.
    return LRPC2MsgFromBytes(const_cast<unsigned char*>(body.data()), body.size(), 1, table(), 0, err);
}

TEST(Lrpc2Table, RowsHashToThePublishedDigest)
{
    const LRPC2MessageTableDesc* t = table();
    ASSERT_EQ(t->count, 79);
    std::string text;
    for (int i = 0; i < t->count; i++) {
        if (i)
            text += "\n";
        // The hashed text has one row per line as id, name and flags with single spaces, and no
        // newline at the end. Any change to a row, or to this format, changes the digest below.
        text += std::to_string(t->rows[i].id) + " " + t->rows[i].name + " " + std::to_string(t->rows[i].flags);
        if (i) {
            // Strictly ascending ids also rule out duplicates.
            EXPECT_LT(t->rows[i - 1].id, t->rows[i].id);
        }
    }
    unsigned char md[32];
    unsigned int len = 0;
    ASSERT_EQ(1, EVP_Digest(text.data(), text.size(), md, &len, EVP_sha256(), nullptr));
    EXPECT_EQ(hex(md, len), "8c07821ef31a76bf1608dc4521733f3e16511136db9fa45f517ce90f78087742");
}

TEST(Lrpc2Table, LookupsAndFlags)
{
    EXPECT_STREQ(LRPC2MessageName(table(), 1500), "NSSGetPasswdDataByName2");
    EXPECT_STREQ(LRPC2MessageName(table(), 0), "DISCONNECT");
    EXPECT_STREQ(LRPC2MessageName(table(), 2100), "ZQQuerySslConnection");
    // An id without a row has no name, and its flags read as false, as 12345 shows below.
    EXPECT_EQ(LRPC2MessageName(table(), 11), nullptr);
    EXPECT_TRUE(LRPC2MessageIsSensitive(table(), 1500));
    EXPECT_FALSE(LRPC2MessageIsPrivileged(table(), 1500));
    EXPECT_TRUE(LRPC2MessageIsPrivileged(table(), 20));
    EXPECT_TRUE(LRPC2MessageIsPrivileged(table(), 603));
    EXPECT_FALSE(LRPC2MessageIsPrivileged(table(), 10));
    EXPECT_FALSE(LRPC2MessageIsOneWay(table(), 10));
    EXPECT_FALSE(LRPC2MessageIsSensitive(table(), 12345));
}

TEST(Lrpc2Msg, PasswdRequestLayoutAndDump)
{
    MsgPtr m = newMsg(1500, 48);
    ASSERT_NE(m.get(), nullptr);
    EXPECT_EQ(dump(m.get()), "NSSGetPasswdDataByName2[<incomplete>");
    ASSERT_EQ(LRPC2MsgAddString(m.get(), "alice"), 0);
    ASSERT_EQ(LRPC2MsgAddBool(m.get(), 0), 0);
    unsigned char* data = nullptr;
    size_t length = 0;
    // The bytes are held back with 204 until the message is finalized, and the pointer stays null.
    EXPECT_EQ(LRPC2MsgGetBytes(m.get(), &data, &length), 204);
    EXPECT_EQ(data, nullptr);
    ASSERT_EQ(LRPC2MsgFinalize(m.get()), 0);
    ASSERT_EQ(LRPC2MsgGetBytes(m.get(), &data, &length), 0);
    // After the 48 reserved bytes come 2 for the id, 1 + 4 + 5 for the string, 2 for the bool and
    // 1 end marker, 15 in all.
    ASSERT_EQ(length, 48u + 15u);
    EXPECT_EQ(hex(data, 48), std::string(96, '0'));
    // Numbers are little-endian: dc05 is 1500. Then follow type 04 with length 5 and "alice", type
    // 01 with value 0, and the end marker 00.
    EXPECT_EQ(hex(data + 48, 15), "dc050405000000616c696365010000");
    EXPECT_EQ(dump(m.get()), "NSSGetPasswdDataByName2[\"alice\",False]");
    // Finalizing closes the message for good: a second finalize and any further add give 203.
    EXPECT_EQ(LRPC2MsgFinalize(m.get()), 203);
    EXPECT_EQ(LRPC2MsgAddInt(m.get(), 1), 203);
}

TEST(Lrpc2Msg, NullAndEmptyStrings)
{
    MsgPtr m = newMsg(10);
    ASSERT_EQ(LRPC2MsgAddString(m.get(), nullptr), 0);
    ASSERT_EQ(LRPC2MsgAddString(m.get(), ""), 0);
    ASSERT_EQ(LRPC2MsgFinalize(m.get()), 0);
    unsigned char* data;
    size_t length;
    ASSERT_EQ(LRPC2MsgGetBytes(m.get(), &data, &length), 0);
    // A null string is stored as length ffffffff without bytes, an empty one as length 0, so the
    // reader can tell them apart.
    EXPECT_EQ(hex(data, length), "0a0004ffffffff040000000000");
    // A non-null start value shows that the get really stores null.
    char* text = reinterpret_cast<char*>(1);
    ASSERT_EQ(LRPC2MsgGetString(m.get(), &text), 0);
    EXPECT_EQ(text, nullptr);
    ASSERT_EQ(LRPC2MsgGetString(m.get(), &text), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    LRPC2FreeString(text, 0);
    EXPECT_EQ(LRPC2MsgGetString(m.get(), &text), 203);
    EXPECT_EQ(dump(m.get()), "ZQPing[STRING:0,\"\"]");
}

TEST(Lrpc2Msg, WrongTypeConsumesNothing)
{
    MsgPtr m = newMsg(10);
    ASSERT_EQ(LRPC2MsgAddInt(m.get(), -5), 0);
    ASSERT_EQ(LRPC2MsgFinalize(m.get()), 0);
    unsigned u = 0;
    // The type is compared before the read position moves, so after the 202 the same field can
    // still be read as an int.
    EXPECT_EQ(LRPC2MsgGetUInt(m.get(), &u), 202);
    int i = 0;
    ASSERT_EQ(LRPC2MsgGetInt(m.get(), &i), 0);
    EXPECT_EQ(i, -5);
    EXPECT_EQ(LRPC2MsgGetInt(m.get(), &i), 203);
    EXPECT_EQ(LRPC2MsgCheckReadable(m.get()), 0); // the end marker is still there
}

TEST(Lrpc2Msg, EveryFieldTypeRoundTrips)
{
    MsgPtr m = newMsg(1210, 8);
    // Any non-zero value is stored as 1, so 7 comes back as True.
    ASSERT_EQ(LRPC2MsgAddBool(m.get(), 7), 0);
    ASSERT_EQ(LRPC2MsgAddInt(m.get(), -2), 0);
    // Too large for a signed int, so a signed conversion on the way would show.
    ASSERT_EQ(LRPC2MsgAddUInt(m.get(), 4000000000u), 0);
    ASSERT_EQ(LRPC2MsgAddPassword(m.get(), "pw"), 0);
    const unsigned char blob[3] = {0x00, 0xff, 0x10};
    ASSERT_EQ(LRPC2MsgAddBlob(m.get(), blob, 3), 0);
    const char* arr[] = {"a", "bc", nullptr};
    ASSERT_EQ(LRPC2MsgAddStringArray(m.get(), arr), 0);
    // Only a pair with both parts null ends the list; the second pair lacks just its key and is a
    // real member.
    LRPC2KeyValue kv[] = {{const_cast<char*>("k"), const_cast<char*>("v")},
                          {nullptr, const_cast<char*>("only")},
                          {nullptr, nullptr}};
    ASSERT_EQ(LRPC2MsgAddKeyValueArray(m.get(), kv), 0);
    ASSERT_EQ(LRPC2MsgFinalize(m.get()), 0);
    // The password's text is replaced in the dump, while blob bytes are printed in full.
    EXPECT_EQ(dump(m.get()), "AuditTrailSessionData[True,-2,u4000000000,(password),BLOB:[3](00 ff 10),"
                             "ss(\"a\",\"bc\"),kv((\"k\",\"v\"),(STRING:0,\"only\"))]");
    int b = 0, i = 0;
    unsigned u = 0;
    char* pw = nullptr;
    void* bl = nullptr;
    size_t bn = 0;
    char** list = nullptr;
    LRPC2KeyValue* pairs = nullptr;
    int type = -1;
    // Peeking leaves the field in place: the bool it reports as type 1 is read right after.
    ASSERT_EQ(LRPC2MsgPeekType(m.get(), &type), 0);
    EXPECT_EQ(type, 1);
    ASSERT_EQ(LRPC2MsgGetBool(m.get(), &b), 0);
    EXPECT_EQ(b, 1);
    ASSERT_EQ(LRPC2MsgGetInt(m.get(), &i), 0);
    ASSERT_EQ(LRPC2MsgGetUInt(m.get(), &u), 0);
    EXPECT_EQ(u, 4000000000u);
    ASSERT_EQ(LRPC2MsgGetPassword(m.get(), &pw), 0);
    EXPECT_STREQ(pw, "pw");
    ASSERT_EQ(LRPC2MsgGetBlob(m.get(), &bl, &bn), 0);
    ASSERT_EQ(bn, 3u);
    EXPECT_EQ(0, std::memcmp(bl, blob, 3));
    ASSERT_EQ(LRPC2MsgGetStringSet(m.get(), &list), 0);
    ASSERT_EQ(LRPC2StringListLength(list), 2);
    EXPECT_STREQ(list[1], "bc");
    ASSERT_EQ(LRPC2MsgGetKeyValueSet(m.get(), &pairs), 0);
    EXPECT_STREQ(pairs[0].key, "k");
    EXPECT_EQ(pairs[1].key, nullptr);
    EXPECT_STREQ(pairs[1].value, "only");
    // The returned list ends like the one passed in, with a pair that has neither key nor value.
    EXPECT_EQ(pairs[2].key, nullptr);
    EXPECT_EQ(pairs[2].value, nullptr);
    EXPECT_EQ(LRPC2MsgGetBool(m.get(), &b), 203);
    LRPC2FreeString(pw, 1);
    LRPC2FreeWiped(bl, bn, 1);
    LRPC2FreeStringList(list, 0);
    LRPC2FreeKeyValueList(pairs, 0);
}

// The number of members is not known when a set is begun. Members are added until a field of
// another kind follows, and the count stored in front of them must then be right for a reader.
TEST(Lrpc2Msg, StringSetCountIsPatchedWhenAnotherFieldFollows)
{
    MsgPtr m = newMsg(10);
    ASSERT_EQ(LRPC2MsgBeginStringSet(m.get()), 0);
    ASSERT_EQ(LRPC2MsgAddToStringSet(m.get(), "x"), 0);
    // Added this way, a null member becomes an empty string; the byte variant below keeps it as a
    // null string.
    ASSERT_EQ(LRPC2MsgAddToStringSet(m.get(), nullptr), 0);
    EXPECT_EQ(dump(m.get()), "ZQPing[ss(\"x\",\"\")<incomplete>");
    ASSERT_EQ(LRPC2MsgAddBytesToStringSet(m.get(), nullptr, 0), 0);
    // This add ends the set, which holds three members by now; the int is no member of it.
    ASSERT_EQ(LRPC2MsgAddInt(m.get(), 9), 0);
    ASSERT_EQ(LRPC2MsgFinalize(m.get()), 0);
    EXPECT_EQ(dump(m.get()), "ZQPing[ss(\"x\",\"\",STRING:0),9]");
    LRPC2CountedString* recs = nullptr;
    ASSERT_EQ(LRPC2MsgGetCountedStringSet(m.get(), &recs), 0);
    EXPECT_EQ(recs[0].length, 1u);
    EXPECT_STREQ(recs[1].text, "");
    // The third member itself has a null text, so a null text alone does not mark the end of this
    // list.
    EXPECT_EQ(recs[2].text, nullptr);
    EXPECT_EQ(recs[3].text, nullptr);
    EXPECT_EQ(recs[3].length, 0u);
    LRPC2FreeCountedStringList(recs, 1);
}

// Once an add has failed inside the message, later adds and the finalize give 207, whatever the
// first code was. A half-built message can therefore not be sent by a caller who ignored that
// code.
TEST(Lrpc2Msg, FailedAddMakesTheMessageInvalid)
{
    struct Case {
        const char* what;
        int (*spoil)(LRPC2Msg*);
        int code;
    };
    const Case cases[] = {
        {"key and value none", [](LRPC2Msg* m) {
             LRPC2MsgBeginKeyValueSet(m);
             return LRPC2MsgAddKeyValue(m, nullptr, nullptr);
         }, 202},
        {"member without set", [](LRPC2Msg* m) { return LRPC2MsgAddToStringSet(m, "x"); }, 201},
        {"kv member in string set", [](LRPC2Msg* m) {
             // The open set takes strings only; a pair gives the same 201 as a member without any
             // set.
             LRPC2MsgBeginStringSet(m);
             return LRPC2MsgAddKeyValue(m, "k", "v");
         }, 201},
    };
    for (const Case& c : cases) {
        MsgPtr m = newMsg(10);
        EXPECT_EQ(c.spoil(m.get()), c.code) << c.what;
        EXPECT_EQ(LRPC2MsgAddInt(m.get(), 1), 207) << c.what;
        EXPECT_EQ(LRPC2MsgFinalize(m.get()), 207) << c.what;
    }
}

TEST(Lrpc2Msg, MissingArraysLeaveTheMessageUsable)
{
    MsgPtr m = newMsg(10);
    // A missing array is refused with the same 201 as a misplaced member, but here the message is
    // not spoiled and takes the next add.
    EXPECT_EQ(LRPC2MsgAddStringArray(m.get(), nullptr), 201);
    EXPECT_EQ(LRPC2MsgAddKeyValueArray(m.get(), nullptr), 201);
    EXPECT_EQ(LRPC2MsgAddInt(m.get(), 1), 0);
    EXPECT_EQ(LRPC2MsgFinalize(m.get()), 0);
}

TEST(Lrpc2Msg, UnknownIdAndMissingMessage)
{
    int err = 0;
    // Id 11 falls into a gap of the table; a missing table gives the same 207.
    EXPECT_EQ(LRPC2MsgNew(11, table(), 0, &err), nullptr);
    EXPECT_EQ(err, 207);
    EXPECT_EQ(LRPC2MsgNew(10, nullptr, 0, &err), nullptr);
    EXPECT_EQ(err, 207);
    EXPECT_EQ(LRPC2MsgFinalize(nullptr), 207);
    EXPECT_EQ(LRPC2MsgAddInt(nullptr, 1), 207);
    EXPECT_EQ(LRPC2MsgGetInt(nullptr, nullptr), 207);
    EXPECT_EQ(dump(nullptr), "Msg=0");
    LRPC2MsgFree(nullptr);
}

TEST(Lrpc2Msg, ValidationTable)
{
    struct Case {
        std::vector<unsigned char> bytes;
        bool valid;
    };
    // Lengths and counts are four bytes, low byte first. The string of length 2 fails because it
    // takes the final 00 as its second byte, leaving no end marker. The set with count 0x7fffffff
    // has no members behind it, and the pair with just an empty key has one byte left where the
    // length of its value needs four. Type 0a is not accepted.
    const Case cases[] = {
        {{}, false},
        {{0x0a}, false},
        {{0x0a, 0x00}, false},                   // id alone
        {{0x0a, 0x00, 0x00}, true},              // id and end marker
        {{0x0a, 0x00, 0x00, 0x00}, false},       // a byte after the end marker
        {{0x0a, 0x00, 0x02, 1, 0, 0, 0}, false}, // no end marker
        {{0x0a, 0x00, 0x02, 1, 0, 0}, false},    // int cut short
        {{0x0a, 0x00, 0x01, 1, 0x00}, true},
        {{0x0a, 0x00, 0x04, 0xff, 0xff, 0xff, 0xff, 0x00}, true},
        {{0x0a, 0x00, 0x04, 2, 0, 0, 0, 'a', 0x00}, false},
        {{0x0a, 0x00, 0x07, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 0x00}, true},
        {{0x0a, 0x00, 0x07, 0xff, 0xff, 0xff, 0x7f, 0x00}, false},
        {{0x0a, 0x00, 0x08, 1, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x00}, true},
        {{0x0a, 0x00, 0x08, 1, 0, 0, 0, 0, 0, 0, 0, 0x00}, false},
        {{0x0a, 0x00, 0x0a, 0x00}, false},
        {{0x0a, 0x00, 0x09, 0, 0, 0, 0, 0x00}, true},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const Case& c = cases[i];
        // The empty row is passed as a null pointer with length 0, which must be refused and not
        // read.
        EXPECT_EQ(LRPC2MsgValidate(c.bytes.empty() ? nullptr : c.bytes.data(), c.bytes.size()) != 0, c.valid) << i;
        int err = -1;
        LRPC2Msg* m = fromBody(c.bytes, &err);
        // Building a message from bytes must accept and refuse the same rows as the plain
        // validation.
        EXPECT_EQ(m != nullptr, c.valid) << i;
        EXPECT_EQ(err, c.valid ? 0 : 207) << i;
        LRPC2MsgFree(m);
    }
}

TEST(Lrpc2Msg, FromBytesNeedsMoreThanTheReserve)
{
    std::vector<unsigned char> bytes(4, 0);
    int err = 0;
    // All four bytes belong to the reserve, so nothing is left for an id.
    EXPECT_EQ(LRPC2MsgFromBytes(bytes.data(), 4, 1, table(), 4, &err), nullptr);
    EXPECT_EQ(err, 207);
    // The two 9s are the reserve and are skipped; the message proper is 0a 00 00.
    std::vector<unsigned char> ok = {9, 9, 0x0a, 0x00, 0x00};
    LRPC2Msg* m = LRPC2MsgFromBytes(ok.data(), ok.size(), 1, table(), 2, &err);
    ASSERT_NE(m, nullptr);
    int id = 0;
    EXPECT_EQ(LRPC2MsgGetId(m, &id), 0);
    EXPECT_EQ(id, 10);
    LRPC2MsgFree(m);
}

TEST(Lrpc2Msg, SetCountsBeyondTheLimitsAreInvalid)
{
    // A valid message whose set count is the null length.
    std::vector<unsigned char> body = {0x0a, 0x00, 0x07, 0xff, 0xff, 0xff, 0xff, 0x00};
    int err = 0;
    LRPC2Msg* m = fromBody(body, &err);
    // Both outcomes are allowed: the bytes may be refused at once, or accepted with the later get
    // failing.
    if (m != nullptr) {
        char** list = nullptr;
        EXPECT_NE(LRPC2MsgGetStringSet(m, &list), 0);
        LRPC2MsgFree(m);
    }
    // Two int fields, 1 and 2, one after the other; an int array has no type or count of its own
    // here.
    std::vector<unsigned char> ints = {0x0a, 0x00, 0x02, 1, 0, 0, 0, 0x02, 2, 0, 0, 0, 0x00};
    m = fromBody(ints, &err);
    ASSERT_NE(m, nullptr);
    int* values = reinterpret_cast<int*>(1);
    // Asking for no values succeeds, stores null and leaves both ints unread.
    EXPECT_EQ(LRPC2MsgGetIntArray(m, &values, 0), 0);
    EXPECT_EQ(values, nullptr);
    // 0x40000000 ints of four bytes are 2^32 bytes, which would wrap to 0 in 32 bits, so the count
    // itself is refused.
    EXPECT_EQ(LRPC2MsgGetIntArray(m, &values, 0x40000000), 207);
    // Three ints are asked for and two are there. The failed get moves nothing, as the next call
    // still reads both from the start.
    EXPECT_EQ(LRPC2MsgGetIntArray(m, &values, 3), 203);
    ASSERT_EQ(LRPC2MsgGetIntArray(m, &values, 2), 0);
    EXPECT_EQ(values[1], 2);
    std::free(values);
    LRPC2MsgFree(m);
}

TEST(Lrpc2Msg, DumpTexts)
{
    struct Case {
        std::vector<unsigned char> body;
        const char* text;
    };
    // Id 11 has no name and is printed as a number. LRPC2MsgNew refuses it, but bytes that carry
    // it are accepted.
    const Case cases[] = {
        {{0x0b, 0x00, 0x00}, "11[]"},
        {{0x0a, 0x00, 0x05, 0xff, 0xff, 0xff, 0xff, 0x00}, "ZQPing[PASSWORD:0]"},
        {{0x0a, 0x00, 0x06, 0xff, 0xff, 0xff, 0xff, 0x00}, "ZQPing[BLOB:0]"},
        {{0x0a, 0x00, 0x09, 2, 0, 0, 0, 0xab, 0x01, 0x00}, "ZQPing[PROTECTED_BLOB:[2](ab 01)]"},
        {{0x0a, 0x00, 0x08, 0, 0, 0, 0, 0x00}, "ZQPing[kv()]"},
    };
    for (const Case& c : cases) {
        int err = 0;
        LRPC2Msg* m = fromBody(c.body, &err);
        ASSERT_NE(m, nullptr) << c.text;
        EXPECT_EQ(dump(m), c.text);
        LRPC2MsgFree(m);
    }
}

TEST(Lrpc2Msg, SensitiveMessageIsZeroedBeforeRelease)
{
    if (!lrpc2test::FreeWatch::available())
        GTEST_SKIP() << "free() cannot be observed in this build";
    // Id 1500 is marked sensitive in the table, which is what calls for the wipe.
    MsgPtr m = newMsg(1500, 48);
    ASSERT_EQ(LRPC2MsgAddString(m.get(), "hunter2"), 0);
    ASSERT_EQ(LRPC2MsgFinalize(m.get()), 0);
    unsigned char* data;
    size_t length;
    ASSERT_EQ(LRPC2MsgGetBytes(m.get(), &data, &length), 0);
    // The address is taken after the last add, since growing may move the block. The 63 bytes
    // cover the reserve, the id and the string.
    lrpc2test::FreeWatch watch(data, length);
    LRPC2MsgFree(m.m);
    // Already freed above; without this the destructor would free the message a second time.
    m.m = nullptr;
    ASSERT_TRUE(watch.seen());
    for (unsigned char c : watch.bytes())
        EXPECT_EQ(c, 0);
}

TEST(Lrpc2Msg, ErrorNames)
{
    EXPECT_STREQ(LRPC2MsgErrorName(200), "Out of memory");
    EXPECT_STREQ(LRPC2MsgErrorName(207), "Message invalid");
    // The names cover codes 200 to 207; the neighbours on both sides have none.
    EXPECT_EQ(LRPC2MsgErrorName(199), nullptr);
    EXPECT_EQ(LRPC2MsgErrorName(208), nullptr);
}

TEST(Lrpc2Match, Results)
{
    struct Case {
        const char* text;
        const char* pattern;
        int result;
    };
    // A full match gives the length of the text. Otherwise the result is the index of the first
    // character that does not fit, 1 for "axc" against "abc", or -1 when the text ends too early,
    // as "aba" does inside its second (ab). A malformed pattern gives -2: a doubled operator, an
    // open group or a leading star. The rows with (a?)* check that repeating a group which can
    // match nothing still comes to an end.
    const Case cases[] = {
        {"abc", "abc", 3},  {"ab", "abc", -1},    {"abc", "ab", 2},     {"axc", "abc", 1},
        {"", "a?", 0},      {"a", "a?", 1},       {"b", "a?b", 1},      {"aaab", "a*b", 4},
        {"ssu", "s*u", 3},  {"abab", "(ab)*", 4}, {"aba", "(ab)*", -1},  {"", "(a?)*", 0},
        {"aaa", "(a?)*", 3}, {"abc", "a(bc)?", 3}, {"ac", "a(bc)?c", 2},
        {"a", "a??", -2},   {"a", "(ab", -2},     {"a", "*a", -2},     {"a", "a*?", -2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LRPC2MsgMatch(c.text, c.pattern), c.result) << c.text << " ~ " << c.pattern;
    // A missing text or pattern has a code of its own, apart from the -2 of a malformed pattern.
    EXPECT_EQ(LRPC2MsgMatch(nullptr, "a"), -3);
    EXPECT_EQ(LRPC2MsgMatch("a", nullptr), -3);
}

}  // namespace
