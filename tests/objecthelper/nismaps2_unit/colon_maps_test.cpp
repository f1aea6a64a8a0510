// The Solaris attribute maps: the five parsers, the id generalisation and
// the exec_attr lookups over the recording schema.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "objecthelper/execattrobjecthelper.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/nismaps2_unit/parse_table.h"

namespace vexo::test {
namespace {

const char* const NETMGMT = "Network Management:suser:cmd:::/usr/sbin/ifconfig:uid=0";

TEST(NisColonMapsParse, Table)
{
    const std::string exec = badly("execAttr", "exec_attr");
    runEntryCases({
        {"SolarisExecAttr", "Network Management", NETMGMT,
         {{"_execAttrName", "Network Management"}, {"_execAttrPolicy", "suser"}, {"_execAttrType", "cmd"},
          {"_execAttrRes1", "<absent>"}, {"_execAttrRes2", "<absent>"}, {"_execAttrId", "/usr/sbin/ifconfig"},
          {"_execAttrAttr", "uid=0"}, {"_nssEntryInvalid", "<absent>"}, {"displayName", "$VexoExecAttrVersion1"}},
         {},
         {"Parsed execAttr Network Management:suser:cmd:::/usr/sbin/ifconfig:uid=0"}},
        {"SolarisExecAttr", "Network Management", "Network Management:suser:cmd:::/usr/sbin/ifconfig:uid=0#c",
         {{"_execAttrId", "/usr/sbin/ifconfig"}, {"_execAttrAttr", "uid=0"}}, {}},
        {"SolarisExecAttr", "Network Management", "Network Management:suser:cmd:::/usr/sbin/ifconfig:uid=0 #c",
         {{"_execAttrAttr", "uid=0 "}}, {}},
        // The key is trimmed before the comparison; the field is not.
        {"SolarisExecAttr", " Network Management\t", NETMGMT, {{"_execAttrPolicy", "suser"}}, {}},
        {"SolarisExecAttr", "Network Management", "network management:suser:cmd:::/usr/sbin/ifconfig:uid=0",
         {{"_execAttrPolicy", "<absent>"}, {"_execAttrId", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {exec + "The name is not included in value part name Network Management in key, name network "
                 "management in value."}},
        {"SolarisAuditUser", "alice", "alice:lo",
         {{"_auUserAlways", "lo"}, {"_auUserNever", "<absent>"}, {"_nssEntryInvalid", "<absent>"}},
         {},
         {"Parsed auUser alice:lo:"}},
        {"SolarisAuditUser", "alice", "alice:lo:am:extra", {{"_auUserAlways", "lo"}, {"_auUserNever", "am"}}, {}},
        {"SolarisUserAttr", "bob", "bob:a\\:b::",
         {{"_userAttrQualifier", "a\\:b"}, {"_userAttrRes1", "<absent>"}, {"_userAttrRes2", "<absent>"},
          {"_userAttrAttr", "<absent>"}, {"_nssEntryInvalid", "<absent>"}},
         {}},
        {"SolarisUserAttr", "bob", "",
         {{"_userAttrQualifier", "<absent>"}, {"_nssEntryInvalid", "TRUE"}},
         {badly("userAttr", "user_attr") + "Missing adminDescription",
          badly("userAttr", "user_attr") + "Empty adminDescription"}},
        {"SolarisProfAttr", "Basic", "Basic:::Basic profile:help=basic.html",
         {{"_profAttrRes1", "<absent>"}, {"_profAttrRes2", "<absent>"}, {"_profAttrDesc", "Basic profile"},
          {"_profAttrAttr", "help=basic.html"}, {"displayName", "$VexoProfAttrVersion1"}},
         {},
         {"Parsed profAttr Basic:::Basic profile:help=basic.html"}},
        {"SolarisAuthAttr", "solaris.admin", "solaris.admin:r1:r2:Short:Long:help=a.html:more",
         {{"_authAttrRes1", "r1"}, {"_authAttrRes2", "r2"}, {"_authAttrShortDesc", "Short"},
          {"_authAttrLongDesc", "Long"}, {"_authAttrAttr", "help=a.html"}},
         {},
         {"Parsed authAttr solaris.admin:r1:r2:Short:Long:help=a.html"}},
    });
}

TEST(NisColonMapsNormalizeKey, Table)
{
    const struct {
        const char* id;
        const char* type;
        const char* general;
        const char* idAfter;
    } rows[] = {
        {"/usr/bin/ls", "cmd", "/usr/bin/*", "/usr/bin/"},
        {"/usr/bin/*", "cmd", "*", "/usr/bin/*"},
        {"*", "cmd", "", "*"},
        {"/usr/bin/", "cmd", "", "/usr/bin/"},
        {"ls", "cmd", "", "ls"},
        {"a;b;c;d;e", "act", "*;*;*;*;*", "a;b;c;d;e"},
        {"*;*;*;*;*", "act", "", "*;*;*;*;*"},
        {"x", "CMD", "", "x"},
        {"", "cmd", "", ""},
        {"/bin/ls", "", "", "/bin/ls"},
    };
    for (const auto& row : rows) {
        std::string id = row.id;
        EXPECT_EQ(row.general, ExecAttrObjectHelper::normalizeKey(id, row.type)) << row.id << " " << row.type;
        EXPECT_EQ(row.idAfter, id) << row.id;
    }
}

class NisColonMapsLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        RecordingKivSchema& schema = *level.schema;
        schema.entries = {
            RecordingKivSchema::entry("SolarisExecAttr", "x1", "Basic", "Basic:suser:cmd:::/usr/bin/*:uid=0"),
            RecordingKivSchema::entry("SolarisExecAttr", "x2", "Basic", "Basic:suser:cmd:::/usr/bin/*:gid=0"),
            RecordingKivSchema::entry("SolarisExecAttr", "x3", "Basic", "Basic:suser:cmd:::*:"),
            RecordingKivSchema::entry("SolarisExecAttr", "x4", "Network Management", NETMGMT),
            RecordingKivSchema::entry("SolarisExecAttr", "x5", "Desktop", "Desktop:suser:act:::*;*;*;*;*:uid=0"),
        };
    }
    static std::string cns(const ADObjectList& list)
    {
        std::string text;
        for (ADObject entry : *list)
            text += attr(entry, "cn") + " ";
        return text;
    }
    SchemaAtLevelOne level;
    ExecAttrObjectHelper& helper = ExecAttrObjectHelper::instance();
};

TEST_F(NisColonMapsLookup, FindByIdGeneralisesToTheMostSpecificIdWithEntries)
{
    EXPECT_EQ("x1 x2 ", cns(helper.findById("/usr/bin/passwd", "suser", "cmd", 7)));
    ASSERT_EQ(2u, level.schema->filters.size());
    EXPECT_EQ("(&(adminDescription=*:suser:cmd:*:*:/usr/bin/passwd:*)(!(CN=\\01*)))", level.schema->filters[0]);
    EXPECT_EQ("(&(adminDescription=*:suser:cmd:*:*:/usr/bin/\\*:*)(!(CN=\\01*)))", level.schema->filters[1]);
    for (const std::string& base : level.schema->bases)
        EXPECT_EQ("CN=exec_attr,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test", base);
}

TEST_F(NisColonMapsLookup, SearchCounts)
{
    const struct {
        const char* what;
        std::function<ADObjectList(ExecAttrObjectHelper&)> call;
        const char* found;
        std::size_t searches;
    } rows[] = {
        {"other directory: three searches, the last '*'",
         [](ExecAttrObjectHelper& h) { return h.findById("/sbin/halt", "suser", "cmd", 7); }, "x3 ", 3},
        {"exact id first", [](ExecAttrObjectHelper& h) { return h.findById("/usr/sbin/ifconfig", "suser", "cmd", 7); },
         "x4 ", 1},
        {"empty type: one search", [](ExecAttrObjectHelper& h) { return h.findById("/sbin/halt", "suser", "", 7); },
         "", 1},
        {"empty policy: none", [](ExecAttrObjectHelper& h) { return h.findById("/usr/bin/ls", "", "cmd", 7); }, "",
         0},
        {"act generalised once",
         [](ExecAttrObjectHelper& h) { return h.findById("a;b;c;d;e", "suser", "act", 7); }, "x5 ", 2},
        {"act with nothing: two searches",
         [](ExecAttrObjectHelper& h) { return h.findById("a;b;c;d;e", "root", "act", 7); }, "", 2},
        {"by name and id", [](ExecAttrObjectHelper& h) {
             return h.findByNameAndId("Network Management", "/usr/sbin/ifconfig", "suser", "cmd", 7); }, "x4 ", 1},
        {"by name and id, generalised within the profile", [](ExecAttrObjectHelper& h) {
             return h.findByNameAndId("Basic", "/usr/bin/vi", "suser", "cmd", 7); }, "x1 x2 ", 2},
        {"by name and id, empty type", [](ExecAttrObjectHelper& h) {
             return h.findByNameAndId("Basic", "/usr/bin/vi", "suser", "", 7); }, "", 1},
        {"by name and id, empty name", [](ExecAttrObjectHelper& h) {
             return h.findByNameAndId("", "/usr/bin/vi", "suser", "cmd", 7); }, "", 0},
        {"by name", [](ExecAttrObjectHelper& h) { return h.findByName("Basic", "suser", "cmd", 7); }, "x1 x2 x3 ", 1},
        {"by name, empty policy", [](ExecAttrObjectHelper& h) { return h.findByName("Basic", "", "cmd", 7); }, "", 0},
    };
    for (const auto& row : rows) {
        level.schema->filters.clear();
        const ADObjectList found = row.call(helper);
        ASSERT_TRUE(found) << row.what << ": never a null list";
        EXPECT_EQ(row.found, cns(found)) << row.what;
        EXPECT_EQ(row.searches, level.schema->filters.size()) << row.what;
    }
}

TEST_F(NisColonMapsLookup, AFailingDirectoryGivesAnEmptyListAfterThreeSearches)
{
    level.schema->failure = [] { throw LDAPException(__FILE__, __LINE__, "Can't contact LDAP server", -1); };
    const ADObjectList found = helper.findById("/usr/bin/passwd", "suser", "cmd", 7);
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->empty());
    EXPECT_EQ(3u, level.schema->filters.size());
}

}  // namespace
}  // namespace vexo::test
