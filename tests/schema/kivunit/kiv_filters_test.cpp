// The standard zone's lookup filters, packed values, loaders, containers
// and domain-id map: pure rules, no directory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "runtime/error_util.h"
#include "schema/kivschema.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/zone_directory.h"
#include "wire/sid.h"

namespace vexo::test {
namespace {

const char* const KIV_ZONE_DN = "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test";

std::vector<std::string> values(ADObject object, const char* name)
{
    if (!object.attributeExists(name, false))
        return {"<absent>"};
    const ADValues& list = object[name].m_values;
    return {list.begin(), list.end()};
}

TEST(KivFilters, UnixIdNameAndUpnFiltersByteForByte)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    EXPECT_EQ(schema.getUnixIdFilter(1234, "Person", nullptr),
              "(&(keywords=uid:1234)(displayName=$VexoUserVersion*))");
    EXPECT_EQ(schema.getUnixIdFilter(static_cast<uint32_t>(-2), "Group", nullptr),
              "(&(|(keywords=gid:4294967294)(keywords=gid:-2))(displayName=$VexoGroupVersion*))");
    EXPECT_EQ(schema.getUnixNameFilter("a*b", "ipHost", nullptr), "(&(description=a\\*b)(!(CN=\\01*)))");
    EXPECT_EQ(schema.getUnixNameFilter("alice", "Person", nullptr),
              "(&(|(CN=alice)(keywords=login:alice))(displayName=$VexoUserVersion*))");
    EXPECT_EQ(schema.getUPNFilter("a(b)@x.test", "Person", nullptr),
              "(&(keywords=upn:a\\(b\\)@x.test)(displayName=$VexoUserVersion*))");
    EXPECT_EQ(raised([&] { (void)schema.getUnixIdFilter(1, "ipHost", nullptr); }),
              "BadDataException: Bad category for extension object ID name: ipHost rc 0");
}

TEST(KivFilters, AdminDescriptionValuesCannotWidenTheSearch)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    EXPECT_EQ(schema.getAdminDescriptionFilter("_ngrName", "host", "NisNetgroup", false),
              "(&(adminDescription=*host*)(!(CN=\\01*)))");
    EXPECT_EQ(schema.getAdminDescriptionFilter("_hostIpaddr", "10.0.0.1", "ipHost", false),
              "(&(adminDescription=10.0.0.1*)(!(CN=\\01*)))");
    EXPECT_EQ(schema.getAdminDescriptionFilter("_hostIpaddr", "*)(cn=*", "ipHost", false),
              "(&(adminDescription=\\*\\)\\(cn=\\**)(!(CN=\\01*)))");
    EXPECT_EQ(schema.getAdminDescriptionFilter("x", "v", "Person", false), "");
    // Each escaped star takes two bytes: 1100 of them overflow value + 1024.
    const std::string stars(1100, '*');
    EXPECT_EQ(raised([&] { (void)schema.getAdminDescriptionFilter("x", stars, "ipHost", false) ; }),
              "BadDataException: filter exceeded buffer size. value = " + stars + " rc 2235");
}

TEST(KivFilters, ExtensionObjectFilterByCategoryAndCompatibility)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    ADObject user = zoneEntry("CN=alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");
    user.setSID("S-1-5-21-1-2-3-1104");
    ADObject computer = zoneEntry("CN=vx-zc1,OU=vexo,DC=vexolab,DC=test", "", "Computer", "");
    computer.setSID("S-1-5-21-1-2-3-1200");
    {
        ScopedKey off("agentrix.version2.compatible", "false");
        EXPECT_EQ(schema.makeExtensionObjectFilter(user),
                  "(&(objectCategory=ServiceConnectionPoint)(keywords=parentLink:S-1-5-21-1-2-3-1104))");
        EXPECT_EQ(schema.makeExtensionObjectFilter(computer),
                  "(&(objectCategory=ServiceConnectionPoint)(|(managedBy=CN=vx-zc1,OU=vexo,DC=vexolab,DC=test)"
                  "(keywords=parentLink:S-1-5-21-1-2-3-1200)))");
    }
    ScopedKey on("agentrix.version2.compatible", "YES");
    EXPECT_EQ(schema.makeExtensionObjectFilter(user),
              "(&(objectCategory=ServiceConnectionPoint)(|(managedBy=CN=alice,OU=vexo,DC=vexolab,DC=test)"
              "(keywords=parentLink:S-1-5-21-1-2-3-1104)))");
}

