// The application data of the store's directory objects in both forms:
// writer then reader for every kind, the splitting rules, the defaults, and
// the texts that must be refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kq/samparser.h"
#include "runtime/error_util.h"
#include "runtime/properties.h"

namespace vexo::sam {
namespace {

const std::string kAllHours(kTimeboxBytes, '\xFF');

std::string nightBox()
{
    std::string box = kAllHours;
    box[5] = '\x7F';
    box[20] = '\x00';
    return box;
}

// The text is refused with the unit's one message.
template <typename Call>
void expectBadData(Call call)
{
    try {
        call();
        FAIL() << "no exception";
    } catch (const BadDataException& e) {
        EXPECT_STREQ(e.what(), "bad app data");
    }
}

// ---- Pairs ----

TEST(AppDataText, SplitRows)
{
    struct Row {
        std::string text;
        std::vector<std::string> tokens;
    };
    const std::string keep = "@14 keep=PATH|HOME";
    const Row rows[] = {
        {"", {}},
        {"cmd=ls|path=/bin", {"cmd=ls", "path=/bin"}},
        {keep, {"keep=PATH|HOME"}},
        {keep + "|sysrights=4", {"keep=PATH|HOME", "sysrights=4"}},
        {"a=1||b=2|", {"a=1", "", "b=2"}},
        {"|", {""}},
        {"@0 |x=1", {"", "x=1"}},
        // A prefix longer than the text takes what there is.
        {"@40 a=1|b", {"a=1|b"}},
        // The character behind the token is skipped unseen.
        {"@3 a=1Xb=2", {"a=1", "b=2"}},
    };
    for (const Row& row : rows)
        EXPECT_EQ(SplitAppData('|', row.text), row.tokens) << row.text;
}

TEST(AppDataText, MalformedPrefixesRaiseAndReturn)
{
    for (const std::string text : {"@x a=1", "@-3 a=1", "@5a=1", "@9", "@", "a=1|@12", "b=2|@ a=1"}) {
        SCOPED_TRACE(text);
        expectBadData([&] { SplitAppData('|', text); });
        expectBadData([&] { ParseAppData(text); });
    }
}

TEST(AppDataText, WriterPrefixesOnlyValuesHoldingTheSeparator)
{
    std::string text;
    AppendAppValue(text, "keep", "PATH|HOME");
    EXPECT_EQ(text, "@14 keep=PATH|HOME");
    AppendAppValue(text, "empty", "");
    AppendAppValue(text, "sysrights", "4");
    EXPECT_EQ(text, "@14 keep=PATH|HOME|sysrights=4");
    const AppData data = ParseAppData(text);
    EXPECT_EQ(data, (AppData{{"keep", "PATH|HOME"}, {"sysrights", "4"}}));
}

TEST(AppDataText, PairsSplitAtTheFirstEqualsLaterKeysWinCaseMatters)
{
    const AppData data = ParseAppData("a=1||b=2|");
    EXPECT_EQ(data, (AppData{{"a", "1"}, {"b", "2"}}));
    const AppData more = ParseAppData("k=x=y|noequals|K=upper|k=later|e=");
    EXPECT_EQ(more, (AppData{{"K", "upper"}, {"e", ""}, {"k", "later"}}));
    EXPECT_EQ(GetAppValue(more, "k", "d"), "later");
    EXPECT_EQ(GetAppValue(more, "missing", "d"), "d");
    EXPECT_EQ(GetAppValue(more, "e", "d"), "");
}

// ---- Text kinds ----

TEST(AppDataText, EmptyTextGivesEveryDefault)
{
    std::string timebox = "x", custom = "x";
    int sysrights = 9;
    bool local = true, visible = false;
    ParseRoleData("", timebox, sysrights, local, visible, custom);
    EXPECT_EQ(timebox, kAllHours);
    EXPECT_EQ(sysrights, 0);
    EXPECT_FALSE(local);
    EXPECT_TRUE(visible);
    EXPECT_EQ(custom, "");

    long start = 5, end = 5;
    std::string ptype;
    ParseAssignmentData("", start, end, ptype, custom);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    EXPECT_EQ(ptype, "g");

    long asg = 1, role = 1, right = 1;
    ParseStoreData("", asg, role, right);
    EXPECT_EQ(asg + role + right, 0);
}

TEST(AppDataText, RoleBooleansAndTimeboxRows)
{
    struct Row {
        std::string text;
        bool local;
        bool visible;
    };
    const Row rows[] = {
        {"visible=FALSE", false, false},  {"visible=no", false, true},  {"allowlocaluser=TRUE", true, true},
        {"allowlocaluser=yes", false, true}, {"visible=False|allowlocaluser=True", true, false},
    };
    for (const Row& row : rows) {
        std::string timebox, custom;
        int sysrights = 0;
        bool local = false, visible = false;
        ParseRoleData(row.text, timebox, sysrights, local, visible, custom);
        EXPECT_EQ(local, row.local) << row.text;
        EXPECT_EQ(visible, row.visible) << row.text;
    }
    for (const std::string& text : std::vector<std::string>{"timebox=FF", "timebox=", "timebox=" + std::string(41, 'F')}) {
        std::string timebox, custom;
        int sysrights = 0;
        bool local = false, visible = false;
        expectBadData([&] { ParseRoleData(text, timebox, sysrights, local, visible, custom); });
    }
    // Lower-case digits count; other characters count as 0.
    std::string timebox, custom;
    int sysrights = 0;
    bool local = false, visible = false;
    ParseRoleData("timebox=ff7fzz" + std::string(36, 'F') + "|sysrights=-12abc", timebox, sysrights, local, visible,
                  custom);
    EXPECT_EQ(timebox.substr(0, 3), std::string("\xFF\x7F\x00", 3));
    EXPECT_EQ(sysrights, -12);
}

TEST(AppDataText, RoleRoundTrip)
{
    const std::string text = FormatRoleData(nightBox(), 0x0C, true, false, "a|b");
    EXPECT_EQ(text.substr(0, 9), "timebox=F");
    std::string timebox, custom;
    int sysrights = 0;
    bool local = false, visible = true;
    ParseRoleData(text, timebox, sysrights, local, visible, custom);
    EXPECT_EQ(timebox, nightBox());
    EXPECT_EQ(sysrights, 0x0C);
    EXPECT_TRUE(local);
    EXPECT_FALSE(visible);
    EXPECT_EQ(custom, "a|b");
    EXPECT_EQ(FormatRoleData("", 0, false, true, ""), "allowlocaluser=false|visible=true");
}

TEST(AppDataText, CommandRoundTripAndRunAs)
{
    struct Row {
        std::string runas;
        std::string expectText;
    };
    const Row rows[] = {
        {"root:wheel", "cmd=/bin/ls -l|form=2|elevorunas=root|elevorunasgroup=wheel"},
        {"root", "cmd=/bin/ls -l|form=2|elevorunas=root"},
        {"a:b:c", "cmd=/bin/ls -l|form=2|elevorunas=a:b:c"},
    };
    for (const Row& row : rows) {
        const std::string text = FormatCommandData("/bin/ls -l", 2, row.runas, "", 0, 0, "", "", "", "", 0, "", "", "");
        EXPECT_EQ(text, row.expectText);
    }
    const std::string text = FormatCommandData("vi", 3, "root:wheel", "ops", -5, 022, "PATH|HOME", "LD_*", "/usr/bin",
                                               "X=1", 0x21, "r_t", "t_t", "sha256:ab");
    std::string command, runas, shellRunas, keep, del, path, add, seRole, seType, digest;
    int form = 0, priority = 0, umask = 0, flags = 0;
    ParseCommandData(text, command, form, runas, shellRunas, priority, umask, keep, del, path, add, flags, seRole,
                     seType, digest);
    EXPECT_EQ(command, "vi");
    EXPECT_EQ(form, 3);
    EXPECT_EQ(runas, "root:wheel");
    EXPECT_EQ(shellRunas, "ops");
    EXPECT_EQ(priority, -5);
    EXPECT_EQ(umask, 022);
    EXPECT_EQ(keep, "PATH|HOME");
    EXPECT_EQ(del, "LD_*");
    EXPECT_EQ(path, "/usr/bin");
    EXPECT_EQ(add, "X=1");
    EXPECT_EQ(flags, 0x21);
    EXPECT_EQ(seRole, "r_t");
    EXPECT_EQ(seType, "t_t");
    EXPECT_EQ(digest, "sha256:ab");
}

TEST(AppDataText, StorePamComputerRoleRoundTrips)
{
    const std::string store = FormatStoreData(131000000000000000, 0, -7);
    EXPECT_EQ(store, "asgtime=131000000000000000|roletime=0|righttime=-7");
    long asg = 0, role = 1, right = 0;
    ParseStoreData(store, asg, role, right);
    EXPECT_EQ(asg, 131000000000000000);
    EXPECT_EQ(role, 0);
    EXPECT_EQ(right, -7);

    std::string app;
    ParsePamData(FormatPamData("ssh*"), app);
    EXPECT_EQ(app, "ssh*");
    EXPECT_EQ(FormatPamData(""), "");

    std::string group, custom;
    ParseComputerRoleData(FormatComputerRoleData("web servers", "c=1"), group, custom);
    EXPECT_EQ(group, "web servers");
    EXPECT_EQ(custom, "c=1");
    EXPECT_EQ(FormatComputerRoleData("g", "").substr(0, 6), "group=");
}

TEST(AppDataText, AssignmentTimesAndType)
{
    struct Row {
        std::string text;
        long start;
        long end;
        std::string ptype;
    };
    const Row rows[] = {
        {"start=116444736000000000", 0, 0, "g"},
        {"start=116444736010000000|end=0|ptype=U", 1, 0, "u"},
        {"start=|end=116444736000000000", 0, 0, "g"},
        {"ptype=%", 0, 0, "%"},
    };
    for (const Row& row : rows) {
        long start = -1, end = -1;
        std::string ptype, custom;
        ParseAssignmentData(row.text, start, end, ptype, custom);
        EXPECT_EQ(start, row.start) << row.text;
        EXPECT_EQ(end, row.end) << row.text;
        EXPECT_EQ(ptype, row.ptype) << row.text;
    }
    const std::string text = FormatAssignmentData(1700000000, 1800000000, "#", "note");
    EXPECT_EQ(text, "ptype=#|customAttr=note|start=133444736000000000|end=134444736000000000");
    long start = 0, end = 0;
    std::string ptype, custom;
    ParseAssignmentData(text, start, end, ptype, custom);
    EXPECT_EQ(start, 1700000000);
    EXPECT_EQ(end, 1800000000);
    EXPECT_EQ(ptype, "#");
    EXPECT_EQ(custom, "note");
    EXPECT_EQ(FormatAssignmentData(0, 0, "", ""), "");
}

// ---- Classic form ----

const std::string kHeaderNoBox = "27" + std::string(42, 'F') + std::string(32, '0') + "00";

TEST(AppDataClassic, WriterPieces)
{
    EXPECT_EQ(HexInt(0x1234, 8), "34");
    EXPECT_EQ(HexInt(0x12345, 16), "2345");
    EXPECT_EQ(HexInt(0xABCDEF01, 32), "ABCDEF01");
    EXPECT_EQ(HexInt(0x1ABCDEF01ULL, 64), "00000000ABCDEF01");
    EXPECT_EQ(HexString(""), "0000");
    EXPECT_EQ(HexString("ls"), "00026C73");
    expectBadData([] { HexString(std::string(65536, 'a')); });
    EXPECT_EQ(HexString(std::string(65535, 'a')).size(), 4u + 2 * 65535u);
    EXPECT_EQ(FormatClassicHeader(""), kHeaderNoBox);
    EXPECT_EQ(FormatClassicHeader("").size(), 78u);
}

TEST(AppDataClassic, HeaderWithoutTimeboxIsARoleAndAnAssignment)
{
    std::string timebox;
    int sysrights = 0;
    ParseClassicRoleData(kHeaderNoBox, timebox, sysrights);
    EXPECT_EQ(timebox, kAllHours);
    long start = 9, end = 9;
    ParseClassicAssignmentData(kHeaderNoBox, start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 0);
    // Lower-case digits read too.
    ParseClassicRoleData("27" + std::string(42, 'f') + std::string(34, '0'), timebox, sysrights);
    EXPECT_EQ(timebox, kAllHours);
}

TEST(AppDataClassic, ShortOrOddTextsAreRefused)
{
    std::string text, timebox;
    int sysrights = 0, form = 0, priority = 0, umask = 0, flags = 0;
    long start = 0, end = 0;
    bool enabled = false;
    std::string keep, del, path, add;
    const std::string odd = kHeaderNoBox.substr(0, 41);
    const std::string noTail = FormatClassicCommandData("ls", 1, "root", 0, 0, "", "", "/bin", "", 0);
    for (const std::string& bad : {odd, std::string(""), std::string("2"), kHeaderNoBox.substr(0, 40)}) {
        SCOPED_TRACE(bad);
        expectBadData([&] { ParseClassicRoleData(bad, timebox, sysrights); });
        expectBadData([&] { ParseClassicAssignmentData(bad, start, end); });
        expectBadData([&] { ParseClassicPamData(bad, text); });
        expectBadData([&] { ParseClassicApplicationData(bad, enabled); });
        expectBadData([&] {
            ParseClassicCommandData(bad, text, form, text, priority, umask, keep, del, path, add, flags);
        });
    }
    // A header alone has no application string, no enabled byte, no command.
    expectBadData([&] { ParseClassicPamData(kHeaderNoBox, text); });
    expectBadData([&] { ParseClassicApplicationData(kHeaderNoBox, enabled); });
    // A body offset past the end.
    expectBadData([&] { ParseClassicPamData("FF00", text); });
    // A string whose length runs past the end, an add-env marker without its string.
    expectBadData([&] { ParseClassicPamData(kHeaderNoBox + "0003AABB", text); });
    expectBadData([&] {
        ParseClassicCommandData(noTail.substr(0, noTail.size() - 6) + "01", text, form, text, priority, umask, keep, del,
                                path, add, flags);
    });
}

TEST(AppDataClassic, RoundTrips)
{
    std::string timebox;
    int sysrights = 0;
    ParseClassicRoleData(FormatClassicRoleData(nightBox()), timebox, sysrights);
    EXPECT_EQ(timebox, nightBox());

    std::string app;
    ParseClassicPamData(FormatClassicPamData("sshd"), app);
    EXPECT_EQ(app, "sshd");

    long start = 0, end = 0;
    ParseClassicAssignmentData(FormatClassicAssignmentData(1700000000, 4000000000u), start, end);
    EXPECT_EQ(start, 1700000000);
    EXPECT_EQ(end, 4000000000);

    for (uint8_t value : {0, 1, 7}) {
        bool enabled = value == 0;
        ParseClassicApplicationData(FormatClassicApplicationData(value), enabled);
        EXPECT_EQ(enabled, value != 0);
    }

    std::string command, runas, keep, del, path, add;
    int form = 0, priority = 0, umask = 0, flags = 0;
    ParseClassicCommandData(FormatClassicCommandData("/bin/vi", 200, "root:wheel", 65535, 077, "HOME", "LD_*",
                                                     "/usr/bin", "X=1", 0x1F),
                            command, form, runas, priority, umask, keep, del, path, add, flags);
    EXPECT_EQ(command, "/bin/vi");
    EXPECT_EQ(form, 200);
    EXPECT_EQ(runas, "root:wheel");
    EXPECT_EQ(priority, 65535);
    EXPECT_EQ(umask, 077);
    EXPECT_EQ(keep, "HOME");
    EXPECT_EQ(del, "LD_*");
    EXPECT_EQ(path, "/usr/bin");
    EXPECT_EQ(add, "X=1");
    EXPECT_EQ(flags, 0x1F);
    // Bits the form does not carry are dropped.
    ParseClassicCommandData(FormatClassicCommandData("c", 0, "", 0, 0, "", "", "", "", 0x25), command, form, runas,
                            priority, umask, keep, del, path, add, flags);
    EXPECT_EQ(flags, 0x05);
}

TEST(AppDataClassic, CommandTails)
{
    const std::string full = FormatClassicCommandData("ls", 1, "root", 0, 0, "", "", "/bin", "", 0);
    // Cut after the path string: the marker byte and the empty string go.
    const std::string noTail = full.substr(0, full.size() - 6);
    std::string command, runas, keep, del, path, add = "kept";
    int form = 0, priority = 0, umask = 0, flags = 0x40;
    ParseClassicCommandData(noTail, command, form, runas, priority, umask, keep, del, path, add, flags);
    EXPECT_EQ(path, "/bin");
    EXPECT_EQ(add, "kept");
    EXPECT_EQ(flags, 0);
    // Marker 1 and a three-byte string; bytes behind it are ignored.
    ParseClassicCommandData(noTail + "01" + "0003414243" + "EEEE", command, form, runas, priority, umask, keep, del,
                            path, add, flags);
    EXPECT_EQ(add, "ABC");
    EXPECT_EQ(flags, 0x10);
}

TEST(AppDataClassic, AuditLevelFromTheConfiguration)
{
    struct Row {
        const char* level;  // "" stands for an absent key
        int in;
        int out;
    };
    const Row rows[] = {
        {"", 0x10, 0x00}, {"0", 0x01, 0x11}, {"2", 0x31, 0x21}, {"1", 0x33, 0x03}, {"", 0x24, 0x04},
    };
    for (const Row& row : rows) {
        Props().put("agentrix.classiczone.auditlevel", row.level);
        std::string timebox;
        int sysrights = row.in;
        ParseClassicRoleData(kHeaderNoBox, timebox, sysrights);
        EXPECT_EQ(sysrights, row.out) << row.level;
    }
    Props().put("agentrix.classiczone.auditlevel", "");
}

}  // namespace
}  // namespace vexo::sam
