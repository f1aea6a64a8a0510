// The DN helpers and the range options of ranged retrieval: text in, text
// out, no server.
#include "binding/dnhelpers.h"
#include "binding/ldapbind.h"

#include "runtime/error_util.h"
#include "runtime/ulkexcept.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs the DN helpers on literal strings and compares the text or the exception they give. The
// first group splits, builds and converts DNs, including the extended form with GUID and SID in
// front. The second builds search filters from outside values, and the third reads and writes the
// range option with which a large attribute is fetched in parts. Failures are mostly expected as
// BaseException with code 1, which expectBase checks for several tests.
struct ParentRow {
    const char* dn;
    const char* parent;  // null: "bad DN"
};

TEST(GetParentDN, Table)
{
    // The parent starts after the first comma that is not escaped. Two backslashes are one escaped
    // backslash, so the comma after them separates; with three, the last one escapes the comma and
    // the next comma counts. The rest is returned as it stands, including a leading blank or an
    // empty text. No separating comma, or one at the very start, is a bad DN.
    for (const ParentRow& row : {
             ParentRow{"CN=Ann,OU=Staff,DC=x,DC=y", "OU=Staff,DC=x,DC=y"},
             ParentRow{"CN=a\\,b,OU=x,DC=y", "OU=x,DC=y"},
             ParentRow{"CN=a\\\\,OU=x,DC=y", "OU=x,DC=y"},
             ParentRow{"CN=a\\\\\\,b,OU=x", "OU=x"},
             ParentRow{"CN=a, OU=x", " OU=x"},
             ParentRow{"CN=a,", ""},
             ParentRow{"CN=top", nullptr},
             ParentRow{",CN=a", nullptr},
             ParentRow{"", nullptr},
             ParentRow{"CN=a\\,b", nullptr},
         }) {
        if (row.parent != nullptr) {
            EXPECT_EQ(getParentDN(row.dn), row.parent) << row.dn;
            continue;
        }
        try {
            getParentDN(row.dn);
            ADD_FAILURE() << row.dn;
        } catch (const BaseException& e) {
            EXPECT_STREQ(e.what(), "bad DN") << row.dn;
            EXPECT_EQ(e.rc(), 1);
        }
    }
}


// Expects BaseException with text and code 1 from call.
template <typename Call>
void expectBase(Call call, const std::string& text, const std::string& label)
{
    // The message is compared whole, not just its beginning, so a label names the case when it
    // differs.
    try {
        call();
        ADD_FAILURE() << label << ": no exception";
    } catch (const BaseException& e) {
        EXPECT_EQ(e.what(), text) << label;
        EXPECT_EQ(e.rc(), 1) << label;
    }
}

TEST(DnHelpers, GetRDN)
{
    EXPECT_EQ(getRDN("CN=Ann,OU=Staff,DC=x,DC=y"), "CN=Ann");
    EXPECT_EQ(getRDN("cn=a\\,b,dc=y"), "cn=a\\2Cb");  // the library's LDAPv3 form
    // A plus sign joins several values into one RDN, so it does not end the part returned.
    EXPECT_EQ(getRDN("uid=x+cn=y,dc=z"), "uid=x+cn=y");
    // A later RDN that is not UTF-8 does not matter (nor leak: ASan);
    // a first one is a bad DN.
    EXPECT_EQ(getRDN("CN=Ann,OU=\xff\xffStaff,DC=X,DC=y"), "CN=Ann");
    expectBase([] { getRDN("OU=\xff\xff,DC=x"); }, "bad DN OU=\xff\xff,DC=x", "not UTF-8");
    expectBase([] { getRDN(""); }, "bad DN ", "empty");
    expectBase([] { getRDN("not a dn"); }, "bad DN not a dn", "no type");
    const std::string longDN(600, 'x');
    // The message is cut to 511 characters: the 7 of "bad DN " and 504 of the 600 x.
    expectBase([&] { getRDN(longDN); }, ("bad DN " + longDN).substr(0, 511), "cut");
}

TEST(DnHelpers, ChildDNs)
{
    // The name is inserted as given. It must already be escaped, since the backslash is neither
    // doubled nor removed.
    EXPECT_EQ(buildChildDN("OU=x,DC=y", "a\\,b", "CN"), "CN=a\\,b,OU=x,DC=y");
    vexo::ADObject parent("OU=x,DC=y");
    vexo::ADObject child = buildChildDN(parent, "Bob", "cn");
    // The other overload takes and returns an object, and the new DN is found under its "_dn"
    // attribute.
    EXPECT_EQ(vexo::getStringAttr(child, "_dn", ""), "cn=Bob,OU=x,DC=y");
}

