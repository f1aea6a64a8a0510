#include "runtime/error_util.h"
#include "wire/netbuf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace vexo {
namespace {

std::vector<uint8_t> bytesOf(const NetBuf& b)
{
    return std::vector<uint8_t>(b.start(), b.start() + b.size());
}

// Runs `op` and checks the exception's type, rc, class and text.
template <typename Op>
void expectNetBufError(Op op, int rc, const std::string& text)
{
    try {
        op();
        ADD_FAILURE() << "no exception, expected: " << text;
    } catch (const NetBufException& e) {
        EXPECT_EQ(e.rc(), rc);
        EXPECT_STREQ(e.what(), text.c_str());
        EXPECT_EQ(e.errorClass(), errorClass("NetBufException"));
        EXPECT_NE(e.errorClass(), 0);
    }
}

const std::string kPastEnd = "NetBuf::chkEOB -  Attempt toaccess past end of buffer!!";
const std::string kCapacity = "NetBuf::setCursor -  attempt to access out of buffer capacity!!";

TEST(NetBuf, NewBufferState)
{
    NetBuf b;
    EXPECT_EQ(b.capacity(), 4096u);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.cursorOffset(), 0u);
    EXPECT_EQ(b.byteOrder(), 1u);
    EXPECT_EQ(b.referentCounter(), 0x20000);
    EXPECT_EQ(b.linked(), nullptr);
    expectNetBufError([&] { b.getUint8(); }, 3, kPastEnd);
}

TEST(NetBuf, GrowthIsSizedByTheRequest)
{
    struct Case {
        uint32_t at;
        size_t n;
        uint64_t capacity;
    } cases[] = {{4096, 1, 8192}, {0, 5000, 12288}, {0, 4096, 4096}, {4000, 200, 8192}, {4095, 1, 4096}};
    for (const auto& c : cases) {
        NetBuf b;
        b.setCursor(c.at);
        std::vector<uint8_t> data(c.n, 0xAB);
        b.putData(data.data(), data.size());
        EXPECT_EQ(b.capacity(), c.capacity) << "at " << c.at << " n " << c.n;
        EXPECT_EQ(b.size(), c.at + c.n);
    }
}

TEST(NetBuf, GrownStorageStartsZeroed)
{
    NetBuf b;
    b.reset();  // fills the storage with 0x44
    b.setCursor(4096);
    b.putUint8(1);
    EXPECT_EQ(b.start()[4095], 0x44);
    for (uint64_t i = 4097; i < b.capacity(); ++i)
        ASSERT_EQ(b.start()[i], 0) << i;
}

TEST(NetBuf, HugeLengthsFailInsteadOfWrapping)
{
    NetBuf b;
    b.putUint32(7);
    for (uint64_t n : {uint64_t(1) << 32, UINT64_MAX, UINT64_MAX - 2})
        EXPECT_THROW(b.getBytes(n), NetBufException);
    EXPECT_THROW(b.chkEOB(NetBuf::WRITE, UINT64_MAX - 10), NetBufException);
    EXPECT_EQ(b.capacity(), 4096u);
    EXPECT_EQ(b.cursorOffset(), 4u);
}

TEST(NetBuf, CursorAndSize)
{
    NetBuf b;
    EXPECT_EQ(b.setCursor(4096), 0u);
    expectNetBufError([&] { b.setCursor(4097); }, 3, kCapacity);
    EXPECT_EQ(b.cursorOffset(), 4096u);
    b.setCursor(20);
    EXPECT_EQ(b.setSize(10), 20u);
    EXPECT_EQ(b.cursorOffset(), 10u);
    EXPECT_EQ(b.size(), 10u);
    b.setCursor(0);
    b.setSize(5000);  // grows as a 5000-byte write at 0 would
    EXPECT_EQ(b.capacity(), 12288u);
}

TEST(NetBuf, AlignmentPadsWithoutWriting)
{
    NetBuf b;
    b.reset();  // storage now 0x44: pad bytes keep it
    b.setAlignment(4);
    b.putUint8(1);
    EXPECT_EQ(b.cursorOffset(), 4u);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(b.start()[1], 0x44);
    b.align(4);
    EXPECT_EQ(b.cursorOffset(), 4u);
    b.setAlignment(1);
    b.putUint8(2);
    b.align(8);
    EXPECT_EQ(b.cursorOffset(), 8u);
    EXPECT_EQ(b.size(), 8u);
}