TEST(KivPacked, CramValuesFirstMatchExactKeyAndZoneDescription)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    RecordCapture capture("base.schema.kiv");
    ADObject ext = zoneEntry("CN=alice6,CN=Users," + std::string(KIV_ZONE_DN), "", "", "$VexoUserVersion4",
                             {"novalue", "home:/home/a:b", "home:/second", "late"});
    EXPECT_EQ(schema.fetchCramValue(ext, "home"), "/home/a:b");
    EXPECT_EQ(schema.fetchCramValue(ext, "HOME"), "");
    EXPECT_EQ(RecordCapture::count("Invalid cram key-value-pair 'novalue', ignore it."), 2U);
    EXPECT_EQ(RecordCapture::count("'late'"), 1U);
    ADObject zone = zoneEntry(KIV_ZONE_DN, "", "_zone", "$VexoZoneVersion6", {"schema:Dynamic_Schema_2_0"});
    zone["keywords"] = "schema:wrong";
    EXPECT_EQ(schema.fetchCramValue(zone, "schema"), "Dynamic_Schema_2_0");
    ADObject user = zoneEntry("CN=u,DC=x", "", "Person", "");
    capture.take();
    EXPECT_EQ(schema.fetchTargetCramAttribute(user), nullptr);
    EXPECT_EQ(RecordCapture::count("Missing target cram attribute"), 0U);
}

TEST(KivPacked, DomainIdMapKeepsValidEntriesOnce)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    RecordCapture capture("base.schema.kiv");
    ADObject zone = zoneEntry(KIV_ZONE_DN, "", "_zone", "$VexoZoneVersion6",
                              {"sid2iddomainmap:VexoLab.test=5,other.test=6",
                               "sid2iddomainmap:vexolab.test=7,third.test=6,fourth.test=512,=3,fifth.test=,sixth.test=x1"});
    EXPECT_EQ(schema.getZoneDomainIdMap(zone), "vexolab.test=5,other.test=6");
    EXPECT_EQ(RecordCapture::count("Duplicate domain id entry: "), 2U);
    EXPECT_EQ(RecordCapture::count("Wrong domain id entry: "), 4U);
    EXPECT_EQ(schema.collectCramValues(zone, "nothing"), "");
}

TEST(KivLoad, UserExtensionGivesZoneAttributesAndHidesTheHash)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    RecordCapture capture("base.schema.kiv", Logger::TRACE);
    ADObject ext = zoneEntry("CN=alice6,CN=Users," + std::string(KIV_ZONE_DN), "0a0b0c0d-0000-0000-0000-000000000001",
                             "", "$VexoUserVersion4",
                             {"uid:61001", "gid:61000", "login:alice6", "shell:/bin/sh", "home:/home/alice6",
                              "gecos:Alice Six", "altPasswordHash:vx-not-a-real-hash", "unknown:x", "gid:"});
    ext["uSNChanged"] = "4711";
    ADObject target = zoneEntry("CN=vx-alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");
    schema.applyExtension(ext, target);
    EXPECT_EQ(values(target, "_Uid"), std::vector<std::string>{"61001"});
    EXPECT_EQ(values(target, "_Gid"), std::vector<std::string>{});
    EXPECT_FALSE(target["_Gid"].m_dirty);
    EXPECT_EQ(values(target, "_UnixName"), std::vector<std::string>{"alice6"});
    EXPECT_EQ(values(target, "_GECOS"), std::vector<std::string>{"Alice Six"});
    EXPECT_EQ(values(target, "_AltPasswordHash"), std::vector<std::string>{"vx-not-a-real-hash"});
    EXPECT_FALSE(target["_Uid"].m_dirty);
    EXPECT_EQ(values(target, "_ObjectExtended"), std::vector<std::string>{"0d0c0b0a000000000000000000000001"});
    EXPECT_EQ(entryValue(target, "_extendedObjUSN0d0c0b0a000000000000000000000001"), "4711");
    EXPECT_EQ(RecordCapture::count("vx-not-a-real-hash"), 0U);
    EXPECT_EQ(RecordCapture::count(" Cram map attr:  _AltPasswordHash - <redacted> , altPasswordHash"), 1U);
    EXPECT_EQ(RecordCapture::count("Ignoring attribute keywords name unknown from CN=vx-alice"), 1U);
}

