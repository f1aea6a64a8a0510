/*
 * Pins the DN helpers to fixed inputs: escaping and its reverse, splitting at unescaped commas,
 * extended DNs, and conversion between DNs, domains and canonical names. Malformed input is
 * covered along with the good cases, often down to the exception text. The last test sends random
 * values through escapeRDNValue and lets OpenLDAP's own parser decode them, so the escaping is not
 * judged only by its counterpart here.
 */
#include "wire/guid.h"
#include "tests/support/test_seed.h"
#include "wire/dn.h"
#include "runtime/error_util.h"
#include "wire/sid.h"

#include <gtest/gtest.h>

#include <ldap.h>

#include <random>

namespace vexo {
namespace {

TEST(Dn, Escaping)
{
    // The functions share one signature, so a single table drives them all. The same character is
    // written differently by context: a comma becomes "\2C" in a DN inside a filter but "\," in an
    // RDN value, and spaces in an RDN value are escaped at its ends, not in the middle.
    struct Case {
        std::string (*fn)(std::string);
        std::string in;
        std::string out;
    } cases[] = {
        {escapeFilterValue, "a*b(c)\\d", "a\\*b\\(c\\)\\\\d"},
        {escapeFilterValue, "plain", "plain"},
        {escapeDNForFilter, "Smith, John", "Smith\\2C\\20John"},
        {escapeDNForFilter, "x\xC3y", "x\\C3y"},
        {escapeDNForFilter, "a*(b)\\", "a\\*\\(b\\)\\\\"},
        {escapeDNForFilter, "=+\"<>#;\r\n", "\\3D\\2B\\22\\3C\\3E\\23\\3B\\0D\\0A"},
        {escapeRDNValue, " a ", "\\ a\\ "},
        {escapeRDNValue, "#1", "\\#1"},
        {escapeRDNValue, "a,b=c", "a\\,b\\=c"},
        {escapeRDNValue, "   ", "\\ \\ \\ "},
        {escapeRDNValue, "a b", "a b"},
        {escapeRDNValue, "", ""},
        {escapeCanonicalName, "a/b\\c", "a\\/b\\\\c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.in), c.out) << c.in;
}

TEST(Dn, Unescaping)
{
    EXPECT_EQ(unescapeDN("Smith\\, John"), "Smith, John");
    EXPECT_EQ(unescapeDN("a\\2Cb"), "a,b");
    EXPECT_EQ(unescapeDN("a\\2cb"), "a,b");
    EXPECT_EQ(unescapeFilterValue("a\\*b\\2a"), "a*b*");
    // The three bad forms are a backslash at the end, two characters that are not hex, and a
    // single hex digit. The message must quote the whole input.
    for (const std::string bad : {"a\\", "a\\zz", "a\\2"}) {
        try {
            unescapeDN(bad);
            ADD_FAILURE() << bad;
        } catch (const BadDataException& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid escape sequence " + bad);
        }
    }
    // "\," is a valid escape in a DN, as shown above, but not in a canonical name.
    EXPECT_THROW(unescapeCanonicalName("a\\,b"), BadDataException);
}

TEST(Dn, Positions)
{
    // An odd number of backslashes before the position means escaped. In the second case two of
    // them stand before the comma and form an escaped backslash, so the comma is a real separator.
    // A position past the end gives false.
    EXPECT_TRUE(isEscapedAt("\\,b", 1));
    EXPECT_FALSE(isEscapedAt("\\\\,b", 2));
    EXPECT_FALSE(isEscapedAt("\\,b", 0));
    EXPECT_FALSE(isEscapedAt("", 3));
    // The split is at the first unescaped comma, and the value keeps its escapes; callers wanting
    // plain text must still unescape it.
    EXPECT_EQ(firstRDNValue("CN=Smith\\, John,CN=Users,DC=x"), "Smith\\, John");
    EXPECT_EQ(parentDN("CN=Smith\\, John,CN=Users,DC=x"), "CN=Users,DC=x");
    // A DN with a single component is its own parent, so a loop climbing with parentDN cannot wait
    // for an empty string.
    EXPECT_EQ(parentDN("CN=x"), "CN=x");
    EXPECT_EQ(firstRDNValue("CN=a\\"), "a\\");
    EXPECT_EQ(parentDN(""), "");
    EXPECT_EQ(firstRDNValue(""), "");
    // Text without "=" throws, while the empty string just above gives an empty value.
    EXPECT_THROW(firstRDNValue("CN"), std::out_of_range);
    EXPECT_EQ(replaceLeafCN("CN=old,CN=Users,DC=x", "new"), "CN=new,CN=Users,DC=x");
    EXPECT_EQ(replaceLeafCN("", "new"), "");
}

TEST(Dn, ExtendedDNs)
{
    const std::string hex = "00112233445566778899aabbccddeeff";
    GuidBytes g = guidFromString(hex);
    EXPECT_EQ(stripExtendedDN("<GUID=" + hex + ">;<SID=01>;CN=x,DC=y"), "CN=x,DC=y");
    EXPECT_EQ(stripExtendedDN("CN=x,DC=y"), "CN=x,DC=y");
    EXPECT_EQ(makeExtendedDN(g, SID(), "CN=x"), "<GUID=" + hex + ">;CN=x");
    // The SID reads as revision 01, one subauthority, the authority 5 in six big-endian bytes,
    // then 18 as the little-endian 12000000. The empty SID in the case before adds no component.
    EXPECT_EQ(makeExtendedDN(g, SID("S-1-5-18"), "CN=x"), "<GUID=" + hex + ">;<SID=010100000000000512000000>;CN=x");
    // A DN that already starts with an extended component comes back unchanged, and the GUID is
    // not added.
    EXPECT_EQ(makeExtendedDN(g, SID(), "<X=1>;CN=x"), "<X=1>;CN=x");
    EXPECT_EQ(guidTextFromExtendedDN("<GUID=" + hex + ">;CN=x"), hex);
    EXPECT_EQ(guidTextFromExtendedDN("CN=x"), "");
}

TEST(Dn, Domains)
{
    EXPECT_EQ(domainToDN(""), "");
    EXPECT_EQ(domainToDN("corp.example.com"), "DC=corp,DC=example,DC=com");
    EXPECT_EQ(dnToDomain("CN=x,OU=y,DC=corp,DC=example,DC=com"), "CORP.EXAMPLE.COM");
    // Only what precedes the first DC= is cut off. Text after the domain components stays in the
    // result, so the domain is clean only when they end the DN.
    EXPECT_EQ(dnToDomain("DC=a,DC=b,CN=c"), "A.B,CN=C");
    // Without any DC= the text is taken as a canonical name, and the part before the first slash
    // is the domain.
    EXPECT_EQ(dnToDomain("corp.example.com/Users/x"), "CORP.EXAMPLE.COM");
    try {
        dnToDomain("CN=x");
        ADD_FAILURE();
    } catch (const BadDataException& e) {
        EXPECT_STREQ(e.what(), "Malformed DN \"CN=x\", missing DC= or /");
    }
    EXPECT_TRUE(hasDomainComponent("cn=x,dc=y"));
    EXPECT_TRUE(isSyntheticDN("CN=AutoPrivateGroup,CN=x"));
    EXPECT_FALSE(isSyntheticDN("cn=autoprivategroup,CN=x"));
    EXPECT_TRUE(isSyntheticDN("CN=Foreign User,CN=One Way Trust,DC=x"));
}

TEST(Dn, CanonicalNames)
{
    // The order turns round: the DC parts are joined with dots, then the containers follow from
    // the root down to the leaf.
    EXPECT_EQ(canonicalFromDN("CN=John Smith,OU=Sales,DC=corp,DC=com"), "corp.com/Sales/John Smith");
    EXPECT_EQ(canonicalFromDN("CN=a/b,DC=x"), "x/a\\/b");
    // The DN escape before the comma is removed, as a comma has no special meaning in a canonical
    // name; a slash does and gains a backslash.
    EXPECT_EQ(canonicalFromDN("CN=Smith\\, John,CN=Users,DC=x"), "x/Users/Smith, John");
    EXPECT_EQ(canonicalFromDN("cn=x,dc=y"), "y/x");
    // A DN without a domain and one with an empty value are both refused. The rfind call at
    // position 0 tests only how the message begins.
    for (const char* bad : {"CN=x", "CN=,DC=y"}) {
        try {
            canonicalFromDN(bad);
            ADD_FAILURE() << bad;
        } catch (const BadDataException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("bad dn format ", 0), 0u) << e.what();
        }
    }
}

// OpenLDAP's DN parser decodes what escapeRDNValue writes back to the value.
TEST(Dn, EscapedRDNsDecodeWithOpenLDAP)
{
    const uint64_t seed = vexo::test::testSeed();
    // Adds the seed to every failure message, so that a failing random value can be produced
    // again.
    SCOPED_TRACE(vexo::test::seedNote(seed));
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    const std::string specials = " #+,\"\\<>;=\r\n()";
    for (int round = 0; round < 400; ++round) {
        std::string value;
        const int length = 1 + static_cast<int>(rng() % 12);
        for (int i = 0; i < length; ++i) {
            // Each byte is, with equal chance, a special character, a byte from 0x80 up, or a
            // lower-case letter. The high bytes need not form valid UTF-8.
            switch (rng() % 3) {
            case 0:
                value.push_back(specials[rng() % specials.size()]);
                break;
            case 1:
                value.push_back(static_cast<char>(0x80 + rng() % 0x80));
                break;
            default:
                value.push_back(static_cast<char>('a' + rng() % 26));
            }
        }
        const std::string dn = "CN=" + escapeRDNValue(value) + ",DC=x";
        // The system writes "\(" and "\)", which only the LDAPv2-compatible
        // parser accepts.
        const bool parens = value.find_first_of("()") != std::string::npos;
        LDAPDN parsed = nullptr;
        const int rc = ldap_str2dn(dn.c_str(), &parsed, parens ? LDAP_DN_FORMAT_LDAPV2 : LDAP_DN_FORMAT_LDAPV3);
        ASSERT_EQ(rc, LDAP_SUCCESS) << "dn " << dn << " seed " << seed;
        // An LDAPDN is an array of RDNs, each an array of pointers to attribute-value pairs; the
        // three indexes reach the first pair of the first RDN, the CN.
        const berval& v = parsed[0][0][0].la_value;
        EXPECT_EQ(std::string(v.bv_val, v.bv_len), value) << "dn " << dn << " seed " << seed;
        if (!parens && value.find_first_of("\r\n") == std::string::npos) {
            EXPECT_EQ(unescapeDN(escapeRDNValue(value)), value);
        }
        // v refers to memory inside parsed, so this has to come after the last use of v.
        ldap_dnfree(parsed);
    }
}

}  // namespace
}  // namespace vexo
