// Auto-zone names, primary gids, homes and shells: the name formats,
// lower-casing, disallowed characters and their substitute, the maximum
// length; the primary gid by private group, fixed value or primaryGroupID
// under each id scheme; the home directory's placeholders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/schema/autounit/auto_world.h"

namespace vexo::test {
namespace {

class AutoNames : public ::testing::Test {
protected:
    std::string nameOf(const std::string& sam)
    {
        ADObject user = AutoWorld::user(sam);
        return schema.genUnixName(user);
    }
    AutoWorld world;
    AutoSchema schema;
};

TEST_F(AutoNames, DefaultsGiveTheLowerCaseAccountNameBashAndAHomeUnderHome)
{
    ADObject user = AutoWorld::user("John.Doe");
    schema.loadAttributes(user, user);
    EXPECT_EQ(AutoWorld::values(user, "_UnixName"), std::vector<std::string>{"john.doe"});
    EXPECT_EQ(AutoWorld::values(user, "_LoginShell"), std::vector<std::string>{"/bin/bash"});
    EXPECT_EQ(AutoWorld::values(user, "_HomeDirectory"), std::vector<std::string>{"/home/john.doe"});
    EXPECT_EQ(AutoWorld::values(user, "_Gid"), AutoWorld::values(user, "_Uid"));
    EXPECT_EQ(records("updateExtUserAttrs - obj:"), 1U);
}

TEST_F(AutoNames, NameFormats)
{
    struct Row {
        const char* sam;
        const char* format;
        const char* separators;
        const char* lower;
        const char* expected;
    };
    const Row rows[] = {
        {"jdoe", "", "", "", "jdoe_vexolab.test"},  // no format: the Windows Kerberos name
        {"jdoe", "SAM", "", "", "jdoe"},
        {"JDoe", "sam", "", "", "jdoe"},
        {"jdoe", "NTLM", "+", "", "corp+jdoe"},
        {"jdoe", "ntlm", "\\", "", "corp_jdoe"},
        {"jdoe", "UPN", "", "", "jdoe_vexolab.test"},
        {"JDoe", "NTLM", "+", "false", "CORP+JDoe"},
    };
    world.agent.ntlmNames[JOINED] = "CORP";
    for (const Row& row : rows) {
        ScopedKey format("auto.schema.name.format", row.format, "SAM");
        ScopedKey separators("agentrix.ntlm.separators", row.separators);
        ScopedKey lower("auto.schema.name.lower", row.lower);
        EXPECT_EQ(nameOf(row.sam), row.expected) << row.format << " " << row.separators;
    }
}

TEST_F(AutoNames, DisallowedCharactersSubstituteAndLength)
{
    struct Row {
        const char* sam;
        const char* disallowed;
        const char* substitute;
        const char* maximum;
        const char* expected;
    };
    const std::string forty(40, 'a');
    const Row rows[] = {
        {"a b", "", "--", "", "a--b"},
        {"a b", "", "", "", "ab"},
        {"a b", "", "x@", "", "a_b"},
        {"a_b c", "_ ", "_", "", "a_b_c"},  // a substitute that is itself disallowed still ends
        {"a-b", "-", "+", "", "a+b"},
        {"a-b", "", "_", "", "a-b"},
        {"a{b}c", "", "_", "", "a_b_c"},
        {forty.c_str(), "", "_", "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"abc", "", "_", "0", ""},
        {forty.c_str(), "", "_", "-1", forty.c_str()},
        {"abcdef", "", "_", "4", "abcd"},
    };
    for (const Row& row : rows) {
        ScopedKey disallowed("auto.schema.unix.name.disallow.chars", row.disallowed);
        ScopedKey substitute("auto.schema.substitute.chars", row.substitute, "_");
        ScopedKey maximum("auto.schema.max.unix.name.length", row.maximum);
        EXPECT_EQ(nameOf(row.sam), row.expected) << row.sam << " / " << row.disallowed << " / " << row.substitute;
    }
    EXPECT_EQ(records("The substitute_chars: x@ should not contain any character at unix_name_disallow_chars: "), 1U);
    EXPECT_EQ(records("Length of unixname \"" + forty + "\" is longer than allowable size, trimming unixname."), 1U);
}

TEST_F(AutoNames, DisallowedSetFallsBackToTheHomeKeyThenTheBuiltInSet)
{
    EXPECT_EQ(AutoSchema::getDisallowedChars(), std::string("\t\n /\\><?|\"'`[]{},:;~!@#$%^&*()="));
    EXPECT_EQ(AutoSchema::getDisallowedChars().size(), 31U);
    ScopedKey home("auto.schema.homedir.illegal_chars", "xy");
    EXPECT_EQ(AutoSchema::getDisallowedChars(), "xy");
    ScopedKey own("auto.schema.unix.name.disallow.chars", "z");
    EXPECT_EQ(AutoSchema::getDisallowedChars(), "z");
}

TEST_F(AutoNames, PrimaryGid)
{
    struct Row {
        const char* scheme;  // "rid", "seq"
        const char* privateGroup;
        const char* fixed;
        const char* primaryGroupID;
        const char* expected;
    };
    const Row rows[] = {
        {"rid", "", "", "513", "8389713"},  // private group: the uid
        {"rid", "false", "5000", "513", "5000"},
        {"rid", "false", " 5000 ", "513", "5000"},
        {"rid", "false", "5000x", "513", "65534"},
        {"rid", "false", "99999999999", "513", "4294967295"},
        {"rid", "false", "010", "513", "8"},
        {"rid", "false", "-1", "513", "8389121"},
        {"rid", "false", "", "513", "8389121"},
        {"seq", "false", "-1", "513", "513"},
        {"rid", "false", "", "", "65534"},
    };
    for (const Row& row : rows) {
        ScopedKey rids("auto.schema.rids", row.scheme == std::string("rid") ? "true" : "false");
        ScopedKey privateGroup("auto.schema.private.group", row.privateGroup);
        ScopedKey fixed("auto.schema.primary.gid", row.fixed);
        ADObject user = AutoWorld::user("jdoe");
        user["_Uid"] = 8389713U;
        if (row.primaryGroupID[0] != '\0')
            user["primaryGroupID"] = row.primaryGroupID;
        schema.setPrimaryGid(user);
        EXPECT_EQ(AutoWorld::values(user, "_Gid"), std::vector<std::string>{row.expected})
            << row.scheme << " private=" << row.privateGroup << " fixed=" << row.fixed;
    }
    EXPECT_EQ(records("auto.schema.primary.gid contains invalid gid (5000x), use default value (65534)"), 1U);
    EXPECT_EQ(records("auto.schema.primary.gid overflow, use UINT_MAX(-1) instead,            original value is "
                      "99999999999"),
              1U);
    ScopedKey nobody("nss.nobody.gid", "4242");
    ScopedKey privateGroup("auto.schema.private.group", "false");
    ADObject bare = AutoWorld::user("jdoe");
    schema.setPrimaryGid(bare);
    EXPECT_EQ(AutoWorld::values(bare, "_Gid"), std::vector<std::string>{"4242"});
}

TEST_F(AutoNames, GuidSchemePrimaryGidIsTheGroupsOwn)
{
    ScopedKey apple("auto.schema.apple_scheme", "true");
    ScopedKey privateGroup("auto.schema.private.group", "false");
    ADObject group = AutoWorld::group("Domain Users", 513);
    group["_Gid"] = "777";
    world.agent.bySid["S-1-5-21-1-2-3-513"] = group;
    ADObject user = AutoWorld::user("jdoe");
    user["primaryGroupID"] = "513";
    user["_Gid"] = "1";
    schema.setPrimaryGid(user);
    EXPECT_EQ(AutoWorld::values(user, "_Gid"), std::vector<std::string>{"777"});
    EXPECT_EQ(records("obj[VEXO_GID]: 777"), 1U);

    ADObject lost = AutoWorld::user("ann");
    lost["primaryGroupID"] = "600";
    lost["_Gid"] = "1";
    schema.setPrimaryGid(lost);
    EXPECT_EQ(AutoWorld::values(lost, "_Gid"), std::vector<std::string>{"1"});
    EXPECT_EQ(records("Couldn't found the group S-1-5-21-1-2-3-600 in the domain "), 1U);

    ADObject none = AutoWorld::user("bob");
    none["_Gid"] = "1";
    schema.setApplePrimaryGid(none);
    EXPECT_EQ(AutoWorld::values(none, "_Gid"), std::vector<std::string>{"1"});
    EXPECT_EQ(records("Primary GID attribute is not available in user CN=bob,OU=vexo,DC=vexolab,DC=test"), 1U);
}

TEST_F(AutoNames, HomeDirectoryPlaceholdersAndShell)
{
    ScopedKey shell("auto.schema.shell", "/bin/%{user}sh");
    {
        ScopedKey home("auto.schema.homedir", "/home/%{pgroup}/%{user}");
        ADObject user = AutoWorld::user("jdoe");
        user["_Uid"] = 10U;
        user["_Gid"] = 10U;
        schema.updateExtUserAttrs(user);
        EXPECT_EQ(AutoWorld::values(user, "_HomeDirectory"), std::vector<std::string>{"/home/jdoe/jdoe"});
        EXPECT_EQ(AutoWorld::values(user, "_LoginShell"), std::vector<std::string>{"/bin/%{user}sh"});
        EXPECT_EQ(records("updateExtUserAttrs - obj:"), 1U);
        EXPECT_EQ(records(" uid=10 name=jdoe shell=/bin/%{user}sh homedir=/home/jdoe/jdoe"), 1U);
    }
    {
        ScopedKey home("auto.schema.homedir", "/u/%{user}/%{user}");
        ADObject user = AutoWorld::user("jdoe");
        schema.updateExtUserAttrs(user);
        EXPECT_EQ(AutoWorld::values(user, "_HomeDirectory"), std::vector<std::string>{"/u/jdoe/%{user}"});
        EXPECT_EQ(records(" uid=(null) name=jdoe shell=/bin/%{user}sh homedir=/u/jdoe/%{user}"), 1U);
    }
}

TEST_F(AutoNames, UnknownPrimaryGroupEmptiesTheHome)
{
    ScopedKey home("auto.schema.homedir", "/home/%{pgroup}/%{user}");
    ScopedKey privateGroup("auto.schema.private.group", "false");
    ADObject user = AutoWorld::user("jdoe");
    user["_Gid"] = 3999999999U;
    schema.updateExtUserAttrs(user);
    EXPECT_EQ(entryValue(user, "_HomeDirectory"), "");
    EXPECT_EQ(records("AutoSchema::updateExtUserAttrs: Cannot locate primary group name. User name=jdoe, "
                      "GID=-294967297."),
              1U);
}

}  // namespace
}  // namespace vexo::test
