// PkwProps over configuration text: the line grammar, values, typed getters
// and the status texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "lib/pelkit/client_props.h"

namespace {

struct PropsDeleter {
    void operator()(PkwProps* p) const { freeProps(p); }
};
using PropsPtr = std::unique_ptr<PkwProps, PropsDeleter>;

PropsPtr load(const std::string& text, int expand = 0, int* statusOut = nullptr)
{
    FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    PkwProps* props = nullptr;
    int status = newPropsFromStream(&props, f, expand, 0);
    fclose(f);
    if (statusOut)
        *statusOut = status;
    return PropsPtr(props);
}

struct ValueCase {
    const char* config;
    const char* key;
    const char* expected;  // nullptr: the entry has no value or does not exist
};

class PropsValue : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PropsValue, Table)
{
    const ValueCase& c = GetParam();
    PropsPtr props = load(c.config);
    ASSERT_TRUE(props);
    int status = 1;
    const char* value = getProperty(props.get(), c.key, &status);
    EXPECT_EQ(status, 0);
    if (c.expected == nullptr)
        EXPECT_EQ(value, nullptr) << c.config;
    else
        EXPECT_STREQ(value ? value : "<none>", c.expected) << c.config;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PropsValue,
    ::testing::Values(ValueCase{"key value\n", "key", "value"}, ValueCase{"key := value\n", "key", ":= value"},
                      ValueCase{"key=\n", "key", ""}, ValueCase{"k: v\n", "k", "v"}, ValueCase{"k = v\n", "k", "v"},
                      ValueCase{"k=v\n", "k", "v"}, ValueCase{"k:=v\n", "k", "v"},
                      ValueCase{"a: one \\\ntwo\n", "a", "one two"}, ValueCase{"# x: 1\n", "x", nullptr},
                      ValueCase{"! x: 1\n", "x", nullptr}, ValueCase{"k: a # b\n", "k", "a # b"},
                      ValueCase{"K: upper\n", "k", "upper"}, ValueCase{"x: 1\nx: 2\n", "x", "2"},
                      ValueCase{"x:   a    b   \n", "x", "a b"}, ValueCase{"x: \"a   b\"\n", "x", "a   b"},
                      ValueCase{"x: a\\tb\n", "x", "a\tb"}, ValueCase{"x: \"a\\tb\"\n", "x", "a\tb"},
                      ValueCase{"x: \"\\x41\"\n", "x", "A"}, ValueCase{"x: '\\x41'\n", "x", "\\x41"},
                      ValueCase{"x: \\x41\\x6a\n", "x", "Aj"}, ValueCase{"x: $HOME/y\n", "x", "$HOME$/y"},
                      ValueCase{"x: '$a'\n", "x", "$$a"}, ValueCase{"x: \\$a\n", "x", "$$a"},
                      ValueCase{"x: $1abc\n", "x", "$1$abc"}, ValueCase{"lonely\n", "lonely", nullptr},
                      ValueCase{"  indented: yes\n", "indented", "yes"}, ValueCase{"a\\:b: c\n", "a:b", "c"},
                      ValueCase{"x: 'it''s'\n", "x", "'it''s'"}));

TEST(PropsLines, KeyWithoutValueExists)
{
    PropsPtr props = load("lonely\nother: 1\n");
    EXPECT_NE(pkwFindEntry(props.get(), PKW_ENTRY_PROPERTY, "lonely"), nullptr);
    EXPECT_EQ(propertyCount(props.get()), 2 + 4);  // and the four settings values
}

TEST(PropsLines, ExpandFlagSubstitutesEnvironment)
{
    setenv("NSS_PROPS_TEST_HOME", "/root", 1);
    PropsPtr props = load("x: $NSS_PROPS_TEST_HOME/y\nz: $UNDEFINED_NSS_VAR/q\n", 1);
    EXPECT_STREQ(getProperty(props.get(), "x", nullptr), "/root/y");
    EXPECT_STREQ(getProperty(props.get(), "z", nullptr), "$UNDEFINED_NSS_VAR/q");
    unsetenv("NSS_PROPS_TEST_HOME");
}

TEST(PropsLines, OverlongLineIsSkippedWhole)
{
    std::string line = "padding: " + std::string(1024 - 9, 'a') + "evil: x\n";
    ASSERT_EQ(line.find("evil"), 1024u);
    PropsPtr props = load(line + "good: 1\n");
    EXPECT_EQ(pkwFindEntry(props.get(), PKW_ENTRY_PROPERTY, "evil"), nullptr);
    EXPECT_EQ(pkwFindEntry(props.get(), PKW_ENTRY_PROPERTY, "padding"), nullptr);
    EXPECT_STREQ(getProperty(props.get(), "good", nullptr), "1");
}

