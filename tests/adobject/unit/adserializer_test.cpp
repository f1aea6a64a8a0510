#include <gtest/gtest.h>

#include <sstream>

#include "adobject/adobject.h"
#include "adobject/stringdict.h"
#include "lrpc_test_util.h"
#include "runtime/error_util.h"

using namespace vexo;
using vexo::test::ImageBytes;

namespace {

const char* const TAIL = " Potential cache corruption or shared library and agent version mismatch.";

// The image of one attribute cn = "x".
ImageBytes cnImage(uint32_t acquired = 1000, uint64_t usn = 77) {
    ImageBytes b;
    b.header(acquired, usn, 0, 1).u32(40).code(396).u32(1).inlineText("x");
    return b;
}

template <class Fn>
std::string badData(Fn fn) {
    try {
        fn();
    } catch (const BadDataException& e) {
        EXPECT_EQ(e.rc(), -1);
        return e.what();
    }
    return "no exception";
}

std::string lengthMessage(long value, long size) {
    return "Bad length value " + std::to_string(value) + " in serialized object, size:" + std::to_string(size) +
           "." + TAIL;
}

}  // namespace

TEST(ADSerializer, HeaderAndLookups) {
    ImageBytes b = cnImage();
    ASSERT_EQ(b.size(), 53u);
    ADSerializer s(b.size(), b.copy(), true);
    EXPECT_EQ(s.getAcquired(), 1000u);
    EXPECT_EQ(s.getUsn(), 77);
    EXPECT_FALSE(s.isIndexed());
    EXPECT_EQ(s.getGuid().b[0], 1);
    EXPECT_NE(s.findEntry("cn"), nullptr);
    EXPECT_EQ(s.findEntry("CN"), nullptr);
    EXPECT_EQ(s.findEntry("c"), nullptr);
    EXPECT_EQ(s.findEntry("cnX"), nullptr);
    EXPECT_EQ(s.findValues("sn"), nullptr);
    ADAttribute cn(s, "cn");
    EXPECT_EQ(cn.m_values, ADValues{"x"});
    EXPECT_TRUE(cn.m_serialized);
    EXPECT_FALSE(cn.m_dirty);
    s.setIndexed(true);
    EXPECT_TRUE(s.isIndexed());
    s.setAcquired(5);
    EXPECT_EQ(s.getAcquired(), 5u);
}

TEST(ADSerializer, InlineNameNotPrefix) {
    ImageBytes b;
    b.header(0, 0, 0, 1).u32(40).inlineText("cnX").u32(0);
    ADSerializer s(b.size(), b.copy(), true);
    EXPECT_EQ(s.findEntry("cn"), nullptr);
    EXPECT_NE(s.findEntry("cnX"), nullptr);
    ADAttribute a(s, "cnX");
    EXPECT_TRUE(a.empty());
    EXPECT_FALSE(a.m_serialized);
}

TEST(ADSerializer, CodesInValuesAndIndexAsymmetry) {
    ImageBytes b;
    b.header(0, 0, 0, 1).u32(40).code(476).u32(2).code(516).code(524);
    ADSerializer s(b.size(), b.copy(), true);
    ADAttribute a(s, "objectClass");
    EXPECT_EQ(a.m_values, (ADValues{"user", ""}));
    s.seek(48);
    EXPECT_EQ(s.readString(currentDict), "user");
    EXPECT_EQ(badData([&] { s.readString(currentDict); }),
              std::string("Bad index value 524 in serialized object, size:524.") + TAIL);
}

TEST(ADSerializer, SeekAndAdvanceBounds) {
    ImageBytes b = cnImage();
    ADSerializer s(b.size(), b.copy(), true);
    s.seek(53);
    EXPECT_EQ(badData([&] { s.seek(54); }),
              std::string("Bad offset value 54 in serialized object, size:53.") + TAIL);
    s.seek(50);
    EXPECT_EQ(badData([&] { s.advance(4); }), lengthMessage(4, 53));
    EXPECT_EQ(s.cursorOffset(), 50u);
    EXPECT_EQ(badData([&] { s.readInt(); }), lengthMessage(4, 53));
}

TEST(ADSerializer, RemoveAttribute) {
    ImageBytes b = cnImage();
    ADSerializer s(b.size(), b.copy(), true);
    EXPECT_FALSE(s.removeAttribute("sn"));
    EXPECT_EQ(s.size(), 53u);
    EXPECT_TRUE(s.removeAttribute("cn"));
    EXPECT_EQ(s.size(), 36u);
    EXPECT_EQ(s.getCount(), 0u);
    EXPECT_EQ(s.getUsn(), 77);
}

TEST(ADSerializer, RemoveMiddleOfThree) {
    ADObject o;
    o["cn"] = "x";
    o["description"] = "long text";
    o["sn"] = "y";
    ADSerializer* s = o.getSerialized();
    ADObject back = test::objectOver(test::bytesOf(*s));
    EXPECT_EQ(back.removeAttribute("description"), 1);
    ADObject expected;
    expected.setAcquired(o.getAcquired());
    expected.setGuid(o.getGuid());
    expected["cn"] = "x";
    expected["sn"] = "y";
    EXPECT_EQ(test::bytesOf(*back.serializer()), test::bytesOf(*expected.getSerialized()));
}

