// Operating-system detection against fixture trees and made-up uname answers.

#include "runtime/log.h"
#include "runtime/log_destination.h"
#include "runtime/osprobe.h"
#include "runtime/osversion.h"
#include "tests/support/source_dir.h"
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using vexo::FixedOsProbe;
using vexo::ScopedOsProbe;

namespace {

// Each subdirectory is a small root tree for one case, and cases.txt next to them holds the
// expected answers.
const fs::path kFixtures = fs::path(vexo::test::sourceDir()) / "tests" / "fixtures" / "osversion";

// Collects the "util.osversion" records the logger writes while it lives,
// with DEBUG on for that channel.
class OsVersionRecords {
public:
    // The list is emptied first, then the writer is put in place, and DEBUG goes on last, so
    // records start to arrive only when there is a place for them. The old writer and level are
    // kept for the destructor.
    OsVersionRecords()
    {
        records().clear();
        m_previousWriter = vexo::setMessageWriter(&OsVersionRecords::write);
        m_logger = vexo::Logger::GetLogger("util.osversion");
        m_previousLevel = m_logger->ownOutputLevel();
        m_logger->setOutputLevel(vexo::Logger::DEBUG);
    }
    // The level goes back before the writer, so no extra DEBUG record reaches the previous writer
    // in between.
    ~OsVersionRecords()
    {
        m_logger->setOutputLevel(m_previousLevel);
        vexo::setMessageWriter(m_previousWriter);
    }
    // Swapping under the lock hands over the list and leaves it empty. A second call therefore
    // returns only what was logged since the first, which lets a test drop the records of one step
    // before checking the next.
    static std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(mutex());
        std::vector<std::string> out;
        out.swap(records());
        return out;
    }

private:
    // Static because the writer is a plain function without an object. Trailing newlines are
    // removed so that the tables can hold bare texts, and the channel is recognised by its name
    // between two blanks, as in "DEBUG util.osversion Failed to open file /etc/os-release".
    static void write(int, const char* text)
    {
        std::lock_guard<std::mutex> guard(mutex());
        std::string record(text);
        while (!record.empty() && record.back() == '\n')
            record.pop_back();
        // Other channels (the configuration loading, say) are not ours.
        if (record.find(" util.osversion ") != std::string::npos)
            records().push_back(record);
    }
    // One list serves all instances, since the static writer has no object to store into. Two
    // captures alive at once would mix their records.
    static std::vector<std::string>& records()
    {
        static std::vector<std::string> list;
        return list;
    }
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }

    // The logger's own level is saved here, to be put back exactly as it was.
    vexo::MessageWriter m_previousWriter;
    vexo::LoggerPtr m_logger;
    int m_previousLevel;
};

// The field order is system name, release, version, machine, as in the table of uname cases
// further down.
FixedOsProbe::Uname linuxUname()
{
    return {"Linux", "6.1.0-fixture", "#1 SMP", "x86_64"};
}

// Only blanks are removed, not tabs. A text made of blanks alone gives an empty string, which the
// early return handles because substr would throw on a start of npos.
std::string trimSpaces(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

// "true | Debian | 12" becomes {"true", "Debian", "12"}. An empty field between two bars is kept
// as an empty string, but nothing is added after a bar that ends the text, so a line that ends in
// an empty field needs a blank behind its last bar.
std::vector<std::string> splitBars(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, '|'))
        out.push_back(trimSpaces(part));
    return out;
}

// One section of cases.txt. The name is also the name of the fixture directory, and records stays
// empty when no message is expected.
struct OsCase {
    std::string name;
    std::vector<std::string> linux2; // answer, name, major, minor, edition
    std::vector<std::string> result; // name, major, minor, edition
    std::vector<std::string> records;
};

