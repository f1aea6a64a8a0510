// SFU zones over a directory in memory: search bases by domain, the
// domains a walk visits, enumeration filters, the zone's users and groups
// among SIDs, whether an entry belongs to the zone, lookups through the
// joined and alternate domains, the filters, and the writes with the switch
// of name sets.
#include <gtest/gtest.h>

#include <ldap.h>

#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "runtime/log.h"
#include "tests/runtime/record_capture.h"
#include "tests/schema/support/sfu_zone.h"

namespace vexo::test {
namespace {

std::string all(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

TEST(SfuSearchBase, TheCandidateInTheBindingsDomainAsStored)
{
    auto directory = std::make_shared<ZoneDirectory>();
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp", "searchBase:OU=Unix,DC=CORP,DC=EXAMPLE,DC=COM",
                                             "searchBase:ou=unix,dc=other,dc=example,dc=com"}));
    struct Row {
        const char* domain;
        const char* base;
    };
    for (const Row& row : {Row{"CORP.EXAMPLE.COM", "OU=Unix,DC=CORP,DC=EXAMPLE,DC=COM"},
                           Row{"OTHER.EXAMPLE.COM", "ou=unix,dc=other,dc=example,dc=com"}, Row{"THIRD.TEST", ""}}) {
        ZoneBinding binding(directory, row.domain, false);
        EXPECT_EQ(schema.getSearchBase(binding), row.base) << row.domain;
    }
    SfuZone none("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
    ZoneBinding binding(directory, "CORP.EXAMPLE.COM", false);
    EXPECT_EQ(none.getSearchBase(binding), "");
}

TEST(SfuEnumerationBind, JoinedDomainThenAlternates)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp", "alternateDomain:other.example"}));
    EXPECT_EQ(schema.getEnumerationBind(0), &domain.dc);
    EXPECT_EQ(schema.zoneReads, 0);
    EXPECT_EQ(schema.getEnumerationBind(1), &domain.other);
    EXPECT_EQ(raised([&] { (void)schema.getEnumerationBind(2); }),
              "DomainNotFoundException: domain index 2 is invalid rc 0");
    // A domain the agent cannot bind to ends the walk.
    SfuZone unknown("SFU_3_0", sfuZoneObject({"nisdomain:corp", "alternateDomain:nowhere.example"}));
    EXPECT_EQ(raised([&] { (void)unknown.getEnumerationBind(1); }),
              "DomainNotFoundException: No binding for alternate domain nowhere.example rc 0");
    SfuZone single("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
    EXPECT_EQ(raised([&] { (void)single.getEnumerationBind(1); }),
              "DomainNotFoundException: No alternate domains specified rc 0");
    setHelperAgent(nullptr);
    EXPECT_EQ(raised([&] { (void)single.getEnumerationBind(0); }).rfind("DomainNotFoundException", 0), 0U);
}

TEST(SfuEnumerationFilter, NisDomainEscapedAndWhole)
{
    SfuDomain domain;
    const std::string longDomain(190, 'd');
    struct Row {
        std::string nisDomain;
        DSObjectType type;
        std::string filter;
    };
    const std::vector<Row> rows = {
        {"corp", DS_USER, "(&(objectCategory=user)(msSFU30NisDomain=corp))"},
        {"corp", DS_USER_ALIAS, "(&(objectCategory=user)(msSFU30NisDomain=corp))"},
        {"corp", DS_GROUP, "(&(objectCategory=group)(msSFU30NisDomain=corp))"},
        // A domain's own "*" and ")" stay values.
        {"a*b)", DS_USER, "(&(objectCategory=user)(msSFU30NisDomain=a\\*b\\)))"},
        {longDomain, DS_GROUP, "(&(objectCategory=group)(msSFU30NisDomain=" + longDomain + "))"},
        // Other types: the standard zone's filters.
        {"corp", DS_COMPUTER, "(displayName=)"},
    };
    for (const Row& row : rows) {
        SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:" + row.nisDomain}));
        schema.init(&domain.dc);
        EXPECT_EQ(schema.getEnumerationFilter(row.type), row.filter) << row.nisDomain << " " << row.type;
    }
}

TEST(SfuExtensionObjects, OneSearchForTheSids)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp", "searchBase:OU=vexo,DC=vexolab,DC=test"}));
    schema.init(&domain.dc);
    const std::string user = "S-1-5-21-1-2-3-1104";
    const std::string sid = "\\01\\05\\00\\00\\00\\00\\00\\05\\15\\00\\00\\00\\01\\00\\00\\00\\02\\00\\00\\00\\03"
                            "\\00\\00\\00";
    struct Row {
        std::vector<std::string> sids;
        int type;
        std::string filter;
    };
    const std::vector<Row> rows = {
        {{}, 1, "(&(msSFU30NisDomain=corp)(objectCategory=User))"},
        {{user}, 1, "(&(msSFU30NisDomain=corp)(objectCategory=User)(objectSid=" + sid + "\\50\\04\\00\\00))"},
        {{"S-1-5-21-1-2-3-1105", "not a sid", "S-1-5-21-1-2-3-1106"},
         4,
         "(&(msSFU30NisDomain=corp)(objectCategory=Group)(|(objectSid=" + sid + "\\51\\04\\00\\00)(objectSid=" + sid +
             "\\52\\04\\00\\00)))"},
    };
    for (const Row& row : rows) {
        domain.directory->calls.clear();
        CacheOps ops = 0;
        (void)schema.getExtensionObjects(row.sids, &domain.dc, ops, row.type);
        EXPECT_EQ(domain.directory->count("search "), 1U);
        ASSERT_FALSE(domain.directory->calls.empty());
        EXPECT_EQ(domain.directory->calls.back(), "search " + row.filter + " @ OU=vexo,DC=vexolab,DC=test s2");
    }
}

