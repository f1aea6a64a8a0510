#include "runtime/string_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <list>
#include <string>
#include <vector>

using namespace vexo;
using Strings = std::vector<std::string>;
using StringList = std::list<std::string>;

TEST(StringUtil, NumberConversions)
{
    EXPECT_EQ(intToString(-1, 16), "ffffffff");
    EXPECT_EQ(intToString(255, 8), "377");
    EXPECT_EQ(intToString(255, 2), "255");
    EXPECT_EQ(intToString(INT_MIN, 10), "-2147483648");
    EXPECT_EQ(uintToString(4294967295u, 16), "ffffffff");
    EXPECT_EQ(uintToString(4294967295u, 10), "4294967295");
    EXPECT_EQ(uint64ToString(18446744073709551615ull, 10), "18446744073709551615");
    EXPECT_EQ(uint64ToString(8, 8), "10");
    EXPECT_EQ(doubleToString(1.5), "1.500000");
    EXPECT_EQ(doubleToString(1e70).size(), 63u);
    EXPECT_EQ(toDecimalString(4294967295u), "4294967295");
    EXPECT_EQ(boolString(true), "true");
    EXPECT_EQ(&boolString(false), &boolString(false));
}

TEST(StringUtil, StringToULong)
{
    struct Case {
        const char* text;
        unsigned long value;
    } cases[] = {
        {"0x1F", 31}, {"  12abc", 12}, {"010", 8}, {"", 0}, {"4294967297", 1}, {"4294967296", 0}, {"-1", 4294967295ul},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stringToULong(c.text), c.value) << c.text;
    }
}

TEST(StringUtil, StringPrintfCutsAt511)
{
    const std::string big(600, 'x');
    EXPECT_EQ(stringPrintf("%s", big.c_str()), big.substr(0, 511));
    EXPECT_EQ(stringPrintf("%d-%s", 7, "a"), "7-a");
}

TEST(StringUtil, CtimeString)
{
    const time_t t = 0;
    const std::string s = ctimeString(&t);
    EXPECT_EQ(s.size(), 24u);
    EXPECT_NE(s.back(), '\n');
}

TEST(StringUtil, HexAndPrintable)
{
    EXPECT_EQ(hexEncode(std::string("\x01\xab", 2)), "01ab");
    EXPECT_EQ(hexEncode(""), "");
    EXPECT_EQ(printableOrHex("abc"), "abc");
    EXPECT_EQ(printableOrHex("a\n"), "610a");
    EXPECT_TRUE(isAllPrintable(""));
    EXPECT_FALSE(isAllPrintable("\x80"));
    EXPECT_TRUE(isDecimalString("0123"));
    EXPECT_FALSE(isDecimalString(""));
    EXPECT_FALSE(isDecimalString("1 2"));
}

TEST(StringUtil, EscapeShellVariables)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"$x", "\\$x"},
        {"a\\b", "a\\\\b"},
        {"a\tb", "a\\tb"},
        {"\n\f\r", "\\n\\f\\r"},
        {std::string("\x07"), "\\0x7"},
        {std::string("\x01"), "\\0x1"},
        {std::string("\x1b"), "\\0x1b"},
        {std::string("\xe9"), "\\0xe9"},
        {std::string("\x7f"), "\\0x7f"},
        {"  a b  ", "\\ \\ a b\\ \\ "},
        {"   ", "\\ \\ \\ "},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escapeShellVariables(c.in), c.out) << c.in;
    }
}

TEST(StringUtil, CaseAndTrim)
{
    EXPECT_EQ(toUpper("abc\xc3\xa9"), "ABC\xc3\xa9");
    EXPECT_EQ(toLower("ABC\xc3\x89"), "abc\xc3\x89");
    EXPECT_EQ(toUpper("ALREADY"), "ALREADY");
    EXPECT_EQ(toUpperW(u"ab\u00e9z"), u"AB\u00e9Z");
    EXPECT_EQ(toLowerW(u"AB\u0100"), u"ab\u0100");
    EXPECT_EQ(trim(" \t a b\r\n"), "a b");
    EXPECT_EQ(trim("\v\f"), "");
    EXPECT_EQ(trim(""), "");
}

TEST(StringUtil, StartsAndEndsWith)
{
    EXPECT_TRUE(startsWith("Hello", "he", false, false));
    EXPECT_FALSE(startsWith("Hello", "he", false, true));
    EXPECT_TRUE(startsWith("x", ""));
    EXPECT_TRUE(startsWith("", std::string()));
    EXPECT_TRUE(startsWith("  abc", "abc", true, true));
    EXPECT_FALSE(startsWith("ab", "abc"));

    EXPECT_FALSE(endsWith("abc", "abc"));
    EXPECT_TRUE(endsWith("xabc", "ABC", false, true));
    EXPECT_FALSE(endsWith("xabc", "ABC", false, false));
    EXPECT_FALSE(endsWith("", ""));
    EXPECT_TRUE(endsWith("x ", "", false, false));
    EXPECT_TRUE(endsWith("xabc  ", "abc", true, false));

    EXPECT_TRUE(containsIgnoreCase("Hello World", "o w"));
    EXPECT_TRUE(containsIgnoreCase("abc", ""));
    EXPECT_FALSE(containsIgnoreCase("abc", std::string("d")));
    EXPECT_EQ(substrBefore("a=b=c", "="), "a");
    EXPECT_EQ(substrBefore("abc", "="), "abc");
    EXPECT_EQ(appendIfMissing("a", ",", "b"), "a,b");
    EXPECT_EQ(appendIfMissing("a,c", ",", "b"), "a,c");
}

