// The [domain_realm] and [realms] editors over section texts: what they
// write, where they stop, and what stock libkrb5 reads back.
#include "krb5/krb5conf_sections.h"

#include <gtest/gtest.h>
// The message-table declarations at the end of profile.h have no C linkage
// block of their own: included under one, as the krb5 layer does.
extern "C" {
#include <profile.h>
}

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/properties.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/unit/temp_dir.h"
#include "tests/support/child.h"

namespace {

using vexo::addDomainRealm;
using vexo::addExtraRealmServers;
using vexo::Krb5ConfData;
using vexo::Props;
using vexo::setDefaultDomainRealm;
using vexo::test::RecordCapture;
using vexo::test::runInChild;

// Feeds section texts to the [domain_realm], [realms] and [plugins] editors and compares the whole
// output with the expected text. Krb5ConfData is first filled with realms and servers, edit then
// runs one editor over string streams, and Edited holds what it wrote and where it stopped. For
// some results profileValues writes the text to a file and lets libkrb5 read it back, which shows
// that the layout means what the editor intended. Settings are taken from Props, so the tests run
// in child processes.
const char SECTIONS_CHANNEL[] = "base.kerberos.krb5conf";

// An editor that meets the next section header returns it in line, unchanged, with eof false, and
// does not write it to out. At the end of the input line is empty and eof is true.
struct Edited {
    std::string out;
    std::string line;
    bool eof;
};

// The input is a section's text without its header. line and eof start as empty and false, so a
// true eof or a header in the result was set by the editor.
template <typename Editor>
Edited edit(Editor editor, const Krb5ConfData& data, const std::string& input)
{
    std::istringstream in(input);
    std::ostringstream out;
    Edited result{"", "", false};
    editor(data, in, out, result.line, result.eof);
    result.out = out.str();
    return result;
}

// The lines expected for one server, in the order in which they are written: ports 88 twice, then
// 464 twice. A realm with two servers is servers(a) + servers(b), so the lines are grouped by host
// and not by keyword.
std::string servers(const std::string& host)
{
    return " kdc = " + host + ":88\n master_kdc = " + host + ":88\n kpasswd = " + host + ":464\n kpasswd_server = " +
           host + ":464\n";
}

// The relation values that stock libkrb5's profile library reads from text.
std::vector<std::string> profileValues(const std::string& text, const std::vector<const char*>& names)
{
    vexo::test::ScratchDir dir;
    const std::string path = dir.path() + "/krb5.conf";
    { std::ofstream(path) << text; }
    profile_t profile = nullptr;
    EXPECT_EQ(profile_init_path(path.c_str(), &profile), 0) << text;
    std::vector<std::string> out;
    // A failed parse is already recorded by the check above. Returning here keeps the null profile
    // out of the calls below, and the caller then sees an empty list.
    if (profile == nullptr) {
        return out;
    }
    // profile_get_values expects an array of names that ends with a null pointer, hence the copy
    // with one more element. The names run from the section down to the relation, as in realms,
    // EXAMPLE.COM, kdc.
    std::vector<const char*> query(names);
    query.push_back(nullptr);
    char** values = nullptr;
    if (profile_get_values(profile, query.data(), &values) == 0) {
        // The values come back as a null-terminated array that the library allocated. They are
        // copied into strings first, because profile_free_list releases the array together with
        // its texts. A relation that is not there makes the call fail and leaves the result empty.
        for (char** v = values; *v != nullptr; ++v) {
            out.emplace_back(*v);
        }
        profile_free_list(values);
    }
    profile_release(profile);
    return out;
}

TEST(Krb5ConfDomainRealmSection, MapsRewritesAndStopsAtTheNextHeader)
{
    runInChild([] {
        Krb5ConfData data;
        // Adds the mapping for example.com itself. New mappings are written in key order and not
        // in the order they were added, so dc1.example.com comes out ahead of it.
        setDefaultDomainRealm(data, "example.com", "EXAMPLE.COM");
        addDomainRealm(data, "EXAMPLE.COM", "dc1.example.com", false, true);
        addDomainRealm(data, "OTHER.COM", "host.other.com", false, false);
        // Mappings that have no line yet go to the top of the section, ahead of existing comments,
        // while a key already present is rewritten where it stands and in the standard spacing.
        // Keys are compared with case, so DC1.EXAMPLE.COM stays as an unrelated line. A header may
        // be indented here: "  [libdefaults]" ends the section.
        struct Case {
            const char* name;
            bool strict;
            std::string input;
            std::string out;
            std::string line;
            bool eof;
        } cases[] = {
            {"empty section at end of input", false, "",
             " dc1.example.com = EXAMPLE.COM\n example.com = EXAMPLE.COM\n host.other.com = OTHER.COM\n", "", true},
            {"existing keys rewritten in place, others kept, capitals not matched", false,
             "# mappings\n  example.com=OLD.COM\nDC1.EXAMPLE.COM = OLD.COM\n .unmanaged.com = X.COM\nlonely\n"
             "\n[realms]\nrest\n",
             " dc1.example.com = EXAMPLE.COM\n host.other.com = OTHER.COM\n# mappings\n example.com = EXAMPLE.COM\n"
             "DC1.EXAMPLE.COM = OLD.COM\n .unmanaged.com = X.COM\nlonely\n\n",
             "[realms]", false},
            {"strict drops only lines to the default realm", true,
             " a.com = example.com\n b.com = Other.Com\n c.com=\tEXAMPLE.COM \n  [libdefaults]\n",
             " dc1.example.com = EXAMPLE.COM\n example.com = EXAMPLE.COM\n host.other.com = OTHER.COM\n"
             " b.com = Other.Com\n",
             "  [libdefaults]", false},
            {"without strict the same lines stay", false, " a.com = example.com\n",
             " dc1.example.com = EXAMPLE.COM\n example.com = EXAMPLE.COM\n host.other.com = OTHER.COM\n"
             " a.com = example.com\n",
             "", true},
        };
        for (const auto& c : cases) {
            // In strict mode the realm of an existing line is compared without case or surrounding
            // blanks: both "example.com" and a tab followed by "EXAMPLE.COM " name the default
            // realm, so a.com and c.com go while b.com stays. The editor's own mappings to that
            // realm are still written.
            Props().put("agentrix.krb5.conf.domain_realm.strict", c.strict ? "true" : "false");
            const Edited e = edit(vexo::updateDomainRealmSection, data, c.input);
            EXPECT_EQ(e.out, c.out) << c.name;
            EXPECT_EQ(e.line, c.line) << c.name;
            EXPECT_EQ(e.eof, c.eof) << c.name;
        }
    });
}

TEST(Krb5ConfRealmServers, LinesAndParsing)
{
    runInChild([] {
        std::ostringstream out;
        // An empty host must write nothing, so the stream holds just the four lines of the second
        // call.
        vexo::writeRealmServer(out, "");
        vexo::writeRealmServer(out, "dc1.example.com");
        EXPECT_EQ(out.str(), servers("dc1.example.com"));
        // The setting is read on each write. It adds a fifth line with port 749 after the other
        // four and leaves those as they were.
        Props().put("agentrix.krb5.conf.realm.admin_server", "true");
        std::ostringstream five;
        vexo::writeRealmServer(five, "dc1.example.com");
        EXPECT_EQ(five.str(), servers("dc1.example.com") + " admin_server = dc1.example.com:749\n");

        // The keyword is returned in lower case, and the value is split at its first colon:
        // "dc1:464:x" gives the host "dc1" and the port "464:x". Without a colon the port is
        // empty. A line with another keyword, or a closing brace, is refused.
        struct Case {
            const char* line;
            bool ok;
            const char* keyword;
            const char* host;
            const char* port;
        } cases[] = {
            {"  KDC = dc1.example.com:88", true, "kdc", "dc1.example.com", "88"},
            {"\tadmin_server=dc1", true, "admin_server", "dc1", ""},
            {" kpasswd_server = dc1:464:x", true, "kpasswd_server", "dc1", "464:x"},
            {" default_domain = example.com", false, "", "", ""},
            {"}", false, "", "", ""},
        };
        for (const auto& c : cases) {
            // host and port start as "none", so the empty port expected for "admin_server=dc1"
            // shows that the parser clears the argument and does not just leave it alone.
            std::string keyword, host = "none", port = "none";
            EXPECT_EQ(vexo::parseRealmServerLine(c.line, keyword, host, port), c.ok) << c.line;
            if (c.ok) {
                EXPECT_EQ(keyword, c.keyword) << c.line;
                EXPECT_EQ(host, c.host) << c.line;
                EXPECT_EQ(port, c.port) << c.line;
            }
        }
    });
}

TEST(Krb5ConfRealmSection, ReplacesUpdatesCopiesAndAdds)
{
    runInChild([] {
        Krb5ConfData data;
        addDomainRealm(data, "EXAMPLE.COM", "dc2.example.com", false, true);
        // The fourth argument, true here, puts this server ahead of dc2, which was added first.
        // The expected blocks below therefore start with dc1.
        addDomainRealm(data, "EXAMPLE.COM", "dc1.example.com", true, true);
        addDomainRealm(data, "NEW.COM", "dc1.new.com", false, true);
        // Extra servers are merged into a block that the file already has and create none.
        // EXTRA.COM is updated when it occurs in the input; NOTINFILE.COM occurs in no input and
        // must not show up in output or messages.
        addExtraRealmServers(data, {{"EXTRA.COM", {"dc9.extra.com"}}, {"NOTINFILE.COM", {"dc1.notinfile.com"}}});
        // Managed realms missing from the input are written first, then the existing blocks in
        // their order. A managed block keeps lines with # in the first column, blank lines and its
        // closing line, and its settings are replaced. In an extra block the added server comes
        // first and its old lines are removed, so master_kdc for dc9 is not doubled. Blocks left
        // open by the input are closed, or a following section would be read as part of them.
        struct Case {
            const char* name;
            std::string input;
            std::string out;
            std::string line;
            bool eof;
        } cases[] = {
            {"replaced block keeps comments, loses its other lines",
             "EXAMPLE.COM = {\n# ours\n  # indented: a setting line to the editor\n  kdc = old.example.com\n  default_domain = example.com\n\n }\n[plugins]\n",
             "NEW.COM = {\n" + servers("dc1.new.com") + "}\nEXAMPLE.COM = {\n# ours\n\n" + servers("dc1.example.com") +
                 servers("dc2.example.com") + " }\n",
             "[plugins]", false},
            {"partial update heads the block and drops comments and listed extras",
             "EXTRA.COM = {\n# c\n\n kdc = other.extra.com:88\n master_kdc = dc9.extra.com:88\n}\n",
             "EXAMPLE.COM = {\n" + servers("dc1.example.com") + servers("dc2.example.com") + "}\nNEW.COM = {\n" +
                 servers("dc1.new.com") + "}\nEXTRA.COM = {\n" + servers("dc9.extra.com") +
                 " kdc = other.extra.com:88\n}\n",
             "", true},
            {"unmanaged block without closing brace copied and closed, so sections after it stay sections",
             "# top\nUNMANAGED.COM = {\n kdc = x:88\n [not a header inside a block]\n",
             "EXAMPLE.COM = {\n" + servers("dc1.example.com") + servers("dc2.example.com") + "}\nNEW.COM = {\n" +
                 servers("dc1.new.com") + "}\n# top\nUNMANAGED.COM = {\n kdc = x:88\n [not a header inside a block]\n}\n",
             "", true},
            {"replaced block cut by the end of input is closed",
             "NEW.COM = {\n kdc = old:88\n",
             "EXAMPLE.COM = {\n" + servers("dc1.example.com") + servers("dc2.example.com") + "}\nNEW.COM = {\n" +
                 servers("dc1.new.com") + "}\n",
             "", true},
        };
        for (const auto& c : cases) {
            RecordCapture capture(SECTIONS_CHANNEL);
            const Edited e = edit(vexo::updateRealmSection, data, c.input);
            EXPECT_EQ(e.out, c.out) << c.name;
            EXPECT_EQ(e.line, c.line) << c.name;
            EXPECT_EQ(e.eof, c.eof) << c.name;
            EXPECT_EQ(RecordCapture::count("NOTINFILE.COM"), 0u) << c.name;
        }
        RecordCapture capture(SECTIONS_CHANNEL);
        // The extra server is already in the block, so both the message about adding it and the
        // one about moving it to the front are expected. The flags show that the block is updated
        // in part and not replaced.
        edit(vexo::updateRealmSection, data, "EXTRA.COM = {\n kdc = dc9.extra.com:88\n}\n");
        EXPECT_EQ(RecordCapture::count("domain=EXTRA.COM doReplace=0 doPartialUpdate=1"), 1u);
        EXPECT_EQ(RecordCapture::count("adding additional server dc9.extra.com in realm EXTRA.COM"), 1u);
        EXPECT_EQ(RecordCapture::count("kdc server dc9.extra.com already listed in realm EXTRA.COM, move to front"), 1u);
    });
}

// Stock libkrb5 reads the KDCs of the written blocks in their order.
TEST(Krb5ConfRealmSection, OutputParsesWithTheProfileLibrary)
{
    runInChild([] {
        Krb5ConfData data;
        addDomainRealm(data, "EXAMPLE.COM", "dc2.example.com", false, true);
        addDomainRealm(data, "EXAMPLE.COM", "dc1.example.com", true, true);
        addExtraRealmServers(data, {{"EXTRA.COM", {"dc9.extra.com"}}});
        const Edited e = edit(vexo::updateRealmSection, data,
                              "EXAMPLE.COM = {\n kdc = old:88\n}\nEXTRA.COM = {\n kdc = a.extra.com:88\n}\n");
        // The editor does not write the section header, so it is put back here for the library to
        // find the realms.
        const std::string text = "[realms]\n" + e.out;
        EXPECT_EQ(profileValues(text, {"realms", "EXAMPLE.COM", "kdc"}),
                  (std::vector<std::string>{"dc1.example.com:88", "dc2.example.com:88"}));
        // Order matters, as the list of KDCs is read from the top: the extra server must come
        // before the one the file had.
        EXPECT_EQ(profileValues(text, {"realms", "EXTRA.COM", "kdc"}),
                  (std::vector<std::string>{"dc9.extra.com:88", "a.extra.com:88"}));
        EXPECT_EQ(profileValues(text, {"realms", "EXAMPLE.COM", "kpasswd_server"}),
                  (std::vector<std::string>{"dc1.example.com:464", "dc2.example.com:464"}));
    });
}

TEST(Krb5ConfPluginSection, CcselectBlockDisablesTheTwoModules)
{
    runInChild([] {
        // The order in which the editor writes the two lines, whichever order the input had them
        // in.
        const std::string disables = " disable = k5identity\n disable = realm\n";
        // Unlike the realm editors, this one adds a missing block after the existing lines. Inside
        // ccselect the two disable lines are removed wherever they stand and, with the switch on,
        // written again just before the closing line, so repeated edits do not pile them up. Other
        // lines, other disable values included, are kept. A line starting with [ ends the section
        // just when it is neither inside a block nor indented.
        struct Case {
            const char* name;
            bool disable;
            std::string input;
            std::string out;
            std::string line;
            bool eof;
        } cases[] = {
            {"missing block added after the existing lines", true,
             "# plugins\nccache = {\n module = x:/y.so\n [kept]\n}\n[realms]\n",
             "# plugins\nccache = {\n module = x:/y.so\n [kept]\n}\nccselect = {\n" + disables + "}\n", "[realms]",
             false},
            {"existing lines moved before the closing line", true,
             "ccselect = {\n  disable = realm\n  module = a:/b.so\n disable=k5identity\n  }\n",
             "ccselect = {\n  module = a:/b.so\n" + disables + "  }\n", "", true},
            {"a closing line that disables realm closes with } alone", true,
             "ccselect = {\n disable = k5identity\n disable = realm}\n",
             "ccselect = {\n" + disables + "}\n", "", true},
            {"other disable values are kept", true, "ccselect = {\n disable = other\n}\n",
             "ccselect = {\n disable = other\n" + disables + "}\n", "", true},
            {"switch off removes the two lines and adds nothing", false,
             "ccselect = {\n disable = realm\n disable = other\n}\n",
             "ccselect = {\n disable = other\n}\n", "", true},
            {"switch off without a block adds none", false, "", "", "", true},
            {"input ending inside the block closes it", true, "ccselect = {\n disable = realm\n",
             "ccselect = {\n" + disables + "}\n", "", true},
            {"only a line starting with [ ends the section", true, "ccselect = {\n}\n [indented]\n[next]\n",
             "ccselect = {\n" + disables + "}\n [indented]\n", "[next]", false},
        };
        for (const auto& c : cases) {
            Props().put("krb5.conf.plugins.ccselect.disable", c.disable ? "true" : "false");
            RecordCapture capture(SECTIONS_CHANNEL, vexo::Logger::TRACE);
            const Edited e = edit(vexo::updatePluginSection, Krb5ConfData(), c.input);
            EXPECT_EQ(e.out, c.out) << c.name;
            EXPECT_EQ(e.line, c.line) << c.name;
            EXPECT_EQ(e.eof, c.eof) << c.name;
            // The message is expected once per run for either state of the switch, even when the
            // input has no ccselect block.
            EXPECT_EQ(RecordCapture::count(c.disable ? "disable ccselect built-in plugins"
                                                     : "enable ccselect built-in plugins"),
                      1u)
                << c.name;
        }
        Props().put("krb5.conf.plugins.ccselect.disable", "true");
        RecordCapture capture(SECTIONS_CHANNEL, vexo::Logger::TRACE);
        // The last disable line also closes the block. It has to be recognised as both: the value
        // is "realm" without the brace, and since the line is removed, a "}" of its own must be
        // written in its place.
        const Edited e = edit(vexo::updatePluginSection, Krb5ConfData(), "ccselect = {\n disable = realm}\n");
        EXPECT_EQ(RecordCapture::count("editing ccselect plugin line[ disable = realm}] key [disable] value [realm] "
                                       "isSubSecEndLine: true isDisableLine: true"),
                  1u);
        // Read back by the library, the block gives exactly the two module names, so no brace has
        // stuck to "realm" and no old line is left over.
        EXPECT_EQ(profileValues("[plugins]\n" + e.out, {"plugins", "ccselect", "disable"}),
                  (std::vector<std::string>{"k5identity", "realm"}));
    });
}

}  // namespace