TEST(SfuPreExtend, OnlyTheZonesUsersAndGroups)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp", "searchBase:OU=vexo,DC=vexolab,DC=test",
                                             "alternateDomain:Other.Example"}));
    schema.init(&domain.dc);
    auto otherDirectory = std::make_shared<ZoneDirectory>();
    ZoneBinding joined(otherDirectory, "VEXOLAB.TEST", false);
    ZoneBinding alternate(otherDirectory, "OTHER.EXAMPLE", false);
    ZoneBinding stranger(otherDirectory, "THIRD.TEST", false);
    struct Row {
        const char* what;
        ADObject entry;
        Binding* binding;
        bool belongs;
    };
    ADObject extended = sfuEntry("vx-x", "Person");
    extended["_ObjectExtended"] = "1";
    ADObject outside = sfuEntry("vx-out", "Person", {{"msSFU30NisDomain", "corp"}});
    outside["_dn"] = "CN=vx-out,CN=Users,DC=vexolab,DC=test";
    const std::vector<Row> rows = {
        {"extended already", extended, &stranger, true},
        {"computer", sfuEntry("c1", "Computer"), &stranger, true},
        {"other domain", sfuEntry("vx-g", "Group", {{"msSFU30NisDomain", "corp"}}), &stranger, false},
        {"alternate in other case", zoneEntry("CN=g,OU=vexo,DC=other,DC=example", "", "Group", ""), &alternate, false},
        {"outside the search base", outside, &joined, false},
        {"matching user", sfuEntry("vx-m", "Person", {{"msSFU30NisDomain", "corp"}}), &joined, true},
        {"no NIS domain", sfuEntry("vx-n", "Person"), &joined, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(schema.preExtendObject(const_cast<ADObject&>(row.entry), *row.binding, 0), row.belongs) << row.what;

    // The alternate's entry passes the domain test in any case and is then
    // judged by its NIS domain; a domain differing in case is another one.
    ADObject alt = zoneEntry("CN=g,OU=vexo,DC=other,DC=example", "", "Group", "");
    alt["msSFU30NisDomain"] = "corp";
    SfuZone anywhere("SFU_3_0", sfuZoneObject({"nisdomain:corp", "alternateDomain:Other.Example"}));
    anywhere.init(&domain.dc);
    EXPECT_TRUE(anywhere.preExtendObject(alt, alternate, 0));
    ADObject upper = sfuEntry("vx-u", "Person", {{"msSFU30NisDomain", "CORP"}});
    RecordCapture capture("diag.base.schema.sfu", Logger::DIAG);
    EXPECT_FALSE(schema.preExtendObject(upper, joined, 0));
    const std::string records = all(RecordCapture::take());
    EXPECT_NE(records.find("NIS Domain name missing/mismatch in CN=vx-u,OU=vexo,DC=vexolab,DC=test. \"CORP\"(in "
                           "msSFU30NisDomain attribute) != \"corp\""),
              std::string::npos)
        << records;
    ADObject empty = sfuEntry("vx-e", "Person");
    EXPECT_FALSE(schema.preExtendObject(empty, joined, 0));
    EXPECT_NE(all(RecordCapture::take()).find("\"<Empty Domain Name>\"(in msSFU30NisDomain attribute) != \"corp\""),
              std::string::npos);
}

TEST(SfuPreExtend, AMatchingEntryUsesItsOwnSetOnly)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
    schema.init(&domain.dc);
    ZoneBinding joined(domain.directory, "VEXOLAB.TEST", false);
    ADObject sfuUser = sfuEntry("vx-s", "Person", {{"msSFU30NisDomain", "corp"}, {"msSFU30UidNumber", "7"},
                                                   {"msSFU30Name", "s7"}});
    RecordCapture capture("base.schema.sfu");
    ASSERT_TRUE(schema.preExtendObject(sfuUser, joined, 0));
    EXPECT_NE(all(RecordCapture::take()).find("preExtendObject setting R2 to false for user vx-s"), std::string::npos);
    schema.applyExtension(sfuUser, sfuUser);
    EXPECT_EQ(entryValue(sfuUser, "_Uid"), "7");
    EXPECT_EQ(entryValue(sfuUser, "_UnixName"), "s7");
    EXPECT_TRUE(schema.isR2());
    ADObject r2User = sfuEntry("vx-r", "Person", {{"msSFU30NisDomain", "corp"}, {"uidNumber", "8"}, {"uid", "r8"}});
    schema.applyExtension(r2User, r2User);
    EXPECT_EQ(entryValue(r2User, "_Uid"), "8");
    EXPECT_EQ(entryValue(r2User, "_UnixName"), "r8");
}

