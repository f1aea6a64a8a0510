// The XML report: golden documents, read back with python3's xml.etree and
// checked with xmllint.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "hostprobe/check_options.h"
#include "hostprobe/test_result.h"
#include "hostprobe/xml_report.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"

namespace {

using vexo::test::readFile;
using vexo::test::shell;
using vexo::test::writeFile;

TEST(XmlEscape, FiveCharacters) {
    struct Row {
        const char* in;
        const char* out;
    };
    for (const Row& row : {Row{"plain text", "plain text"}, Row{"", ""}, Row{"a<b&c", "a&lt;b&amp;c"},
                           Row{"it's \"x\" > y", "it&apos;s &quot;x&quot; &gt; y"},
                           Row{"&amp;", "&amp;amp;"}}) {
        EXPECT_EQ(vexo::xmlEscape(row.in), row.out) << row.in;
    }
}

TEST(XmlSanitize, ForbiddenBytesBecomeQuestionMarks) {
    struct Row {
        std::string in;
        std::string out;
    };
    for (const Row& row : {Row{"tab\tlf\ncr\r", "tab\tlf\ncr\r"}, Row{"a\x01" "b\x1f", "a?b?"},
                           Row{"caf\xc3\xa9", "caf\xc3\xa9"}, Row{"\xe2\x82\xac", "\xe2\x82\xac"},
                           Row{"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"}, Row{"\xc3", "?"},
                           Row{"\xc0\xaf", "??"}, Row{"\xed\xa0\x80", "???"}, Row{"\xef\xbf\xbf", "???"},
                           Row{"\x80x", "?x"}, Row{"\xf5\x80\x80\x80", "????"}, Row{std::string("a\0b", 3), "a?b"}}) {
        EXPECT_EQ(vexo::xmlSanitize(row.in), row.out);
    }
}

class XmlReport : public ::testing::Test {
protected:
    void SetUp() override {
        vexo::settings = &m_options;
        vexo::keptResults.clear();
        m_options.deferOutput = true;  // no console lines while tests end
        char dir[] = "/tmp/hp_xml_XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override {
        vexo::keptResults.clear();
        vexo::settings = nullptr;
        shell("rm -rf '" + m_dir + "'");
    }
    std::string document() {
        std::ostringstream out;
        vexo::writeXmlReport(out);
        return out.str();
    }
    // The file parses with xmllint and python3; python3 prints the comment
    // texts of every result, one per line, as hex.
    std::string readBack(const std::string& xml) {
        std::string path = m_dir + "/report.xml";
        writeFile(path, xml);
        EXPECT_EQ(shell("xmllint --noout '" + path + "'"), 0) << xml;
        std::string script = m_dir + "/read.py";
        writeFile(script,
                  "import sys, xml.etree.ElementTree as ET\n"
                  "root = ET.parse(sys.argv[1]).getroot()\n"
                  "for c in root.iter('comment'):\n"
                  "    print((c.text or '').encode('utf-8').hex())\n");
        std::string out = m_dir + "/comments.txt";
        EXPECT_EQ(shell(PYTHON3 " '" + script + "' '" + path + "' > '" + out + "'"), 0);
        return readFile(out);
    }
    static std::string hex(const std::string& text) {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }

