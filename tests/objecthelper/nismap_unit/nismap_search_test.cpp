// The NIS-map searches of the zone schema: filters byte for byte (and as
// OpenLDAP encodes them), the local checks of what the directory answers,
// the value search and the choice among extension candidates.
#include <gtest/gtest.h>
#include <ldap.h>

#include <string>
#include <vector>

#include "runtime/error_util.h"
#include "tests/objecthelper/nismap_unit/nismap_support.h"

namespace vexo::test {
namespace {

// Checks filter building and local answer checking without a directory: tests put entries into the
// recording schema as the answer, then read back the filters and bases it recorded. The filter
// table serves two tests, one comparing bytes and one passing the filters to OpenLDAP. The value
// search and the candidate choice are judged by the entry returned and by the log lines written.
// Log counts need a live CapturedLog, and since take() empties the shared records, a count covers
// just what was logged since the last take().
struct FilterCase {
    const char* category;
    const char* key;
    NssKeyValues keyValues;
    bool caseSensitive;
    const char* filter;
};

// An empty expected filter means that no search can be built: the Person row has a key and a
// condition yet gives none, as does ipService with neither. Rows with caseSensitive false expect
// the filter in lower case, attribute names included, so "Server1" becomes (description=server1).
// In condition values a leading star keeps its wildcard meaning, as in "*srv", while the star in
// "6*" is escaped to 6\*.
const std::vector<FilterCase>& filterCases()
{
    static const std::vector<FilterCase> cases{
        {"ipService", "smtp", {}, true, "(&(description=smtp)(!(CN=\\01*)))"},
        {"ipService", "", {{"_servicePort", "25"}, {"_serviceProto", "tcp"}}, true,
         "(&(adminDescription=*25/tcp*)(!(CN=\\01*)))"},
        {"ipService", "", {{"_servicePort", "53"}, {"_serviceProto", ""}}, true,
         "(&(adminDescription=*53/*)(!(CN=\\01*)))"},
        {"ipService", "", {{"_serviceAliases", "mail"}, {"_serviceProto", "tcp"}}, true,
         "(&(adminDescription=*/tcp*mail*)(!(CN=\\01*)))"},
        {"ipHost", "", {{"_hostName", "*srv"}}, false, "(&(admindescription=*srv*)(!(cn=\\01*)))"},
        {"ipHost", "Server1", {}, false, "(&(description=server1)(!(cn=\\01*)))"},
        {"SolarisExecAttr", "", {{"_execAttrId", "/usr/bin/ls"}}, true,
         "(&(adminDescription=*:*:*:*:*:/usr/bin/ls:*)(!(CN=\\01*)))"},
        {"Person", "smtp", {{"x", "y"}}, true, ""},
        {"ipService", "", {}, true, ""},
        // Outside text cannot widen or break the search.
        {"automount", "*", {{"_automountMapName", "auto.master"}}, true, "(&(description=\\*)(!(CN=\\01*)))"},
        {"ipService", "a(b)", {}, true, "(&(description=a\\(b\\))(!(CN=\\01*)))"},
        {"ipHost", "", {{"_hostName", "a(b"}}, false, "(&(admindescription=*a\\28b*)(!(cn=\\01*)))"},
        {"ieee802Device", "", {{"_etherAddr", "*0:1a:2b:3c:4d:*e"}}, false,
         "(&(admindescription=*0:1a:2b:3c:4d:*e*)(!(cn=\\01*)))"},
        {"IpProtocol", "", {{"_protoNumber", "6*"}}, true, "(&(adminDescription=*6\\**)(!(CN=\\01*)))"},
    };
    return cases;
}

TEST(NisSearchFilter, ByteForByte)
{
    RecordingKivSchema schema;
    for (const FilterCase& c : filterCases()) {
        // Names the row in a failure message, since all rows share the one expectation below.
        SCOPED_TRACE(std::string(c.category) + " key '" + c.key + "'");
        EXPECT_EQ(c.filter, schema.findByNssKeyValueFilter(c.key, c.keyValues, c.category, c.caseSensitive));
    }
}

// In the filter the hidden-entry mark is written as the three characters \01 and not as the byte
// itself. The term has twelve characters: (!(CN= is six, \01 is three, and *)) is three. A raw
// 0x01 byte anywhere in the filter fails the test.
TEST(NisSearchFilter, HiddenTermIsBackslashZeroOne)
{
    RecordingKivSchema schema;
    const std::string filter = schema.findByNssKeyValueFilter("k", {}, "ipService", true);
    const std::string term = "(!(CN=\\01*))";
    ASSERT_EQ(12u, term.size());
    EXPECT_NE(std::string::npos, filter.find(term));
    EXPECT_EQ(std::string::npos, filter.find('\x01'));
}

TEST(NisSearchFilter, TooLongValueRaisesWithTheLength)
{
    RecordingKivSchema schema;
    // Escaping doubles each '*': past 1024 bytes more than the key.
    const std::string key(1100, '*');
    // Caught by hand because both the message and the code of the exception are checked, and
    // EXPECT_THROW would give access to neither.
    try {
        schema.findByNssKeyValueFilter(key, {}, "ipService", true);
        FAIL() << "no exception";
    } catch (const BadDataException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("filter exceeded buffer size. value = "));
        // The code carries the length that was needed: 13 characters for "(description=", 2200 for
        // the 1100 escaped stars and 1 more, which makes 2214.
        EXPECT_EQ(static_cast<int>(std::string("(description=").size() + 2200 + 1), e.rc());
    }
}

// OpenLDAP encodes every filter (a search to a closed port fails at the
// connection, never at the filter).
TEST(NisSearchFilter, OpenLdapEncodesEveryFilter)
{
    RecordingKivSchema schema;
    for (const FilterCase& c : filterCases()) {
        const std::string filter = schema.findByNssKeyValueFilter(c.key, c.keyValues, c.category, c.caseSensitive);
        // Rows that build no search have nothing to encode.
        if (filter.empty())
            continue;
        LDAP* ld = nullptr;
        // Initializing the handle opens no connection. The first operation does, so success here
        // says nothing about the port.
        ASSERT_EQ(LDAP_SUCCESS, ldap_initialize(&ld, "ldap://127.0.0.1:1"));
        int msgid = 0;
        const int rc = ldap_search_ext(ld, "DC=x", LDAP_SCOPE_ONELEVEL, filter.c_str(), nullptr, 0, nullptr, nullptr,
                                       nullptr, 0, &msgid);
        // A filter that OpenLDAP cannot parse would give LDAP_FILTER_ERROR instead. EXPECT rather
        // than ASSERT lets the loop go on to the unbind, which frees the handle.
        EXPECT_EQ(LDAP_SERVER_DOWN, rc) << filter << ": " << ldap_err2string(rc);
        ldap_unbind_ext_s(ld, nullptr, nullptr);
    }
}

class NisSearchKeyValue : public ::testing::Test {
protected:
    SchemaAtLevelOne level;
    // Must be declared after level, because members are initialized in declaration order and this
    // reference binds to the schema that level owns.
    RecordingKivSchema& schema = *level.schema;
    CacheOps ops = 7;

