// The user entry points by uid, Unix name, AD name and any name.
#include <gtest/gtest.h>

#include "objecthelper/userlookup.h"
#include "tests/objecthelper/lookup_unit/lookup_fixture.h"

namespace vexo::test {
namespace {

// The tests call the four user finders against a scripted schema and agent that record what they
// are asked, so a test can check the route of a lookup as well as its answer. A plain name is
// tried as a Unix name first and then as an AD name, where UPN questions, the agent's principal
// lookup and the foreign-user search come into play. The cacheOps values decide whether a miss may
// leave a negative entry and whether an LDAP error reaches the caller. The recorders keep their
// contents between calls, so loops clear them before each row.
TEST(UserLookup, NoAgentAnswersNullAndStoresNothing)
{
    std::shared_ptr<LookupSchema> schema = std::make_shared<LookupSchema>();
    LevelOne level(schema);
    // Only a schema level is set up here and no agent, so both finders have to give up before any
    // lookup.
    CacheOps ops = CACHE_OPS_DEFAULT;
    EXPECT_FALSE(findUserByUID(4242, ops));
    EXPECT_FALSE(findUserByUnixName("nobody", ops, true));
}

TEST(UserLookup, UidMissNegativeEntryRules)
{
    LookupScope scope;
    struct Row {
        CacheOps ops;
        bool connected;
        const char* expect;  // "negative", "empty" or "object-less"
    };
    // A miss becomes a negative entry only with ops 3 and a connected agent. Ops 1 lacks the 0x2
    // bit, and a disconnected agent cannot vouch that the uid is unused. Any text other than
    // "negative" takes the else branch.
    const Row rows[] = {{3, true, "negative"}, {3, false, "empty"}, {1, true, "none"}};
    for (const Row& row : rows) {
        scope.agent.connected = row.connected;
        CacheOps ops = row.ops;
        ADObject found = findUserByUID(4242, ops);
        const std::string expect = row.expect;
        if (expect == "negative") {
            // The assertion stops the test before the attribute of an unusable object is read.
            ASSERT_TRUE(isNegativeEntry(found));
            EXPECT_EQ(valueOf(found, "_Uid"), "4242");
        } else {
            EXPECT_FALSE(hasObject(found)) << expect;
            EXPECT_FALSE(isNegativeEntry(found));
        }
    }
}

TEST(UserLookup, UnixNameMissStoresOnlyWhenAskedTo)
{
    LookupScope scope;
    CacheOps ops = 3;
    ADObject stored = findUserByUnixName("ghost", ops, true);
    ASSERT_TRUE(isNegativeEntry(stored));
    EXPECT_EQ(valueOf(stored, "_UnixName"), "ghost");
    // Same name and ops as before; only the last argument differs, and it alone keeps the miss
    // from yielding a negative entry.
    ADObject unstored = findUserByUnixName("ghost", ops, false);
    EXPECT_FALSE(isNegativeEntry(unstored));
}

TEST(UserLookup, FailedLookupWritesNoNegativeEntry)
{
    LookupScope scope;
    // An error is not a miss: the user may well exist, and a negative entry would hide it after
    // the server has recovered.
    scope.schema->failure = timeLimit;
    CacheOps ops = 3;
    EXPECT_FALSE(findUserByUID(1001, ops));
    EXPECT_FALSE(findUserByUnixName("alice", ops, true));
    scope.schema->failure = serverDown;
    EXPECT_FALSE(findUserByUID(1001, ops));
}

TEST(UserLookup, SchemaWithoutUnixObjectsAnswersNullWithItsLine)
{
    LookupScope scope;
    scope.schema->unixObjects = false;
    scope.schema->type = "NULL";
    RecordCapture capture("base.objecthelper.user", Logger::TRACE);
    CacheOps ops = 3;
    EXPECT_FALSE(findUserByUnixName("alice", ops, true));
    EXPECT_EQ(RecordCapture::count("Schema NULL does not support Unix objects"), 1u);
    // The refusal comes before any search, so the schema has been asked nothing.
    EXPECT_TRUE(scope.schema->questions.empty());
}

TEST(UserLookup, EntryLinesPrintYesAndNo)
{
    LookupScope scope;
    RecordCapture capture("base.objecthelper.user", Logger::TRACE);
    CacheOps ops = 1;
    findUserByADName("x@vexo.test", ops, true, false);
    findUserByName("x@vexo.test", ops, false, true);
    // The third argument is printed as createForeign here but as allowForeign by findUserByName,
    // and the spacing around unixOnly differs too; the counts match the exact text.
    EXPECT_EQ(RecordCapture::count("findUserByADName: name=x@vexo.test cacheOps=0x1 createForeign=Yes unixOnly=No"), 1u);
    EXPECT_EQ(RecordCapture::count("findUserByName: name=x@vexo.test cacheOps=0x1 allowForeign=No unixOnly = Yes"), 1u);
}

TEST(UserLookup, IgnoreListKeepsLocalNamesLocal)
{
    LookupScope scope;
    scope.agent.daemon = true;
    ScopedKey key("nss.user.ignore", "alice");
    ADObject principal = unixUser("alice", "1001");
    // The agent could answer for alice, so each null below comes from the ignore list and not from
    // a missing user.
    scope.agent.principalAnswers["alice"] = principal;
    CacheOps ops = 1;
    EXPECT_FALSE(findUserByUnixName("alice", ops, true));
    // The AD name path consults the list only with nss.user.ignore.all...
    EXPECT_EQ(findUserByADName("alice", ops, false, false), principal);
    // ...but a plain name on the list never reaches it.
    EXPECT_FALSE(findUserByName("alice", ops, false, false));
    {
        ScopedKey all("nss.user.ignore.all", "true");
        EXPECT_FALSE(findUserByADName("alice", ops, false, false));
    }
}

TEST(UserLookup, NamesWithSeparatorsGoStraightToTheADName)
{
    LookupScope scope;
    for (const char* name : {"a@vexo.test", "VEXO+a", "VEXO/a", "VEXO\\a"}) {
        scope.schema->questions.clear();
        scope.agent.principals.clear();
        CacheOps ops = 1;
        findUserByName(name, ops, false, false);
        // The schema may be skipped or asked for a UPN first, but a name with a separator must not
        // start with a Unix-name question.
        EXPECT_TRUE(scope.schema->questions.empty() ||
                    scope.schema->questions.front().rfind("upn", 0) == 0)
            << name;
        EXPECT_EQ(scope.agent.principals, (std::vector<std::string>{name})) << name;
    }
    // A plain name is tried as a Unix name first.
    scope.schema->questions.clear();
    CacheOps ops = 1;
    findUserByName("plain", ops, false, false);
    ASSERT_FALSE(scope.schema->questions.empty());
    EXPECT_EQ(scope.schema->questions.front(), "name plain");
}

TEST(UserLookup, UpnCandidatesThroughPreferredDomains)
{
    LookupScope scope;
    ScopedKey domains("agentrix.preferred.login.domains", "one.test two.test");
    scope.agent.outboundOnly["one.test"] = false;
    ADObject found = unixUser("bob", "1002");
    scope.schema->byUPN["bob@two.test"] = found;
    CacheOps ops = 1;
    EXPECT_EQ(findUserByADName("bob", ops, false, false), found);
    EXPECT_EQ(scope.schema->questions, (std::vector<std::string>{"upn bob@two.test"}));
}

TEST(UserLookup, ForeignUserByAlternateSuffixCode)
{
    LookupScope scope;
    scope.agent.outboundOnly["trust.test"] = true;
    ADObject foreign = unixUser("f", "3000");
    scope.agent.foreignUser = foreign;
    RecordCapture capture("base.objecthelper.user");
    struct Row {
        int code;
        bool asked;
    };
    // Code 0 lets the foreign search run, while 2 and 7 both suppress it, leaving the recorder
    // empty and the foreign user unreturned.
    for (const Row row : {Row{0, true}, Row{2, false}, Row{7, false}}) {
        scope.agent.altUpnCodes["trust.test"] = row.code;
        scope.agent.foreignAsked.clear();
        CacheOps ops = 1;
        ADObject found = findUserByADName("f@trust.test", ops, true, false);
        EXPECT_EQ(!scope.agent.foreignAsked.empty(), row.asked) << row.code;
        EXPECT_EQ(found == foreign, row.asked) << row.code;
    }
    EXPECT_EQ(RecordCapture::count("findUserByADName: attempting searching f@trust.test as foreign user."), 1u);
    // Two of the three rows skip the search, yet one skip line is expected, so one of the codes 2
    // and 7 is passed over without it.
    EXPECT_EQ(RecordCapture::count("findUserByADName: Skip attempting oneway-trust-outbound search for f@trust.test"),
              1u);
}

TEST(UserLookup, CanonicalAnswerReplacesTheNegativeEntry)
{
    LookupScope scope;
    // With these ops a plain miss does yield a negative entry, as the uid test shows, which makes
    // the check below meaningful.
    CacheOps ops = 3;
    // A name no canonical form: the negative entry of the miss is replaced
    // by the canonical-name answer (an empty object).
    ADObject found = findUserByADName("nobody", ops, false, false);
    EXPECT_FALSE(isNegativeEntry(found));
    EXPECT_FALSE(hasObject(found));
}

TEST(UserLookup, UnixOnlyWithoutUnixNameAnswersNull)
{
    LookupScope scope;
    ADObject plain = userWith({{"_dn", "CN=y,DC=vexo,DC=test"}, {"sAMAccountName", "y"}});
    scope.agent.principalAnswers["y@vexo.test"] = plain;
    CacheOps ops = 3;
    EXPECT_FALSE(findUserByADName("y@vexo.test", ops, false, true));
    // The same object is returned once unixOnly is off, so the null above is due to its missing
    // _UnixName.
    EXPECT_EQ(findUserByADName("y@vexo.test", ops, false, false), plain);
}

TEST(UserLookup, RejectedFilterIsIgnoredUnavailableOnlyWithRead)
{
    LookupScope scope;
    // The Unix-name attempt raises past its own guard only from the schema
    // of level 1 lookup itself: make the user helper's lookup raise.
    scope.schema->unixObjects = true;
    // Throws as soon as the schema is asked about Unix objects. The code is a public member so
    // that one instance can raise different errors in turn.
    struct Raising : LookupSchema {
        bool supportsUnixObjects() override { throw LDAPException(__FILE__, __LINE__, "bad filter", rc); }
        int rc = -7;
    };
    auto raising = std::make_shared<Raising>();
    // Takes over level 1 from the scope's own schema and, being declared later, is destroyed
    // before the scope.
    LevelOne level(raising);
    CacheOps ops = 0;
    EXPECT_NO_THROW(findUserByName("alice", ops, false, false));
    // Code -7 is swallowed even with ops 0, whereas -1 reaches the caller with ops 0 and is
    // swallowed with ops 1.
    raising->rc = -1;
    EXPECT_THROW(findUserByName("alice", ops, false, false), LDAPException);
    ops = 1;
    EXPECT_NO_THROW(findUserByName("alice", ops, false, false));
}

}  // namespace
}  // namespace vexo::test
