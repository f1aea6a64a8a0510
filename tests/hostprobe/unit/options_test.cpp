// The command line: every row is parsed in a forked child, so that exits,
// getopt state and the run settings stay in the child.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <sstream>

#include "hostprobe/check_options.h"
#include "hostprobe/options.h"
#include "hostprobe/work_area.h"
#include "tests/hostprobe/support/run_child.h"
#include "tests/support/build_paths.h"
#include "tests/support/namespace_root.h"

namespace {

using vexo::test::Args;
using vexo::test::ChildResult;
using vexo::test::readFile;
using vexo::test::runCaptured;

const std::string BANNER = "hostprobe (tolvenor 5.6.1-330)\n";
// The longest name DNS carries: four labels, 253 bytes.
const std::string NAME_253 =
    std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." + std::string(61, 'd');

std::string helpText() {
    return readFile(std::string(HOSTPROBE_GOLDEN_DIR) + "/help.txt");
}

// The fields a row can look at, one "name=value" a line after the marker.
std::string dumpSettings(int result) {
    const vexo::CheckOptions& o = *vexo::settings;
    std::ostringstream s;
    s << "@@result=" << result << "\n"
      << "domain=" << o.domain << "\n"
      << "servername=" << o.servername << "\n"
      << "xmlFile=" << o.xmlFile << "\n"
      << "tests=" << o.testOs << o.testNet << o.testAd << "\n"
      << "bigdomain=" << o.bigdomain << "\n"
      << "dnsmarg=" << o.dnsmarg << "\n"
      << "user=" << o.user << "\n"
      << "password=" << o.password.str() << "\n"
      << "flags=" << o.siteonly << o.verbose << o.alldc << o.xdomain << o.performance << o.skipNtp
      << o.recursive << "\n"
      << "checkSpace=" << o.checkSpace << "\n"
      << "tempRoot=" << vexo::tempRoot << "\n";
    std::string extra;
    for (const std::string& d : o.extraDomains) {
        extra += d + ",";
    }
    s << "extraDomains=" << extra << "\n";
    return s.str();
}

ChildResult parse(const std::vector<std::string>& words, const char* posixly = nullptr) {
    return runCaptured([&] {
        if (posixly != nullptr) {
            ::setenv("POSIXLY_CORRECT", posixly, 1);
        }
        // A preset root: the default one would create root's tree.
        vexo::tempRoot = "/preset";
        vexo::settings = new vexo::CheckOptions();
        std::vector<std::string> all{"hostprobe"};
        all.insert(all.end(), words.begin(), words.end());
        Args args(all);
        int result = vexo::parseOptions(args.argc(), args.argv());
        std::cout << dumpSettings(result);
        return 50 + result;
    });
}

std::string field(const ChildResult& r, const std::string& name) {
    std::istringstream in(r.out.substr(r.out.find("@@result=")));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name + "=", 0) == 0) {
            return line.substr(name.size() + 1);
        }
    }
    return "<missing>";
}

// Short, readable names for the rows in test listings.
std::string joinWords(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) {
        for (char c : w) {
            text += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        text += ' ';
    }
    return text.empty() ? "none" : text;
}

struct Rejected {
    std::vector<std::string> words;
    friend void PrintTo(const Rejected& row, std::ostream* out) { *out << joinWords(row.words); }
};

class UsageErrors : public ::testing::TestWithParam<Rejected> {};