TEST(NetBuf, ByteOrders)
{
    NetBuf le;
    le.putUint16(0x1234);
    le.putUint32(0x01020304);
    uint64_t v64 = 0x0102030405060708ull;
    le.putUint64(&v64);
    EXPECT_EQ(bytesOf(le), (std::vector<uint8_t>{0x34, 0x12, 4, 3, 2, 1, 8, 7, 6, 5, 4, 3, 2, 1}));

    NetBuf be;
    be.setByteOrder(0);
    be.putUint16(0x1234);
    be.putUint32(0x01020304);
    be.putUint64(&v64);
    EXPECT_EQ(bytesOf(be), (std::vector<uint8_t>{0x12, 0x34, 1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}));
    be.setCursor(0);
    EXPECT_EQ(be.getUint16(), 0x1234);
    EXPECT_EQ(be.getUint32(), 0x01020304u);
    EXPECT_EQ(be.getUint64(), v64);
}

TEST(NetBuf, AbsoluteOffsets)
{
    NetBuf b;
    std::vector<uint8_t> ten(10, 0);
    b.putData(ten.data(), ten.size());
    EXPECT_EQ(b.putUint16At(0xBEEF, 2), 4u);
    EXPECT_EQ(b.cursorOffset(), 10u);
    EXPECT_EQ(b.size(), 10u);
    EXPECT_EQ(b.start()[2], 0xEF);
    EXPECT_EQ(b.getUint16At(2), 0xBEEF);
    EXPECT_EQ(b.cursorOffset(), 10u);
    expectNetBufError([&] { b.getUint32At(8); }, 3, kPastEnd);
    EXPECT_EQ(b.cursorOffset(), 10u);
    expectNetBufError([&] { b.putUint8At(1, 5000); }, 3, kCapacity);
    EXPECT_EQ(b.cursorOffset(), 10u);
}

TEST(NetBuf, LastUint32)
{
    NetBuf b;
    const uint8_t data[] = {9, 9, 0x78, 0x56, 0x34, 0x12};
    b.putData(data, sizeof(data));
    b.setCursor(1);
    EXPECT_EQ(b.getLastUint32(), 0x12345678u);
    EXPECT_EQ(b.cursorOffset(), 1u);
    NetBuf small;
    small.putData(data, 3);
    expectNetBufError([&] { small.getLastUint32(); }, 3, kCapacity);
}

TEST(NetBuf, DataAndStrings)
{
    NetBuf b;
    EXPECT_EQ(b.putData(nullptr, 5), 0u);
    EXPECT_EQ(b.putData("x", 0), 0u);
    EXPECT_EQ(b.size(), 0u);
    b.putString("abc", true);
    EXPECT_EQ(b.size(), 4u);
    b.putString("abc", false);
    EXPECT_EQ(b.size(), 7u);

    NetBuf s;
    const uint8_t text[] = {0x61, 0x62, 0x00, 0x63};
    s.putData(text, sizeof(text));
    s.setCursor(0);
    EXPECT_EQ(s.getString(), "ab");
    EXPECT_EQ(s.cursorOffset(), 3u);
    // The last string has no terminator within the data: refused, even
    // though the storage behind the data is zero.
    expectNetBufError([&] { s.getString(); }, 3, "getString attempt to access out of buffer capacity");
    EXPECT_EQ(s.cursorOffset(), 3u);
}

TEST(NetBuf, GuidsHandlesAndSids)
{
    NetBuf b;
    GuidBytes g;
    for (int i = 0; i < 16; ++i)
        g.b[i] = static_cast<uint8_t>(i);
    b.setAlignment(4);
    b.putUint8(0xFF);
    b.putGuid(g.b);
    b.setCursor(4);
    EXPECT_EQ(b.getGuid(), g);
    EXPECT_EQ(b.cursorOffset(), 20u);

    NetBuf s;
    const uint8_t sid[] = {1, 1, 0, 0, 0, 0, 0, 5, 0x12, 0, 0, 0};
    s.putData(sid, sizeof(sid));
    s.setCursor(0);
    EXPECT_EQ(s.getSID().toString(), "S-1-5-18");
    EXPECT_EQ(s.cursorOffset(), 12u);
    NetBuf shortSid;
    shortSid.putData(sid, 11);
    shortSid.setCursor(0);
    expectNetBufError([&] { shortSid.getSID(); }, 3, "NetBuf::getSID - SID cannot be extracted");
    EXPECT_EQ(shortSid.cursorOffset(), 0u);
    EXPECT_THROW(s.putSID(SID()), BadDataException);
}

