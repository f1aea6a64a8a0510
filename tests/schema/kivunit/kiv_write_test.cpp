// The standard zone's writers against a directory in memory: new extension
// objects built from their targets, a computer's own packed values, the
// access entries a computer gets on its extension object, and computer
// zones.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "cache/adcachebind.h"
#include "objecthelper/ad_object_helper.h"
#include "runtime/error_util.h"
#include "schema/kivschema.h"
#include "tests/objecthelper/doubles/test_helper_agent.h"
#include "tests/runtime/record_capture.h"
#include "tests/schema/support/zone_directory.h"
#include "tests/wire/unit/hex_bytes.h"
#include "wire/guid.h"
#include "wire/secdesc.h"

namespace vexo::test::kivwrite {
namespace {

const std::string ZONE_DN = "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test";
const std::string ZONE_GUID = "0a6e0000-0000-0000-0000-000000000006";
const std::string USER_SID = "S-1-5-21-1-2-3-1104";
const std::string COMPUTER_SID = "S-1-5-21-1-2-3-1105";

ADValues values(ADObject object, const std::string& name) { return object[name].m_values; }

std::vector<std::string> names(const ADObject& object)
{
    std::vector<std::string> out;
    for (const auto& entry : object.attributes())
        out.push_back(entry.first);
    return out;
}

void clean(ADObject& object)
{
    for (auto& [name, attribute] : object.get()->m_attributes)
        attribute.m_dirty = false;
}

// A user with the attributes its zone keeps packed.
ADObject userTarget(const std::string& unixName)
{
    ADObject user = zoneEntry("CN=Alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");
    user.setSID(USER_SID);
    user["_ExtensionsFilter"] = 1;
    user["_UnixName"] = unixName;
    user["_Uid"] = "500";
    user["_Gid"] = "600";
    user["_HomeDirectory"];
    user["_Admgroups"] = ADValues{"a", "b", "c"};
    return user;
}

// A ZoneBinding that also keeps what update writes and the subtree flag of
// each removal.
class WriteBinding : public ZoneBinding {
public:
    explicit WriteBinding(std::shared_ptr<ZoneDirectory> directory)
        : ZoneBinding(directory, "VEXOLAB.TEST", false), m_directory(std::move(directory))
    {
    }
    void update(ADObject entry, int operation) override
    {
        ZoneBinding::update(entry, operation);
        operations.push_back(operation);
        ADObject& stored = m_directory->entries[entry.getDN()];
        for (const auto& [name, attribute] : entry.attributes()) {
            if (attribute.m_dirty)
                stored[name] = attribute.m_values;
        }
    }
    void remove(ADObject entry, bool treeDelete) override
    {
        trees.push_back(treeDelete);
        ZoneBinding::remove(entry, treeDelete);
    }

    std::vector<int> operations;
    std::vector<bool> trees;

private:
    std::shared_ptr<ZoneDirectory> m_directory;
};

TEST(KivMakeExtended, UserGroupAndComputerObjects)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", ZONE_DN, 1);
    ADObject user = userTarget("jdoe");
    std::vector<std::string> before = names(user);
    RecordCapture capture("base.schema.kiv");
    ADObject made = schema.makeExtendedObject(user, nullptr);

    // The target gains its parentLink and nothing else.
    EXPECT_EQ(entryValue(user, "_ParentLink"), USER_SID);
    before.push_back("_ParentLink");
    std::sort(before.begin(), before.end());
    EXPECT_EQ(names(user), before);
    EXPECT_EQ(entryValue(made, "_dn"), "CN=jdoe,CN=Users," + ZONE_DN);
    EXPECT_EQ(entryValue(made, "cn"), "jdoe");
    EXPECT_EQ(entryValue(made, "displayName"), "$VexoUserVersion4");
    EXPECT_EQ(entryValue(made, "_objectCategory"), "Service-Connection-Point");
    EXPECT_EQ(values(made, "objectClass"), ADValues{"serviceConnectionPoint"});
    for (const char* name : {"_dn", "_objectCategory", "displayName", "objectClass"})
        EXPECT_FALSE(made[name].m_dirty) << name;
    // Map key order; three values give three pairs, no value the key alone.
    EXPECT_EQ(values(made, "keywords"),
              (ADValues{"aix.admgroups:a", "aix.admgroups:b", "aix.admgroups:c", "gid:600", "home:",
                        "parentLink:" + USER_SID, "uid:500", "login:jdoe"}));
    EXPECT_TRUE(made["keywords"].m_dirty);
    EXPECT_EQ(RecordCapture::count("Missing attribute _LoginShell in CN=Alice,OU=vexo,DC=vexolab,DC=test"), 1U);