TEST(DnHelpers, DomainForms)
{
    struct Row {
        const char* domain;
        const char* lower;
        const char* upper;
    };
    // Each piece between dots becomes a component, even an empty one, so a trailing dot adds a
    // bare "dc=". The first form has only its attribute types in lower case and keeps the case of
    // the domain, while the second puts everything in upper case.
    const Row rows[] = {
        {"Corp.Example.com", "dc=Corp,dc=Example,dc=com", "DC=CORP,DC=EXAMPLE,DC=COM"},
        {"", "dc=", "DC="},
        {"x.test.", "dc=x,dc=test,dc=", "DC=X,DC=TEST,DC="},
        {"single", "dc=single", "DC=SINGLE"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(domainToLowerCaseDN(row.domain), row.lower) << row.domain;
        EXPECT_EQ(domainToUpperCaseDN(row.domain), row.upper) << row.domain;
    }
    // Only the DC parts are joined, in upper case. A DN without any gives an empty text, not an
    // exception.
    EXPECT_EQ(getDomainFromDN("CN=a,DC=ldaplab,DC=test"), "LDAPLAB.TEST");
    EXPECT_EQ(getDomainFromDN("CN=a,OU=b"), "");
    EXPECT_EQ(getDomainFromDN(""), "");
}

TEST(DnHelpers, ExtendedDNPieces)
{
    const std::string guid = "<GUID=00112233445566778899aabbccddeeff>";
    const std::string sid = "<SID=010100000000000512000000>";
    const std::string full = guid + ";" + sid + ";CN=x,DC=y";
    EXPECT_EQ(getDNFromExtendedDN(full), "CN=x,DC=y");
    EXPECT_EQ(getDNFromExtendedDN("CN=x,DC=y"), "CN=x,DC=y");
    EXPECT_EQ(getDNFromExtendedDN("<no semicolon"), "<no semicolon");
    // It starts with "<" and has a semicolon, but no ">;" that would end the prefix. The text
    // without a semicolon above is passed through instead.
    expectBase([] { getDNFromExtendedDN("<GUID=1;CN=x"); }, "bad extended DN", "no >;");
    // For the same input stripExtendedDNPrefix returns the text unchanged, which suits callers
    // that cannot handle an exception.
    EXPECT_EQ(stripExtendedDNPrefix("<GUID=1;CN=x"), "<GUID=1;CN=x");
    EXPECT_EQ(stripExtendedDNPrefix(full), "CN=x,DC=y");
    EXPECT_EQ(stripExtendedDNPrefix("x>;CN=y"), "CN=y");  // no test of the first character

    EXPECT_EQ(getGuidFromExtendedDN(full), guid);
    // The GUID is found wherever it stands among the pieces and is returned with its angle
    // brackets.
    EXPECT_EQ(getGuidFromExtendedDN(sid + ";" + guid + ";CN=x"), guid);
    EXPECT_EQ(getGuidFromExtendedDN("CN=x,DC=y"), "CN=x,DC=y");
    expectBase([&] { getGuidFromExtendedDN(sid + ";CN=x"); }, "bad extended DN", "SID only");
    expectBase([] { getGuidFromExtendedDN("<GUID=0011;CN=x"); }, "bad extended DN", "no >");

    // Bare hex digits are wrapped and put in lower case, so both ways of writing a GUID end in the
    // same DN.
    EXPECT_EQ(makeGuidDN("00112233445566778899AABBCCDDEEFF"), guid);
    EXPECT_EQ(makeGuidDN(full), guid);
    // A plain DN is refused here, while getGuidFromExtendedDN hands it back unchanged.
    EXPECT_THROW(makeGuidDN("CN=x,DC=y"), vexo::BadDataException);
}

TEST(DnHelpers, SearchByNameFilter)
{
    struct Row {
        const char* type;
        const char* attribute;
        std::string value;
        std::string filter;
    };
    // The type is matched with case: "user" finds persons and computers, but "User" falls into the
    // general form with objectClass=*. Special characters in the value get a backslash. One
    // exception exists: for "any" with sIDHistory, a value made up wholly of backslash and two hex
    // digits is used as it is. "\01\0" ends in half a group and is escaped, and so is "\01\05" for
    // type "user".
    const Row rows[] = {
        {"user", "sAMAccountName", "bob*",
         "(&(objectClass=User)(|(objectCategory=Person)(objectCategory=Computer))(sAMAccountName=bob\\*))"},
        {"Group", "cn", "(g)", "(&(objectClass=Group)(objectCategory=Group)(cn=\\(g\\)))"},
        {"Person", "cn", "a", "(&(objectClass=User)(objectCategory=Person)(cn=a))"},
        {"Computer", "cn", "h$", "(&(objectClass=User)(objectCategory=Computer)(cn=h$))"},
        {"User", "cn", "a", "(&(objectClass=*)(objectCategory=User)(cn=a))"},
        {"user", "sIDHistory", "\\01\\05", "(&(objectClass=User)(|(objectCategory=Person)(objectCategory=Computer))"
                                         "(sIDHistory=\\\\01\\\\05))"},
        {"any", "sIDHistory", "\\01\\05\\aF", "(&(!(objectCategory=ForeignSecurityPrincipal))(sIDHistory=\\01\\05\\aF))"},
        {"any", "sIDHistory", "S-1-5-21-1", "(&(!(objectCategory=ForeignSecurityPrincipal))(sIDHistory=S-1-5-21-1))"},
        // Outside text that is not wholly escapes is escaped like any value.
        {"any", "sIDHistory", "*)(objectClass=*",
         "(&(!(objectCategory=ForeignSecurityPrincipal))(sIDHistory=\\*\\)\\(objectClass=\\*))"},
        {"any", "sIDHistory", "\\01\\0", "(&(!(objectCategory=ForeignSecurityPrincipal))(sIDHistory=\\\\01\\\\0))"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(buildSearchByNameFilter(row.type, row.attribute, row.value), row.filter) << row.value;

    std::string stars;
    for (int i = 0; i < 5000; ++i)
        stars += "\\*";
    // The value doubles to 10000 characters here, so the filter must not be built in a buffer of
    // fixed size.
    EXPECT_EQ(buildSearchByNameFilter("Group", "cn", std::string(5000, '*')),
              "(&(objectClass=Group)(objectCategory=Group)(cn=" + stars + "))");
}

TEST(RangeOption, ParseTable)
{
    struct Row {
        const char* name;
        const char* returned;
        bool match;
        int low;
        int high;
    };
    // The name matches without regard to case, but must be followed by the end or a semicolon, so
    // memberOf is no match for member. A high of -1 stands for "*", the open end. An incomplete
    // range counts as no range and gives 0 and -1, other options are skipped, and a number too
    // large for int is held at 2147483647.
    const Row rows[] = {
        {"member", "member", true, 0, -1},
        {"member", "MEMBER", true, 0, -1},
        {"member", "MEMBER;Range=0-1499", true, 0, 1499},
        {"member", "member;range=1500-*", true, 1500, -1},
        {"member", "member;x-tag", true, 0, -1},
        {"member", "member;x-tag;range=5-9", true, 5, 9},
        {"member", "member;range=abc", true, 0, -1},
        {"member", "member;range=10", true, 0, -1},
        {"member", "member;range=10-", true, 0, -1},
        {"member", "member;range=-5", true, 0, -1},
        {"member", "member;range=99999999999-*", true, 2147483647, -1},
        {"member", "memberOf", false, 7, 7},
        {"memberOf", "member", false, 7, 7},
        {"member", "member;", true, 0, -1},
        {"member", "mem", false, 7, 7},
    };
    for (const Row& row : rows) {
        // Neither 0 nor -1, so the rows without a match show that both variables were left
        // untouched.
        int low = 7;
        int high = 7;
        EXPECT_EQ(parseRangeOption(row.name, row.returned, low, high), row.match) << row.returned;
        EXPECT_EQ(low, row.low) << row.returned;
        EXPECT_EQ(high, row.high) << row.returned;
    }
}

TEST(RangeOption, RangedAttributeName)
{
    // The reverse of the parsing above: -1 is written as "*", and parsing the result gives 1500
    // and -1 again.
    EXPECT_EQ(rangedAttributeName("member", 1500, -1), "member;range=1500-*");
    EXPECT_EQ(rangedAttributeName("member", 0, 1499), "member;range=0-1499");
    EXPECT_EQ(rangedAttributeName("member", 4294967295u, 7), "member;range=429496729-7");  // 9 digits at most
}

}  // namespace