TEST(KivLoad, ApplyTwiceKeepsOneGuidAndNoUsnGivesX)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    ADObject first = zoneEntry("CN=b,CN=Users," + std::string(KIV_ZONE_DN), "00000000-0000-0000-0000-0000000000bb", "",
                               "$VexoUserVersion4", {"uid:1"});
    ADObject second = zoneEntry("CN=a,CN=Users," + std::string(KIV_ZONE_DN), "00000000-0000-0000-0000-0000000000aa",
                                "", "$VexoUserVersion4", {"uid:2"});
    ADObject target = zoneEntry("CN=t,DC=x", "", "Person", "");
    first["uSNChanged"] = "10";
    schema.applyExtension(first, target);
    first["uSNChanged"] = "11";
    schema.applyExtension(first, target);
    schema.applyExtension(second, target);
    EXPECT_EQ(values(target, "_ObjectExtended"),
              (std::vector<std::string>{"000000000000000000000000000000aa", "000000000000000000000000000000bb"}));
    EXPECT_EQ(entryValue(target, "_extendedObjUSN000000000000000000000000000000bb"), "11");
    EXPECT_EQ(entryValue(target, "_extendedObjUSN000000000000000000000000000000aa"), "X");
}

TEST(KivLoad, SeparatedValuesTargetValuesNetgroupsMarkersAndForeignUsers)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    // "member" of a local group is split at unescaped commas; empty pieces never land.
    ADObject group = zoneEntry("CN=lg,CN=LocalGroups," + std::string(KIV_ZONE_DN), "", "LocalGroup", "",
                               {"member:a,b,,c"});
    schema.loadAttributes(group, group);
    EXPECT_EQ(values(group, "_Members"), (std::vector<std::string>{"a", "b", "c"}));

    // A computer's own postalAddress: a dirty attribute stays, a clean one is replaced.
    ADObject computer = zoneEntry("CN=vx-zc1,OU=vexo,DC=vexolab,DC=test", "", "Computer", "");
    computer["postalAddress"].add("PreferredSite:site-b");
    computer["postalAddress"].add("SubnetSite:net-b");
    computer["_PreferredSite"] = "mine";
    computer["_SubnetSite"].add("old", false, false);
    schema.loadTargetAttributes(computer);
    EXPECT_EQ(values(computer, "_PreferredSite"), std::vector<std::string>{"mine"});
    EXPECT_EQ(values(computer, "_SubnetSite"), std::vector<std::string>{"net-b"});

    // An RFC 2307 netgroup is left as it is; a host without displayName gets the marker.
    ADObject netgroup = zoneEntry("CN=ng,CN=netgroup,CN=NisMaps," + std::string(KIV_ZONE_DN), "", "NisNetgroup",
                                  "$VexoNetgroupVersion2");
    netgroup["description"] = "ng";
    netgroup["keywords"] = "x:y";
    schema.loadAttributes(netgroup, netgroup);
    EXPECT_EQ(values(netgroup, "_ngrName"), std::vector<std::string>{"ng"});
    EXPECT_EQ(entryValue(netgroup, "displayName"), "$VexoNetgroupVersion2");
    ADObject host = zoneEntry("CN=h,CN=hosts,CN=NisMaps," + std::string(KIV_ZONE_DN), "", "ipHost", "");
    host["description"] = "10.0.0.1";
    host["adminDescription"] = "10.0.0.1 h1";
    schema.loadAttributes(host, host);
    EXPECT_EQ(entryValue(host, "displayName"), "$VexoHostVersion1");

    // Fabricated foreign users get a DN of their own, by UPN domain.
    struct Row {
        const char* upn;
        const char* dn;
        const char* sam;
    };
    for (const Row& row : {Row{"fuser@Other.Example.Test",
                               "CN=000000000000000000000000000000ff,CN=Foreign User,CN=One Way Trust,"
                               "DC=Other,DC=Example,DC=Test",
                               "fuser"},
                           Row{"fuser", "CN=fake,DC=x", "fuser"}}) {
        ADObject ext = zoneEntry("CN=f,CN=Users," + std::string(KIV_ZONE_DN), "", "", "$VexoUserVersion4",
                                 {std::string("upn:") + row.upn, "foreign:True"});
        ADObject fake = zoneEntry("CN=fake,DC=x", "00000000-0000-0000-0000-0000000000ff", "Person", "");
        fake["_FakeObject"] = "TRUE";
        schema.loadAttributes(ext, fake);
        EXPECT_EQ(entryValue(fake, "_dn"), row.dn) << row.upn;
        EXPECT_EQ(entryValue(fake, "sAMAccountName"), row.sam);
        EXPECT_EQ(entryValue(fake, "userPrincipalName"), row.upn);
    }
}