    // Nothing that fed the packed list changed: it stays clean.
    ADObject quiet = userTarget("jdoe");
    quiet["_ParentLink"] = USER_SID;
    clean(quiet);
    ADObject unchanged = schema.makeExtendedObject(quiet, nullptr);
    EXPECT_FALSE(unchanged["keywords"].m_dirty);
    EXPECT_FALSE(unchanged["cn"].m_dirty);

    // A name with a comma stays one relative name below Users.
    ADObject comma = userTarget("a,b");
    EXPECT_EQ(entryValue(schema.makeExtendedObject(comma, nullptr), "_dn"), "CN=a\\,b,CN=Users," + ZONE_DN);

    ADObject group = zoneEntry("CN=staff,OU=vexo,DC=vexolab,DC=test", "", "Group", "");
    group.setSID("S-1-5-21-1-2-3-1200");
    group["_ExtensionsFilter"] = 4;
    group["_UnixName"] = "staff";
    ADObject groupExt = schema.makeExtendedObject(group, nullptr);
    EXPECT_EQ(entryValue(groupExt, "_dn"), "CN=staff,CN=Groups," + ZONE_DN);
    EXPECT_EQ(entryValue(groupExt, "displayName"), "$VexoGroupVersion4");

    ADObject computer = zoneEntry("CN=h1,OU=vexo,DC=vexolab,DC=test", "", "Computer", "");
    computer.setSID(COMPUTER_SID);
    computer["_ExtensionsFilter"] = 2;
    computer["dNSHostName"] = "h1.vexolab.test";
    computer["_PreferredSite"] = "siteA";
    ADObject computerExt = schema.makeExtendedObject(computer, nullptr);
    EXPECT_EQ(entryValue(computerExt, "_dn"), "CN=h1.vexolab.test,CN=Computers," + ZONE_DN);
    EXPECT_EQ(entryValue(computerExt, "displayName"), "$VexoComputerVersion3");
    // Values the computer keeps on its own entry are not packed here.
    EXPECT_EQ(values(computerExt, "keywords"), ADValues{"parentLink:" + COMPUTER_SID});
}

TEST(KivMakeExtended, ZoneCloneAndUnknownFilter)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", ZONE_DN, 1);
    ADObject zone = zoneEntry(ZONE_DN, ZONE_GUID, "_zone", "$VexoZoneVersion6", {"schema:Dynamic_Schema_2_0"});
    zone["cn"] = "vx-zone6";
    ADObject copy = schema.makeExtendedObject(zone, nullptr);
    EXPECT_FALSE(copy == zone);
    EXPECT_EQ(entryValue(copy, "_dn"), ZONE_DN);
    EXPECT_EQ(values(copy, "description"), ADValues{"schema:Dynamic_Schema_2_0"});
    EXPECT_EQ(guidToString(copy.getGuid().bytes()), ZONE_GUID);
    for (const char* name : {"cn", "_dn", "_objectCategory", "displayName"})
        EXPECT_FALSE(copy[name].m_dirty) << name;
    EXPECT_FALSE(copy.attributeExists("keywords", false));

    ADObject odd = userTarget("jdoe");
    odd["_ExtensionsFilter"] = 3;
    EXPECT_EQ(raised([&] { (void)schema.makeExtendedObject(odd, nullptr); }),
              "BadDataException: Cannot map extension type to common name: 0x3 rc 0");
    EXPECT_FALSE(odd.attributeExists("_ParentLink", false));
}