    vexo::CheckOptions m_options;
    std::string m_dir;
};

TEST_F(XmlReport, EmptyRunGoldenDocument) {
    m_options.hostName = "host1";
    m_options.osName = "Debian";
    m_options.osVersion = "12.0";
    std::string xml = document();
    EXPECT_EQ(xml, readFile(std::string(HOSTPROBE_GOLDEN_DIR) + "/report_empty.xml"));
    readBack(xml);
}

TEST_F(XmlReport, ResultsGoldenDocument) {
    m_options.hostName = "h<1>";
    m_options.osName = "O'S";
    m_options.osVersion = "1&2";
    m_options.hostAddresses = {"10.0.0.9", "10.0.0.10"};
    m_options.hostNames = {"h1.example.com", "h1"};
    {
        vexo::Test test("DNSCHECK", "Analyze \"DNS\" <servers>");
        test.setFailed();
        test.addComment("Failed to choose DNS server.");
        test.addComment("a < b & c");
    }
    { vexo::Test test("OSCHK", "Check OS"); }
    {
        vexo::Test test("PERL", "Check perl");
        test.setWarning();
        test.addComment("line one\nline two");
    }
    std::string xml = document();
    EXPECT_EQ(xml, readFile(std::string(HOSTPROBE_GOLDEN_DIR) + "/report_results.xml"));
    EXPECT_EQ(readBack(xml), hex("Failed to choose DNS server.") + "\n" + hex("a < b & c") + "\n" +
                                 hex("line one\nline two") + "\n");
}

// A comment may carry "]]>" and bytes that XML forbids; the document stays
// well-formed and "]]>" reads back unchanged.
TEST_F(XmlReport, CdataEndAndControlBytes) {
    const std::string tricky = "x]]>y\x01z]]]>]]";
    {
        vexo::Test test("SSH", "Check ssh");
        test.addComment("%s", tricky.c_str());
        test.addComment("%s", "<![CDATA[ nested ]]> end");
    }
    std::string xml = document();
    EXPECT_NE(xml.find("<comment><![CDATA[x]]]]><![CDATA[>y?z]]]]]><![CDATA[>]]]]></comment>"), std::string::npos)
        << xml;
    EXPECT_EQ(readBack(xml), hex("x]]>y?z]]]>]]") + "\n" + hex("<![CDATA[ nested ]]> end") + "\n");
}

TEST_F(XmlReport, ReportFileIsWrittenAndOverwritten) {
    { vexo::Test test("OSCHK", "Check OS"); }
    std::string path = m_dir + "/out.xml";
    writeFile(path, std::string(10000, 'z'));
    m_options.xmlFile = path;
    EXPECT_TRUE(vexo::finishReport());
    EXPECT_EQ(readFile(path), document());
}

TEST_F(XmlReport, UnwritablePathIsReported) {
    vexo::test::ChildResult r = vexo::test::runCaptured([] {
        vexo::settings->xmlFile = "/nonexistent/r.xml";
        return vexo::finishReport() ? 0 : 4;
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err,
              "Failed to create or write to file: /nonexistent/r.xml\n"
              "Please ensure the user has permission to create or write to the file.\n"
              "/nonexistent/r.xml: No such file or directory\n");
}

// In a world-writable directory a planted link is not followed.
TEST_F(XmlReport, LinkInWorldWritableDirectoryIsRefused) {
    ASSERT_EQ(::chmod(m_dir.c_str(), 01777), 0);
    std::string target = m_dir + "/target";
    writeFile(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), (m_dir + "/link.xml").c_str()), 0);
    vexo::test::ChildResult r = vexo::test::runCaptured([&] {
        vexo::settings->xmlFile = m_dir + "/link.xml";
        return vexo::finishReport() ? 0 : 4;
    });
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(readFile(target), "keep");
}

TEST_F(XmlReport, DeferredResultsPrintedAfterFile) {
    {
        vexo::Test test("OSCHK", "Check OS");
        test.setNote();
        test.addComment("n");
    }
    vexo::test::ChildResult r = vexo::test::runCaptured([] { return vexo::finishReport() ? 0 : 4; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "OSCHK    : Check OS                                                    : Note\n"
                     "         : n\n\n");
}

TEST_F(XmlReport, StandardOutputCarriesOnlyTheDocument) {
    { vexo::Test test("OSCHK", "Check OS"); }
    m_options.xmlFile = "-";
    std::string expected = document();
    vexo::test::ChildResult r = vexo::test::runCaptured([] { return vexo::finishReport() ? 0 : 4; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

}  // namespace