TEST(SfuFilters, IdNameAndCategory)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
    schema.init(&domain.dc);
    const std::string user = "(&(objectClass=User)(|(objectCategory=person)(objectCategory=computer))";
    EXPECT_EQ(schema.getUnixIdFilter(1000, "Person", nullptr),
              user + "(msSFU30NisDomain=corp)(|(uidNumber=1000)(msSFU30UidNumber=1000)(uidNumber=1000)"
                     "(msSFU30UidNumber=1000)))");
    EXPECT_EQ(schema.getUnixIdFilter(static_cast<uint32_t>(-2), "Group", nullptr),
              "(&(objectCategory=group)(msSFU30NisDomain=corp)(|(gidNumber=-2)(msSFU30GidNumber=-2)"
              "(gidNumber=4294967294)(msSFU30GidNumber=4294967294)))");
    EXPECT_EQ(schema.getUnixNameFilter("jdoe", "Person", nullptr),
              user + "(msSFU30NisDomain=corp)(|(uid=jdoe)(msSFU30Name=jdoe)))");
    EXPECT_EQ(schema.getUnixNameFilter("a*", "Group", nullptr),
              "(&(objectCategory=group)(msSFU30NisDomain=corp)(|(cn=a\\*)(msSFU30Name=a\\*)))");
    EXPECT_EQ(raised([&] { (void)schema.getUnixIdFilter(1, "Computer", nullptr); }),
              "BadDataException: Bad category for SFU filter: Computer rc -1");
    EXPECT_EQ(schema.getUPNFilter("a@b", "Person", nullptr), "");
    CacheOps ops = 0;
    ADObject byUpn = schema.findByUPN("a@b", "Person", ops);
    ASSERT_TRUE(byUpn);
    EXPECT_TRUE(byUpn.attributes().empty());

    struct Row {
        std::string filter;
        DSObjectType type;
        std::string result;
    };
    const std::vector<Row> rows = {
        {"(&(objectClass=group)(cn=x))", DS_GROUP, "(&(objectClass=group)(msSFU30NisDomain=corp)(cn=x))"},
        {"(&(objectClass=group)(objectCategory=Group))", DS_GROUP,
         "(&(objectClass=group)(objectCategory=Group)(msSFU30NisDomain=corp))"},
        {"(&(objectCategory=Person)(uid=x))", DS_USER, "(&(objectCategory=Person)(msSFU30NisDomain=corp)(uid=x))"},
        {"(&(objectClass=User)(uid=x))", DS_USER, "(&(objectClass=User)(msSFU30NisDomain=corp)(uid=x))"},
    };
    for (const Row& row : rows) {
        std::string filter = row.filter;
        DSObjectType type = DS_ANY;
        schema.getCategoryFromFilter(filter, type);
        EXPECT_EQ(filter, row.result) << row.filter;
        EXPECT_EQ(type, row.type) << row.filter;
    }
    // A filter naming no user or group: the standard zone decides (and
    // refuses one naming no NIS map either).
    std::string plain = "(cn=x)";
    DSObjectType plainType = DS_ANY;
    const std::string refusal = raised([&] { schema.getCategoryFromFilter(plain, plainType); });
    EXPECT_NE(refusal.find("Can't determine category or objectClass from search filter: (cn=x) rc -7"),
              std::string::npos)
        << refusal;
    // The inserted domain is a value, whatever it holds.
    SfuZone odd("SFU_3_0", sfuZoneObject({"nisdomain:a)(b"}));
    odd.init(&domain.dc);
    std::string filter = "(&(objectClass=group)(cn=x))";
    DSObjectType type = DS_ANY;
    odd.getCategoryFromFilter(filter, type);
    EXPECT_EQ(filter, "(&(objectClass=group)(msSFU30NisDomain=a\\)\\(b)(cn=x))");
}