TEST(KivContainers, EveryCategoryRowAndTheEnumerationBase)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    const std::string z = std::string(",") + KIV_ZONE_DN;
    const std::vector<std::pair<std::string, std::string>> rows{
        {"Person", "CN=Users"},
        {"user", "CN=Users"},
        {"Group", "CN=Groups"},
        {"Computer", "CN=Computers"},
        {"LocalUser", "CN=LocalUsers"},
        {"LocalGroup", "CN=LocalGroups"},
        {"NisNetgroup", "CN=netgroup,CN=NisMaps"},
        {"IpProtocol", "CN=protocols,CN=NisMaps"},
        {"oncRpc", "CN=rpc,CN=NisMaps"},
        {"ipHost", "CN=hosts,CN=NisMaps"},
        {"ieee802Device", "CN=ethers,CN=NisMaps"},
        {"ipNetwork", "CN=networks,CN=NisMaps"},
        {"nisMailAlias", "CN=aliases,CN=NisMaps"},
        {"ipService", "CN=services,CN=NisMaps"},
        {"SolarisAuditUser", "CN=audit_user,CN=NisMaps"},
        {"SolarisProfAttr", "CN=prof_attr,CN=NisMaps"},
        {"SolarisExecAttr", "CN=exec_attr,CN=NisMaps"},
        {"SolarisAuthAttr", "CN=auth_attr,CN=NisMaps"},
        {"SolarisUserAttr", "CN=user_attr,CN=NisMaps"},
        {"BootableDevice", "CN=bootparams,CN=NisMaps"},
        {"IpNetmask", "CN=netmasks,CN=NisMaps"},
        {"sunPrinter", "CN=printers,CN=NisMaps"},
        {"SolarisProject", "CN=project,CN=NisMaps"},
        {"automount", "CN=NisMaps"},
    };
    for (const auto& [category, prefix] : rows)
        EXPECT_EQ(schema.containerName(category, nullptr, ""), prefix + z) << category;
    EXPECT_EQ(schema.containerName("automountMap", nullptr, "auto.home"), "CN=auto.home,CN=NisMaps" + z);
    EXPECT_EQ(schema.containerName("automountMap", nullptr, "a,CN=x"), "CN=a\\,CN\\=x,CN=NisMaps" + z);
    EXPECT_EQ(raised([&] { (void)schema.containerName("person", nullptr, ""); }),
              "BadDataException: Bad category for extension object searching: person rc -1");
    EXPECT_EQ(schema.getEnumerationBase(DS_GROUP, 0), "CN=Groups" + z);
    EXPECT_EQ(raised([&] { (void)schema.getEnumerationBase(DS_NONE, 0); }),
              "BadDataException: Bad category for extension object searching:  rc -1");
    EXPECT_EQ(raised([&] { (void)schema.getEnumerationBase(DS_USER, 1); }),
              "DomainNotFoundException: KIVSchema only supports one binding rc 0");
}

