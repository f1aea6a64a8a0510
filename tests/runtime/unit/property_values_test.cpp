/*
 * Checks how the text of a Properties object comes back as booleans, numbers, durations and lists.
 * The fixture's tests put values in with load() or the setters and compare the getters with
 * literals, so an escape written in the C++ string is decoded by the compiler first and by the
 * property parser second. Log output is observed through a RecordCapture that must be alive before
 * the call it watches. The last two tests call the free value-file functions directly and need no
 * fixture.
 */
#include "runtime/property_values.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/runtime/record_capture.h"
#include "runtime/log.h"
#include "runtime/properties.h"

using namespace vexo;
using vexo::test::RecordCapture;

namespace {

class PropertyValuesTest : public ::testing::Test {
protected:
    // Runs after each test of the fixture and configures the logger from an empty Properties, so
    // levels taken from one test's settings do not reach the next.
    void TearDown() override
    {
        Properties defaults;
        Logger::ReconfigureLevels(defaults);
    }
    static void load(Properties& p, const std::string& text)
    {
        std::istringstream in(text);
        p.load(in, true);
    }
};

TEST_F(PropertyValuesTest, GetBool)
{
    Properties p;
    load(p, "a: Yes\nb: TRUE\nc: 1\nd: 0\ne: No\nf: on\ng:\nh: \"yes \"\n");
    EXPECT_TRUE(p.getBool("a", false));
    EXPECT_TRUE(p.getBool("b", false));
    EXPECT_TRUE(p.getBool("c", false));
    EXPECT_FALSE(p.getBool("d", true));
    EXPECT_FALSE(p.getBool("e", true));
    // "on" is not a recognised word, so the default decides: the same key gives true here and
    // false in the next call.
    EXPECT_TRUE(p.getBool("f", true));
    EXPECT_FALSE(p.getBool("f", false));
    EXPECT_TRUE(p.getBool("g", true));
    EXPECT_FALSE(p.getBool("h", false));  // no trimming
    EXPECT_TRUE(p.getBool("missing", true));
}

TEST_F(PropertyValuesTest, GetInt)
{
    Properties p;
    load(p, "n: 42\nneg: -7\ntext: abc\nempty:\n");
    EXPECT_EQ(p.getInt("n", 1), 42);
    EXPECT_EQ(p.getInt("neg", 1), -7);
    // Text that is not a number gives 0 and not the default 1, while an empty value counts as
    // unset and gives the default.
    EXPECT_EQ(p.getInt("text", 1), 0);
    EXPECT_EQ(p.getInt("empty", 5), 5);
    EXPECT_EQ(p.getInt("missing", 9), 9);
}

TEST_F(PropertyValuesTest, GetTime)
{
    Properties p;
    load(p, "a: 10m\nb: 2\nc: -1\nd: -5m\ne: 5x\nf: 1M\ng: 10 m\nh: 3w\ni: abc\nj: 1y\n");
    // A value is its number times the factor of its unit: "10m" is 10 * 60 = 600. Without a unit
    // the caller's unit applies, so "2" with 'h' is 2 * 3600 = 7200. A bare -1 passes through
    // unchanged, but "-5m" is refused and gives the default.
    struct Case {
        const char* key;
        char unit;
        // The default is count in the caller's unit: "10 m" has a blank where the unit is
        // expected, so 5 with 'm' gives 300. An unknown caller's unit has factor 0, hence 5 * 0 =
        // 0 for the missing key.
        int count;
        long expected;
        const char* warning;  // nullptr: none
    } cases[] = {
        {"a", 's', 5, 600, nullptr},
        {"b", 'h', 5, 7200, nullptr},
        {"c", 's', 5, -1, nullptr},
        {"d", 's', 5, 5, "Negative time specification in property file for d is ignored.  Using default."},
        {"e", 's', 5, 5, "Bad unit specification in property file: x"},
        {"f", 's', 5, 2628000, nullptr},
        {"g", 'm', 5, 300, "Bad unit specification in property file:  "},
        {"h", 's', 5, 3 * 604800, nullptr},
        {"i", 'm', 2, 120, nullptr},
        {"j", 's', 5, 31536000, nullptr},
        {"missing", 's', 5, 5, nullptr},
        {"missing", 'd', 1, 86400, nullptr},
        {"a", 'q', 5, 600, "Bad unit specification in property file: q"},
        {"missing", 'q', 5, 0, "Bad unit specification in property file: q"},
    };
    for (const auto& c : cases) {
        // One capture per row: both 'q' rows log the same text and each expects a count of exactly
        // one.
        RecordCapture capture("util.properties");
        EXPECT_EQ(p.getTime(c.key, c.unit, c.count), c.expected) << c.key;
        if (c.warning != nullptr) {
            EXPECT_EQ(RecordCapture::count(std::string("WARN  util.properties ") + c.warning), 1u) << c.key;
        } else {
            EXPECT_EQ(RecordCapture::count("WARN"), 0u) << c.key;
        }
    }
    EXPECT_EQ(p.getTime("b", "h", 5), 7200);
    // Unit letters are case sensitive: 'M' is a twelfth of the 31536000 seconds of "1y", 'm' is a
    // minute.
    EXPECT_EQ(Properties::timeFactor('M'), 2628000);
    EXPECT_EQ(Properties::timeFactor('m'), 60);
}

TEST_F(PropertyValuesTest, ListGrammar)
{
    Properties p;
    load(p,
         "a: a, b,,c\n"
         "b: 'a b' c\n"
         "c: a\\ b\n"
         "d: a\\,b\n"
         "e: 'x y',z\n"
         "f: \"\"\n"
         "g: ,,,\n");
    // Blanks and commas both separate, and a run of them yields no empty elements, so ",,," is an
    // empty list. Only a quoted "" produces an empty element. A quote or a backslash keeps a
    // separator inside an element.
    struct Case {
        const char* key;
        ValueList expected;
    } cases[] = {
        {"a", {"a", "b", "c"}},  {"b", {"a b", "c"}}, {"c", {"a b"}}, {"d", {"a,b"}},
        {"e", {"x y", "z"}},     {"f", {""}},         {"g", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(*p.getValueList(c.key, ""), c.expected) << c.key;
    }
    // The default text is split by the same grammar as a stored value.
    EXPECT_EQ(*p.getValueList("missing", "d1 d2"), (ValueList{"d1", "d2"}));
    EXPECT_TRUE(p.getValueList("missing2", "")->empty());
}

TEST_F(PropertyValuesTest, ListCacheFollowsTheDefault)
{
    Properties p;
    load(p, "own: x y\n");
    auto first = p.getValueList("own", "d");
    // The returned handles are compared without dereferencing them, so this is about getting the
    // cached list again and not merely an equal one.
    EXPECT_EQ(first, p.getValueList("own", "other"));  // own value: default ignored
    auto d1 = p.getValueList("k", "a b");
    EXPECT_EQ(d1, p.getValueList("k", "a b"));
    auto d2 = p.getValueList("k", "c");
    EXPECT_EQ(*d2, (ValueList{"c"}));
    EXPECT_EQ(*d1, (ValueList{"a", "b"}));  // holders keep the old list

    // A value set with put is listed as the same line of the file would be;
    // setProperty stores both forms.
    p.put("own", "p q");
    EXPECT_EQ(*p.getValueList("own", "dflt"), (ValueList{"p", "q"}));
    p.setProperty("own", {"a b", "c$"}, true);
    // The joined text has lost the element border: splitting "a b c$" would give three elements,
    // whereas the stored list still has two.
    EXPECT_EQ(p.get("own", ""), "a b c$");
    EXPECT_EQ(*p.getValueList("own", "dflt"), (ValueList{"a b", "c$"}));
    EXPECT_TRUE(p.isChanged());
}

// put and putIfEmpty against the line "k = <value>" of a file, over the
// value forms of the list grammar.
TEST_F(PropertyValuesTest, ValueSetInCodeListsAsTheSameFileLine)
{
    struct Case {
        const char* value;
        // The default is used for an empty value and for a list file that cannot be read. ",,," is
        // not empty, so it gives an empty list even though the default is "d".
        const char* def;
        ValueList expected;
    } cases[] = {
        {"a,b", "", {"a", "b"}},
        {"a, b,,c", "", {"a", "b", "c"}},
        {"'a b' c", "", {"a b", "c"}},
        {"a\\ b", "", {"a b"}},
        {"a\\,b", "", {"a,b"}},
        {"'x y',z", "", {"x y", "z"}},
        {"\"\"", "", {""}},
        {",,,", "d", {}},
        {"", "d1 d2", {"d1", "d2"}},
        {"file:/nonexistent/hp-values.list", "d1 d2", {"d1", "d2"}},
    };
    for (const auto& c : cases) {
        Properties fromFile;
        load(fromFile, std::string("k = ") + c.value + "\n");
        Properties viaPut;
        viaPut.put("k", c.value);
        Properties viaPutIfEmpty;
        // The key exists with an empty value, so putIfEmpty has to replace it and not just add a
        // missing key.
        load(viaPutIfEmpty, "k:\n");
        viaPutIfEmpty.putIfEmpty("k", c.value);
        EXPECT_EQ(*fromFile.getValueList("k", c.def), c.expected) << c.value;
        EXPECT_EQ(*viaPut.getValueList("k", c.def), c.expected) << c.value;
        EXPECT_EQ(*viaPutIfEmpty.getValueList("k", c.def), c.expected) << c.value;
        EXPECT_EQ(viaPut.getRaw("k", "<none>"), fromFile.getRaw("k", "<none>")) << c.value;
    }
}

TEST_F(PropertyValuesTest, AddAndRemove)
{
    Properties p;
    load(p, "k: c a\n");
    // The result tells whether the list changed. "a" is already there but "b" is new, so this is
    // true, and the elements are stored sorted.
    EXPECT_TRUE(p.addToValueList("k", {"b", "a"}, false));
    EXPECT_EQ(p.get("k", ""), "a b c");
    EXPECT_FALSE(p.addToValueList("k", {"a"}, false));
    EXPECT_TRUE(p.removeFromValueList("k", {"b", "zz"}, false));
    EXPECT_EQ(p.get("k", ""), "a c");
    EXPECT_FALSE(p.removeFromValueList("k", {"zz"}, false));
}

TEST(PropertyValues, FileValuesAndReader)
{
    EXPECT_TRUE(isFileValue("file:/etc/x"));
    EXPECT_FALSE(isFileValue("File:/etc/x"));
    EXPECT_FALSE(isFileValue("file"));
    // The escape is decoded before the prefix is compared, so this text still reads as "file:".
    EXPECT_TRUE(isFileValue("fil\\e:/x"));
    EXPECT_EQ(fileValuePath("file: /x"), " /x");
    EXPECT_EQ(fileValuePath("nofile"), "");

    std::istringstream in("# users\nalice\n  bob  \n'carol dan'\n\n! bang\na,b c\\d\n");
    // Each line is one element: outer blanks and enclosing quotes go, but commas, inner blanks and
    // backslashes of an unquoted line stay as they are.
    EXPECT_EQ(*readValueFile(in), (ValueList{"alice", "bob", "carol dan", "a,b c\\d"}));

    EXPECT_EQ(joinValueList({"a b", "c"}, true, false, ' '), "\"a b\" c");
    EXPECT_EQ(joinValueList({"a", "b"}, false, false, ','), "a,b");
    EXPECT_EQ(joinValueList({}, false, false, ','), "");
}

// One element is one line: a quoted escape that decodes to a line break is
// skipped, so the list written back reads as the same list.
TEST(PropertyValues, FileLineDecodingToALineBreakIsSkipped)
{
    RecordCapture capture("util.properties");
    std::istringstream in("alice\n\"\\n\"\n\"a\\nb\"\n'x\\ny'\nbob\n");
    const ValueList list = *readValueFile(in);
    // Single quotes keep the backslash and the n as two characters, so that line holds no break
    // and survives.
    EXPECT_EQ(list, (ValueList{"alice", "x\\ny", "bob"}));
    EXPECT_EQ(RecordCapture::count("Skipping list file line that holds a line break: \"\\n\""), 1u);
    EXPECT_EQ(RecordCapture::count("Skipping list file line that holds a line break: \"a\\nb\""), 1u);
    // Written back one element a line.
    std::istringstream again(joinValueList(list, false, false, '\n'));
    EXPECT_EQ(*readValueFile(again), list);
}

}  // namespace