TEST_P(UsageErrors, PrintHelpAndExitOne) {
    ChildResult r = parse(GetParam().words);
    // Either the parser ended the process (1) or returned 1 (51).
    EXPECT_TRUE(r.status == 1 || r.status == 51) << r.status;
    EXPECT_EQ(r.out.substr(0, r.out.find("@@result=")), helpText());
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Options, UsageErrors,
    ::testing::Values(Rejected{{"-t", "bogus"}}, Rejected{{"-b", "0", "x.com"}}, Rejected{{"-b", "abc", "x.com"}},
                      Rejected{{"-b", "-5", "x.com"}}, Rejected{{"-b", " -5", "x.com"}},
                      Rejected{{"-x", "-foo", "x.com"}}, Rejected{{"-d", "-x", "x.com"}},
                      Rejected{{"--nosuch", "x.com"}}, Rejected{{"-q", "x.com"}}, Rejected{{"x.com", "-s"}},
                      Rejected{{"-s", "-dc", "x.com"}}, Rejected{{"-t", "net"}}, Rejected{{}},
                      Rejected{{"-t", "os", "-t", "ad"}}, Rejected{{"--test"}}, Rejected{{"-t", "bogus", "-v"}},
                      // Values that cannot mean anything.
                      Rejected{{"-x", "", "-t", "os"}}, Rejected{{"-s", "", "x.com"}},
                      Rejected{{"-T", "abc", "x.com"}}, Rejected{{"-T", "", "x.com"}},
                      Rejected{{"-T", "nan", "x.com"}}, Rejected{{"-T", "inf", "x.com"}},
                      Rejected{{"-T", "-infinity", "x.com"}}, Rejected{{"-T", "-1", "x.com"}},
                      Rejected{{"-T", "-0.001", "x.com"}}, Rejected{{"-T", "0.5s", "x.com"}},
                      Rejected{{"-T", "1e999", "x.com"}},
                      Rejected{{"-c", "99999999999999999999:1:1", "x.com"}},
                      Rejected{{"-c", "1:17592186044416:1", "x.com"}}, Rejected{{"-c", "1:1:1:99999999999999999999"}}));

struct Accepted {
    std::vector<std::string> words;
    std::vector<std::pair<std::string, std::string>> fields;
    const char* posixly = nullptr;
    friend void PrintTo(const Accepted& row, std::ostream* out) { *out << joinWords(row.words); }
};