TEST(SfuFindByFilter, JoinedDomainFirstOneMatchOnly)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp", "alternateDomain:other.example"}));
    schema.init(&domain.dc);
    CacheOps ops = 0;
    const std::string filter = schema.getUnixIdFilter(7, "Person", nullptr);

    domain.directory->answers[filter] = {sfuEntry("vx-a", "Person"), sfuEntry("vx-b", "Person")};
    domain.otherDirectory->answers[filter] = {sfuEntry("vx-c", "Person")};
    RecordCapture capture("base.schema.sfu", Logger::WARN);
    EXPECT_TRUE(isEmptyObject(schema.findByFilter(filter, "Person", ops)));
    EXPECT_NE(all(RecordCapture::take()).find("found >1 entry matching " + filter + " in zone"), std::string::npos);
    EXPECT_EQ(domain.otherDirectory->count("search"), 0U);

    domain.directory->answers[filter] = {};
    EXPECT_EQ(entryValue(schema.findByFilter(filter, "Person", ops), "_dn"), "CN=vx-c,OU=vexo,DC=vexolab,DC=test");

    domain.directory->failSearch[filter] = LDAP_FILTER_ERROR;
    domain.otherDirectory->calls.clear();
    EXPECT_TRUE(isEmptyObject(schema.findByFilter(filter, "Person", ops)));
    EXPECT_EQ(domain.otherDirectory->count("search"), 0U);
}

