// The configuration file grammar, the value primitives and the queries of
// Properties, on streams (never the machine's own configuration file).
#include "runtime/log.h"
#include "runtime/properties.h"
#include "runtime/setting.h"

#include "tests/support/child.h"
#include "tests/runtime/unit/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <utility>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace vexo {
namespace {

class PropertiesTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Loading reconfigures the logger; leave it at its defaults.
        Properties defaults;
        Logger::ReconfigureLevels(defaults);
    }

    // With expand set, references such as $NAME are replaced while loading; without it they stay
    // in the value with marks around them, as RawModeMarksReferences shows.
    static void loadText(Properties& props, const std::string& text, bool expand = true)
    {
        std::istringstream in(text);
        props.load(in, expand);
    }
};

struct GrammarCase {
    const char* name;
    std::string file;
    std::string key;       // empty: the file defines no key at all
    std::string expected;  // final value of key
};

// The strings are C++ literals, so "a\\:b" stands for a\:b in the file. Expected values are what
// get() returns, after references, escapes and quotes are resolved. Three rows are easy to
// misread. In "key : value" the blank already separates, so the colon belongs to the value. Two
// backslashes before a line end are one escaped backslash, so the line does not continue. A
// backslash before CR LF escapes the CR, which leaves "a " as the value and the next line on its
// own.
std::vector<GrammarCase> grammarCases()
{
    return {
        {"blank separator", "key value", "key", "value"},
        {"colon", "key:value", "key", "value"},
        {"equals", "key=value", "key", "value"},
        {"spaced equals", "key = value", "key", "value"},
        {"colon equals", "key:=value", "key", "value"},
        {"surrounding blanks", "  key:\tvalue  ", "key", "value"},
        {"blank then colon", "key : value", "key", ": value"},
        {"tab then colon", "key\t:value", "key", ":value"},
        {"escaped colon in key", "a\\:b: c", "a:b", "c"},
        {"leading equals", "=x", "=x", ""},
        {"key alone", "key", "key", ""},
        {"separator last", "key:", "key", ""},
        {"hash comment", "# x", "", ""},
        {"bang comment", "! x", "", ""},
        {"indented hash is a key", "  # x", "#", "x"},
        {"continuation", "k: a\\\n   b", "k", "a b"},
        {"double backslash ends the line", "k: a\\\\\nnext: 1", "k", "a\\"},
        {"comment never continues", "# c\\\nk: v", "k", "v"},
        {"blank runs", "k: a  b  ", "k", "a b"},
        {"escaped trailing blank", "k: a\\ ", "k", "a "},
        {"hex escapes", "k: \\x41\\x4", "k", "A\\x4"},
        {"bad hex digits", "k: \\xZZ", "k", std::string(1, '\0')},
        {"escaped comma", "k: a\\,b", "k", "a,b"},
        {"single quotes keep blanks", "k: 'a  b'", "k", "a  b"},
        {"control escape in double quotes", "k: \"x\\ty\"", "k", "x\ty"},
        {"quote not last", "k: 'it''s'", "k", "'it''s'"},
        {"escaped backslash before closing quote", "k: \"a\\\\\"", "k", "a\\"},
        {"dollar at end", "k: cost 5$", "k", "cost 5"},
        {"escaped dollar", "k: cost 5\\$", "k", "cost 5$"},
        {"quoted dollar", "k: 'cost 5$'", "k", "cost 5$"},
        {"dollar before blank", "k: a$ b", "k", "a b"},
        {"single quotes keep references", "k: '$VEXO_PROPS_TEST_VAR'", "k", "$VEXO_PROPS_TEST_VAR"},
        {"digit reference", "1: one\nk: $1x", "k", "onex"},
        {"earlier property", "K1: v\nk2: $k1", "k2", "v"},
        {"later property unseen", "k1: $k2\nk2: v", "k1", ""},
        {"environment", "k = $VEXO_PROPS_TEST_VAR/x", "k", "env-value/x"},
        {"later line wins", "Log: debug\nlog: trace", "log", "trace"},
        {"crlf", "k: v\r\nj: w\r\n", "j", "w"},
        {"crlf value", "k: v\r\nj: w\r\n", "k", "v"},
        {"backslash before cr", "k: a\\\r\nb: c", "k", "a "},
        {"backslash before cr keeps next line", "k: a\\\r\nb: c", "b", "c"},
    };
}

