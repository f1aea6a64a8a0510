#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "adobject/adattribute.h"
#include "runtime/error_util.h"

using namespace vexo;

namespace {

ADAttribute withValue(const std::string& value, const std::string& name = "x") {
    ADAttribute a(name);
    a.add(value, false, false);
    return a;
}

std::string dumpOf(const ADAttribute& a) {
    std::ostringstream os;
    a.dump(os);
    return os.str();
}

// Sets TZ for a scope and restores it.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

}  // namespace

TEST(ADAttributeRead, Numbers) {
    EXPECT_EQ(withValue(" 42abc").toInt(), 42);
    EXPECT_EQ(withValue("abc").toInt(), 0);
    EXPECT_EQ(withValue("-7").toInt(), -7);
    EXPECT_EQ(withValue("0x10").toUInt(), 16u);
    EXPECT_EQ(withValue("010").toUInt(), 8u);
    EXPECT_EQ(withValue("4294967297").toUInt(), 1u);
    EXPECT_EQ(withValue("-12345678901").toInt64(), -12345678901LL);
    int64_t out = 0;
    withValue("9000000000").toInt64(out);
    EXPECT_EQ(out, 9000000000LL);
    EXPECT_EQ(std::string(withValue("v")), "v");
}

TEST(ADAttributeRead, Booleans) {
    for (const char* t : {"true", "True", "TRUE"}) EXPECT_TRUE(withValue(t).toBool()) << t;
    for (const char* f : {"1", "yes", "FALSE", "", "truex"}) EXPECT_FALSE(withValue(f).toBool()) << f;
}

TEST(ADAttributeRead, EmptyAttributeRaises) {
    ADAttribute a("cn");
    auto expectEmpty = [&](auto fn) {
        try {
            fn();
            ADD_FAILURE();
        } catch (const SystemException& e) {
            EXPECT_STREQ(e.what(), "ADAttribute 'cn' is empty");
            EXPECT_EQ(e.rc(), 1);
        }
    };
    expectEmpty([&] { (void)a.toInt(); });
    expectEmpty([&] { (void)a.toUInt(); });
    expectEmpty([&] { (void)a.toInt64(); });
    expectEmpty([&] { (void)a.toBool(); });
    expectEmpty([&] { (void)a.toTime(); });
    expectEmpty([&] { (void)std::string(a); });
}

struct TimeRow {
    const char* zone;
    const char* value;
    time_t expected;
};

void PrintTo(const TimeRow& row, std::ostream* os) { *os << row.zone << ":" << row.value; }

class ADAttributeTime : public ::testing::TestWithParam<TimeRow> {};