TEST(ADSerializer, CountZeroEntries) {
    ImageBytes b;
    b.header(0, 0, 0, 1).u32(40).code(396).u32(0);
    ADObject o = b.object();
    EXPECT_TRUE(o.attributeExists("cn", false));
    EXPECT_FALSE(o.attributeExists("cn", true));
    ADAttribute& cn = o["cn"];
    EXPECT_TRUE(cn.empty());
    EXPECT_FALSE(cn.m_serialized);
    ADObject full = b.object();
    full.deserialize();
    EXPECT_TRUE(full.attributes().at("cn").empty());
    EXPECT_TRUE(full.attributes().at("cn").m_serialized);
}

TEST(ADSerializer, DamagedImagesRaise) {
    struct Row {
        const char* what;
        ImageBytes image;
        std::string message;
    };
    std::vector<Row> rows;
    rows.push_back({"table past end", ImageBytes().header(0, 0, 0, 5).u32(40), lengthMessage(20, 40)});
    rows.push_back({"slot outside", ImageBytes().header(0, 0, 0, 1).u32(400).code(396).u32(0),
                    std::string("Bad offset value 400 in serialized object, size:48.") + TAIL});
    rows.push_back({"slot into table", ImageBytes().header(0, 0, 0, 1).u32(36).code(396).u32(0),
                    std::string("Bad offset value 36 in serialized object, size:48.") + TAIL});
    rows.push_back({"name past end", ImageBytes().header(0, 0, 0, 1).u32(40).u32(1000).raw("cn"),
                    lengthMessage(1000, 46)});
    rows.push_back({"value past end", ImageBytes().header(0, 0, 0, 1).u32(40).code(396).u32(1).u32(99),
                    lengthMessage(99, 52)});
    rows.push_back({"count missing", ImageBytes().header(0, 0, 0, 1).u32(40).code(396), lengthMessage(4, 44)});
    for (Row& row : rows) {
        ADObject o = row.image.object();
        EXPECT_EQ(badData([&] { o["cn"]; }), row.message) << row.what;
        EXPECT_TRUE(o.attributes().empty()) << row.what;
    }
}

TEST(ADSerializer, ShortImage) {
    ImageBytes b;
    b.u32(1234).u32(0x04030201).u32(0x08070605).u32(0x0c0b0a09).raw(std::string(4, '\0'));
    ASSERT_EQ(b.size(), 20u);
    ADObject o = b.object();
    EXPECT_EQ(o.getAcquired(), 1234);
    EXPECT_EQ(o.getGuid().data()[0], 1);
    EXPECT_EQ(o.getUsn(), 0);
    const std::string message = lengthMessage(36, 20);
    EXPECT_EQ(badData([&] { o.deserialize(); }), message);
    EXPECT_EQ(badData([&] { o["cn"]; }), message);
    EXPECT_EQ(badData([&] { o.attributeExists("cn", true); }), message);
    o.setIndexed(true);
    o.setAcquired(9);
    EXPECT_EQ(o.serializer()->getAcquired(), 1234u);
    EXPECT_FALSE(o.isDeserialized());
}

TEST(ADSerializer, DumpTexts) {
    std::ostringstream none;
    ADSerializer::dump(nullptr, none);
    EXPECT_EQ(none.str(), "null ADSerializer\n");
    ADSerializer empty(0, nullptr, false);
    std::ostringstream noData;
    ADSerializer::dump(&empty, noData);
    EXPECT_EQ(noData.str(), "No Serialized Data\n");

    ImageBytes b = cnImage();
    ADSerializer s(b.size(), b.copy(), true);
    std::ostringstream out;
    ADSerializer::dump(&s, out);
    EXPECT_EQ(out.str(),
              "Serialized Data\n  ADOHeader:\n    m_acquired: 1000\n    m_guid: 0102030405060708090a0b0c0d0e0f10\n"
              "    m_usn: 77\n    isIndexed: 0\n  cn(s):x\n");

    ImageBytes t;
    t.header(0, 0, 1, 1).u32(40).code(396).u32(1).inlineText("x").u32(0).raw("rest!");
    ADSerializer ts(t.size(), t.copy(), true);
    std::ostringstream truncated;
    ADSerializer::dump(&ts, truncated);
    EXPECT_NE(truncated.str().find("    isIndexed: 1\n  cn(s):x\ntruncated serializer at 5 bytes\n"), std::string::npos)
        << truncated.str();
}

TEST(ADSerializer, DumpHidesSecrets) {
    ADObject o;
    o["_passwordHash"] = std::string(16, 'h');
    ADObject back = test::objectOver(test::bytesOf(*o.getSerialized()));
    std::ostringstream out;
    back.dumpSerialized(out);
    EXPECT_NE(out.str().find("  _passwordHash(s):<hidden 16 bytes>\n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("hhhh"), std::string::npos);
}
