// Netgroup triples, the netgroup names of directory groups, filter values
// and the netgroup helper's preparation of fetched netgroups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objecthelper/netgroupobjecthelper.h"
#include "objecthelper/nssfilter.h"
#include "runtime/ulkexcept.h"
#include "tests/objecthelper/nismap_unit/nismap_support.h"
#include "tests/runtime/scoped_key.h"

namespace vexo::test {
namespace {

TEST(NetgroupTriples, MakeTriple)
{
    EXPECT_EQ(makeTriple("-", "user1", ""), "(-,user1,)");
    EXPECT_EQ(makeTriple("host1", "-", ""), "(host1,-,)");
    EXPECT_EQ(makeTriple("", "", ""), "(,,)");
}

TEST(NetgroupTriples, ParseTripleTable)
{
    struct Row {
        const char* text;
        bool ok;
        const char* host;  // the outputs start as "H", "U", "D"
        const char* user;
        const char* domain;
        const char* failedField;
    };
    const std::vector<Row> rows{
        {"(host1,user1,dom1)", true, "host1", "user1", "dom1", ""},
        {"( host1 , user1 , dom1 )", true, "host1", "user1", "dom1", ""},
        {"(host1,user1,dom1 ", true, "host1", "user1", "dom1", ""},
        {"(,,)", true, "H", "U", "D", ""},
        {"(host1,,)", true, "host1", "U", "D", ""},
        {"(,user1,)", true, "H", "user1", "D", ""},
        {"x(h,u,d) trailing", true, "h", "u", "d", ""},
        {"(host1 user1,dom1,x)", true, "host1", "dom1", "x", ""},
        {"(\thost1\t,user1,dom1)", true, "host1", "user1", "dom1", ""},
        {"(host1,user1,dom1", false, "", "", "", "domain"},
        {"(host1)", false, "", "", "", "host"},
        {"(host1 )", false, "", "", "", "user"},
        {"(host1 user1)", false, "", "", "", "user"},
        {"(host1,user1)", false, "", "", "", "user"},
        {"(", false, "", "", "", "host"},
        {"host1,user1,dom1", false, "", "", "", "open paren"},
    };
    for (const Row& row : rows) {
        CapturedLog log;
        std::string host = "H";
        std::string user = "U";
        std::string domain = "D";
        const bool ok = parseTriple(row.text, host, user, domain);
        const std::vector<std::string> lines = CapturedLog::take();
        SCOPED_TRACE(row.text);
        ASSERT_EQ(ok, row.ok);
        if (ok) {
            EXPECT_EQ(host, row.host);
            EXPECT_EQ(user, row.user);
            EXPECT_EQ(domain, row.domain);
            EXPECT_EQ(CapturedLog::count(lines, std::string("Parsed ") + row.text + " to " +
                                                     makeTriple(host, user, domain)),
                      1);
        } else {
            EXPECT_EQ(CapturedLog::count(lines, std::string("Badly formatted netgroup triple: ") + row.text +
                                                     " when parsing " + row.failedField),
                      1);
        }
    }
}

TEST(NetgroupTriples, SanitizeNetgroupName)
{
    const std::vector<std::pair<const char*, const char*>> rows{
        {"Web Admins@CORP", "web_admins-at-corp"},
        {"Domain Users@EXAMPLE", "domain_users-at-example"},
        {"Ops Team", "ops_team"},
        {"a@b@c", "a-at-b_c"},
        {"x.y-z_9", "x.y-z_9"},
        {"", ""},
    };
    for (const auto& [name, sanitized] : rows)
        EXPECT_EQ(sanitizeNetgroupName(name), sanitized) << name;
    ScopedKey plus("agentrix.netgroup.at.replacement", "+");
    EXPECT_EQ(sanitizeNetgroupName("Web Admins@CORP"), "web_admins_corp");
}

TEST(NetgroupTriples, GetFilterValue)
{
    struct Row {
        const char* name;
        const char* filter;
        const char* value;
    };
    const std::vector<Row> rows{
        {"_ngrTriples", "(&(objectClass=NisNetgroup)(_NGRTRIPLES=x1))", "x1"},
        {"_ngrtriples", "(&(objectClass=NisNetgroup)(_ngrTriples=(h1,u1,d1))", "(h1,u1,d1"},
        {"_ngrTriples", "(_ngrTriples=\\28h1,u1,d1\\29)", "\\28h1,u1,d1\\29"},
        {"_ngrTriples", "(&(objectClass=NisNetgroup)(_ngrName=ng1))", ""},
        {"_ngrName", "(&(_ngrName=Ng1)(_ngrTriples=x))", "Ng1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(getFilterValue(row.name, row.filter), row.value) << row.filter;
    for (const char* filter : {"(_ngrName=)", "(_ngrName=ng1"}) {
        try {
            getFilterValue("_ngrName", filter);
            ADD_FAILURE() << filter;
        } catch (const LDAPException& e) {
            EXPECT_EQ(e.rc(), 21);
            EXPECT_EQ(std::string(e.what()).find(std::string("Missing closing ')' in search filter: ") + filter) !=
                          std::string::npos,
                      true)
                << e.what();
        }
    }
}

TEST(NetgroupPrepare, MemberGroupsDropTheExpansion)
{
    NetgroupObjectHelper& helper = NetgroupObjectHelper::instance();
    ADObject fresh("CN=ngr-ng1,CN=netgroup,CN=NisMaps,CN=z,DC=vexo,DC=test");
    fresh["_FakeObject"] = "TRUE";
    fresh["_ngrName"] = "ng1";
    fresh["_ngrMemberGroups"] = "ng2";
    fresh["_ngrAllTriples"] = "(h,u,d)";
    ADObject none(static_cast<ADObjectImpl*>(nullptr));
    helper.prepare(fresh, none, CACHE_OPS_DEFAULT);
    EXPECT_FALSE(fresh.attributeExists("_ngrAllTriples", false));

    ADObject leaf("CN=ngr-ng3,CN=netgroup,CN=NisMaps,CN=z,DC=vexo,DC=test");
    leaf["_FakeObject"] = "TRUE";
    leaf["_ngrName"] = "ng3";
    leaf["_ngrAllTriples"] = "(h3,-,)";
    helper.prepare(leaf, none, CACHE_OPS_DEFAULT);
    EXPECT_EQ(attr(leaf, "_ngrAllTriples"), "(h3,-,)");
}

TEST(NetgroupPrepare, ChangedNameLosesTheIndexedFlag)
{
    NetgroupObjectHelper& helper = NetgroupObjectHelper::instance();
    struct Row {
        const char* oldName;  // "" : absent
        const char* newName;
        bool oldIndexed;
        bool indexedAfter;
    };
    for (const Row& row : std::vector<Row>{{"ng1", "ng1", true, true},
                                           {"ng1", "ng1", false, false},
                                           {"ng1", "NG1", true, false},
                                           {"ng1", "", true, false},
                                           {"", "", true, true}}) {
        ADObject cached("CN=n,CN=netgroup,CN=NisMaps,CN=z,DC=vexo,DC=test");
        ADObject fresh("CN=n,CN=netgroup,CN=NisMaps,CN=z,DC=vexo,DC=test");
        for (ADObject* object : {&cached, &fresh})
            (*object)["_FakeObject"] = "TRUE";
        if (*row.oldName != '\0')
            cached["_ngrName"] = row.oldName;
        if (*row.newName != '\0')
            fresh["_ngrName"] = row.newName;
        cached.setIndexed(row.oldIndexed);
        fresh.setIndexed(!row.indexedAfter);
        helper.prepare(fresh, cached, CACHE_OPS_DEFAULT);
        EXPECT_EQ(fresh.isIndexed(), row.indexedAfter) << row.oldName << " -> " << row.newName;
    }
}

}  // namespace
}  // namespace vexo::test