TEST(KivPackTarget, ComputerPairsSortedUniqueAndUserIdentityOnly)
{
    KIVSchema schema(6, "Dynamic_Schema_2_0", ZONE_DN, 1);
    ADObject computer = zoneEntry("CN=h1,OU=vexo,DC=vexolab,DC=test", "", "Computer", "$VexoComputerVersion3");
    computer["objectClass"] = ADValues{"top", "computer"};
    computer["postalAddress"] = ADValues{"zz:foreign", "PreferredSite:old", "plain", "zz:foreign", "SubnetSite:s1"};
    computer["_PreferredSite"] = "siteA";
    clean(computer);
    RecordCapture capture("base.schema.kiv");
    ADObject packed = schema.packVEXOData4Target(computer);
    EXPECT_EQ(values(packed, "postalAddress"), (ADValues{"PreferredSite:siteA", "plain", "zz:foreign"}));
    EXPECT_FALSE(packed["postalAddress"].m_dirty);
    EXPECT_EQ(packed.attributes().size(), 5U);
    EXPECT_EQ(values(packed, "objectClass"), (ADValues{"top", "computer"}));
    EXPECT_EQ(entryValue(packed, "_dn"), "CN=h1,OU=vexo,DC=vexolab,DC=test");
    for (const char* name : {"objectClass", "_dn", "_objectCategory", "displayName"})
        EXPECT_FALSE(packed[name].m_dirty) << name;
    EXPECT_EQ(RecordCapture::count("add unknown kv pair to postalAddress: zz:foreign"), 2U);
    EXPECT_EQ(RecordCapture::count("add kv to postalAddress: PreferredSite:siteA"), 1U);

    computer["_PreferredSite"] = "siteB";
    EXPECT_TRUE(schema.packVEXOData4Target(computer)["postalAddress"].m_dirty);

    ADObject user = userTarget("jdoe");
    ADObject identity = schema.packVEXOData4Target(user);
    EXPECT_EQ(identity.attributes().size(), 4U);
    EXPECT_FALSE(identity.attributeExists("postalAddress", false));
    // The target is left with the attributes it lacked, empty.
    EXPECT_TRUE(user.attributeExists("displayName", false));
    EXPECT_FALSE(user.attributeExists("displayName", true));
}

// The descriptor and the entries below were packed once with python3-samba
// (/usr/bin/python3):
//   security.descriptor.from_sddl("O:DAG:DAD:(A;;RPWP;;;DA)(A;ID;RP;;;AU)",
//                                 security.dom_sid("S-1-5-21-1-2-3"))
//   a = security.ace(); a.type = SEC_ACE_TYPE_ACCESS_ALLOWED_OBJECT;
//   a.flags = 0; a.access_mask = 0x30;
//   a.object.flags = SEC_ACE_OBJECT_TYPE_PRESENT;
//   a.object.type = misc.GUID(<keywords' or displayName's schemaIDGUID>);
//   a.trustee = security.dom_sid("S-1-5-21-1-2-3-1105")
// each through samba.ndr.ndr_pack, printed in hex.
const char* const STARTING_DESCRIPTOR =
    "010004801400000030000000000000004c00000001050000000000051500000001000000020000000300000000020000010500000000"
    "000515000000010000000200000003000000000200000400400002000000000024003000000001050000000000051500000001000000"
    "020000000300000000020000001014001000000001010000000000050b000000";
const char* const KEYWORDS_ENTRY =
    "050038003000000001000000937996bfe60dd011a28500aa003049e20105000000000005150000000100000002000000030000005104"
    "0000";
const char* const DISPLAY_NAME_ENTRY =
    "050038003000000001000000537996bfe60dd011a28500aa003049e20105000000000005150000000100000002000000030000005104"
    "0000";