class AcceptedRows : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedRows, FillTheSettings) {
    ChildResult r = parse(GetParam().words, GetParam().posixly);
    ASSERT_EQ(r.status, 50) << r.out << r.err;
    EXPECT_EQ(field(r, "@@result"), "0");
    for (const auto& [name, value] : GetParam().fields) {
        EXPECT_EQ(field(r, name), value) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedRows,
    ::testing::Values(
        Accepted{{"-x", "-", "-t", "os"}, {{"xmlFile", "-"}, {"tests", "100"}, {"domain", ""}}},
        Accepted{{"-u", "-bob", "-p", "-pw", "-t", "os"}, {{"user", "-bob"}, {"password", "-pw"}}},
        Accepted{{"-t", "AD", "Example.COM"}, {{"tests", "011"}, {"domain", "example.com"}}},
        Accepted{{"-b", "3x", "x.com"}, {{"bigdomain", "3"}, {"tests", "000"}}},
        Accepted{{"x.com"}, {{"bigdomain", "10"}, {"dnsmarg", "0.1"}, {"domain", "x.com"}}},
        Accepted{{"-t", "os", "dom.example"}, {{"domain", ""}}},
        Accepted{{"-t", "os", "-t", "net", "first.example", "second.example"}, {{"domain", "first.example"}}},
        Accepted{{"EXAMPLE.com", "-t", "net", "-S"}, {{"domain", "example.com"}, {"flags", "1000000"}}, "1"},
        Accepted{{"-T", "0.25", "-V", "x.com"}, {{"dnsmarg", "0.25"}, {"flags", "0100000"}}},
        Accepted{{"-T", "0", "x.com"}, {{"dnsmarg", "0"}}},
        Accepted{{"-T", " 2.5", "x.com"}, {{"dnsmarg", "2.5"}}},
        // The most a file system can report, 2^64 bytes in MB; a negative
        // value keeps its default as before.
        Accepted{{"-c", "17592186044415:1:1", "x.com"}, {{"checkSpace", "17592186044415:1:1"}}},
        Accepted{{"-c", "-99999999999999999999:1:1", "x.com"}, {{"checkSpace", "-99999999999999999999:1:1"}}},
        Accepted{{"-s", "_ldap._tcp.dc1", std::string(63, 'a') + ".x.com."},
                 {{"servername", "_ldap._tcp.dc1"}, {"domain", std::string(63, 'a') + ".x.com."}}},
        Accepted{{NAME_253}, {{"domain", NAME_253}}},
        Accepted{{"--servername=dc1.x.com", "--alldc", "--xdomain", "--performance", "--skip-ntp", "--recursive",
                  "x.com"},
                 {{"servername", "dc1.x.com"}, {"flags", "0011111"}}},
        Accepted{{"--check-space", "1:2:3", "--user=admin", "x.com"}, {{"checkSpace", "1:2:3"}, {"user", "admin"}}},
        Accepted{{"-d", "b.example", "--extradomain", "a.example", "x.com"},
                 {{"extraDomains", "a.example,b.example,"}}},
        Accepted{{"--xml", "out.xml", "--", "x.com"}, {{"xmlFile", "out.xml"}, {"domain", "x.com"}}},
        Accepted{{"-x", "-", "x.com"}, {{"xmlFile", "-"}}}));

struct BadName {
    std::vector<std::string> words;
    std::string shown;  // the name as the message shows it
    friend void PrintTo(const BadName& row, std::ostream* out) { *out << joinWords(row.words); }
};

class InvalidDomainNames : public ::testing::TestWithParam<BadName> {};

// A name that cannot be a DNS name ends the run before anything else, named
// on standard error with its control bytes escaped.
TEST_P(InvalidDomainNames, EndTheRunWithStatusOne) {
    ChildResult r = parse(GetParam().words);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Invalid domain name: " + GetParam().shown + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, InvalidDomainNames,
    ::testing::Values(BadName{{std::string(64, 'a') + ".com"}, std::string(64, 'a') + ".com"},
                      BadName{{std::string(254, 'a')}, std::string(254, 'a')},
                      BadName{{NAME_253 + "."}, NAME_253 + "."}, BadName{{NAME_253 + "x"}, NAME_253 + "x"},
                      BadName{{"a..com"}, "a..com"}, BadName{{".com"}, ".com"}, BadName{{"."}, "."},
                      BadName{{"a b.com"}, "a b.com"}, BadName{{"a/b.com"}, "a/b.com"},
                      BadName{{"-t", "ad", "ex\x1b]0;owned\x07.com"}, "ex\\x1B]0;owned\\x07.com"},
                      BadName{{"caf\xc3\xa9.com"}, "caf\xc3\xa9.com"},
                      BadName{{"-s", "dc\n1", "x.com"}, "dc\\x0A1"},
                      BadName{{"-s", "dc 1", "-t", "os"}, "dc 1"}),
    // By index: "a b.com" and "a/b.com" would otherwise share a CTest name.
    [](const ::testing::TestParamInfo<BadName>& row) { return "row" + std::to_string(row.index); });

TEST(Options, ExtraOperandsAreNamedAndTheRunGoesOn) {
    ChildResult r = parse({"-t", "net", "first.example", "second.example", "th\x1bird"});
    EXPECT_EQ(r.status, 50) << r.err;
    EXPECT_EQ(field(r, "domain"), "first.example");
    EXPECT_EQ(r.err, "Ignoring extra operand: second.example\nIgnoring extra operand: th\\x1Bird\n");
    // Without a domain to read, operands are not read at all.
    ChildResult osOnly = parse({"-t", "os", "first.example", "second.example"});
    EXPECT_EQ(osOnly.status, 50);
    EXPECT_EQ(osOnly.err, "");
}

// Help and version that cannot reach standard output are a system error.
TEST(Options, HelpAndVersionToAFullOutputEndWithFour) {
    for (const char* option : {"-v", "-h"}) {
        ChildResult r = runCaptured([&] {
            int full = ::open("/dev/full", O_WRONLY);
            if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) {
                return 99;
            }
            vexo::tempRoot = "/preset";
            vexo::settings = new vexo::CheckOptions();
            Args args({"hostprobe", option});
            return 50 + vexo::parseOptions(args.argc(), args.argv());
        });
        EXPECT_EQ(r.status, 4) << option;
    }
}