// Reads sections of the form "[name]" followed by "key = value" lines. Blank lines, lines starting
// with '#', unknown keys and anything before the first section are passed over silently. A file
// that does not open gives an empty list.
std::vector<OsCase> loadCases()
{
    std::ifstream in(kFixtures / "cases.txt");
    std::vector<OsCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            cases.push_back({line.substr(1, line.size() - 2), {}, {}, {}});
            continue;
        }
        // The first " = " splits the line, so a value may contain the same three characters again.
        const auto eq = line.find(" = ");
        if (eq == std::string::npos || cases.empty())
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 3);
        // A repeated linux2 or result line replaces the earlier one, while record lines add up in
        // file order, the order in which the messages must appear.
        if (key == "linux2")
            cases.back().linux2 = splitBars(value);
        else if (key == "result")
            cases.back().result = splitBars(value);
        else if (key == "record")
            cases.back().records.push_back(value);
    }
    return cases;
}

// Packs the four output strings into one vector, so that a single comparison covers them and a
// failure prints them all.
std::vector<std::string> runRev()
{
    std::string name, major, minor, edition;
    DetectOSRev(name, major, minor, edition);
    return {name, major, minor, edition};
}

// As runRev, with the returned answer in front as text. This gives the five fields of a linux2
// line.
std::vector<std::string> runLinux2()
{
    std::string name, major, minor, edition;
    const bool answer = DetectOSRevLinux2(name, major, minor, edition);
    return {answer ? "true" : "false", name, major, minor, edition};
}

class OsTableTest : public ::testing::TestWithParam<OsCase> {};

TEST_P(OsTableTest, DetectsFixture)
{
    const OsCase& c = GetParam();
    // A section that lacks its linux2 or result line has an empty vector here. Stopping early
    // reports a broken table instead of a wrong detection.
    ASSERT_EQ(c.linux2.size(), 5u) << c.name;
    ASSERT_EQ(c.result.size(), 4u) << c.name;
    // The probe supplies both the file root and the uname answer, so nothing depends on the host.
    // It must outlive the scope object below, which the order of declaration ensures.
    FixedOsProbe probe((kFixtures / c.name).string(), linuxUname());
    ScopedOsProbe scoped(probe);
    OsVersionRecords capture;

    EXPECT_EQ(runLinux2(), c.linux2) << c.name;
    // Messages from the first detection are thrown away; the table lists only those of the general
    // one that follows.
    OsVersionRecords::take();
    EXPECT_EQ(runRev(), c.result) << c.name;
    EXPECT_EQ(OsVersionRecords::take(), c.records) << c.name;
}

// GoogleTest accepts only letters, digits and underscores here, so "a-1.2" becomes "a_1_2". Case
// names that differ only in punctuation would collide, and GoogleTest wants unique names.
std::string caseName(const ::testing::TestParamInfo<OsCase>& info)
{
    std::string out;
    for (char ch : info.param.name)
        out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
}

// The case file is read while tests are registered, before any test body runs.
INSTANTIATE_TEST_SUITE_P(Fixtures, OsTableTest, ::testing::ValuesIn(loadCases()), caseName);

// A fixture directory without a section would never be tested, and a section without a directory
// would run against an empty root. Comparing both name lists finds either slip, as well as a
// section entered twice.
TEST(OsTable, CasesCoverEveryFixtureDirectory)
{
    std::vector<std::string> dirs;
    for (const auto& entry : fs::directory_iterator(kFixtures))
        if (entry.is_directory())
            dirs.push_back(entry.path().filename().string());
    std::vector<std::string> named;
    for (const OsCase& c : loadCases())
        named.push_back(c.name);
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::sort(dirs.begin(), dirs.end());
    std::sort(named.begin(), named.end());
    EXPECT_EQ(dirs, named);
    // Guards against both lists shrinking together.
    EXPECT_GE(named.size(), 100u);
}