TEST(StringUtil, Splitting)
{
    StringList words{"keep"};
    tokenize("  one  two ", " ", words);
    EXPECT_EQ(words, (StringList{"keep", "one", "two"}));
    StringList none;
    tokenize("   ", " ", none);
    EXPECT_TRUE(none.empty());

    Strings v;
    splitFields(",", "a,,b,", v);
    EXPECT_EQ(v, (Strings{"a", "", "b", ""}));
    v.clear();
    splitFields(",", "", v);
    EXPECT_EQ(v, (Strings{""}));
    v.clear();
    splitChar(':', "a::b", v);
    EXPECT_EQ(v, (Strings{"a", "", "b"}));
    v.clear();
    splitString("/", "//x//y/", v);
    EXPECT_EQ(v, (Strings{"x", "y"}));

    StringList kept;
    splitEscaped("a\\,b,,c,", ",", kept, true);
    EXPECT_EQ(kept, (StringList{"a\\,b", "", "c", ""}));
    StringList dropped;
    splitEscaped("a\\,b,,c,", ",", dropped, false);
    EXPECT_EQ(dropped, (StringList{"a\\,b", "c"}));
    StringList empty;
    splitEscaped("", ",", empty, true);
    EXPECT_TRUE(empty.empty());
    StringList doubled;
    splitEscaped("a\\\\,b", ",", doubled, true);
    EXPECT_EQ(doubled, (StringList{"a\\\\,b"}));
}

TEST(StringUtil, Joining)
{
    EXPECT_EQ(joinList({"a", "b"}, "-"), "a-b");
    EXPECT_EQ(joinList({}, "-"), "");
    EXPECT_EQ(joinComma({"a", "b", "c"}), "a, b, c");
    const StringList abc{"a", "b", "c"};
    EXPECT_EQ(joinUpTo(abc, 2), "a, b,...<truncated>");
    EXPECT_EQ(joinUpTo(abc, 3), "a, b, c");
    EXPECT_EQ(joinUpTo(abc, 0), ",...<truncated>");
    EXPECT_EQ(joinUpTo(StringList{}, 0), "");
    EXPECT_EQ(joinUpTo(std::vector<int>{1, -2, 3}, 2), "1, -2,...<truncated>");
    EXPECT_EQ(joinUpTo(Strings{"x"}, 1), "x");

    std::string result;
    int count = 0;
    EXPECT_FALSE(joinLimited(result, "a", count, 1));
    EXPECT_TRUE(joinLimited(result, "b", count, 1));
    EXPECT_EQ(result, "a,...<truncated>");
    EXPECT_EQ(count, 2);
}

TEST(StringUtil, ListsAndPatterns)
{
    const StringList names{"Alice", "bob"};
    EXPECT_TRUE(listContains(names, "alice", false));
    EXPECT_FALSE(listContains(names, "alice", true));
    EXPECT_TRUE(listContains(names, "bob", true));

    const StringList conf{"*.conf"};
    EXPECT_TRUE(matchesPatternList(conf, "krb5.CONF", false));
    EXPECT_FALSE(matchesPatternList(conf, "krb5.CONF", true));
    EXPECT_TRUE(matchesPatternList(conf, "a/b.conf", true));
    EXPECT_TRUE(matchesPatternList(conf, "a/b.conf", false));
    EXPECT_TRUE(matchesPatternList({"*"}, ".hidden", true));
    EXPECT_FALSE(matchesPatternList({}, "x", true));

    const StringList sorted{"a", "ab", "b", "c"};
    EXPECT_EQ(*findInSortedList(sorted, "ab"), "ab");
    EXPECT_EQ(findInSortedList(sorted, "aa"), sorted.end());
    const StringList empty;
    EXPECT_EQ(findInSortedList(empty, "a"), empty.end());

    const char* const array[] = {"One", "two", nullptr};
    EXPECT_TRUE(inStringArray(array, "ONE"));
    EXPECT_FALSE(inStringArray(array, "three"));
    EXPECT_FALSE(inStringArray(nullptr, "one"));
    const char* const emptyArray[] = {nullptr};
    EXPECT_FALSE(inStringArray(emptyArray, "one"));
}

TEST(StringUtil, PrintableNameAndWord)
{
    struct Case {
        std::string in;
        const char* name;
        const char* word;
    } cases[] = {
        {"dc1.example.com", "dc1.example.com", "dc1.example.com"},
        {"a\nb", "a\\x0Ab", "a\\x0Ab"},
        {"dc 2", "dc 2", "dc\\x202"},
        {std::string("x\x7f\x80\xff", 4), "x\\x7F\x80\xff", "x\\x7F\\x80\\xFF"},
        {"[p]{}~!", "[p]{}~!", "[p]{}~!"},
        {std::string("\0\t", 2), "\\x00\\x09", "\\x00\\x09"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(printableName(c.in), c.name);
        EXPECT_EQ(printableWord(c.in), c.word);
    }
}