TEST_F(PropertiesTest, GrammarTable)
{
    // Read by the "environment" row, and it shows in the single-quote row that a set variable is
    // still not expanded there. It is removed after the loop so that later tests do not see it.
    ASSERT_EQ(0, setenv("VEXO_PROPS_TEST_VAR", "env-value", 1));
    for (const GrammarCase& c : grammarCases()) {
        SCOPED_TRACE(c.name);
        // A fresh object for each row, since loads add up and a key of an earlier row would
        // otherwise remain.
        Properties props;
        loadText(props, c.file);
        EXPECT_TRUE(props.isLoaded());
        if (c.key.empty()) {
            // Any key matches the empty prefix, so a null result proves that the file defined
            // none.
            EXPECT_EQ(nullptr, props.getWithPrefix("")) << "a comment defined a key";
            continue;
        }
        // The default tells an absent key from an empty value: the rows "key alone" and "separator
        // last" expect "" and would fail with "<missing>".
        EXPECT_EQ(c.expected, props.get(c.key, "<missing>"));
    }
    unsetenv("VEXO_PROPS_TEST_VAR");
}

TEST_F(PropertiesTest, KeyKeepsFirstSpelling)
{
    Properties props;
    // Both lines set one property, since lookup ignores case. The first line fixes the spelling,
    // the second the value.
    loadText(props, "Log: debug\nlog: trace\n");
    EXPECT_TRUE(props.hasExactKey("Log"));
    EXPECT_FALSE(props.hasExactKey("log"));
    EXPECT_EQ("trace", props.get("LOG", ""));
}