TEST(NetBuf, UnicodeTexts)
{
    NetBuf b;
    b.putUnicode("\xC3\xA9", true);
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{0xE9, 0, 0, 0}));

    NetBuf r;
    const uint8_t units[] = {0x41, 0, 0x42, 0, 0, 0};
    r.putData(units, sizeof(units));
    r.setCursor(0);
    const UString s = r.getUnicodeString();
    EXPECT_EQ(s, (UString{0x41, 0x42, 0}));

    NetBuf two;
    two.putData(units, 4);
    two.setCursor(0);
    UString out{0x99};
    expectNetBufError([&] { two.getUnicode(out, 3); }, 3, kPastEnd);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(two.cursorOffset(), 0u);

    // A peer's huge count is read unit by unit and fails at the end of data.
    UString big;
    EXPECT_THROW(two.getUnicode(big, 0xFFFFFFFFu), NetBufException);
}

TEST(NetBuf, ResetAndChains)
{
    NetBuf head;
    head.putUint32(1);
    auto* owned = new NetBuf;
    head.link(owned);
    head.setOwnsLinked(true);
    NetBuf other;
    expectNetBufError([&] { head.link(&other); }, 2, "NetBuf::link - already linked to another buffer!");
    EXPECT_EQ(head.linked(), owned);
    head.reset();  // owned: destroyed (ASan would report a leak otherwise)
    EXPECT_EQ(head.size(), 0u);
    EXPECT_EQ(head.linked(), nullptr);
    EXPECT_EQ(head.referentCounter(), 0x20000);
    for (uint64_t i = 0; i < head.capacity(); ++i)
        ASSERT_EQ(head.start()[i], 0x44);

    NetBuf notOwned;
    head.link(&notOwned);
    head.reset();
    EXPECT_EQ(head.linked(), nullptr);
    notOwned.putUint8(1);  // still alive
}

TEST(NetBuf, FlattenAndRemaining)
{
    NetBuf x, y, z;
    x.putString("xx", false);
    y.putString("yyy", false);
    z.putString("z", false);
    x.link(&y);
    y.link(&z);
    EXPECT_EQ(x.chainLength(), 6u);
    const auto flat = x.flatten();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(flat->start()), flat->size()), "xxyyyz");
    EXPECT_EQ(flat->cursorOffset(), 0u);
    EXPECT_EQ(flat->linked(), nullptr);
    EXPECT_EQ(x.size(), 2u);

    NetBuf ten, five;
    std::vector<uint8_t> a(10, 'a'), f(5, 'f');
    ten.putData(a.data(), a.size());
    five.putData(f.data(), f.size());
    ten.link(&five);
    ten.setCursor(2);
    EXPECT_EQ(ten.remaining(), 13u);
    std::unique_ptr<uint8_t, decltype(&std::free)> rest(ten.getRemainingBuf(), &std::free);
    ASSERT_NE(rest, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(rest.get()), 13), "aaaaaaaafffff");
    NetBuf empty;
    EXPECT_EQ(empty.getRemainingBuf(), nullptr);
}

TEST(NetBuf, CopyAndTakeFrom)
{
    NetBuf a;
    a.setSensitive(true);
    a.putString("secret", false);
    NetBuf copy(a);
    EXPECT_TRUE(copy.isSensitive());
    EXPECT_EQ(copy.size(), 6u);
    EXPECT_NE(copy.start(), a.start());

    NetBuf b;
    b.putUint8(1);
    auto* chain = new NetBuf;
    b.link(chain);
    b.setOwnsLinked(true);
    b.takeFrom(a);  // b's owned chain is destroyed first
    EXPECT_EQ(b.size(), 6u);
    EXPECT_TRUE(b.isSensitive());
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.capacity(), 4096u);
    a.putUint8(1);
    b.dump(0);  // withholds the contents; must not fail
}

}  // namespace
}  // namespace vexo