TEST(SfuWrite, MakeAddRemove)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0", sfuZoneObject({"nisdomain:corp"}));
    schema.init(&domain.dc);
    ADObject user = sfuEntry("vx-w", "Person", {{"uidNumber", "1"}});
    user["_Uid"] = "1001";
    user["_UnixName"] = "w";
    user["_Gid"] = "1000";
    ADObject made = schema.makeExtendedObject(user, nullptr);
    EXPECT_EQ(entryValue(made, "uidNumber"), "1001");
    EXPECT_EQ(entryValue(made, "uid"), "w");
    EXPECT_EQ(entryValue(made, "gidNumber"), "1000");
    EXPECT_FALSE(made.attributeExists("msSFU30UidNumber", false));
    EXPECT_EQ(entryValue(user, "uidNumber"), "1");

    auto directory = std::make_shared<ZoneDirectory>();
    SfuBinding binding(directory, "VEXOLAB.TEST", false);
    ADObject group = sfuEntry("vx-wg", "Group");
    group["_Gid"] = "1000";
    schema.addExtendedObject(group, binding, 0);
    ASSERT_EQ(binding.writes.size(), 1U);
    EXPECT_EQ(binding.writes[0], "update CN=vx-wg,OU=vexo,DC=vexolab,DC=test gidNumber=1000 msSFU30NisDomain=corp");

    binding.writes.clear();
    binding.failures = {LDAP_NO_SUCH_ATTRIBUTE, LDAP_NO_SUCH_ATTRIBUTE};
    ADObject member = sfuEntry("vx-r", "Person", {{"msSFU30NisDomain", "corp"}, {"uidNumber", "5"}});
    schema.removeExtendedObject(member, binding);
    EXPECT_EQ(binding.writes.back(), "update CN=vx-r,OU=vexo,DC=vexolab,DC=test msSFU30NisDomain=");
    binding.failures = {LDAP_INSUFFICIENT_ACCESS};
    EXPECT_EQ(raised([&] { schema.removeExtendedObject(member, binding); }).rfind("LDAPException", 0), 0U);
}

TEST(SfuWrite, NoSuchAttributeSwitchesTheSetForThisWriteOnly)
{
    SfuDomain domain;
    SfuZone schema("SFU_3_0V1", sfuZoneObject({"nisdomain:corp"}));
    schema.init(&domain.dc);
    auto directory = std::make_shared<ZoneDirectory>();
    SfuBinding binding(directory, "VEXOLAB.TEST", false);
    ADObject user = sfuEntry("vx-n", "Person");
    user["_Uid"] = "62050";
    user["_UnixName"] = "n";
    binding.failures = {LDAP_NO_SUCH_ATTRIBUTE, 0};
    RecordCapture capture("base.schema.sfu");
    schema.addExtendedObject(user, binding, 0);
    const std::string records = all(RecordCapture::take());
    EXPECT_NE(records.find("updateExtendedObject assuming R2 is false for user vx-n"), std::string::npos) << records;
    EXPECT_NE(records.find("Caught LDAP no such attribute, switching SFU schemas.."), std::string::npos) << records;
    ASSERT_EQ(binding.writes.size(), 2U);
    EXPECT_EQ(binding.writes[0],
              "update CN=vx-n,OU=vexo,DC=vexolab,DC=test msSFU30Name=n msSFU30NisDomain=corp msSFU30UidNumber=62050");
    // The retry carries the RFC 2307 names alone.
    EXPECT_EQ(binding.writes[1], "update CN=vx-n,OU=vexo,DC=vexolab,DC=test msSFU30NisDomain=corp uid=n uidNumber=62050");
    EXPECT_FALSE(schema.isR2());

    // Both sets refused: the failure goes through, the schema unchanged.
    binding.writes.clear();
    binding.failures = {LDAP_NO_SUCH_ATTRIBUTE, LDAP_NO_SUCH_ATTRIBUTE};
    EXPECT_EQ(raised([&] { schema.updateExtendedObject(user, binding, -1); }).rfind("LDAPException", 0), 0U);
    EXPECT_EQ(binding.writes.size(), 2U);
    EXPECT_FALSE(schema.isR2());
    binding.failures = {LDAP_INSUFFICIENT_ACCESS};
    binding.writes.clear();
    EXPECT_EQ(raised([&] { schema.updateExtendedObject(user, binding, -1); }).rfind("LDAPException", 0), 0U);
    EXPECT_EQ(binding.writes.size(), 1U);
}

}  // namespace
}  // namespace vexo::test