TEST(Options, HelpTextIsTheGoldenText) {
    ChildResult r = parse({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, helpText());
    EXPECT_EQ(r.err, "");
}

TEST(Options, OptionsActInCommandLineOrder) {
    ChildResult version = parse({"-v", "-t", "bogus"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, BANNER);
    ChildResult longVersion = parse({"--version"});
    EXPECT_EQ(longVersion.status, 0);
    EXPECT_EQ(longVersion.out, BANNER);
    ChildResult bad = parse({"-t", "bogus", "-v"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, helpText());
}

TEST(Options, TempPathMustBeAbsoluteAndNotRoot) {
    for (const char* path : {"tmp", "/", ""}) {
        ChildResult r = parse({"-m", path, "-t", "os"});
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, std::string("The temporary file path '") + path +
                             "' must start with '/' and not be the root directory.\n");
        EXPECT_EQ(r.out, "");
    }
}

// Root's rule holds as root of a user namespace too, so it is checked
// whoever runs the test; anybody else may work under /tmp.
TEST(Options, TempPathMustBeSecureForRoot) {
    const auto refusedForRoot = [] {
        ChildResult r = parse({"--tmp_path", "/tmp", "-t", "os"});
        EXPECT_EQ(r.status, 1);
        // Then why: writable by others, or, in a user namespace, owned by
        // an unmapped user.
        const std::string refusal =
            "The temporary file path '/tmp' is not a secure path.\n"
            "Either there exists directory along the path that is a symlink, writable by users other than "
            "root or does not exist.\n/tmp: ";
        EXPECT_EQ(r.err.substr(0, refusal.size()), refusal);
        const std::string why = r.err.substr(std::min(refusal.size(), r.err.size()));
        EXPECT_TRUE(why == "writable by others\n" || why == "owned by uid 65534, not by root\n") << r.err;
    };
    if (::geteuid() == 0) {
        refusedForRoot();
    } else {
        ChildResult r = parse({"--tmp_path", "/tmp", "-t", "os"});
        EXPECT_EQ(r.status, 50);
        EXPECT_EQ(field(r, "tempRoot"), "/tmp");
    }
    vexo::test::runAsNamespaceRoot(refusedForRoot);
}

TEST(Options, SelectTestSetAddsUp) {
    vexo::CheckOptions options;
    EXPECT_TRUE(vexo::selectTestSet(options, "Os"));
    EXPECT_FALSE(options.testNet);
    EXPECT_TRUE(vexo::selectTestSet(options, "aD"));
    EXPECT_TRUE(options.testOs && options.testNet && options.testAd);
    EXPECT_FALSE(vexo::selectTestSet(options, "all"));
}

// The password leaves argv at once, whichever form carried it.
TEST(Options, PasswordIsWipedFromArgv) {
    struct Form {
        std::vector<std::string> words;
        std::size_t index;   // argv word that held the password
        std::size_t offset;  // where the password starts in it
    };
    for (const Form& form : {Form{{"hostprobe", "-p", "S3cr3tPW", "-t", "os"}, 2, 0},
                             Form{{"hostprobe", "-pS3cr3tPW", "-t", "os"}, 1, 2},
                             Form{{"hostprobe", "--password=S3cr3tPW", "-t", "os"}, 1, 11}}) {
        ChildResult r = runCaptured([&] {
            vexo::tempRoot = "/preset";
            vexo::settings = new vexo::CheckOptions();
            Args args(form.words);
            vexo::parseOptions(args.argc(), args.argv());
            const std::vector<char>& word = args.word(form.index);
            std::string original = form.words[form.index];
            bool prefixKept = std::equal(word.begin(), word.begin() + form.offset, original.begin());
            bool wiped = std::all_of(word.begin() + form.offset, word.end(), [](char c) { return c == '\0'; });
            std::cout << prefixKept << wiped << vexo::settings->password.str();
            return 0;
        });
        EXPECT_EQ(r.out, "11S3cr3tPW") << form.words[form.index];
    }
}

}  // namespace