// A scratch root for cases that git cannot carry (unreadable files).
class ScratchRoot {
public:
    ScratchRoot()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/osversion_test.XXXXXX";
        m_path = ::mkdtemp(pattern);
        fs::create_directories(m_path / "etc");
    }
    ~ScratchRoot()
    {
        // With an error code remove_all reports failures there instead of throwing, which a
        // destructor must not do.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    void write(const std::string& logical, const std::string& content, mode_t mode = 0644)
    {
        // The leading slash has to go: joining a path with an absolute one would discard the
        // scratch root and name the real /etc.
        const fs::path full = m_path / logical.substr(1);
        fs::create_directories(full.parent_path());
        // The temporary stream closes at the end of this statement. The mode is set afterwards,
        // because a file that already had mode 0000 could not be opened for writing.
        std::ofstream(full) << content;
        ::chmod(full.c_str(), mode);
    }
    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Runs body where a mode-000 file does not open: in a uid-65534 child when
// the test runs as root.
void withoutPrivileges(const std::function<void()>& body)
{
    // Mode bits stop an ordinary user, so the body can run right here. Root would read the file in
    // spite of them.
    if (::geteuid() != 0) {
        body();
        return;
    }
    vexo::test::runInChild([&] {
        // The group goes first: once the user id has been given up, the process may no longer
        // change its group. Both changes are permanent for the process, hence the child.
        ASSERT_EQ(::setgid(65534), 0);
        ASSERT_EQ(::setuid(65534), 0);
        body();
    });
}

TEST(OsUnreadable, OsReleaseThatDoesNotOpen)
{
    ScratchRoot root;
    // mkdtemp creates the root with mode 0700. It is opened to 0755 next, so that the child with
    // its other user id can reach the file and fails on the file itself, not on the directory.
    root.write("/etc/os-release", "NAME=\"CentOS Linux\"\nVERSION_ID=\"7\"\n", 0000);
    ::chmod(root.path().c_str(), 0755);
    withoutPrivileges([&] {
        FixedOsProbe probe(root.path().string(), linuxUname());
        ScopedOsProbe scoped(probe);
        OsVersionRecords capture;
        // A file that exists but cannot be read gives the answer false, with all four fields set
        // to "unknown" and one message.
        EXPECT_EQ(runLinux2(), (std::vector<std::string>{"false", "unknown", "unknown", "unknown", "unknown"}));
        EXPECT_EQ(OsVersionRecords::take(),
                  (std::vector<std::string>{"DEBUG util.osversion Failed to open file /etc/os-release"}));
    });
}

TEST(OsUnreadable, RedhatReleaseThatDoesNotOpen)
{
    ScratchRoot root;
    root.write("/etc/redhat-release", "CentOS release 5.11 (Final)\n", 0000);
    ::chmod(root.path().c_str(), 0755);
    withoutPrivileges([&] {
        FixedOsProbe probe(root.path().string(), linuxUname());
        ScopedOsProbe scoped(probe);
        OsVersionRecords capture;
        EXPECT_EQ(runRev(), (std::vector<std::string>{"unknown", "unknown", "unknown", "unknown"}));
        // The message names the logical path /etc/redhat-release, without the scratch root in
        // front.
        EXPECT_EQ(OsVersionRecords::take(),
                  (std::vector<std::string>{"DEBUG util.osversion Failed to open file /etc/redhat-release"}));
    });
}

// ---- uname seam ----

struct UnameCase {
    // Becomes the test name as it stands, so it may hold only letters, digits and underscores.
    const char* label;
    FixedOsProbe::Uname uname;
    const char* releaseFile; // content of /etc/release, or null for none
    std::vector<std::string> result;
    // Message texts without level and channel; the test puts those in front.
    std::vector<std::string> records;
};

class OsUnameTest : public ::testing::TestWithParam<UnameCase> {};

TEST_P(OsUnameTest, Detects)
{
    const UnameCase& c = GetParam();
    ScratchRoot root;
    // With a null pointer the root holds nothing but an empty etc directory.
    if (c.releaseFile)
        root.write("/etc/release", c.releaseFile);
    FixedOsProbe probe(root.path().string(), c.uname);
    ScopedOsProbe scoped(probe);
    OsVersionRecords capture;
    EXPECT_EQ(runRev(), c.result);
    std::vector<std::string> expected;
    for (const std::string& r : c.records)
        expected.push_back("DEBUG util.osversion " + r);
    EXPECT_EQ(OsVersionRecords::take(), expected);
}

// What detection leaves in the four fields when it finds no usable version.
const std::vector<std::string> kUnknown4{"unknown", "unknown", "unknown", "unknown"};

// "B.11.31" gives 11 and 31 for HP-UX. AIX has its major number in the version field and its minor
// in the release field, so release "1" with version "7" is 7.1, and "07" counts as 7. SunOS "5.10"
// is Solaris 10.0, whereas "5.11" takes its numbers from the version field, "11.4.0.15.0" giving
// 11 and 4. Where /etc/release names both OpenSolaris and Solaris Express, OpenSolaris decides and
// the result stays unknown.
INSTANTIATE_TEST_SUITE_P(
    Families, OsUnameTest,
    ::testing::Values(
        UnameCase{"hpux_11_31", {"HP-UX", "B.11.31", "U", "ia64"}, nullptr, {"HP-UX", "11", "31", "standard"}, {}},
        UnameCase{"hpux_11", {"HP-UX", "B.11", "U", "ia64"}, nullptr, kUnknown4, {"Failed to detect HPUX version"}},
        UnameCase{"aix_7_1", {"AIX", "1", "7", "powerpc"}, nullptr, {"AIX", "7", "1", "standard"}, {}},
        UnameCase{"aix_07_1", {"AIX", "1", "07", "powerpc"}, nullptr, {"AIX", "7", "1", "standard"}, {}},
        UnameCase{"aix_version_0", {"AIX", "1", "0", "powerpc"}, nullptr, kUnknown4, {"Failed to detect AIX version."}},
        UnameCase{"sunos_5_10", {"SunOS", "5.10", "Generic_147147-26", "sun4v"}, nullptr, {"Solaris", "10", "0", "standard"}, {}},
        UnameCase{"sunos_5_11_4", {"SunOS", "5.11", "11.4.0.15.0", "i86pc"}, nullptr, {"Solaris", "11", "4", "standard"}, {}},
        UnameCase{"sunos_5_11_no_pair",
                  {"SunOS", "5.11", "snv_134", "i86pc"},
                  nullptr,
                  kUnknown4,
                  {"OpenSolaris or Solaris Express detected"}},
        UnameCase{"sunos_opensolaris",
                  {"SunOS", "5.11", "snv_134", "i86pc"},
                  "                       OpenSolaris 2009.06 snv_111b X86\n",
                  kUnknown4,
                  {"OpenSolaris or Solaris Express detected", "OpenSolaris detected, we do not support it"}},
        UnameCase{"sunos_express",
                  {"SunOS", "5.11", "snv_134", "i86pc"},
                  "                  Solaris Express Community Edition snv_134 X86\n",
                  {"Solaris", "11", "0", "standard"},
                  {"OpenSolaris or Solaris Express detected", "Solaris 11 Express release detected."}},
        UnameCase{"sunos_both",
                  {"SunOS", "5.10", "Generic", "sun4v"},
                  "OpenSolaris and Solaris Express\n",
                  kUnknown4,
                  {"OpenSolaris detected, we do not support it"}},
        UnameCase{"sunos_release_plain",
                  {"SunOS", "5.10", "Generic", "sun4v"},
                  "                    Oracle Solaris 10 1/13 s10s_u11wos_24a SPARC\n",
                  {"Solaris", "10", "0", "standard"},
                  {}},
        UnameCase{"sunos_no_dot_express", {"SunOS", "5", "Generic", "sun4v"}, "Solaris Express\n", {"Solaris", "0", "0", "standard"},
                  {"Solaris 0 Express release detected."}},
        UnameCase{"darwin", {"Darwin", "23.1.0", "Darwin Kernel", "arm64"}, nullptr, kUnknown4, {}},
        UnameCase{"freebsd", {"FreeBSD", "14.0-RELEASE", "GENERIC", "amd64"}, nullptr, kUnknown4, {}},
        UnameCase{"gnu_linux_sysname",
                  {"GNU/Linux", "6.1", "#1", "x86_64"},
                  nullptr,
                  kUnknown4,
                  {"Failed to detect this Linux distribution"}}),
    [](const ::testing::TestParamInfo<UnameCase>& info) { return std::string(info.param.label); });

TEST(OsUname, FailingUname)
{
    ScratchRoot root;
    // No uname answer, and the call itself fails.
    FixedOsProbe probe(root.path().string(), std::nullopt, true);
    ScopedOsProbe scoped(probe);
    OsVersionRecords capture;
    EXPECT_EQ(DetectOSFamily(), "unknown");
    EXPECT_EQ(OsVersionRecords::take(), (std::vector<std::string>{"DEBUG util.osversion Failed to detect OS family"}));
    EXPECT_EQ(runRev(), kUnknown4);
    std::string name, version;
    GetOSNameAndVersion(name, version);
    EXPECT_EQ(name, "unknown");
    // An unknown name leaves the version a single "unknown", not the joined "unknown.unknown" of a
    // system whose name is known.
    EXPECT_EQ(version, "unknown");

    std::string a, b, c, d;
    // Drops what the calls above logged, so that only the three detectors below count.
    OsVersionRecords::take();
    DetectOSRevHpux(a, b, c, d);
    DetectOSRevAix(a, b, c, d);
    DetectOSRevSolaris(a, b, c, d);
    // Three detectors ran but two messages are expected: the Solaris one adds none when uname
    // fails.
    EXPECT_EQ(OsVersionRecords::take(), (std::vector<std::string>{"DEBUG util.osversion Failed to detect HPUX version",
                                                               "DEBUG util.osversion Failed to detect AIX version."}));
}

TEST(OsUname, NumbersFromLeadingDigits)
{
    ScratchRoot root;
    root.write("/etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=4.10\n");
    // This file has a name but no version, so 4.10 can only come from lsb-release.
    root.write("/etc/os-release", "NAME=\"Ubuntu\"\n");
    FixedOsProbe probe(root.path().string(), linuxUname());
    ScopedOsProbe scoped(probe);
    std::string name;
    // Starting at -1 shows that both numbers are really written, since 0 is itself a possible
    // result.
    int32_t major = -1, minor = -1;
    GetOSNameAndVersionNumbers(name, major, minor);
    EXPECT_EQ(name, "Ubuntu");
    EXPECT_EQ(major, 4);
    // The minor part is read as a whole number, 10, not as a decimal fraction.
    EXPECT_EQ(minor, 10);

    std::string version;
    GetOSNameAndVersion(name, version);
    EXPECT_EQ(version, "4.10");
}

TEST(OsUname, NameOnlyGivesUnknownJoined)
{
    ScratchRoot root;
    // The name is taken from this line but its 2014.03 is not used as a version.
    root.write("/etc/system-release", "Amazon Linux AMI release 2014.03\n");
    FixedOsProbe probe(root.path().string(), linuxUname());
    ScopedOsProbe scoped(probe);
    std::string name, version;
    GetOSNameAndVersion(name, version);
    EXPECT_EQ(name, "Amazon Linux AMI");
    // Major and minor are each "unknown" and get joined by a dot. As numbers, both become 0.
    EXPECT_EQ(version, "unknown.unknown");
    int32_t major = -1, minor = -1;
    GetOSNameAndVersionNumbers(name, major, minor);
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
}

TEST(OsUname, UnknownNameGivesZeroNumbers)
{
    ScratchRoot root;
    FixedOsProbe probe(root.path().string(), FixedOsProbe::Uname{"Darwin", "23", "x", "arm64"});
    ScopedOsProbe scoped(probe);
    std::string name;
    int32_t major = -1, minor = -1;
    GetOSNameAndVersionNumbers(name, major, minor);
    EXPECT_EQ(name, "unknown");
    EXPECT_EQ(major, 0);
    EXPECT_EQ(minor, 0);
}

// ---- MatchRegex ----

TEST(OsMatchRegex, CompileErrorGivesMinusOneAndEmptyList)
{
    OsVersionRecords capture;
    // The old entry shows that the list is cleared even when the pattern does not compile.
    std::vector<std::string> groups{"stale"};
    EXPECT_EQ(MatchRegex("abc", "a(b", groups), -1);
    EXPECT_TRUE(groups.empty());
    const auto records = OsVersionRecords::take();
    ASSERT_EQ(records.size(), 1u);
    // Only the start is compared; the rest of the message is left open.
    EXPECT_EQ(records[0].rfind("DEBUG util.osversion MatchRegex: Error compiling pattern: ", 0), 0u) << records[0];
}

TEST(OsMatchRegex, Table)
{
    struct Row {
        const char* text;
        const char* pattern;
        int count;
        std::vector<std::string> groups;
    };
    // The count includes the whole match, and a group that took no part is left out rather than
    // kept as an empty string: "a1" gives {"a1", "1"}. A dot matches a newline, '^' matches only
    // at the start of the text, and case counts. At most ten entries are returned, so the tenth
    // group, "j", is missing from the last row.
    const std::vector<Row> rows = {
        {"a1", "a(b)?([0-9])", 2, {"a1", "1"}},
        {"xyz", "a", 0, {}},
        {"first\nsecond 12.5\n", "([0-9]+)\\.([0-9]+)", 3, {"12.5", "12", "5"}},
        {"ab\ncd", "b.c", 1, {"b\nc"}},
        {"ab\ncd", "^cd", 0, {}},
        {"AB", "ab", 0, {}},
        {"abcdefghij", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 10, {"abcdefghij", "a", "b", "c", "d", "e", "f", "g", "h", "i"}},
    };
    for (const Row& row : rows) {
        // Filled beforehand so that the rows without a match also prove that old content is
        // removed.
        std::vector<std::string> groups{"stale"};
        EXPECT_EQ(MatchRegex(row.text, row.pattern, groups), row.count) << row.pattern;
        EXPECT_EQ(groups, row.groups) << row.pattern;
    }
}

TEST(OsMatchRegex, NothingLoggedWhileDebugIsOff)
{
    std::vector<std::string> groups;
    // Any record at all fails the test; the writer needs no state, so a lambda without captures is
    // enough.
    const auto previous = vexo::setMessageWriter([](int, const char*) { ADD_FAILURE() << "record written"; });
    auto logger = vexo::Logger::GetLogger("util.osversion");
    const int level = logger->ownOutputLevel();
    logger->setOutputLevel(vexo::Logger::ERROR);
    EXPECT_EQ(MatchRegex("abc", "a(b", groups), -1);
    logger->setOutputLevel(level);
    vexo::setMessageWriter(previous);
}

// ---- this host ----

std::string hostVersionId()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    std::getline(in, line); // the version is only looked for after the first line
    // The prefix up to and including the opening quote is 12 characters long. For VERSION_ID="12"
    // the closing quote is at 14, which leaves two characters, "12". An unquoted value is not
    // recognised and gives an empty result.
    while (std::getline(in, line)) {
        if (line.rfind("VERSION_ID=\"", 0) == 0)
            return line.substr(12, line.find('"', 12) - 12);
    }
    return {};
}

TEST(OsHost, FamilyIsLinux)
{
    EXPECT_EQ(DetectOSFamily(), "Linux");
}

TEST(OsHost, DebianFromOsRelease)
{
    const std::string id = hostVersionId();
    // Without a version or the Debian marker file there is nothing to compare with, so the test is
    // skipped, not failed.
    if (id.empty() || !fs::exists("/etc/debian_version"))
        GTEST_SKIP() << "not a Debian host with a VERSION_ID";
    std::string name, version;
    GetOSNameAndVersion(name, version);
    EXPECT_EQ(name, "Debian");
    // A version without a dot gets ".0" added: "12" is reported as "12.0".
    EXPECT_EQ(version, id.find('.') == std::string::npos ? id + ".0" : id);
}

} // namespace