TEST(KivMisc, TypeNamesMultiValuedRowsAndKeyWords)
{
    EXPECT_EQ(getZoneTypeName(28), "Classic 2.x Standard Zone");
    EXPECT_EQ(getZoneTypeName(29), "Classic R2 SFU  zone");
    EXPECT_EQ(getZoneTypeName(35), "Hierarchical  Computer Zone");
    EXPECT_EQ(getZoneTypeName(37), "Unknown Zone Type");
    EXPECT_EQ(getZoneTypeName(0), "Unknown Zone Type");
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    EXPECT_TRUE(schema.isMultiValuedAttribute("member", 6));
    EXPECT_FALSE(schema.isMultiValuedAttribute("uid", 1));
    EXPECT_FALSE(schema.isMultiValuedAttribute("nothing", 1));

    std::list<std::string> words{" tcp ", "TCP"};
    ADObject entry = zoneEntry("CN=tcp,CN=protocols,CN=NisMaps,DC=x", "", "IpProtocol", "");
    KIVSchema::takeOutKeyFromValue(entry, "tcp", words, "protocols");
    EXPECT_EQ(words, std::list<std::string>{"TCP"});
    std::list<std::string> kept{" tcp ", "TCP"};
    KIVSchema::takeOutKeyFromValue(entry, "TCP", kept, "protocols");
    EXPECT_EQ(kept.size(), 2U);
    EXPECT_TRUE(entry.attributeExists("_nssEntryInvalid", true));
}

TEST(KivTargets, TargetDNRows)
{
    ScopedKey off("agentrix.version2.compatible", "false");
    KIVSchema schema(6, "Dynamic_Schema_2_0", KIV_ZONE_DN, 1);
    RecordCapture capture("base.schema.kiv", Logger::INFO);
    CacheOps ops = 0;
    ADObject host = zoneEntry("CN=h,CN=hosts,CN=NisMaps,DC=x", "", "ipHost", "");
    EXPECT_EQ(schema.getTargetDN(host, ops), "CN=h,CN=hosts,CN=NisMaps,DC=x");
    ADObject managed = zoneEntry("CN=m,DC=x", "", "", "", {"parentLink:S-1-5-21-1-2-3-4"});
    managed["_ManagedBy"].m_values.clear();
    EXPECT_EQ(schema.getTargetDN(managed, ops), "");
    ADObject link = zoneEntry("CN=l,DC=x", "", "", "", {"parentLink:S-1-5-21-1-2-3-4:x"});
    link["managedBy"] = "CN=ignored,DC=x";
    EXPECT_EQ(schema.getTargetDN(link, ops), SID("S-1-5-21-1-2-3-4").toDN());
    {
        ScopedKey yes("agentrix.version2.compatible", "YES");
        EXPECT_EQ(schema.getTargetDN(link, ops), "CN=ignored,DC=x");
    }
    ADObject orphan = zoneEntry("CN=orphan,DC=x", "", "", "", {"uid:1"});
    EXPECT_EQ(schema.getTargetDN(orphan, ops), "");
    EXPECT_EQ(schema.getTargetDN(orphan, ops), "");
    EXPECT_EQ(RecordCapture::count("Found orphaned object CN=orphan,DC=x.  Please remove using ldapdelete or "
                                   "Analyze forest in the Felstrand Console."),
              1U);
}

}  // namespace
}  // namespace vexo::test
