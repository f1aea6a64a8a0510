// The standard zone against a directory in memory, without an agent: the
// zone container by GUID, the extension binding, extension objects found
// and written, zone lists and parent zones.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "adobject/entry_value.h"
#include "binding/adhealingbind.h"
#include "cache/nocachemode.h"
#include "runtime/error_util.h"
#include "schema/kivschema.h"
#include "tests/runtime/record_capture.h"
#include "tests/runtime/scoped_key.h"
#include "tests/schema/support/zone_directory.h"
#include "wire/guid.h"

namespace vexo::test {
namespace {

// Runs the standard zone schema against a directory held in memory, with no network and no agent.
// Each test fills the directory with entries and scripted answers or failures, calls the schema
// through a controller or catalog binding, then checks both the result and the log of calls the
// directory kept. That log is the main evidence: it shows whether something was remembered, which
// server was asked, and in which order reads and writes came. A test clears the log before a step
// whose calls it wants to count from zero. Settings and no-cache mode are held outside the schema
// objects, so tests pin them for their own duration.
const std::string ZONE_DN = "CN=vx-zone6,CN=Zones,DC=vexolab,DC=test";
const std::string ZONE_GUID = "0a6e0000-0000-0000-0000-000000000006";
// The extended DN is the key of a lookup by GUID in the directory and in its call log. ZONE_HEX is
// the same GUID without dashes, the form a listing gives in _ZoneGuid.
const std::string ZONE_KEY = guidToExtendedDN(guidFromString(ZONE_GUID));
const std::string ZONE_HEX = guidToHex(guidFromString(ZONE_GUID));

// The directory with vx-zone6 under its GUID.
std::shared_ptr<ZoneDirectory> zoneDirectory(const std::string& marker = "$VexoZoneVersion6")
{
    auto directory = std::make_shared<ZoneDirectory>();
    // The entry is stored under its GUID key alone. A read by DN misses it until a test also puts
    // it, which the listing over a catalog relies on.
    directory->entries[ZONE_KEY] =
        zoneEntry(ZONE_DN, ZONE_GUID, "_zone", marker, {"schema:Dynamic_Schema_2_0", "parentLink:x@y"});
    return directory;
}

// A schema of vx-zone6 (level) that must look its zone up.
std::unique_ptr<ZoneKiv> lookupSchema(const std::shared_ptr<ZoneDirectory>& directory, int level = 1)
{
    // The empty DN forces the lookup: a schema built with ZONE_DN answers from that and never
    // reaches the directory. Tests take a new schema per case because a DN once found is
    // remembered.
    auto schema = std::make_unique<ZoneKiv>(directory, 6, "", level);
    schema->setZoneGuid(ZONE_GUID, true);
    return schema;
}

// A binding that reports itself unhealthy at every check, so the schema's reaction to a sick
// connection can be tested without a server.
struct SickGC : ADHealingBinding {
    SickGC() : ADHealingBinding("VEXOLAB.TEST", "FILE:/nonexistent/sick.cache", nullptr, true, "", "") {}
    bool isHealthy() override { return false; }
};

TEST(KivZoneContainer, RememberedFoundThroughAMadeGCOrTheDC)
{
    auto directory = zoneDirectory();
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    // A DN given at construction is answered at once, even when verification is asked for, so the
    // call log stays empty.
    ZoneKiv set(directory, 6, ZONE_DN, 1);
    EXPECT_EQ(set.getZoneContainer(&dc, true), ZONE_DN);
    EXPECT_TRUE(directory->calls.empty());

    auto schema = lookupSchema(directory);
    EXPECT_EQ(schema->getZoneContainer(&dc, false), ZONE_DN);
    EXPECT_EQ(schema->gcMade, 1);
    // The catalog read asks for 1.1, LDAP's request for no attributes, since only the DN is
    // wanted. The log still holds one call after the second lookup, which proves the DN was
    // remembered.
    EXPECT_EQ(directory->calls, std::vector<std::string>{"fetch " + ZONE_KEY + " 1.1"});
    EXPECT_EQ(schema->getZoneContainer(&dc, false), ZONE_DN);
    EXPECT_EQ(directory->calls.size(), 1U);

    directory->calls.clear();
    // Now making the catalog binding itself fails with 81. The requested attribute tells the two
    // paths apart: the catalog is read for 1.1, the controller for _dn.
    directory->failGC = 81;
    RecordCapture diag("diag.base.schema.kiv", Logger::DIAG);
    auto fallback = lookupSchema(directory);
    EXPECT_EQ(fallback->getZoneContainer(&dc, false), ZONE_DN);
    EXPECT_EQ(directory->calls.back(), "fetch " + ZONE_KEY + " _dn");
    EXPECT_EQ(RecordCapture::count("GC unavailable (exception type=LDAPException, rc=81)"), 1U);
    EXPECT_EQ(RecordCapture::count("Retrieving zone container from DC."), 1U);
}

TEST(KivZoneContainer, VerifyTakesTheControllersDN)
{
    auto directory = zoneDirectory();
    // The catalog gets an answer of its own here, an older name for the same GUID, as after a
    // rename that has not replicated. Without verification that old name is returned; with it the
    // controller's name wins.
    directory->gcEntries[ZONE_KEY] = zoneEntry("CN=old,CN=Zones,DC=vexolab,DC=test", ZONE_GUID, "", "");
    ZoneBinding dc(directory, "vexolab.test", false);
    EXPECT_EQ(lookupSchema(directory)->getZoneContainer(&dc, false), "CN=old,CN=Zones,DC=vexolab,DC=test");
    EXPECT_EQ(lookupSchema(directory)->getZoneContainer(&dc, true), ZONE_DN);
}

TEST(KivZoneContainer, FailuresByLevelAndBinding)
{
    auto directory = zoneDirectory();
    // The recorded zone name is the last resort of a level 1 schema. It stays set for the whole
    // test, so the cases that still throw do so in spite of it.
    ScopedKey recorded("kset.zonename", "CN=recorded,DC=vexolab,DC=test");
    {
        RecordCapture capture("base.schema.kiv");
        // A null binding throws even at level 1, although a recorded name is there to fall back
        // on.
        EXPECT_EQ(raised([&] { (void)lookupSchema(directory)->getZoneContainer(nullptr, false); }),
                  "NotFoundException: Zone " + ZONE_GUID + " not found rc 0");
        EXPECT_EQ(RecordCapture::count("Can't find my zone object without a valid bind"), 1U);
    }
    SickGC sick;
    auto level1 = lookupSchema(directory, 1);
    EXPECT_EQ(level1->getZoneContainer(&sick, false), "CN=recorded,DC=vexolab,DC=test");
    // The recorded name is returned but not remembered as the zone's DN, so the fallback does not
    // pass for a real lookup. The unhealthy binding was not asked either.
    EXPECT_EQ(level1->zoneDN(), "");
    EXPECT_TRUE(directory->calls.empty());

    // A GC that fails and no domain binding to ask instead.
    directory->failGC = 81;
    ZoneBinding gc(directory, "VEXOLAB.TEST", true);
    RecordCapture capture("base.schema.kiv");
    EXPECT_EQ(lookupSchema(directory, 1)->getZoneContainer(&gc, false), "CN=recorded,DC=vexolab,DC=test");
    EXPECT_EQ(RecordCapture::count("Can't find zone object (" + ZONE_GUID + "). Return zone value in kset file."), 1U);
    // The same failure at level 2 is raised, where level 1 covered it with the recorded name.
    EXPECT_EQ(raised([&] { (void)lookupSchema(directory, 2)->getZoneContainer(&gc, false); }),
              "NotFoundException: Zone " + ZONE_GUID + " not found rc 0");
    // A GC that answers nothing: the zone is unknown.
    directory->failGC = 0;
    // An answer without the zone differs from a catalog that fails: this case raises
    // ZoneNotFoundException with the extended DN, the failures above NotFoundException with the
    // dashed GUID.
    directory->entries.erase(ZONE_KEY);
    ZoneKiv parent(directory, 6, "", 2);
    parent.setZoneGuid(ZONE_GUID, true);
    EXPECT_EQ(raised([&] { (void)parent.searchZoneContainerInGCorDC(&gc, nullptr, 11); }),
              "ZoneNotFoundException: Unknown zone GUID: " + ZONE_KEY + " rc 0");
}

TEST(KivExtensionBinding, PassedSameDomainOrAMadeOneForAGC)
{
    auto directory = zoneDirectory("$VexoZoneVersion2");
    RecordCapture capture("base.schema.kiv");
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    schema.setZoneGuid(ZONE_GUID, false);
    // The domain's mixed case is deliberate. It is compared without regard to case with the domain
    // in the zone's DN, so the caller's own binding is handed back and none is made.
    ZoneBinding other(directory, "vexolab.TEST", false);
    EXPECT_EQ(schema.getExtensionBinding(&other), &other);
    EXPECT_EQ(RecordCapture::count("getExtBind using passed in binding"), 1U);
    EXPECT_EQ(schema.bindingsMade, 0);

    ScopedKey unset("agentrix.version2.compatible", "");
    ZoneBinding gc(directory, "VEXOLAB.TEST", true);
    // A catalog binding does not serve for extension objects even when its domain matches. The
    // schema makes one binding and keeps it: the second call returns the same pointer and the
    // count stays at 1.
    Binding* made = schema.getExtensionBinding(&gc);
    EXPECT_NE(made, &gc);
    EXPECT_EQ(schema.getExtensionBinding(&gc), made);
    EXPECT_EQ(schema.bindingsMade, 1);
    EXPECT_EQ(RecordCapture::count(
                  "getExtBind creating a new binding since vexolab.test != vexolab.test or bind is a GC"),
              1U);
    // The zone object said version 2: targets go by managedBy.
    EXPECT_TRUE(schema.version2Compatible());
}

TEST(KivFetchExtension, SelfExtendedFlaggedAndSearched)
{
    // Pinned to false so that a user is matched by its SID in the parentLink keyword. Otherwise
    // the zone object's version could switch the filter to managedBy and the scripted answer would
    // not be found.
    ScopedKey off("agentrix.version2.compatible", "false");
    auto directory = zoneDirectory();
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    schema.setZoneGuid(ZONE_GUID, false);
    CacheOps ops = 0;
    // A host entry under NisMaps carries its own data, so it is returned as its own extension and
    // marked as applied, without a read.
    ADObject host = zoneEntry("CN=h,CN=hosts,CN=NisMaps," + ZONE_DN, "", "ipHost", "");
    EXPECT_EQ(schema.fetchExtension(host, dc, ops), host);
    EXPECT_EQ(entryValue(host, "_ExtensionsApplied"), "10");
    EXPECT_TRUE(directory->calls.empty());

    ADObject group = zoneEntry("CN=staff,OU=vexo,DC=vexolab,DC=test", "", "Group", "");
    // With this flag a group has no extension and is not searched for. The flag stays set for the
    // user below, whose search still runs, so it affects groups and not users.
    schema.setZoneFlags(1);
    EXPECT_TRUE(isEmptyObject(schema.fetchExtension(group, dc, ops)));
    EXPECT_TRUE(directory->calls.empty());

    ADObject user = zoneEntry("CN=vx-alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");
    user.setSID("S-1-5-21-1-2-3-1104");
    // Scripted answers are keyed by the exact filter text, so this string is also a check: a
    // filter built in any other way finds nothing.
    const std::string filter = "(&(objectCategory=ServiceConnectionPoint)(keywords=parentLink:S-1-5-21-1-2-3-1104))";
    directory->answers[filter] = {zoneEntry("CN=alice6,CN=Users," + ZONE_DN, "", "", "$VexoUserVersion4", {"uid:1"})};
    ADObject found = schema.fetchExtension(user, dc, ops);
    EXPECT_EQ(entryValue(found, "_dn"), "CN=alice6,CN=Users," + ZONE_DN);
    EXPECT_EQ(directory->calls.back(), "search " + filter + " @ CN=Users," + ZONE_DN + " s1");

    // Cache-only lookups search nothing while the cache is on (a test that
    // opened the helpers' index files may have turned it off).
    NoCacheMode::reset();
    directory->calls.clear();
    ops = 0x40;
    EXPECT_TRUE(isEmptyObject(schema.fetchExtension(user, dc, ops)));
    EXPECT_EQ(directory->count("search"), 0U);
    // With the cache off, the same cache-only request goes to the directory and finds the user.
    // The mode outlives this test unless it is reset, and would then change how later lookups
    // behave.
    NoCacheMode::set();
    EXPECT_FALSE(isEmptyObject(schema.fetchExtension(user, dc, ops)));
    NoCacheMode::reset();
    EXPECT_EQ(directory->count("search"), 1U);
}

TEST(KivFetchExtension, ComputersBySubtreeThenTheGlobalCatalog)
{
    auto directory = zoneDirectory();
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    schema.setZoneGuid(ZONE_GUID, false);
    CacheOps ops = 0;
    ADObject computer = zoneEntry("CN=vx-zc2,OU=vexo,DC=vexolab,DC=test", "", "Computer", "");
    computer.setSID("S-1-5-21-1-2-3-1201");
    // A computer is matched by either of two links, its DN in managedBy or its SID in the
    // parentLink keyword.
    const std::string own =
        "(&(objectCategory=ServiceConnectionPoint)(|(managedBy=CN=vx-zc2,OU=vexo,DC=vexolab,DC=test)"
        "(keywords=parentLink:S-1-5-21-1-2-3-1201)))";
    RecordCapture diag("diag.base.schema.kiv", Logger::DIAG);
    EXPECT_TRUE(isEmptyObject(schema.fetchExtension(computer, dc, ops)));
    // The zone object is read by GUID before the search, so the search is the second call, here
    // and after the log is cleared.
    EXPECT_EQ(directory->calls[0], "fetch " + ZONE_KEY + " _dn");
    EXPECT_EQ(directory->calls[1], "search " + own + " @  s2");
    // The catalog search needs the host name for its cn term. Without dNSHostName the lookup ends
    // with an empty object, not an exception.
    EXPECT_EQ(RecordCapture::count("Computer CN=vx-zc2,OU=vexo,DC=vexolab,DC=test does not have dNSHostName "
                                   "attribute, skip searching for computer extension (returning NULL)!"),
              1U);

    // This attribute on the target narrows the search from the whole subtree with an empty base
    // (s2) to one level below the zone's own Computers container (s1).
    computer["_ExtensionsFilter"] = 1;
    directory->calls.clear();
    (void)schema.fetchExtension(computer, dc, ops);
    EXPECT_EQ(directory->calls[1], "search " + own + " @ CN=Computers," + ZONE_DN + " s1");
    computer.removeAttribute("_ExtensionsFilter");

    computer["dNSHostName"] = "vx-zc2.vexolab.test";
    const std::string byName = "(&(displayName=$VexoComputerVersion3)(cn=vx-zc2.vexolab.test))";
    const std::string elsewhere = "CN=vx-zc2.vexolab.test,CN=Computers,CN=z,DC=other,DC=test";
    // The search by managedBy and SID has no scripted answer, so the lookup moves on to the
    // catalog, which gives two hits. The first is used, and both are logged as possible
    // duplicates.
    directory->answers[byName] = {ADObject(elsewhere), ADObject("CN=vx-zc2.vexolab.test,CN=Computers," + ZONE_DN)};
    directory->put(zoneEntry(elsewhere, "", "", "$VexoComputerVersion3", {"cpus:2"}));
    RecordCapture capture("base.schema.kiv");
    ADObject found = schema.fetchExtension(computer, dc, ops);
    EXPECT_EQ(entryValue(found, "_dn"), elsewhere);
    // The catalog hit is read again from its own domain, taken from the DC parts of its DN:
    // DC=other,DC=test gives OTHER.TEST. That read succeeds because the entry was put under its
    // DN.
    EXPECT_EQ(schema.domainsMade, std::vector<std::string>{"OTHER.TEST"});
    EXPECT_EQ(RecordCapture::count("found >1 computer matching " + byName), 1U);
    EXPECT_EQ(RecordCapture::count("Potential duplicate orphan "), 2U);

    // Found only in the global catalog of the zone's own domain: not yet gone there.
    directory->answers[byName] = {ADObject("CN=vx-zc2.vexolab.test,CN=Computers," + ZONE_DN)};
    EXPECT_TRUE(isEmptyObject(schema.fetchExtension(computer, dc, ops)));
    EXPECT_EQ(RecordCapture::count("Found in GC but not DC.  Assuming deleted object replication delay: "), 1U);

    // A failed catalog search is raised, so a caller cannot take it for a computer without an
    // extension. The exception carries 32, not the scripted code.
    directory->failSearch[byName] = LDAP_UNAVAILABLE;
    EXPECT_EQ(raised([&] { (void)schema.fetchExtension(computer, dc, ops); }),
              "LDAPException: can't find extension object rc 32");
}

TEST(KivWriters, ReplaceKeepsTheOldEntryWhenTheNewOneFails)
{
    auto directory = zoneDirectory();
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    schema.setZoneGuid(ZONE_GUID, false);
    const std::string dn = "CN=alice6,CN=Users," + ZONE_DN;
    // The replacement has the same DN as the entry already stored, which is what makes the add
    // collide.
    schema.make = [&](ADObject&) {
        ADObject made(dn);
        made["keywords"] = "uid:2";
        return made;
    };
    ADObject old(dn);
    old["keywords"] = "uid:1";
    // Active Directory maintains uSNChanged itself and does not accept it from a client, so it
    // must be left out when the old entry is added again.
    old["uSNChanged"] = "9";
    directory->put(old);
    ADObject target = zoneEntry("CN=vx-alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");

    // Each write takes the next code from this list and succeeds once the list is used up. With 0
    // as the last argument, a collision is simply raised.
    directory->failWrite["add"] = {LDAP_ALREADY_EXISTS};
    EXPECT_EQ(raised([&] { (void)schema.addExtendedObject(target, dc, 0); }).substr(0, 16), "LDAPException: a");
    // With 1 the collision leads to a replacement: the first add fails, the old entry makes way,
    // and the second add goes through with uid:2.
    directory->failWrite["add"] = {LDAP_ALREADY_EXISTS};
    (void)schema.addExtendedObject(target, dc, 1);
    EXPECT_EQ(entryValue(directory->entries[dn], "keywords"), "uid:2");

    directory->put(old);
    // Two codes fail both the first add and the one after the old entry was removed. A third add
    // then restores the old entry, and the caller sees 53, the error that stopped the replacement.
    directory->failWrite["add"] = {LDAP_ALREADY_EXISTS, LDAP_UNWILLING_TO_PERFORM};
    EXPECT_EQ(raised([&] { (void)schema.addExtendedObject(target, dc, 1); }),
              "LDAPException: add : scripted 53 rc 53");
    ASSERT_EQ(directory->entries.count(dn), 1U);
    EXPECT_EQ(entryValue(directory->entries[dn], "keywords"), "uid:1");
    // The missing uSNChanged shows that the entry was really added again and not just left in
    // place.
    EXPECT_FALSE(directory->entries[dn].attributeExists("uSNChanged", true));
}

TEST(KivWriters, RenameBeforeUpdateAndRemovalRules)
{
    ScopedKey off("agentrix.version2.compatible", "false");
    auto directory = zoneDirectory();
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    schema.setZoneGuid(ZONE_GUID, false);
    ADObject target = zoneEntry("CN=vx-alice,OU=vexo,DC=vexolab,DC=test", "", "Person", "");
    target.setSID("S-1-5-21-1-2-3-1104");
    const std::string filter = "(&(objectCategory=ServiceConnectionPoint)(keywords=parentLink:S-1-5-21-1-2-3-1104))";
    const std::string dn = "CN=alice6,CN=Users," + ZONE_DN;
    directory->answers[filter] = {zoneEntry(dn, "", "", "$VexoUserVersion4", {"uid:1"})};
    // The new object's cn differs from the alice6 in its DN, and that difference calls for a
    // rename. The rename must come just before the update, so the log is read from its end.
    schema.make = [&](ADObject&) {
        ADObject made(dn);
        made["cn"] = "alice,7";
        return made;
    };
    (void)schema.updateExtendedObject(target, dc, 0);
    // The new name is escaped: a comma in it cannot add a level to the DN.
    EXPECT_EQ(directory->calls[directory->calls.size() - 2], "rename " + dn + " CN=alice\\,7");
    EXPECT_EQ(directory->calls.back(), "update " + dn);

    directory->calls.clear();
    schema.removeExtendedObject(target, dc);
    EXPECT_EQ(directory->calls.back(), "remove " + dn);
    // An entry that is already gone, or that the server refers elsewhere, counts as removed. Other
    // failures are raised, as LDAP_UNAVAILABLE shows below.
    for (const int code : {LDAP_NO_SUCH_OBJECT, LDAP_REFERRAL}) {
        directory->failWrite["remove"] = {code};
        EXPECT_EQ(raised([&] { schema.removeExtendedObject(target, dc); }), "<no exception>") << code;
    }
    directory->failWrite["remove"] = {LDAP_UNAVAILABLE};
    EXPECT_EQ(raised([&] { schema.removeExtendedObject(target, dc); }), "LDAPException: remove : scripted 52 rc 52");
    // A host entry is its own extension: never deleted.
    ADObject host = zoneEntry("CN=h,CN=hosts,CN=NisMaps," + ZONE_DN, "", "ipHost", "");
    directory->calls.clear();
    schema.removeExtendedObject(host, dc);
    EXPECT_EQ(directory->count("remove"), 0U);
}

TEST(KivZoneObjects, ListOverDCAndGCAndTheParentLink)
{
    auto directory = zoneDirectory();
    const std::string filter = "(&(|(objectCategory=Container)(objectCategory=OrganizationalUnit))(|"
                               "(displayName=$VexoZoneVersion2)(displayName=$VexoZoneVersion4)"
                               "(displayName=$VexoZoneVersion6)))";
    const std::string other = "CN=z9,CN=Zones,DC=other,DC=test";
    directory->answers[filter] = {
        directory->entries[ZONE_KEY],
        zoneEntry("CN=sfu,CN=Zones,DC=vexolab,DC=test", "", "_zone", "$VexoZoneVersion4", {"nisdomain:nis"}),
        zoneEntry(other, "00000000-0000-0000-0000-000000000009", "_zone", "$VexoZoneVersion6"),
    };
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    ADObjectList zones = schema.getZoneList(dc, "");
    // Three entries match the filter but two are listed: the one with a NIS domain is dropped,
    // although its marker is one of the standard ones.
    ASSERT_EQ(zones->size(), 2U);
    EXPECT_EQ(entryValue(zones->front(), "_ZoneGuid"), ZONE_HEX);
    EXPECT_EQ(entryValue(zones->front(), "_Schema"), "Dynamic_Schema_2_0");
    EXPECT_EQ(directory->calls[0], "paged " + filter + " _dn");

    // Over a GC each zone is read again from its domain: one binding per change.
    directory->put(directory->entries[ZONE_KEY]);
    RecordCapture capture("base.schema");
    ZoneBinding gc(directory, "VEXOLAB.TEST", true);
    zones = schema.getZoneList(gc, "");
    // The answers come as two zones of vexolab.test, then one of other.test. A binding is made
    // only when the domain changes, so three zones need two bindings.
    EXPECT_EQ(schema.domainsMade, (std::vector<std::string>{"VEXOLAB.TEST", "OTHER.TEST"}));
    // Only vx-zone6 is left: sfu has a NIS domain, and z9 was never put under its DN, so its read
    // gives nothing. A zone that cannot be read is logged and skipped, and the listing goes on.
    EXPECT_EQ(zones->size(), 1U);
    EXPECT_EQ(RecordCapture::count("Couldn't fetch zone " + other + " (Null adobject).  Skipping..."), 1U);
    directory->calls.clear();
    (void)schema.getZoneList(dc, "vx*)");
    // The star and the parenthesis of the name arrive escaped, so the name cannot work as a
    // pattern or end the filter early.
    EXPECT_NE(directory->calls[0].find(")(name=vx\\*\\)))"), std::string::npos);

    // Parent links: dashed or plain GUID, a domain in other letters reuses the binding.
    CacheOps ops = 0;
    for (const std::string& guid : {ZONE_GUID, ZONE_HEX}) {
        ADObject child = zoneEntry("CN=vx-zone6c,CN=Zones,DC=vexolab,DC=test", "", "_zone", "$VexoZoneVersion6");
        child["_ParentLink"] = guid + "@vexolab.test";
        EXPECT_EQ(entryValue(schema.getParentZoneObject(dc, child, ops), "_dn"), ZONE_DN) << guid;
    }
    // Still the two bindings of the catalog listing: the link's vexolab.test matches the
    // controller's VEXOLAB.TEST, so the passed binding was used for both GUID forms.
    EXPECT_EQ(schema.domainsMade.size(), 2U);
    ADObject child = zoneEntry("CN=c,DC=x", "", "_zone", "$VexoZoneVersion6");
    child["_ParentLink"] = ZONE_GUID + "@vexolab.test";
    // For the same link a catalog binding is not good enough, so a third binding is made for the
    // link's domain.
    EXPECT_FALSE(isEmptyObject(schema.getParentZoneObject(gc, child, ops)));
    EXPECT_EQ(schema.domainsMade.size(), 3U);
    directory->calls.clear();
    // A link without a domain names no place to look, so there is no parent and nothing is read.
    child["_ParentLink"] = ZONE_GUID;
    EXPECT_TRUE(isEmptyObject(schema.getParentZoneObject(dc, child, ops)));
    EXPECT_TRUE(directory->calls.empty());
}

TEST(KivZoneObjects, OwnZoneObjectOrNotFound)
{
    auto directory = zoneDirectory();
    ZoneBinding dc(directory, "VEXOLAB.TEST", false);
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    schema.setZoneGuid(ZONE_GUID, false);
    CacheOps ops = 7;
    ADObject zone = schema.getZoneObject(&dc, ops);
    EXPECT_EQ(entryValue(zone, "_Schema"), "Dynamic_Schema_2_0");
    // The filter attribute must not remain on the zone object handed to the caller.
    EXPECT_FALSE(zone.attributeExists("_ExtensionsFilter", false));
    // The schema still knows the zone's DN and has returned the object once. The exception shows
    // that the object is read anew and that a known DN does not stand in for it.
    directory->entries.clear();
    EXPECT_EQ(raised([&] { (void)schema.getZoneObject(&dc, ops); }),
              "NotFoundException: Zone " + ZONE_GUID + " not found rc 0");
}

TEST(KivSearches, ExtensionObjectsOfManyTargetsInOneSearch)
{
    ScopedKey off("agentrix.version2.compatible", "false");
    auto directory = zoneDirectory();
    ZoneKiv schema(directory, 6, ZONE_DN, 1);
    schema.setZoneGuid(ZONE_GUID, false);
    CacheOps ops = 0;
    RecordCapture capture("base.schema.kiv");
    // Neither target gives a usable search term, so the search is skipped as a whole and the
    // caller gets an empty list, not a null one.
    EXPECT_TRUE(schema.getExtensionObjects({"CN=x", "junk"}, nullptr, ops, 1)->empty());
    EXPECT_EQ(RecordCapture::count("Skip this search since there is no valid DN"), 1U);
    EXPECT_EQ(RecordCapture::count("Unexpected DN passed to getExtensionObjects() : junk"), 1U);
    // Without an agent or binding nothing is searched.
    EXPECT_TRUE(schema.getExtensionObjects({"S-1-5-21-1-2-3-1104"}, nullptr, ops, 1)->empty());

    // The filters, through the lookups that build them.
    (void)schema.findByUnixNameOrID(1000, "alice", "Person", ops);
    // Either the uid or the login name may match, and each branch also requires the user marker,
    // so a group with the same number or name is not picked up.
    EXPECT_EQ(schema.listFilters.back(),
              "(|(&(keywords=uid:1000)(displayName=$VexoUserVersion*))(&(|(CN=alice)(keywords=login:alice))"
              "(displayName=$VexoUserVersion*))) @ CN=Users," + ZONE_DN);
    // Two, because the lookup by SID and the one by name or ID both got as far as needing a
    // binding. The first call had stopped before that.
    EXPECT_EQ(RecordCapture::count("No extension binding, nothing searched"), 2U);
    // The flag that leaves groups without extensions also stops a lookup by group ID before a
    // filter is built. The list is cleared first so that the user filter above is not counted.
    schema.setZoneFlags(1);
    schema.listFilters.clear();
    (void)schema.findByUnixID(61100, "Group", ops);
    EXPECT_TRUE(schema.listFilters.empty());
}

}  // namespace
}  // namespace vexo::test