std::string bytesOf(const std::string& hex)
{
    const std::vector<uint8_t> bytes = fromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

std::string hexOf(const std::string& bytes)
{
    return vexo::test::hexOf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

struct Descriptor {
    SecurityDescriptor sd{1, 0};
    explicit Descriptor(const std::string& bytes)
    {
        sd.unmarshal(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    }
};

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(KivSecurityDescriptor, TwoObjectEntriesForTheParentLinkOnce)
{
    auto directory = std::make_shared<ZoneDirectory>();
    WriteBinding dc(directory);
    KIVSchema schema(6, "Dynamic_Schema_2_0", ZONE_DN, 1);
    const std::string dn = "CN=h1.vexolab.test,CN=Computers," + ZONE_DN;
    ADObject stored(dn);
    stored["nTSecurityDescriptor"] = bytesOf(STARTING_DESCRIPTOR);
    directory->put(stored);
    ADObject extension = zoneEntry(dn, "", "Service-Connection-Point", "$VexoComputerVersion3",
                                   {"parentLink:" + COMPUTER_SID});
    ADObject computer = zoneEntry("CN=h1,OU=vexo,DC=vexolab,DC=test", "", "Computer", "");

    RecordCapture capture("base.schema.kiv");
    schema.updateSecDesc4Extension(&dc, computer, extension);
    EXPECT_EQ(directory->calls, (std::vector<std::string>{"fetch " + dn + " nTSecurityDescriptor", "update " + dn}));
    EXPECT_EQ(dc.operations, std::vector<int>{-1});
    const std::string written = entryValue(directory->entries[dn], "nTSecurityDescriptor");
    EXPECT_EQ(occurrences(hexOf(written), KEYWORDS_ENTRY), 1U) << hexOf(written);
    EXPECT_EQ(occurrences(hexOf(written), DISPLAY_NAME_ENTRY), 1U) << hexOf(written);
    Descriptor after(written);
    EXPECT_EQ(after.sd.getControl() & SecurityDescriptor::SE_DACL_PRESENT, SecurityDescriptor::SE_DACL_PRESENT);
    EXPECT_EQ(after.sd.getOwner().toString(), "S-1-5-21-1-2-3-512");
    ACList dacl = after.sd.getDACL();
    ASSERT_EQ(dacl.allows->size(), 3U);
    EXPECT_EQ(dacl.inheritedAllows->size(), 1U);
    EXPECT_EQ(dacl.allows->front().sid.toString(), "S-1-5-21-1-2-3-512");
    EXPECT_EQ(dacl.allows->back().mask, 0x30U);
    EXPECT_EQ(RecordCapture::count("Create ACEntry to allow SID " + COMPUTER_SID +
                                   " to read and write keyword and displayName property."),
              1U);

    // A second call finds both entries and adds none.
    schema.updateSecDesc4Extension(&dc, computer, extension);
    EXPECT_EQ(Descriptor(entryValue(directory->entries[dn], "nTSecurityDescriptor")).sd.getDACL().allows->size(), 3U);

    // No descriptor to start from, or no parentLink: refused, nothing written.
    const std::string refused = "ExtSchemaException: Failed to update security descriptor for extension object " + dn +
                                "  rc 0";
    directory->entries[dn] = ADObject(dn);
    directory->calls.clear();
    EXPECT_EQ(raised([&] { schema.updateSecDesc4Extension(&dc, computer, extension); }), refused);
    ADObject unlinked = zoneEntry(dn, "", "Service-Connection-Point", "$VexoComputerVersion3", {"uid:5"});
    EXPECT_EQ(raised([&] { schema.updateSecDesc4Extension(&dc, computer, unlinked); }), refused);
    EXPECT_EQ(directory->calls, std::vector<std::string>{"fetch " + dn + " nTSecurityDescriptor"});

    // A failing read: the general text.
    directory->failFetch[dn] = LDAP_NO_SUCH_OBJECT;
    EXPECT_EQ(raised([&] { schema.updateSecDesc4Extension(&dc, computer, extension); }),
              "ExtSchemaException: Failed to update security descriptor for extension object. rc 0");
    EXPECT_EQ(RecordCapture::count("Failed to update the security descriptor for extension object ( fetch " + dn), 1U);
}

TEST(KivSecurityDescriptor, OnlyThroughADirectoryBinding)
{
    (void)ADObjectHelper::instance();
    TestHelperAgent agent{nullptr};
    ADCacheBinding cached{&agent, "FILE:/nonexistent/dc.cache", "VEXOLAB.TEST", "", "", false};
    KIVSchema schema(6, "Dynamic_Schema_2_0", ZONE_DN, 1);
    const std::string dn = "CN=h1.vexolab.test,CN=Computers," + ZONE_DN;
    ADObject extension = zoneEntry(dn, "", "Service-Connection-Point", "", {"parentLink:" + COMPUTER_SID});
    RecordCapture capture("base.schema.kiv");
    for (Binding* binding : {static_cast<Binding*>(&cached), static_cast<Binding*>(nullptr)}) {
        EXPECT_EQ(raised([&] { schema.updateSecDesc4Extension(binding, extension, extension); }),
                  "ExtSchemaException: Failed to update security descriptor for extension object " + dn + "  rc 0");
    }
    EXPECT_EQ(RecordCapture::count("Can't find security descriptor for my zone object without a valid bind"), 2U);
}

struct ComputerZone {
    std::shared_ptr<ZoneDirectory> directory = std::make_shared<ZoneDirectory>();
    WriteBinding dc{directory};
    ZoneKiv schema{directory, 6, ZONE_DN, 1};
    ADObject computer = zoneEntry("CN=h1,OU=vexo,DC=vexolab,DC=test", "", "Computer", "");
    ADObject parent = zoneEntry(ZONE_DN, ZONE_GUID, "_zone", "$VexoZoneVersion6",
                                {"defaultshell:/bin/sh", "parentLink:S-1-5-21-9-9-9-9", "uidnext:10"});

    std::string host;

    explicit ComputerZone(std::string name = "h1.vexolab.test") : host(std::move(name))
    {
        computer.setSID(COMPUTER_SID);
        computer["dNSHostName"] = host;
    }
    std::string dn() const { return "CN=" + host + ":zone,CN=Computers," + ZONE_DN; }
    std::vector<std::string> adds() const
    {
        std::vector<std::string> out;
        for (const std::string& call : directory->calls) {
            if (call.rfind("add ", 0) == 0 || call.rfind("remove ", 0) == 0)
                out.push_back(call);
        }
        return out;
    }
};

TEST(KivComputerZone, CreatedInOrderWithOneParentLink)
{
    ComputerZone c;
    c.directory->failFetch[c.dn()] = LDAP_NO_SUCH_OBJECT;
    RecordCapture capture("base.schema.kiv");
    ADObject zone = c.schema.makeComputerZone(c.computer, c.parent, c.dc, false);
    EXPECT_EQ(c.adds(), (std::vector<std::string>{"add " + c.dn(), "add cn=Groups," + c.dn(), "add cn=Users," + c.dn(),
                                                  "add cn=LocalGroups," + c.dn(), "add cn=LocalUsers," + c.dn()}));
    EXPECT_EQ(entryValue(zone, "_dn"), c.dn());
    EXPECT_EQ(values(zone, "objectClass"), ADValues{"Container"});
    EXPECT_EQ(entryValue(zone, "displayName"), "$VexoComputerZoneVersion1");
    EXPECT_EQ(values(zone, "description"),
              (ADValues{"defaultshell:/bin/sh", "uidnext:10", "parentLink:" + COMPUTER_SID}));
    EXPECT_EQ(values(c.directory->entries["cn=Users," + c.dn()], "objectClass"), ADValues{"Container"});
    EXPECT_EQ(RecordCapture::count("Create computer zone: " + c.dn()), 1U);
}

TEST(KivComputerZone, ExistingKeptReplacedOrGoneMeanwhile)
{
    ComputerZone c("h%1.vexolab.test");
    c.directory->put(zoneEntry(c.dn(), "", "_zone", "$VexoComputerZoneVersion1"));
    EXPECT_EQ(raised([&] { (void)c.schema.makeComputerZone(c.computer, c.parent, c.dc, false); }),
              "AlreadyException: " + c.dn() + " rc 5");
    EXPECT_TRUE(c.adds().empty());

    RecordCapture capture("base.schema.kiv");
    (void)c.schema.makeComputerZone(c.computer, c.parent, c.dc, true);
    ASSERT_EQ(c.adds().size(), 6U);
    EXPECT_EQ(c.adds().front(), "remove " + c.dn());
    EXPECT_EQ(c.dc.trees, std::vector<bool>{true});
    EXPECT_EQ(RecordCapture::count("Remove existing computer zone " + c.dn()), 1U);

    // The zone went away between the read and the removal.
    c.directory->calls.clear();
    c.directory->failWrite["remove"] = {LDAP_NO_SUCH_OBJECT};
    (void)c.schema.makeComputerZone(c.computer, c.parent, c.dc, true);
    EXPECT_EQ(c.adds().size(), 6U);

    // Other failures of the read or the removal stop it.
    c.directory->calls.clear();
    c.directory->failWrite["remove"] = {LDAP_INSUFFICIENT_ACCESS};
    EXPECT_EQ(raised([&] { (void)c.schema.makeComputerZone(c.computer, c.parent, c.dc, true); }),
              "LDAPException: remove : scripted 50 rc 50");
    EXPECT_EQ(c.adds().size(), 1U);
}

TEST(KivComputerZone, NoHostNameWritesNothing)
{
    ComputerZone c;
    c.computer.removeAttribute("dNSHostName");
    EXPECT_EQ(raised([&] { (void)c.schema.makeComputerZone(c.computer, c.parent, c.dc, false); }),
              "BadDataException: Computer CN=h1,OU=vexo,DC=vexolab,DC=test has no dNSHostName rc 0");
    EXPECT_TRUE(c.directory->calls.empty());
}

}  // namespace
}  // namespace vexo::test::kivwrite
