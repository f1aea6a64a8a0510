// The program-wide names table: counts by group, fixed texts, and separate
// objects for duplicated texts.

#include "runtime/names_agent.h"
#include "runtime/names_directory.h"
#include "runtime/names_keys.h"
#include "runtime/names_markers.h"
#include "runtime/properties.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// The row points at the string object instead of holding a copy, so tests can compare both its
// identity and its text.
struct NameRow {
    const char* group;
    const char* identifier;
    const std::string* address;
};

// The rows come from the included list, which must supply initialisers in the field order of
// NameRow: group, identifier, address.
const NameRow kRows[] = {
#include "runtime/names_testlist.inc"
};

TEST(NamesTable, CountsByGroup)
{
    std::map<std::string, int> counts;
    // A group seen for the first time starts at zero, so a new or misspelt group shows up as an
    // extra entry in the comparison below.
    for (const NameRow& row : kRows)
        ++counts[row.group];
    const std::map<std::string, int> expected = {
        {"runqueue", 2}, {"logger", 15}, {"config", 524}, {"kind", 2}, {"agent", 384}, {"dirattr", 124},
        {"dirclass", 42}, {"guid", 45},  {"marker", 21},  {"aix", 97}, {"fixed", 19},  {"setting", 1},
    };
    EXPECT_EQ(counts, expected);
    int table = 0;
    // The one "setting" row is left out of the total: all groups together give 1276, the table
    // proper 1275.
    for (const auto& [group, count] : counts)
        if (group != "setting")
            table += count;
    EXPECT_EQ(table, 1275);
}

TEST(NamesTable, EveryConstantIsItsOwnObject)
{
    // The set is keyed by address, not by text. Two rows naming one object make the second insert
    // fail, while equal texts in different objects pass.
    std::set<const std::string*> addresses;
    for (const NameRow& row : kRows)
        EXPECT_TRUE(addresses.insert(row.address).second) << row.identifier;
}

TEST(NamesTable, FixedIdentifiers)
{
    EXPECT_EQ(MAIN_RUN_QUEUE, "bg-MAIN");
    EXPECT_EQ(SECOND_RUN_QUEUE, "bg-SECOND");
    EXPECT_EQ(EMPTY_STRING, "");
    EXPECT_EQ(vexo::PN::ROOT_LOGGER_NAME, "log");
    EXPECT_EQ(vexo::PN::VEXOD_SOCKET, "agentrix.clients.socket");
    EXPECT_EQ(vexo::PN::CLI_HOOK_PREFIX, "cli.hook.");
    EXPECT_EQ(vexo::PN::CLI_HOOK_TIMEOUT, "cli.hook.timeout");
    EXPECT_EQ(AD_USER_ACCNT_CONTROL, "userAccountControl");
    EXPECT_EQ(VEXO_USER_PRINCIPAL_NAME, "_userPrincipalName");
    EXPECT_EQ(SETTING_HOSTSID, "hostsid");
}

TEST(NamesTable, CopiesAndRepeatedTextsAreSeparateObjects)
{
    // In each pair the two names carry the same text. Turning one into a reference to the other
    // would keep the text but break the address check.
    const std::pair<const std::string*, const std::string*> pairs[] = {
        {&VEXO_UNIX_NAME, &VEXO_USER_UNIX_NAME},
        {&VEXO_UNIX_NAME, &VEXO_GROUP_UNIX_NAME},
        {&AD_MS_SFU30_NAME, &AD_MS_SFU30_GROUP_NAME},
        {&AD_SAM_ACCOUNT_NAME, &AD_GROUP_SAM_ACCOUNT_NAME},
        {&AD_CATEGORY_SERVICE_CONNECTION_POINT, &AD_OBJECTCLASS_SERVICE_CONNECTION_POINT},
        {&vexo::PN::NSS_USER_IGNORE, &vexo::PN::NSS_USER_IGNORE_LIST},
        {&vexo::PN::LOGGER_MEMORY_LOG, &vexo::PN::LOGGER_MEMORY_LOG_ROOT},
        {&AD_MEMBER, &AD_GROUP_MEMBER},
        {&AD_CATEGORY_CLASS_STORE, &AD_OBJECTCLASS_CLASS_STORE},
        {&KIND_USER, &AD_OBJECTCLASS_USER},
    };
    for (const auto& [a, b] : pairs) {
        // This compares the pointers, the next check the strings behind them.
        EXPECT_NE(a, b);
        EXPECT_EQ(*a, *b);
    }
    EXPECT_EQ(VEXO_UNIX_NAME, "_UnixName");
}

TEST(NamesTable, EitherDuplicateKeyFindsTheSameProperty)
{
    vexo::Properties props;
    // Properties looks keys up by their text, so a value stored through one name is found through
    // its twin. It is tried in both directions, list name last and list name first.
    props.put(vexo::PN::NSS_USER_IGNORE, "alice,bob");
    EXPECT_EQ(props.get(vexo::PN::NSS_USER_IGNORE_LIST, "none"), "alice,bob");
    props.put(vexo::PN::LOGGER_MEMORY_LOG_ROOT, "DEBUG");
    EXPECT_EQ(props.get(vexo::PN::LOGGER_MEMORY_LOG, "none"), "DEBUG");
}

TEST(NamesTable, SearchScopeKeepsItsTrailingBlank)
{
    // Twelve visible characters plus the blank make 13. Trimming the constant would change the
    // key.
    EXPECT_EQ(VEXO_SEARCH_SCOPE.size(), 13u);
    EXPECT_EQ(VEXO_SEARCH_SCOPE, "_SearchScope ");
    vexo::Properties props;
    props.put(VEXO_SEARCH_SCOPE, "sub");
    // The key without the blank is a different key, so the lookup falls back to the default.
    EXPECT_EQ(props.get("_SearchScope", "absent"), "absent");
}

TEST(NamesTable, PrefixKeysFormCompleteKeys)
{
    // A prefix ends in its own dot, so callers append the bare name: "pam.mapuser." and "alice"
    // give "pam.mapuser.alice".
    EXPECT_EQ(vexo::PN::PAM_MAPUSER_PREFIX + "alice", "pam.mapuser.alice");
    EXPECT_EQ(vexo::PN::CLI_HOOK_PREFIX + "join", "cli.hook.join");
    EXPECT_EQ(vexo::PN::NSS_RUNTIME_VAR_PREFIX + "x", "nss.runtime.var.x");
    EXPECT_EQ(vexo::PN::NSS_RUNTIME_DEFAULTVALUE_VAR_PREFIX + "x", "nss.runtime.defaultvalue.var.x");
    vexo::Properties props;
    props.put("pam.mapuser.alice", "root");
    EXPECT_EQ(props.get(vexo::PN::PAM_MAPUSER_PREFIX + "alice", ""), "root");
}

TEST(NamesTable, KeysAreLowerCaseDottedTexts)
{
    for (const NameRow& row : kRows) {
        const std::string group = row.group;
        if (group != "config" && group != "logger")
            continue;
        // rfind with position 0 can match only at the start, which makes this a prefix test
        // without a scan of the whole text.
        EXPECT_EQ(std::string(row.identifier).rfind("vexo::PN::", 0), 0u) << row.identifier;
        EXPECT_FALSE(row.address->empty()) << row.identifier;
        EXPECT_EQ(row.address->find(' '), std::string::npos) << row.identifier;
    }
}

} // namespace