    // Keeps the order of the list, so comparing the result with a vector checks order as well as
    // content.
    std::vector<std::string> cns(ADObjectList list)
    {
        std::vector<std::string> out;
        for (ADObject e : *list)
            out.push_back(attr(e, "cn"));
        return out;
    }
};

// Of the seven entries five are invalid, one differs from the key in case, and one survives. The
// invalid ones are the CN starting with byte 0x01, the two marked by attributes, the object around
// a null pointer and the default-constructed object.
TEST_F(NisSearchKeyValue, InvalidEntriesAndKeyCaseAreDropped)
{
    // The filter already excludes such a CN on the server, but the local check must drop it too if
    // it arrives all the same.
    ADObject hidden = RecordingKivSchema::entry("ipService", std::string("\x01") + "h", "smtp", "smtp 25/tcp");
    ADObject marked = RecordingKivSchema::entry("ipService", "m", "smtp", "smtp 25/tcp");
    marked["_nssEntryInvalid"] = "true";
    ADObject negative = RecordingKivSchema::entry("ipService", "n", "smtp", "smtp 25/tcp");
    negative["_negativeResponse"] = "1";
    schema.entries = {hidden, marked, negative, ADObject(static_cast<ADObjectImpl*>(nullptr)), ADObject(),
                      RecordingKivSchema::entry("ipService", "upper", "SMTP", "SMTP 25/tcp"),
                      RecordingKivSchema::entry("ipService", "good", "smtp", "smtp 25/tcp mail")};
    CapturedLog log;
    // Key and condition must both hold. "SMTP" has the right port but fails the case-sensitive key
    // comparison, and that is logged apart from the invalid entries.
    ADObjectList found = schema.findByNssKeyValue("smtp", {{"_servicePort", "25"}}, "ipService", ops, true);
    EXPECT_EQ((std::vector<std::string>{"good"}), cns(found));
    const auto lines = CapturedLog::take();
    EXPECT_EQ(5, CapturedLog::count(lines, "Skipping invalid NIS item."));
    EXPECT_EQ(1, CapturedLog::count(lines, "Search using key smtp does not match SMTP"));
    EXPECT_EQ(1, CapturedLog::count(lines, "Returned nis item CN=good,"));
    // The category selects the map container: ipService is searched below CN=services of the zone.
    EXPECT_EQ("CN=services,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test", schema.bases.back());
}

TEST_F(NisSearchKeyValue, Conditions)
{
    // The text after the address splits into the name web01 and the aliases www and ftp, so this
    // entry has a multi-valued _hostAliases. The next one has a name and no alias at all.
    ADObject multi = RecordingKivSchema::entry("ipHost", "multi", "10.0.0.5", "10.0.0.5 web01 www ftp");
    ADObject escaped = RecordingKivSchema::entry("ipHost", "esc", "10.0.0.6", "10.0.0.6 a*b");
    schema.entries = {multi, escaped};
    struct Row {
        NssKeyValues conditions;
        std::vector<std::string> found;
    } rows[] = {
        {{{"_hostAliases", "ftp"}}, {"multi"}},
        {{{"_hostAliases", "nope"}}, {}},
        {{{"_hostName", "*anything"}}, {"multi", "esc"}},       // wildcard: kept unchecked
        {{{"_hostName", "a\\*b"}}, {"esc"}},                    // escaped star: compared, unescaped
        {{{"_hostName", ""}}, {"multi", "esc"}},                // empty value: satisfied
        {{{"_hostName", "WEB01"}}, {"multi"}},                  // case-insensitive map
    };
    for (const Row& row : rows) {
        // Each row holds exactly one condition, so begin() is valid and its value identifies the
        // row.
        SCOPED_TRACE(row.conditions.begin()->second);
        // The key is empty, so the condition alone decides which entries stay.
        EXPECT_EQ(row.found, cns(schema.findByNssKeyValue("", row.conditions, "ipHost", ops, false)));
    }
    // Created after the loop, and its constructor empties the records, so the counts below cover
    // just the two searches that follow.
    CapturedLog log;
    schema.findByNssKeyValue("", {{"_hostAliases", "nope"}}, "ipHost", ops, false);
    schema.findByNssKeyValue("", {{"_hostName", "nope"}}, "ipHost", ops, false);
    const auto lines = CapturedLog::take();
    // Two entries times two searches give four comparisons, all rejected. One is multi-valued, the
    // aliases of "multi". The other three are single: the missing alias of "esc" and the names of
    // both entries.
    EXPECT_EQ(1, CapturedLog::count(lines, "Rejected multi value nis item CN=multi,"));
    EXPECT_EQ(3, CapturedLog::count(lines, "Rejected single value nis item"));
    EXPECT_EQ(4, CapturedLog::count(lines, "Input parameter attr: _host"));
}

// For automount the map name picks the search base and no filter is built. The entry comes back
// although its category is another one and its key and description are empty, so the conditions
// are not checked against it.
TEST_F(NisSearchKeyValue, AutomountListAsFound)
{
    ADObject bad = RecordingKivSchema::entry("ipService", "x", "", "");
    schema.entries = {bad};
    ADObjectList found =
        schema.findByNssKeyValue("", {{"_automountMapName", "auto.home"}}, "automount", ops, true);
    EXPECT_EQ(1u, found->size());
    EXPECT_EQ("CN=auto.home,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test", schema.bases.back());
    EXPECT_EQ("", schema.filters.back());
}

TEST_F(NisSearchKeyValue, ValueSearchFirstMatchAndDuplicateLines)
{
    ADObject one = RecordingKivSchema::entry("ipService", "a", "smtp", "smtp 25/tcp mail");
    ADObject two = RecordingKivSchema::entry("ipService", "b", "smtp2", "smtp2 25/tcp mail other");
    ADObject three = RecordingKivSchema::entry("ipService", "c", "smtp3", "smtp3 25/tcp");
    schema.entries = {one, two, three};
    CapturedLog log;
    // All three entries have port 25. The first in list order is returned, and "b" and "c" are
    // logged as duplicates, hence two lines.
    ADObject found = schema.findByNssValueWithFilter("_servicePort", "25", "(f)", "ipService", ops, true);
    EXPECT_EQ("a", attr(found, "cn"));
    auto lines = CapturedLog::take();
    EXPECT_EQ(2, CapturedLog::count(lines, "duplicate item "));
    EXPECT_EQ(1, CapturedLog::count(lines, "duplicate item CN=b,CN=services,CN=NisMaps,CN=vexozone,CN=Zones,DC=vexolab,DC=test found by value 25.  Returning CN=a,"));
    // Levels by value count: a multi-valued match at DEBUG, a single one at INFO.
    Props().put("log.base.schema.kiv", "INFO");
    // A changed property takes effect through this call. The destructor of CapturedLog clears the
    // level again, so the change does not reach later tests.
    Logger::ReconfigureLevels(Props());
    found = schema.findByNssValueWithFilter("_serviceAliases", "mail", "(f)", "ipService", ops, true);
    lines = CapturedLog::take();
    // Entry "b" holds the aliases mail and other, so its duplicate line is a DEBUG one and is
    // dropped at INFO. The port search below has single values, and both its lines still appear.
    EXPECT_EQ(0, CapturedLog::count(lines, "duplicate item CN=b"));
    found = schema.findByNssValueWithFilter("_servicePort", "25", "(f)", "ipService", ops, true);
    lines = CapturedLog::take();
    EXPECT_EQ(2, CapturedLog::count(lines, "duplicate item"));
    EXPECT_FALSE(schema.findByNssValueWithFilter("_servicePort", "26", "(f)", "ipService", ops, true));
}

// Covers how one entry is picked from several candidates: by list order, by type filter, by
// skipping secondary extensions and, for netgroups, by the description named in the search filter.
TEST(NisSearchMatchExtension, Rows)
{
    RecordingKivSchema schema;
    auto list = [](std::vector<ADObject> entries) {
        ADObjectList out;
        for (ADObject& e : entries)
            out->push_back(e);
        return out;
    };
    ADObject hostA = RecordingKivSchema::entry("ipHost", "a", "10.0.0.1", "10.0.0.1 a");
    ADObject hostB = RecordingKivSchema::entry("ipHost", "b", "10.0.0.2", "10.0.0.2 b");
    ADObject svc = RecordingKivSchema::entry("ipService", "s", "ssh", "ssh 22/tcp");
    CapturedLog log;
    // Type filter 0 rules out neither host, so the first in the list wins and the second causes
    // just the duplicate line.
    ADObject found = schema.matchExtension("(f)", 0, "ipHost", list({hostA, hostB}));
    EXPECT_EQ("a", attr(found, "cn"));
    // The chosen entry is given its type value as text. For a host it is 10, in bits 1010, which
    // shares no bit with the filters 4 and 1 used below.
    EXPECT_EQ("10", attr(found, "_ExtensionsApplied"));
    auto lines = CapturedLog::take();
    EXPECT_EQ(1, CapturedLog::count(lines, "Duplicate extension object types found for search filter (f)"));
    // The type filter keeps candidates sharing a bit: 12 & 2 != 0, 10 & 4 == 0.
    EXPECT_EQ("s", attr(schema.matchExtension("(f)", 4, "ipService", list({hostA, svc})), "cn"));
    EXPECT_FALSE(schema.matchExtension("(f)", 1, "ipService", list({hostA, svc})));
    // Type filter 1 skips a secondary extension.
    ADObject secondary = RecordingKivSchema::entry("oncRpc", "sec", "nfs", "nfs 100003");
    secondary["keywords"] = "altGuid:1234";
    ADObject primary = RecordingKivSchema::entry("oncRpc", "pri", "nfs", "nfs 100003");
    // Drops the lines of the calls above, so that the count after the next search sees that search
    // alone.
    CapturedLog::take();
    // The secondary entry stands first in the list, so the result shows that it was skipped and
    // not merely outranked by order.
    EXPECT_EQ("pri", attr(schema.matchExtension("(f)", 1, "oncRpc", list({secondary, primary})), "cn"));
    EXPECT_EQ(1, CapturedLog::count(CapturedLog::take(), "Skipping secondary user extension CN=sec,"));
    // Netgroups: the escaped description must stand behind "description=".
    ADObject ng = RecordingKivSchema::entry("NisNetgroup", "n", "grp(1)", "grp(1) (h,u,d)");
    // The stored description grp(1) is escaped to grp\(1\) before it is looked for in the filter.
    // The unescaped filter therefore gives null, although it names the same group to a reader.
    EXPECT_FALSE(schema.matchExtension("(description=grp(1))", 0, "NisNetgroup", list({ng})));
    EXPECT_EQ("n", attr(schema.matchExtension("(description=grp\\(1\\))", 0, "NisNetgroup", list({ng})), "cn"));
}

}  // namespace
}  // namespace vexo::test