TEST_P(ADAttributeTime, ReadsUtcInAnyZone) {
    ZoneScope zone(GetParam().zone);
    EXPECT_EQ(withValue(GetParam().value).toTime(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ADAttributeTime,
    ::testing::Values(TimeRow{"UTC", "19700101000100.0Z", 60}, TimeRow{"Asia/Kolkata", "19700101000100.0Z", 60},
                      TimeRow{"America/New_York", "19700101000100.0Z", 60},
                      TimeRow{"Pacific/Apia", "19700101000100.0Z", 60},
                      TimeRow{"America/Caracas", "20100601000000.0Z", 1275350400},
                      TimeRow{"Europe/Berlin", "20240331013000.0Z", 1711848600}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(ADAttributeTimeErrors, NotUtc) {
    struct Row {
        const char* value;
        const char* examined;
    } rows[] = {
        {"1970010100010.0Z", "1970010100010.0Z"},        // 16 characters
        {"197001010001000.0Z", "197001010001000.0Z"},    // 18 characters
        {"19700101000100.1Z", "1970:01:01:00:01:00.1Z"}, // fraction not .0Z
        {"19691231235959.0Z", "1969:12:31:23:59:59.0Z"}, // before 1970
        {"abcd0101000100.0Z", "abcd:01:01:00:01:00.0Z"},
    };
    for (const Row& row : rows) {
        try {
            withValue(row.value).toTime();
            ADD_FAILURE() << row.value;
        } catch (const SystemException& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("ADAttribute 'x' is not a UTC time, time value is ") + row.examined + " ");
            EXPECT_EQ(e.rc(), 1);
        }
    }
}

struct WriterRow {
    const char* what;
    std::function<void(ADAttribute&)> act;
    ADValues values;
    bool dirty;
    bool serialized;
};

TEST(ADAttributeWrite, MarksTable) {
    // Each row starts from one value "old", serialized, not dirty, truncated.
    std::vector<WriterRow> rows = {
        {"add empty text", [](ADAttribute& a) { a.add(std::string()); }, {"old"}, false, true},
        {"add text", [](ADAttribute& a) { a.add("n"); }, {"old", "n"}, true, false},
        {"add empty with marks", [](ADAttribute& a) { a.add("", false, false); }, {"old", ""}, false, false},
        {"add int", [](ADAttribute& a) { a.add(-5, true, true); }, {"old", "-5"}, true, true},
        {"add bool", [](ADAttribute& a) { a.add(true, false, false); }, {"old", "TRUE"}, false, false},
        {"add empty list", [](ADAttribute& a) { a.add(ADValues{}); }, {"old"}, true, false},
        {"add list", [](ADAttribute& a) { a.add(ADValues{"p", ""}); }, {"old", "p", ""}, true, false},
        {"append empty", [](ADAttribute& a) { a.append(ADValues{}); }, {"old"}, false, true},
        {"append", [](ADAttribute& a) { a.append(ADValues{"q"}); }, {"old", "q"}, true, false},
        {"addList", [](ADAttribute& a) { a.addList("a, b,,c ", true, false); }, {"old", "a", "b", "c"}, true, false},
        {"addList blanks", [](ADAttribute& a) { a.addList(" , ,", true, false); }, {"old"}, false, true},
        {"= text", [](ADAttribute& a) { a = std::string("t"); }, {"t"}, true, false},
        {"= empty text", [](ADAttribute& a) { a = std::string(); }, {}, true, false},
        {"= char*", [](ADAttribute& a) { a = "c"; }, {"c"}, true, false},
        {"= int", [](ADAttribute& a) { a = -3; }, {"-3"}, true, false},
        {"= unsigned", [](ADAttribute& a) { a = 4000000000u; }, {"4000000000"}, true, false},
        {"= int64", [](ADAttribute& a) { a = int64_t(-9000000000); }, {"-9000000000"}, true, false},
        {"= bool", [](ADAttribute& a) { a = false; }, {"FALSE"}, true, false},
        {"= list", [](ADAttribute& a) { a = ADValues{"x", ""}; }, {"x", ""}, true, false},
    };
    for (const WriterRow& row : rows) {
        ADAttribute a("cn");
        a.add("old", false, true);
        a.m_truncated = true;
        row.act(a);
        EXPECT_EQ(a.m_values, row.values) << row.what;
        EXPECT_EQ(a.m_dirty, row.dirty) << row.what;
        EXPECT_EQ(a.m_serialized, row.serialized) << row.what;
        EXPECT_EQ(a.m_name, "cn") << row.what;
        EXPECT_EQ(a.m_lowerName, "cn") << row.what;
        EXPECT_TRUE(a.m_truncated) << row.what;
    }
}

TEST(ADAttributeCompare, ValuesOnlyInOrder) {
    ADAttribute a("one"), b("two");
    a = ADValues{"a", "b"};
    b = ADValues{"a", "b"};
    b.m_dirty = false;
    EXPECT_TRUE(a == b);
    b = ADValues{"b", "a"};
    EXPECT_FALSE(a == b);
    b = ADValues{"a"};
    EXPECT_FALSE(a == b);
}

TEST(ADAttributeSize, CodesAndInlineStrings) {
    ADAttribute a("objectClass");
    a = ADValues{"user"};
    EXPECT_EQ(a.serializedSize(), 12u);
    ADAttribute b("myName");
    b = ADValues{"abc", "", "top"};
    EXPECT_EQ(b.serializedSize(), 8u + 6 + (4 + 3) + 4 + 4);
}

TEST(ADAttributeDump, Lines) {
    ADAttribute cn("cn");
    cn = ADValues{"a", "b"};
    EXPECT_EQ(dumpOf(cn), "cn(d):a,b\n");
    ADAttribute s("sn");
    s.add("x", false, true);
    EXPECT_EQ(dumpOf(s), "sn(s):x\n");
    s.m_dirty = true;
    EXPECT_EQ(dumpOf(s), "sn(ds):x\n");
    EXPECT_EQ(dumpOf(ADAttribute("e")), "e:\n");
    ADAttribute bin("objectSid");
    bin.add(std::string("\x01\x02", 2), false, false);
    EXPECT_EQ(dumpOf(bin), "objectSid:0102\n");
}

TEST(ADAttributeDump, SecretsShowOnlyTheirLength) {
    ADAttribute hash("_passwordHash");
    hash.add(std::string(16, '\x7f'), false, true);
    EXPECT_EQ(dumpOf(hash), "_passwordHash(s):<hidden 16 bytes>\n");
    ADAttribute pwd("UNICODEPWD");
    pwd.add("secret", false, false);
    pwd.add("", false, false);
    EXPECT_EQ(dumpOf(pwd), "UNICODEPWD:<hidden 6 bytes>,<hidden 0 bytes>\n");
}

TEST(ADAttributeDump, TimeAttributesShowTheirTime) {
    ZoneScope zone("UTC");
    ADAttribute t("_hashTimestamp");
    t.add("60", false, false);
    struct tm fields {};
    time_t sixty = 60;
    gmtime_r(&sixty, &fields);
    char text[50];
    std::strftime(text, sizeof text, "%c", &fields);
    EXPECT_EQ(dumpOf(t), std::string("_hashTimestamp:") + text + " 60\n");
}