// Readers keep what they derived from values while the revision stands:
// every way a value changes moves it, reading never does.
TEST_F(PropertiesTest, RevisionMovesWithEveryChange)
{
    Properties props;
    loadText(props, "a: 1\nlist: x y\n");
    uint64_t last = props.revision();
    // The order matters, as each change works on what the one before left: the list becomes p q,
    // then p q r, then q r. A change that altered nothing would not have to move the revision.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"put", [&] { props.put("a", "2"); }},
        {"putIfEmpty on an empty key", [&] { props.putIfEmpty("b", "3"); }},
        {"setProperty", [&] { props.setProperty("list", {"p", "q"}, false); }},
        {"addToValueList", [&] { props.addToValueList("list", {"r"}, false); }},
        {"removeFromValueList", [&] { props.removeFromValueList("list", {"p"}, false); }},
        {"load", [&] { loadText(props, "a: 9\n"); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        EXPECT_NE(props.revision(), last);
        // The new revision is the reference for the reads below, which must leave it as it is.
        last = props.revision();
        (void)props.get("a", "");
        (void)props.getRaw("list", "");
        (void)props.getValueList("list", "");
        // Refused each time, because "a" holds "2" after the first change and "9" after the load.
        props.putIfEmpty("a", "unused");
        EXPECT_EQ(props.revision(), last) << "reads and a refused putIfEmpty";
    }
}

TEST(PropertiesVariables, PredefinedVariablesComeFromSettings)
{
    // The data directory is switched and not put back, so this runs in a child.
    test::runInChild([] {
        test::ScratchDir dir;
        for (const auto& [name, value] : {std::pair<std::string, std::string>{"host", "myhost"},
                                          {"prew2k.host", "PREHOST"},
                                          {"zonename", "CN=z1,CN=Zones,DC=example"}}) {
            // A setting is a file named kset.<name> in the data directory, with the value as its
            // content.
            std::ofstream(dir.path() + "/kset." + name) << value;
        }
        clearSettingsCache();
        chgDataDir(dir.path() + "/");

        // $JOINNAME comes from kset.host, $PREW2KNAME from kset.prew2k.host, and $ZONE is the
        // first part of kset.zonename, z1. No file is written for $SITE and $DOMAIN, so they
        // become "<unknown>" and the load still succeeds.
        std::istringstream in("a: $JOINNAME\nz: $ZONE\ns: $SITE\np: $PREW2KNAME\nd: $DOMAIN\n");
        Properties props;
        props.load(in, true);
        EXPECT_EQ("myhost", props.getValue("a"));
        EXPECT_EQ("z1", props.getValue("z"));
        EXPECT_EQ("PREHOST", props.getValue("p"));
        // A setting that cannot be read.
        EXPECT_EQ("<unknown>", props.getValue("s"));
        EXPECT_EQ("<unknown>", props.getValue("d"));
        EXPECT_EQ("z1", props.variable("ZONE"));
    });
}

TEST(PropertiesZone, ZoneVariableValue)
{
    // The value lies between the first equals sign and the comma after it. A comma before the
    // equals sign does not count, so "x,CN=z" gives "z"; text without an equals sign is returned
    // whole.
    EXPECT_EQ("z1", zoneVariableValue("CN=z1,CN=Zones"));
    EXPECT_EQ("u1", zoneVariableValue("OU=u1,DC=example"));
    EXPECT_EQ("plain", zoneVariableValue("plain"));
    EXPECT_EQ("z", zoneVariableValue("x,CN=z"));
    EXPECT_EQ("", zoneVariableValue("CN="));
}

TEST_F(PropertiesTest, RawModeMarksReferences)
{
    Properties props;
    // With expansion off, a reference gets a closing dollar and a literal dollar is doubled, so
    // later code can tell them apart. A digit reference is one digit long: "$1y" becomes "$1$y".
    // The unescaped dollar at the end of "x$" starts no reference and stays single.
    loadText(props, "a: $NAME\nb: '$'\nc: \\$\nd: x$\ne: $1y\n", false);
    EXPECT_FALSE(props.expands());
    EXPECT_EQ("$NAME$", props.getRaw("a", ""));
    EXPECT_EQ("'$$'", props.getRaw("b", ""));
    EXPECT_EQ("\\$\\$", props.getRaw("c", ""));
    EXPECT_EQ("x$", props.getRaw("d", ""));
    EXPECT_EQ("$1$y", props.getRaw("e", ""));
    // get() does not expand afterwards either; the marked text is all that a raw load offers.
    EXPECT_EQ("$NAME$", props.get("a", ""));
}

TEST(PropertiesQuote, QuoteValueUndoesRawMarks)
{
    struct Case {
        std::string raw;
        bool keepMarkers;
        std::string written;
    };
    // Dropping the closing mark must not lengthen the name. "$NAME$x" would turn into "$NAMEx", so
    // the x is written as its hex escape \x78; a slash cannot belong to a name and stays as it is.
    // The doubled dollar becomes an escaped one, and with keepMarkers the marks remain.
    const std::vector<Case> cases = {
        {"$NAME$", false, "$NAME"},
        {"$NAME$x", false, "$NAME\\x78"},
        {"$NAME$/x", false, "$NAME/x"},
        {"$$", false, "\\$"},
        {"$NAME$x", true, "$NAME$x"},
        {"$$", true, "$$"},
        {"5$", false, "5$"},
    };
    for (const Case& c : cases) {
        // quoteValue rewrites its argument in place, so it gets a copy.
        std::string text = c.raw;
        quoteValue(text, false, c.keepMarkers);
        EXPECT_EQ(c.written, text) << c.raw;
    }
}

TEST_F(PropertiesTest, QuoteValueRoundTrip)
{
    // Whatever text a value holds, writing it and loading it again must give the same text. Bare,
    // many of these would change: "cost 5$" would lose its dollar, "a  b" one of its blanks, and
    // "$HOME" would be expanded.
    const std::vector<std::string> values = {
        "plain",     "a b",        "a,b",      "tab\there",  "new\nline", "cr\rff\fvt\v", "quote\"d",
        "it's",      "it's here",  "back\\slash", "\\",      "x\\",       "a \\",         "cost 5$",
        "$HOME",     "'x'",        "\"",       "'",          " lead",     "trail ",       "a  b",
        "#hash",     "=x",         "k=v:w",    "\\t",        "\\x41",     "",             "'it''s'",
    };
    for (const std::string& value : values) {
        std::string quoted = value;
        quoteValue(quoted, true, false);
        Properties props;
        loadText(props, "k: " + quoted + "\n");
        // For the empty value this also shows that the key was still defined, since an absent one
        // would give "<missing>".
        EXPECT_EQ(value, props.get("k", "<missing>")) << "written as " << quoted;
    }
}

TEST_F(PropertiesTest, GetWithPrefixIgnoresCase)
{
    Properties props;
    loadText(props, "log.a: 1\nLOG.b: 2\nlogger.x: 3\nlo: 4\nlog: 5\n");
    // The dot is part of the prefix, so "logger.x", "lo" and "log" do not match and two keys
    // remain, each in the spelling of the file.
    std::unique_ptr<PropertyMap> found = props.getWithPrefix("log.");
    ASSERT_NE(nullptr, found);
    ASSERT_EQ(2u, found->size());
    EXPECT_EQ("1", found->at("log.a"));
    EXPECT_EQ("2", found->at("LOG.b"));
    // The map's order ignores case as well; by character code "LOG.b" would come first.
    EXPECT_TRUE(found->begin()->first == "log.a");
    // No match gives a null pointer and not an empty map, so callers have to check before they use
    // it.
    EXPECT_EQ(nullptr, props.getWithPrefix("nomatch"));
    ASSERT_NE(nullptr, props.getWithPrefix("LOGGER."));
    EXPECT_EQ(1u, props.getWithPrefix("LOGGER.")->size());
}

TEST_F(PropertiesTest, FindFirstWithPrefixAndExactKey)
{
    Properties props;
    loadText(props, "log.a: 1\nLOG.b: 2\n");
    // Unlike getWithPrefix, this search respects case: it passes over "log.a" and stops at
    // "LOG.b". Without a match, as for "Log.", it returns valuesEnd(), which must not be
    // dereferenced.
    auto first = props.findFirstWithPrefix("LOG.");
    ASSERT_NE(props.valuesEnd(), first);
    EXPECT_EQ("LOG.b", first->first);
    EXPECT_EQ("log.a", props.findFirstWithPrefix("log.")->first);
    EXPECT_EQ(props.valuesEnd(), props.findFirstWithPrefix("Log."));
    EXPECT_TRUE(props.hasExactKey("LOG.b"));
    EXPECT_FALSE(props.hasExactKey("log.b"));
    EXPECT_FALSE(props.hasExactKey("log"));
}

TEST_F(PropertiesTest, PutSetsRawValueAndMarksChanged)
{
    Properties props;
    loadText(props, "a: 'x y'\nempty:\n");
    // Loading does not count as a change; only the put below does.
    EXPECT_FALSE(props.isChanged());
    EXPECT_EQ("'x y'", props.getRaw("a", ""));
    // Finds the existing key despite the other case and keeps its spelling. The raw value is
    // replaced too, so the quotes of 'x y' are gone.
    props.put("A", "z");
    EXPECT_TRUE(props.isChanged());
    EXPECT_EQ("z", props.getValue("a"));
    EXPECT_EQ("z", props.getRaw("a", "<none>"));
    EXPECT_TRUE(props.hasExactKey("a"));

    props.putIfEmpty("a", "not used");
    // A key that is present with an empty value counts as empty and is filled, just like a missing
    // one.
    props.putIfEmpty("empty", "filled");
    props.putIfEmpty("new", "added");
    EXPECT_EQ("z", props.getValue("a"));
    EXPECT_EQ("filled", props.getValue("empty"));
    EXPECT_EQ("added", props.getValue("new"));
    EXPECT_EQ("filled", props.getRaw("empty", "<none>"));
    EXPECT_EQ("added", props.getRaw("new", "<none>"));
    EXPECT_EQ("", props.getValue("missing"));
    EXPECT_EQ("dflt", props.get("missing", "dflt"));
}

TEST_F(PropertiesTest, LoadKeepsValuesOfEarlierLoads)
{
    Properties props;
    loadText(props, "a: 1\n");
    // A second load adds to the first and does not clear it.
    loadText(props, "b: 2\n");
    EXPECT_EQ("1", props.getValue("a"));
    EXPECT_EQ("2", props.getValue("b"));
}

TEST_F(PropertiesTest, FailedStreamIsNotLoaded)
{
    Properties props;
    std::istringstream in("a: 1\n");
    // The stream is already failed when load() gets it, so nothing is read. A file with nothing
    // but comments, by contrast, does count as loaded in the grammar table.
    in.setstate(std::ios::failbit);
    props.load(in, true);
    EXPECT_FALSE(props.isLoaded());
    EXPECT_EQ("", props.getValue("a"));
}

TEST_F(PropertiesTest, DumpWritesKeyOrder)
{
    Properties props;
    // Loaded in the opposite order, so the output shows sorting by key and not the order of the
    // file.
    loadText(props, "b: 2\nA: 1\n");
    std::ostringstream out;
    props.dump(out, "title");
    EXPECT_EQ("#title\nA=1\nb=2\n", out.str());
    std::ostringstream untitled;
    props.dump(untitled, "");
    EXPECT_EQ("A=1\nb=2\n", untitled.str());
}

TEST(PropertiesKeys, MakePropertyKey)
{
    // An empty first part stands for "agentrix", and an empty last part is left out together with
    // its dot.
    EXPECT_EQ("agentrix.cache.expires", makePropertyKey("", "cache", "expires"));
    EXPECT_EQ("dns.servers", makePropertyKey("dns", "servers", ""));
    EXPECT_EQ("agentrix.x", makePropertyKey("", "x", ""));
}

TEST(PropertiesPrimitives, ReadLogicalLineJoinsCommentContinuations)
{
    // The backslash turns into a blank and the "##" of the next line is dropped while its own
    // blank stays, hence two blanks in "# a  b".
    std::istringstream in("# a\\\n## b\nnext\n");
    std::string line;
    std::string continuation;
    readLogicalLine(in, line, continuation, false);
    EXPECT_EQ("# a  b", line);
    readLogicalLine(in, line, continuation, false);
    EXPECT_EQ("next", line);

    // readPropertyLine, unlike the call above, takes a comment as one line even if it ends in a
    // backslash; otherwise the property after it would be lost in the comment.
    std::istringstream comments("# a\\\nk: v\n");
    readPropertyLine(comments, line);
    EXPECT_EQ("# a\\", line);
    readPropertyLine(comments, line);
    EXPECT_EQ("k: v", line);
}

TEST(PropertiesPrimitives, ParseRejectsBlankAndCommentLines)
{
    std::string key;
    std::string value;
    for (const char* line : {"", " \t\r\v\f", "#k: v", "!k: v"}) {
        EXPECT_FALSE(parsePropertyLine(line, key, value)) << line;
        EXPECT_EQ("", key);
    }
    // Quotes around a key are removed just as they are around a value.
    EXPECT_TRUE(parsePropertyLine("\"q\"=v", key, value));
    EXPECT_EQ("q", key);
    EXPECT_EQ("v", value);
}

TEST(PropertiesPrimitives, EscapesAndQuotes)
{
    EXPECT_TRUE(endsWithOddBackslashes("a\\"));
    // Two backslashes are one escaped backslash, so only an odd number at the end leaves one that
    // acts on what follows.
    EXPECT_FALSE(endsWithOddBackslashes("a\\\\"));
    EXPECT_FALSE(endsWithOddBackslashes(""));
    EXPECT_TRUE(insideQuotes("a 'b"));
    // Inside double quotes a single quote is plain text, and so the double quote is the one still
    // open. An escaped quote opens nothing.
    EXPECT_TRUE(insideQuotes("\"it's"));
    EXPECT_FALSE(insideQuotes("'a' \"b\""));
    EXPECT_FALSE(insideQuotes("\\'a"));

    char out = 0;
    // Returns how many characters the escape takes up, or 0 when the text does not start with a
    // complete one. "\x4a" takes four and gives J (0x4a), "\x4" lacks a digit, and an unknown
    // letter stands for itself.
    EXPECT_EQ(2, unescapeSequence("\\n", out));
    EXPECT_EQ('\n', out);
    EXPECT_EQ(4, unescapeSequence("\\x4a", out));
    EXPECT_EQ('J', out);
    EXPECT_EQ(0, unescapeSequence("\\x4", out));
    EXPECT_EQ(2, unescapeSequence("\\q", out));
    EXPECT_EQ('q', out);
    EXPECT_EQ(0, unescapeSequence("\\", out));
    EXPECT_EQ(0, unescapeSequence("ab", out));

    // The escaped comma is resolved outside quotes and left alone inside them; a single backslash
    // at the end has nothing to escape and stays.
    std::string text = "a\\,b '\\,' \\";
    unescapeValue(text);
    EXPECT_EQ("a,b '\\,' \\", text);

    // Single quotes keep \n as two characters, while double quotes turn \t into a tab. Quotes come
    // off only as one pair around the whole text, so 'a' 'b', an unclosed quote and a lone quote
    // character stay unchanged.
    text = "'a\\nb'";
    stripQuotes(text);
    EXPECT_EQ("a\\nb", text);
    text = "\"c\\td\"";
    stripQuotes(text);
    EXPECT_EQ("c\td", text);
    text = "'a' 'b'";
    stripQuotes(text);
    EXPECT_EQ("'a' 'b'", text);
    text = "'open";
    stripQuotes(text);
    EXPECT_EQ("'open", text);
    text = "'";
    stripQuotes(text);
    EXPECT_EQ("'", text);
}

}  // namespace
}  // namespace vexo
