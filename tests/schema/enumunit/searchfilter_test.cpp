// Name-service filters rewritten into searches of a standard zone's
// extension objects: one row per case, all outputs compared.
#include <gtest/gtest.h>

#include "schema/kivschema.h"
#include "schema/kivschemar2.h"
#include "tests/runtime/record_capture.h"
#include "tests/schema/support/paged_zone.h"
#include "tests/schema/support/zone_directory.h"

namespace vexo::test {
namespace {

// One case: four inputs, then the eight expected outputs. The table fills it by position, so a new
// field needs its value at the same place in every row.
struct Row {
    // Decides how a name is searched: _UnixName=jdoe becomes cn=jdoe in version 5, while version 6
    // looks for login: values in keywords.
    int version;
    const char* attribute;
    const char* filter;
    bool netmask;  // "netmask" among the requested attributes
    // Expected: the result ("true", "false" or the exception), the output
    // filter, matched attribute, value, operator, type, map and iteration
    // flags.
    const char* result;
    // Expected also when the call throws: the output then holds the text as far as it had been
    // rewritten.
    const char* out;
    // Names the attribute only for a bound (>= or <=), and is empty for an equality, which the
    // filter itself expresses.
    const char* matched;
    // The number of a bound. A negative one is raised to zero: _Uid>=-5 gives 0.
    int value;
    // "none" where no operator was taken from the filter, as when the attribute keeps its name or
    // is missing.
    const char* comparison;
    // The number of the DSObjectType, compared through a cast: 0 in the user rows and 1 in the
    // group rows.
    int type;
    // True for the host and network rows, whose entries live in NIS maps.
    bool map;
    // Set when the value is a lone *, with or without blanks around it; j* is an ordinary pattern
    // and leaves it false.
    bool iterate;
};


// Folds the return value and a thrown exception into one text, so that a single column covers
// both. The outputs are references because they are compared after a throw as well.
std::string run(KIVSchema& schema, const Row& row, std::string& out, std::string& matched, int32_t& value,
                std::string& comparison, DSObjectType& type, bool& map, bool& iterate)
{
    // Ends with a null pointer, which marks the end of the list. The mixed case is deliberate in
    // effect: the netmask row passes only if the name is matched without regard to case.
    static const char* const netmask[] = {"cn", "NetMask", nullptr};
    bool result = false;
    const std::string error = raised([&] {
        result = schema.transformSchemaSearchFilter(row.attribute, "ignored", row.filter, row.netmask ? netmask : nullptr,
                                                    out, matched, value, comparison, type, map, iterate);
    });
    // raised gives "<no exception>" when the lambda ran to its end; only then does result mean
    // anything.
    return error != "<no exception>" ? error : (result ? "true" : "false");
}

TEST(ZoneSearchFilter, Rows)
{
    // A bound cannot be put as a match on a keywords value such as uid:1234. So (_Uid>=1000) turns
    // into the plain user filter, and _Uid, 1000 and >= come back beside it. (_Uid=1234) can be
    // matched directly and becomes (keywords=uid:1234), with the matched attribute empty and the
    // value 0. The cut-off filters stop at different points: after the attribute, after the
    // operator and after the digits, each with its own message.
    const Row rows[] = {
        // The worked example: a bound on the uid lists the users.
        {6, "_Uid", "(&(objectClass=user)(_Uid>=1000))", false, "true", kUserFilter, "_Uid", 1000, ">=", 0, false,
         false},
        {6, "_Uid", "(&(objectClass=user)(_Uid=1234))", false, "true",
         "(&(displayName=$VexoUserVersion*)(keywords=uid:1234))", "", 0, "=", 0, false, false},
        {6, "_Uid", "(&(objectClass=user)(_Uid~=12))", false, "true",
         "(&(displayName=$VexoUserVersion*)(keywords~=uid:12))", "", 0, "~=", 0, false, false},
        {6, "", "(&(objectClass=user)(_Uid=1))", false, "true", "(&(displayName=$VexoUserVersion*)(_Uid=1))", "", 0,
         "none", 0, false, false},
        {6, "_Shell", "(&(objectClass=user)(_Shell=/bin/sh))", false,
         "LDAPException: Miss-match between Person object type and attribute _Shell rc -7",
         "(&(displayName=$VexoUserVersion*)(_Shell=/bin/sh))", "", 0, "none", 0, false, false},
        {6, "_UnixName", "(&(objectClass=user)(_UnixName = * ))", false, "true",
         "(&(displayName=$VexoUserVersion*)(keywords =login: * ))", "", 0, "=", 0, false, true},
        {6, "_UnixName", "(&(objectClass=user)(_UnixName=*))", false, "true",
         "(&(displayName=$VexoUserVersion*)(keywords=login:*))", "", 0, "=", 0, false, true},
        {6, "_UnixName", "(&(objectClass=user)(_UnixName=j*))", false, "true",
         "(&(displayName=$VexoUserVersion*)(keywords=login:j*))", "", 0, "=", 0, false, false},
        {6, "_Gid", "(&(objectClass=group)(_Gid<=99))", false, "true", kGroupFilter, "_Gid", 99, "<=", 1, false,
         false},
        {6, "_Gid", "(&(objectClass=group)(_Gid=99))", false, "true",
         "(&(displayName=$VexoGroupVersion*)(keywords=gid:99))", "", 0, "=", 1, false, false},
        {6, "_Uid", "(&(objectClass=user)(_Uid>=-5))", false, "true", kUserFilter, "_Uid", 0, ">=", 0, false,
         false},
        {6, "_Uid", "(&(objectClass=user)(_Uid>=12", false,
         "LDAPException: Bad search filter (&(objectClass=user)(_Uid>=12 -> "
         "(&(displayName=$VexoUserVersion*)(keywords>=12 rc -7",
         "(&(displayName=$VexoUserVersion*)(keywords>=12", "_Uid", 0, ">=", 0, false, false},
        {5, "_UnixName", "(&(objectClass=user)(_UnixName=jdoe))", false, "true",
         "(&(displayName=$VexoUserVersion*)(cn=jdoe))", "", 0, "none", 0, false, false},
        // The attribute only where it starts a term, never inside a value.
        {6, "_Uid", "(&(cn=_Uid)(objectClass=user)(_Uid=5))", false, "true",
         "(&(cn=_Uid)(displayName=$VexoUserVersion*)(keywords=uid:5))", "", 0, "=", 0, false, false},
        {6, "_Uid", "(&(objectClass=user)(cn=_Uid))", false,
         "LDAPException: zoneSearch: Missing expected attribute: _Uid filter: "
         "(&(displayName=$VexoUserVersion*)(cn=_Uid)) rc 16",
         "(&(displayName=$VexoUserVersion*)(cn=_Uid))", "", 0, "none", 0, false, false},
        {6, "_Uid", "(&(objectClass=user)(_Uid ", false,
         "LDAPException: zoneSearch: Missing start operator: (&(objectClass=user)(_Uid  -> "
         "(&(displayName=$VexoUserVersion*)(keywords  rc 21",
         "(&(displayName=$VexoUserVersion*)(keywords ", "", 0, "none", 0, false, false},
        {6, "_Uid", "(&(objectClass=user)(_Uid>=", false,
         "LDAPException: zoneSearch: Missing end operator:  (&(objectClass=user)(_Uid>= -> "
         "(&(displayName=$VexoUserVersion*)(keywords>= rc 21",
         "(&(displayName=$VexoUserVersion*)(keywords>=", "", 0, "none", 0, false, false},
        // NIS maps keep their terms; a bare class term lists the map.
        {6, "_netName", "(&(objectClass=ipNetwork)(_netName=a))", true, "false",
         "(&(objectClass=ipNetwork)(_netmaskName=a))", "", 0, "none", 20, true, false},
        {6, "_netName", "(&(objectClass=ipNetwork)(_netName=a))", false, "false",
         "(&(objectClass=ipNetwork)(_netName=a))", "", 0, "none", 13, true, false},
        {6, "", "(objectClass=ipHost)", false, "true", "(&(objectClass=classStore)(!(CN=\\01*)))", "", 0, "none", 11,
         true, false},
        {6, "_Uid", "(objectClass=LocalUser)", false,
         "LDAPException: filter must specify an well-know NIS or RFC2307 objectCategory: (objectClass=LocalUser) rc -7",
         "(objectClass=LocalUser)", "", 0, "none", 5, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.attribute) + " " + row.filter);
        // Built anew for each row, since the version is fixed at construction and no state may
        // pass from one row to the next.
        KIVSchema schema(row.version, "Dynamic_Schema_2_0", "", 1);
        // The outputs start with values that no row expects, so one that the call forgot to set
        // shows up as "junk" or 77.
        std::string out = "junk";
        std::string matched = "junk";
        int32_t value = 77;
        std::string comparison = "junk";
        DSObjectType type = DS_ANY;
        // Both flags start as true, so a row expecting false proves that the call cleared them; a
        // row expecting true cannot tell a set flag from an untouched one.
        bool map = true;
        bool iterate = true;
        // Has to come first: this call fills the outputs that the lines below compare.
        EXPECT_EQ(run(schema, row, out, matched, value, comparison, type, map, iterate), row.result);
        EXPECT_EQ(out, row.out);
        EXPECT_EQ(matched, row.matched);
        EXPECT_EQ(value, row.value);
        EXPECT_EQ(comparison, row.comparison);
        EXPECT_EQ(static_cast<int>(type), row.type);
        EXPECT_EQ(map, row.map);
        EXPECT_EQ(iterate, row.iterate);
    }
}

TEST(ZoneSearchFilter, AnRfc2307ZoneNamesTheAttributeItself)
{
    KIVSchemaR2 schema(7, "", 1);
    std::string out, matched, comparison;
    int32_t value = 0;
    DSObjectType type = DS_ANY;
    bool map = false;
    bool iterate = false;
    // Passes no list of requested attributes at all, which the call accepts.
    EXPECT_TRUE(schema.transformSchemaSearchFilter("_Uid", "", "(&(objectClass=user)(_Uid=500))", nullptr, out,
                                                   matched, value, comparison, type, map, iterate));
    // The attribute is renamed in place and keeps its plain value: (uidNumber=500), not
    // (keywords=uid:500) as in the standard zone.
    EXPECT_EQ(out, "(&(displayName=$VexoUserVersion*)(uidNumber=500))");
    EXPECT_EQ(type, DS_USER);
    // The = stays in the filter but is not reported, as with the version 5 row above.
    EXPECT_EQ(comparison, "none");
}

TEST(ZoneSearchFilter, ATypeNoTableServesIsRefused)
{
    // Another schema's getCategoryFromFilter may produce a type this
    // transformation does not know.
    class LocalUsers : public KIVSchema {
    public:
        LocalUsers() : KIVSchema(6, "Dynamic_Schema_2_0", "", 1) {}
        // Leaves the filter as it is and reports a local user, so (x=1), which names no class,
        // gets as far as the choice by type. The LocalUser row above is refused with a different
        // message, hence by another check.
        void getCategoryFromFilter(std::string&, DSObjectType& type) override { type = DS_LOCAL_USER; }
    } schema;
    std::string out, matched, comparison;
    int32_t value = 0;
    DSObjectType type = DS_ANY;
    bool map = false;
    bool iterate = false;
    EXPECT_EQ(raised([&] {
                  schema.transformSchemaSearchFilter("_Uid", "", "(x=1)", nullptr, out, matched, value, comparison,
                                                     type, map, iterate);
              }),
              "LDAPException: must specify a known ADObjectHelper objectCategory rc -7");
}

TEST(ZoneSearchFilter, TheCachesFormAndItsRecords)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", "", 1);
    RecordCapture capture("base.schema.kiv");
    // The short form returns in one struct what the long form writes to its references.
    const SchemaSearchFilter next =
        schema.transformSchemaSearchFilter("_UnixName", "", "(&(objectClass=user)(_UnixName=*))");
    EXPECT_EQ(next.filter, "(&(displayName=$VexoUserVersion*)(keywords=login:*))");
    EXPECT_EQ(next.objectType, DS_USER);
    // The counterpart of the long form's comparison output.
    EXPECT_EQ(next.depthOperator, "=");
    EXPECT_EQ(RecordCapture::count(
                  "DEBUG base.schema.kiv Transforming zoneSearch filter (&(objectClass=user)(_UnixName=*))"),
              1U);
    // Logged because the value is a lone *, the case in which the long form sets its iteration
    // flag.
    EXPECT_EQ(RecordCapture::count(
                  "DEBUG base.schema.kiv Use _UnixName iteration for filter '(&(objectClass=user)(_UnixName=*))'"),
              1U);
}

}  // namespace
}  // namespace vexo::test