TEST(PropsLines, ContinuationBeyondTheLineBufferFails)
{
    std::string text = "k: " + std::string(1000, 'a') + "\\\n" + std::string(100, 'b') + "\n";
    int status = 0;
    PropsPtr props = load(text, 0, &status);
    EXPECT_EQ(status, PKW_PROPS_IO);
    EXPECT_EQ(isLoaded(props.get()), 1);
}

TEST(PropsGetters, TypedValues)
{
    PropsPtr props = load("hex: 0x10\noct: 010\nneg: -3\nyes: Yes\non: on\nno: NO\nempty:\n");
    int status = 1;
    EXPECT_EQ(getUInt(props.get(), "hex", 7, &status), 16u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(getInt(props.get(), "hex", 7, &status), 0);
    EXPECT_EQ(getUInt(props.get(), "oct", 7, &status), 8u);
    EXPECT_EQ(getInt(props.get(), "oct", 7, &status), 10);
    EXPECT_EQ(getInt(props.get(), "neg", 7, &status), -3);
    EXPECT_EQ(getInt(props.get(), "missing", 7, &status), 7);
    EXPECT_EQ(getInt(props.get(), "empty", 7, &status), 7);
    EXPECT_EQ(getBool(props.get(), "yes", 0, &status), 1);
    EXPECT_EQ(getBool(props.get(), "on", 5, &status), 5);
    EXPECT_EQ(getBool(props.get(), "no", 1, &status), 0);
    EXPECT_STREQ(getPropertyWithDefault_r(props.get(), "missing", "dflt", &status), "dflt");
}

TEST(PropsGetters, InvalidObject)
{
    PkwProps fake{};
    int status = 0;
    EXPECT_EQ(getProperty(&fake, "x", &status), nullptr);
    EXPECT_EQ(status, PKW_PROPS_INVAL);
    EXPECT_EQ(getInt(&fake, "x", 4, &status), 4);
    EXPECT_EQ(status, PKW_PROPS_INVAL);
    EXPECT_EQ(propertyCount(&fake), PKW_PROPS_INVAL);
    EXPECT_EQ(freeProps(&fake), PKW_PROPS_INVAL);
    EXPECT_EQ(isLoaded(nullptr), 0);
    EXPECT_EQ(newProps(nullptr, 0, 0), PKW_PROPS_IO);
    EXPECT_EQ(newPropsFromFile(nullptr, "x", 0, 0), PKW_PROPS_IO);
}

TEST(PropsGetters, MissingFileStillGivesAnObject)
{
    PkwProps* props = nullptr;
    EXPECT_EQ(newPropsFromFile(&props, "/nonexistent-nss-test/conf", 0, 0), PKW_PROPS_NOENT);
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(isLoaded(props), 1);
    freeProps(props);
    EXPECT_EQ(newPropsFromFile(&props, "", 0, 0), PKW_PROPS_NOENT);
}

TEST(PropsStatus, ConventionTexts)
{
    char text[512];
    pkwPropsStatusText(-125, "/etc/x", text, sizeof text);
    EXPECT_STREQ(text,
                 "Error in parsing /etc/x because of security reason.\nPlease make sure config file must be:\n1. "
                 "Owned by root.\n2. Not world writable.\n3. Not a symlink.\n4. Hardlink count must be 1.\n");
    pkwPropsStatusText(-2, "k", text, sizeof text);
    EXPECT_STREQ(text, "Error in parsing k because file does not exist.");
    pkwPropsStatusText(-1, "k", text, sizeof text);
    EXPECT_STREQ(text, "Error in parsing k because of permission denied.");
    pkwPropsStatusText(-5, "k", text, sizeof text);
    EXPECT_STREQ(text, "Error in parsing k.");
    pkwPropsStatusText(-22, "k", text, sizeof text);
    EXPECT_STREQ(text, "Error in parsing k. Parameter value may not be expected. (error=-22)");
}

struct QuoteCase {
    const char* in;
    const char* decoded;
    const char* stripped;
};

class PropsQuotes : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(PropsQuotes, Table)
{
    const QuoteCase& c = GetParam();
    char* d = decodeEscapes(c.in);
    char* s = stripQuotes(c.in);
    EXPECT_STREQ(d, c.decoded);
    EXPECT_STREQ(s, c.stripped);
    free(d);
    free(s);
}

INSTANTIATE_TEST_SUITE_P(Texts, PropsQuotes,
                         ::testing::Values(QuoteCase{"a\\ b", "a b", "a\\ b"}, QuoteCase{"\"a b\"", "\"a b\"", "a b"},
                                           QuoteCase{"'a\\nb'", "'a\\nb'", "a\\nb"},
                                           QuoteCase{"\"a\\nb\"", "\"a\\nb\"", "a\nb"},
                                           QuoteCase{"\"a\"b\"", "\"a\"b\"", "\"a\"b\""},
                                           QuoteCase{"\\q", "q", "\\q"}, QuoteCase{"\"", "\"", "\""},
                                           QuoteCase{"\\x4a\\x4A", "JJ", "\\x4a\\x4A"}));

}  // namespace
